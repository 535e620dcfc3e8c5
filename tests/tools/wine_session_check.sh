#!/usr/bin/env bash
# Checks tools/wine-session, which `make test` and `make run` run in: what was started under it
# is ended when its command ends, and nothing else is. Counts what is left, first of stand-ins
# (processes that leave the command's process group and session, one that does not end when
# asked, one started before the session, sessions inside sessions), then of the real thing:
# a Windows program run through tools/wine-run in a lane of this check's own (lane 9, its own
# prefix copy and private display), which starts the lane's Xvfb, Wine server and services.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
session=$root/tools/wine-session
work=$(mktemp -d)
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# The processes whose environment holds VAR=VALUE. Read by the shell itself: a command started
# for it would carry this check's environment and count itself.
with() {
  local f v vars
  for f in /proc/[0-9]*/environ; do
    mapfile -d '' -t vars 2>/dev/null <"$f" || continue
    for v in "${vars[@]}"; do
      if [ "$v" = "$1" ]; then
        f=${f#/proc/}
        echo "${f%/environ}"
        break
      fi
    done
  done
}
count() {
  local ids
  ids=$(with "$1")
  echo $ids | wc -w
}

# Every stand-in carries CHECK_STAND_IN=$work; whatever a failing check leaves is ended by id.
tag=CHECK_STAND_IN=$work
lane9=WINEPREFIX=$root/.wine-lane9
end_left() {
  local p
  for p in $(with "$tag"); do kill -KILL "$p" 2>/dev/null; done
  if [ -n "${before:-}" ]; then
    kill -KILL "$before" 2>/dev/null
    wait "$before" 2>/dev/null
  fi
  if [ "$(count "$lane9")" != 0 ]; then
    QUARN_LANE=9 "$root/tools/wine-run" --wineserver -k >/dev/null 2>&1
    sleep 2
    for p in $(with "$lane9"); do kill -KILL "$p" 2>/dev/null; done
  fi
  rm -rf "$work"
}
trap end_left EXIT
export CHECK_STAND_IN=$work

# Started before any session: as a display or server already running would be, it is reused and
# must stay.
CHECK_BEFORE=1 sleep 300 &
before=$!

# A command that leaves: a background child, one in a session of its own (as Xvfb and the
# prefix's processes are started), an orphan of a subshell, and one that ignores the request
# to end; then ends with status 3.
cat >"$work/leave" <<'LEAVE'
#!/usr/bin/env bash
sleep 300 &
setsid sleep 300 </dev/null >/dev/null 2>&1 &
( sleep 300 & )
bash -c 'trap "" TERM; sleep 300 & wait' </dev/null >/dev/null 2>&1 &
sleep 0.5
exit 3
LEAVE
chmod +x "$work/leave"

started=$(date +%s)
"$session" "$work/leave"
status=$?
[ "$status" = 3 ] && echo "ok   the command's status is the session's" || fail "status $status, not the command's 3"
left=$(($(count "$tag") - 1))  # the process started before carries the tag too
[ "$left" = 0 ] && echo "ok   nothing the command started is left" || fail "$left processes the command started are left"
kill -0 "$before" 2>/dev/null && echo "ok   a process started before the session stays" ||
  fail "the session ended a process started before it"
[ $(($(date +%s) - started)) -lt 30 ] || fail "the session took $(($(date +%s) - started)) s to end"

# A session inside another ends only what it started; the outer one, what it started.
cat >"$work/nested" <<NESTED
#!/usr/bin/env bash
CHECK_OUTER=1 sleep 300 &
"$session" bash -c 'CHECK_INNER=1 sleep 300 & sleep 0.5'
echo "\$(grep -lzx CHECK_INNER=1 /proc/[0-9]*/environ 2>/dev/null | wc -l) \$(grep -lzx CHECK_OUTER=1 /proc/[0-9]*/environ 2>/dev/null | wc -l)" >"$work/counts"
NESTED
chmod +x "$work/nested"
"$session" "$work/nested"
[ "$(cat "$work/counts")" = "0 1" ] && echo "ok   an inner session ends only its own" ||
  fail "after the inner session: inner and outer processes left '$(cat "$work/counts")' (want '0 1')"
[ "$(count CHECK_OUTER=1)" = 0 ] && echo "ok   the outer session ends its own" || fail "the outer session left its process"

# Stopped while closing, as `make run` is by SIGTERM to its process group while Vornik runs in a
# session of its own inside make's: the outer command ends at once and so does the outer
# session, leaving the inner one (which it did not start) to wait while the inner command takes
# its time to close, writing what it keeps; only then does the inner session end what the inner
# command left (here a display stand-in in a session of its own).
cat >"$work/closing" <<CLOSING
#!/usr/bin/env bash
CHECK_CLOSING=1 setsid sleep 300 </dev/null >/dev/null 2>&1 &
trap 'sleep 10; echo saved >"$work/saved"; exit 0' TERM
sleep 300 &
wait
CLOSING
chmod +x "$work/closing"
setsid "$session" bash -c '"$0" "$1" & echo $! >"$2"; sleep 1; kill -TERM 0' "$session" "$work/closing" \
  "$work/inner" >/dev/null 2>&1 &
outer=$!
wait "$outer"
if kill -0 "$(cat "$work/inner")" 2>/dev/null && [ ! -f "$work/saved" ]; then
  echo "ok   a session inside another, still waiting for its command, outlives the outer one"
else
  fail "the outer session ended the session inside it, or waited for it"
fi
for _ in $(seq 200); do
  [ -f "$work/saved" ] && [ "$(count CHECK_CLOSING=1)" = 0 ] && break
  sleep 0.1
done
[ -f "$work/saved" ] && echo "ok   the command still closing is let finish" || fail "the command still closing did not finish"
[ "$(count CHECK_CLOSING=1)" = 0 ] && echo "ok   then its session ends what it left" ||
  fail "the inner session left what its command started after it closed"

# Interrupted (Ctrl-C reaches the session and its command alike): the command ends its own way,
# the session ends what is left and says it was interrupted.
"$session" bash -c 'sleep 300 & kill -INT $PPID; sleep 0.5; exit 0'
status=$?
[ "$status" = 130 ] && echo "ok   an interrupted session says so" || fail "an interrupted session ended with $status"
[ $(($(count "$tag") - 1)) = 0 ] && echo "ok   an interrupted session ends what was started" ||
  fail "an interrupted session left what was started"

# The real thing, where this machine runs 32-bit Windows programs.
if ! "$root/tools/wine-run" --can-run 32; then
  echo "skip the Wine run: this machine runs no 32-bit Windows programs"
elif [ ! -f "$root/.wine/.quarn-ready" ]; then
  echo "skip the Wine run: no prefix (tools/setup makes it)"
else
  export QUARN_LANE=9 QUARN_PRIVATE_DISPLAY=1 QUARN_NULL_AUDIO=1
  [ "$(count "$lane9")" = 0 ] || fail "lane 9 was in use before the check"
  # Started outside a session, the lane's display, server and services stay up; a session
  # that reuses them leaves them so.
  "$root/tools/wine-run" cmd /c exit
  # The display, the server and the service manager stay up (the prefix's desktop process ends
  # by itself once its last program has).
  up=
  for p in $(with "$lane9"); do
    case $(cat "/proc/$p/comm" 2>/dev/null) in Xvfb | wineserver* | services.exe) up="$up $p" ;; esac
  done
  [ $(echo $up | wc -w) = 3 ] || fail "a program run outside a session left '$up' in lane 9, not its display, server and services"
  "$session" "$root/tools/wine-run" cmd /c exit
  gone=
  for p in $up; do kill -0 "$p" 2>/dev/null || gone="$gone $p"; done
  [ -z "$gone" ] && echo "ok   a session reuses the display and server it found, and leaves them" ||
    fail "a session that reused lane 9's display and server ended some of them:$gone"
  end_left_lane() {
    QUARN_LANE=9 "$root/tools/wine-run" --wineserver -k >/dev/null 2>&1
    for p in $(with "$lane9"); do kill -TERM "$p" 2>/dev/null; done
    for _ in $(seq 50); do [ "$(count "$lane9")" = 0 ] && break; sleep 0.1; done
  }
  end_left_lane
  # Started inside a session: nothing of the lane is left when it ends.
  "$session" bash -c "'$root/tools/wine-run' cmd /c exit; grep -lzx '$lane9' /proc/[0-9]*/environ 2>/dev/null | wc -l >'$work/inside'"
  inside=$(cat "$work/inside")
  [ "$inside" -ge 3 ] || fail "a program run in a session had $inside processes in lane 9, not its display, server and services"
  [ "$(count "$lane9")" = 0 ] && echo "ok   a session ends the display, server and services it started ($inside processes)" ||
    fail "a session left $(count "$lane9") of the $inside processes it started in lane 9"
fi
[ "$failures" = 0 ]
