#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: answer_result_windows.sh EXPECTED_WINDOWS GOLDEN_STDOUT VISIONTEST
# Run under a display (scripts/with-xvfb.sh). Runs VISIONTEST in a scratch
# copy of testdata/ and answers each wait of its "Result" window with one
# key, counting the waits. Passes when it ran to the end with status 0,
# waited exactly EXPECTED_WINDOWS times and printed the golden output.
#
# One "Result" window is reused for every picture, so a wait is recognised
# by what the program's main thread is doing (see waiting below); after each
# key the program gets time to take it before the next look.
set -euo pipefail
expected=$1
golden=$2
program=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$here/stage_testdata.sh" "$work"

# The system call the program's main thread is blocked in ("running" when
# it is not blocked).
syscall_of() { cut -d' ' -f1 "/proc/$1/syscall" 2>/dev/null; }

# True once the main thread has been found in the key wait's sleep
# (nanosleep or clock_nanosleep, between polls of the window events) at
# every look for a third of a second. Computing, it never sleeps so.
waiting() {
  local call
  for _ in $(seq 8); do
    call=$(syscall_of "$pid") || return 1
    case "$call" in 35 | 230) ;; *) return 1 ;; esac
    sleep 0.04
  done
}

(cd "$work" && exec "$program") >"$work/stdout" 2>"$work/stderr" &
pid=$!
win=
for _ in $(seq 600); do
  win=$(xdotool search --onlyvisible --name '^Result$' 2>/dev/null | head -n1) || true
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$win" ]; then
  echo "answer_result_windows: the \"Result\" window never appeared" >&2
  cat "$work/stderr" >&2
  exit 1
fi
answered=0
deadline=$((SECONDS + 240))
while kill -0 "$pid" 2>/dev/null; do
  if [ $SECONDS -gt $deadline ]; then
    echo "answer_result_windows: still running after $answered answered windows" >&2
    exit 1
  fi
  if waiting; then
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool key space
    answered=$((answered + 1))
    sleep 0.4
  fi
done
status=0
wait "$pid" || status=$?
pid=
echo "answered $answered windows, exit status $status"
[ "$status" -eq 0 ] || { echo "answer_result_windows: exit status $status" >&2; exit 1; }
[ "$answered" -eq "$expected" ] || {
  echo "answer_result_windows: answered $answered windows, expected $expected" >&2
  exit 1
}
diff -u "$golden" "$work/stdout" || { echo "answer_result_windows: standard output differs" >&2; exit 1; }
