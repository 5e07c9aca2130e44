#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: test_click_button.sh VISION_TOOL (run under scripts/with-xvfb.sh)
# Runs click_button.sh against a real window: a message with a "Continue"
# button, which opens a second message saying "Saved" once clicked.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VISION=$1
# A light desktop and square buttons, as most toolkits draw them (the text
# engine loses a label whose oval outline touches its letters).
xsetroot -solid '#d8d8d8'
look=(-fn 12x24 -xrm '*Command.shapeStyle: rectangle' -xrm '*Command.internalWidth: 12'
      -xrm '*Command.internalHeight: 6')
(xmessage "${look[@]}" -geometry +300+200 -buttons Continue:0 "Ready to go on?" &&
   exec xmessage "${look[@]}" -geometry +700+500 -buttons Close:0 "Saved the report") &
app=$!
trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true' EXIT
# The first window is up before the script looks.
for _ in $(seq 100); do
  xdotool search --name xmessage >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.5
# Nothing like the dialog is shown before the click.
if "$VISION" text --quiet Saved - >/dev/null; then echo "FAILED the dialog is there before the click"; exit 1; fi
out=$("$here/click_button.sh" Continue Saved 30)
echo "$out"
grep -q '^button "Continue" at ' <<<"$out" || { echo "FAILED no button line"; exit 1; }
grep -q '^dialog "Saved" at ' <<<"$out" || { echo "FAILED no dialog line"; exit 1; }
# A word that is nowhere: status 1 and a message.
if "$here/click_button.sh" Nowhere Saved 5 2>/dev/null; then echo "FAILED a missing button was clicked"; exit 1; fi
echo PASSED
