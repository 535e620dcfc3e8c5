#!/usr/bin/env bash
# Checks tools/run-vornik: Ctrl-C closes Vornik the normal way, so that its tally is saved, for
# each build given that runs here (the 32-bit one, natively or through the emulator, and the
# 64-bit one where it is built), both where run-vornik's own call starts the prefix's Wine
# server and where an earlier call left one running (through the emulator each call of
# tools/wine-run runs in a namespace of its own, and the server cannot read the memory of a
# program started in another one than its own). Each runs as `make run` runs it, in a session
# of its own (tools/wine-session), with no display (so on a private one), in a lane of the
# tools' checks' own (9) and a folder of its own; Ctrl-C is a SIGINT to the run's process
# group, as a terminal sends it.
# Arguments: the builds' Vornik.exe files; one that is not there is skipped.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
export QUARN_LANE=9

# The Wine a build's program runs in: win64 for a 64-bit one (PE machine 0x8664), else win32.
wine_arch() { # EXE
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  if [ "$(od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' ')" = 8664 ]; then echo win64; else echo win32; fi
}

# Inside the session: the server started by an earlier program of the build's Wine, or by
# run-vornik's own call (none runs in the lane then).
if [ "${1:-}" = --run ]; then
  if [ "$2" = earlier ]; then
    WINEARCH=$(wine_arch "$3") "$root/tools/wine-run" cmd /c exit >/dev/null 2>&1
  else
    WINEARCH=$(wine_arch "$3") "$root/tools/wine-run" --wineserver -k >/dev/null 2>&1
    WINEARCH=$(wine_arch "$3") "$root/tools/wine-run" --wineserver -w >/dev/null 2>&1
  fi
  exec "$root/tools/run-vornik" "$3"
fi

scale=1
[ "$("$root/tools/wine-run" --how 32)" = emulated ] && scale=4
failures=0
checked=0

# Waits up to $1 seconds for the command to succeed.
wait_for() { # SECONDS COMMAND...
  local left=$1
  shift
  until "$@"; do
    [ "$left" -le 0 ] && return 1
    sleep 1
    left=$((left - 1))
  done
}

# Running: the screenshot it saves once a second changes from the screen to the window, to the
# window with the tally, and then as the tally moves on.
moving() { # FOLDER
  [ -f "$1/screen.png" ] || return 1
  local now
  now=$(md5sum <"$1/screen.png")
  [ "$now" != "$last" ] && changes=$((changes + 1))
  last=$now
  [ "$changes" -ge 5 ]
}

gone() { ! kill -0 "$1" 2>/dev/null; }

check() { # EXE SERVER
  local what="$1, the server started by ${2/own/run-vornik}" folder before run status saved tally seconds p
  [ "$2" = earlier ] && what="$1, the server left by an earlier call"
  checked=$((checked + 1))
  folder=$(mktemp -d)
  before=$(($(date +%s) - 10))
  printf '5000\r\n%s' "$before" >"$folder/data.txt"
  # Job control gives the run a process group of its own, and leaves its SIGINT as a terminal's.
  set -m
  env -u DISPLAY QUARN_VORNIK_FOLDER="$folder" "$root/tools/wine-session" "$0" --run "$2" "$1" >"$folder/run.log" 2>&1 &
  run=$!
  set +m
  last=
  changes=0
  if ! wait_for $((120 * scale)) moving "$folder"; then
    echo "FAIL $what: its window did not show the tally moving"
    failures=$((failures + 1))
  fi
  kill -INT -- -"$run"
  if wait_for $((60 * scale)) gone "$run"; then
    wait "$run"
    status=$?
  else
    status=timeout
    # run-vornik still waits for Vornik: it goes, and the session ends what it started.
    for p in $(ps -o pid= --ppid "$run"); do kill -KILL "$p" 2>/dev/null; done
    wait "$run"
  fi
  saved=$(tr -d '\r' <"$folder/data.txt")
  tally=${saved%%$'\n'*}
  seconds=${saved#*$'\n'}
  # wine-session reports a command that ended well after an interruption with 130.
  if [ "$status" = 130 ] && [ "$tally" -gt 15000 ] 2>/dev/null && [ "$seconds" -gt "$before" ] 2>/dev/null; then
    echo "ok   $what: Ctrl-C closed it and its tally was saved ($tally ms)"
  else
    echo "FAIL $what: after Ctrl-C the run ended with $status and data.txt holds '$saved'"
    sed 's/^/     /' "$folder/run.log"
    failures=$((failures + 1))
  fi
  rm -rf "$folder"
}

for exe in "$@"; do
  if [ ! -f "$exe" ]; then
    echo "skip $exe: not built"
  elif ! "$root/tools/wine-run" --will-run "$exe" >/dev/null 2>&1; then
    echo "skip $exe: this machine does not run it"
  else
    check "$exe" own
    check "$exe" earlier
  fi
done
[ "$checked" -gt 0 ] || echo "skip: no build of Vornik runs here"
[ "$failures" = 0 ]
