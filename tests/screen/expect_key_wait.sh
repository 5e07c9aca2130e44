#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: expect_key_wait.sh WINDOW_NAME PROGRAM [ARGS...]
# Run under a display (scripts/with-xvfb.sh). Starts PROGRAM, waits for its
# window, checks that it is still blocked a moment later, sends one key to
# the window and expects PROGRAM to end with status 0 soon after.
set -euo pipefail
name=$1
shift
"$@" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
win=$(timeout 30 xdotool search --sync --onlyvisible --name "^${name}\$" | head -n1) || {
  echo "expect_key_wait: window \"$name\" never appeared" >&2
  exit 1
}
sleep 1
if ! kill -0 "$pid" 2>/dev/null; then
  echo "expect_key_wait: program ended before any key was sent" >&2
  exit 1
fi
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" space
xdotool key space
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "expect_key_wait: program still waiting after the key" >&2
  exit 1
fi
trap - EXIT
wait "$pid"
