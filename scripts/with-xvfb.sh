#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a command under its own private Xvfb server (DISPLAY set for it), so
# that tests needing a window system can run in parallel and headless CI.
# XVFB_SCREEN overrides the screen geometry (default 1920x1080x24).
#
# The server runs with -noreset: by default Xvfb resets when its last client
# disconnects and refuses new connections for a moment, so a program that
# opens and closes a display while another connects would fail at random.
# XVFB_RESETS=1 leaves the default on, as xvfb-run does, for the test that
# the product copes with such a server.
set -euo pipefail
reset_flag=(-noreset)
[ "${XVFB_RESETS:-0}" = 1 ] && reset_flag=()
dfile=$(mktemp)
Xvfb -displayfd 3 "${reset_flag[@]}" -screen 0 "${XVFB_SCREEN:-1920x1080x24}" -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$dfile"; }
trap cleanup EXIT
for _ in $(seq 200); do
  [ -s "$dfile" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then echo "with-xvfb: Xvfb did not start" >&2; exit 1; fi
  sleep 0.05
done
[ -s "$dfile" ] || { echo "with-xvfb: Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dfile")"
"$@"
