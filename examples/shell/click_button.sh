#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: click_button.sh BUTTON DIALOG [TIMEOUT]
#
# Finds the button labelled BUTTON on the live X screen ($DISPLAY), clicks
# its centre with xdotool, then waits up to TIMEOUT seconds (default 30) for
# a dialog that shows the word DIALOG. Prints where each was found; exits 0
# when the dialog came, 1 when the button or the dialog was not found.
#
# VISION names the vision tool (default: vision from PATH).
set -euo pipefail
vision=${VISION:-vision}
button=${1:?usage: click_button.sh BUTTON DIALOG [TIMEOUT]}
dialog=${2:?usage: click_button.sh BUTTON DIALOG [TIMEOUT]}
timeout=${3:-30}

# "-" is the screen of $DISPLAY, grabbed into memory. One result line:
# X Y W H SCORE CX CY, the centre last.
if ! found=$("$vision" text --quiet "$button" -); then
  echo "no button \"$button\" on the screen" >&2
  exit 1
fi
read -r x y w h score cx cy <<<"$found"
echo "button \"$button\" at $x,$y (${w}x$h, $score votes); clicking $cx,$cy"
xdotool mousemove "$cx" "$cy" click 1

# Each look recognises the whole screen (a second or so); stop at the first
# that shows the word.
deadline=$((SECONDS + timeout))
while ((SECONDS < deadline)); do
  if found=$("$vision" text --quiet "$dialog" -); then
    read -r x y w h score cx cy <<<"$found"
    echo "dialog \"$dialog\" at $x,$y"
    exit 0
  fi
  sleep 0.5
done
echo "no dialog \"$dialog\" within $timeout s" >&2
exit 1
