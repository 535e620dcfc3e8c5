# The check that no table of calls can leave a slot empty: required_slots.cpp compiled whole
# must build (so a failure below is the left-out slot's, not the file's), and compiled once for
# each LEAVE_OUT case must not, with the compiler naming a deleted member of RequiredSlot.
#
#   cmake -DQUARN_ROOT=<project> -DCOMPILER=<c++> [-DCOMPILER_CACHE=<tree>/CMakeCache.txt]
#         [-DDEFINITIONS=A,B=1] [-DWINDOWS=ON] -P check_required_slots.cmake
#
# COMPILER_CACHE names the build tree whose C++ compiler to use, in place of COMPILER (the
# Windows tree runs the native one's check too). DEFINITIONS are the tree's own; WINDOWS says
# the compiler makes Windows code, where the system's tables are checked as well.

cmake_minimum_required(VERSION 3.25)

if(COMPILER_CACHE)
  file(STRINGS ${COMPILER_CACHE} line REGEX "^CMAKE_CXX_COMPILER:[A-Z]+=")
  string(REGEX REPLACE "^CMAKE_CXX_COMPILER:[A-Z]+=" "" COMPILER "${line}")
endif()
if(NOT COMPILER)
  message(FATAL_ERROR "no compiler to check with")
endif()

set(source ${QUARN_ROOT}/tests/slots/required_slots.cpp)
set(flags -std=c++20 -fsyntax-only -I${QUARN_ROOT})
if(DEFINITIONS)
  string(REPLACE "," ";" definitions "${DEFINITIONS}")
  foreach(definition ${definitions})
    list(APPEND flags -D${definition})
  endforeach()
endif()

execute_process(COMMAND ${COMPILER} ${flags} ${source} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "required_slots.cpp does not build whole with ${COMPILER}:\n${out}")
endif()
message(STATUS "whole: builds")

# Each way a table is filled; the last only where the system's functions are at hand.
set(cases DESIGNATED POSITIONAL EMPTY_START NULL NULL_TEST)
if(WINDOWS)
  list(APPEND cases SYSTEM_FUNCTION)
endif()
set(faults "")
foreach(case ${cases})
  execute_process(COMMAND ${COMPILER} ${flags} -DLEAVE_OUT_${case} ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(result EQUAL 0)
    string(APPEND faults "  LEAVE_OUT_${case}: builds\n")
  elseif(NOT out MATCHES "deleted" OR NOT out MATCHES "RequiredSlot")
    string(APPEND faults "  LEAVE_OUT_${case}: fails, but not for its slot:\n${out}\n")
  else()
    message(STATUS "LEAVE_OUT_${case}: refused")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "a table with a slot left out builds with ${COMPILER}:\n${faults}")
endif()
