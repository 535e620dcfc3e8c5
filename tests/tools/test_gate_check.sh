#!/usr/bin/env bash
# Checks tools/test-gate, the step that fails `make test` where the 32-bit program cannot be
# tested, on played machines: a stand-in 32-bit loader and emulator (tools/wine-run's
# QUARN_WINE32_LOADER and QUARN_EMULATOR) that are missing, too old or broken.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# `make test` hands its own answer to the tests; each case here asks anew.
unset QUARN_HOW32 QUARN_ALLOW_UNTESTED_32BIT QUARN_EMULATED

# A 32-bit loader that is there but does not run (neither natively nor through an emulator).
printf '#!/bin/sh\nexit 1\n' >"$work/loader"
# Emulators of a given version that run nothing.
for v in 7.2.0 9.1.0; do
  printf '#!/bin/sh\n[ "$1" = --version ] && { echo "qemu-i386 version %s"; exit 0; }\nexit 1\n' "$v" >"$work/qemu-$v"
done
chmod +x "$work"/*

failures=0
gate() { # NAME EXPECTED-STATUS EXPECTED-TEXT [test-gate args] (environment set by the caller)
  local name=$1 want_status=$2 want_text=$3 status
  shift 3
  "$root/tools/test-gate" "$@" >"$work/out" 2>&1
  status=$?
  # An empty expected text: it must say nothing.
  if [ "$status" != "$want_status" ] || { [ -z "$want_text" ] && [ -s "$work/out" ]; } ||
    { [ -n "$want_text" ] && ! grep -Eq "$want_text" "$work/out"; }; then
    echo "FAIL $name: status $status (want $want_status), said:"
    sed 's/^/  | /' "$work/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

QUARN_WINE32_LOADER=$work/missing gate "no 32-bit Wine" 1 "cannot be tested here: 32-bit Wine is not installed"
QUARN_WINE32_LOADER=$work/loader QUARN_EMULATOR=$work/missing \
  gate "no emulator" 1 "cannot be tested here: .*emulator $work/missing is missing"
QUARN_WINE32_LOADER=$work/loader QUARN_EMULATOR=$work/qemu-7.2.0 \
  gate "an emulator too old" 1 "cannot be tested here: .*version 7, .*8 or later"
# Version 9 passes the version test; then either this kernel gives no namespace of our own
# for it, or it is registered and the loader does not answer through it.
QUARN_WINE32_LOADER=$work/loader QUARN_EMULATOR=$work/qemu-9.1.0 \
  gate "a broken emulator" 1 "cannot be tested here: .*(does not start through the emulator|namespace)"
# One line, so that a CI log shows the cause at a glance.
[ "$(wc -l <"$work/out")" = 1 ] && echo "ok   the cause is one line" ||
  { echo "FAIL the cause takes $(wc -l <"$work/out") lines"; failures=$((failures + 1)); }
QUARN_ALLOW_UNTESTED_32BIT=1 QUARN_WINE32_LOADER=$work/loader QUARN_EMULATOR=$work/missing \
  gate "allowed by name" 0 "QUARN_ALLOW_UNTESTED_32BIT=1: the rest runs, and the program that ships goes untested"
QUARN_WINE32_LOADER=$work/loader QUARN_EMULATOR=$work/missing \
  gate "the summary says so" 0 "THE PROGRAM THAT SHIPS WAS NOT TESTED" --summary
# Where 32-bit programs run (as `make test` found them), the gate lets the run on in silence.
for how in native emulated; do
  QUARN_HOW32=$how gate "32-bit runs ($how)" 0 ""
  QUARN_HOW32=$how gate "32-bit runs ($how): no summary" 0 "" --summary
done
[ "$failures" = 0 ]
