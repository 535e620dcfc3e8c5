#!/usr/bin/env bash
# Checks tools/wine-run: a Windows program started through it works in the caller's folder, as
# a program started by Wine directly does (where 32-bit programs run through the emulator,
# wine-run starts them through Wine's start, which would give them their own folder); and its
# server command starts nothing else (asked to end a server that is not running, it leaves no
# display up). The program is the prefix's cmd.exe, named by its file, run in a lane of the
# tools' checks' own (lane 9) and a session that ends what it starts there.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! "$root/tools/wine-run" --can-run 32; then
  echo "skip: this machine runs no 32-bit Windows programs"
  exit 0
fi
if [ ! -f "$root/.wine/.quarn-ready" ]; then
  echo "skip: no prefix (tools/setup makes it)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/a folder"
mkdir -p "$folder"
export QUARN_LANE=9 QUARN_PRIVATE_DISPLAY=1 QUARN_NULL_AUDIO=1
lane9=WINEPREFIX=$root/.wine-lane9
failures=0
"$root/tools/wine-run" --wineserver -k >/dev/null 2>&1
left=$(grep -lzx "$lane9" /proc/[0-9]*/environ 2>/dev/null | wc -l)
if [ "$left" = 0 ]; then
  echo "ok   the server command starts nothing else"
else
  echo "FAIL the server command left $left processes in lane 9 (a display it started)"
  failures=1
  for f in $(grep -lzx "$lane9" /proc/[0-9]*/environ 2>/dev/null); do f=${f#/proc/}; kill "${f%/environ}" 2>/dev/null; done
fi
said=$(cd "$folder" && "$root/tools/wine-session" "$root/tools/wine-run" "$root/.wine/drive_c/windows/system32/cmd.exe" /c cd |
  tr -d '\r')
want="Z:${folder//\//\\}"
if [ "$said" = "$want" ]; then
  echo "ok   the program works in the caller's folder ($said)"
else
  echo "FAIL the program worked in '$said', not the caller's folder '$want'"
  failures=1
fi
[ "$failures" = 0 ]
