#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: answer_two_windows.sh PROGRAM
# Run under a display. PROGRAM shows the "Result" window twice (the window
# is reused); each time it must sit blocked with the window up, and one key
# lets it go on. Passes when PROGRAM then ends with status 0.
set -euo pipefail
"$1" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
# CPU time used so far by the program; unchanged while it waits for a key.
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null; }
for round in 1 2; do
  win=$(timeout 30 xdotool search --sync --onlyvisible --name '^Result$' | head -n1) || {
    echo "answer_two_windows: window $round never appeared" >&2
    exit 1
  }
  # Wait until the program sits still, then check it stays blocked.
  before=$(cpu)
  for _ in $(seq 50); do
    sleep 0.2
    now=$(cpu)
    [ "$now" = "$before" ] && break
    before=$now
  done
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || { echo "answer_two_windows: program ended without a key (window $round)" >&2; exit 1; }
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key space
  sleep 1
done
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "answer_two_windows: program still waiting after two keys" >&2
  exit 1
fi
trap - EXIT
wait "$pid"
