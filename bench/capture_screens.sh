#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Captures a pair of real screenshots of an X desktop (twm, xterms, xclock,
# xcalc, xeyes, xlogo) at the current DISPLAY's size: "before" and "after"
# some typing, a moved window, a new window and the clock ticking.
# Usage (under a private Xvfb): XVFB_SCREEN=1920x1080x24 scripts/with-xvfb.sh bench/capture_screens.sh OUT_PREFIX
set -euo pipefail
prefix=$1
geom=$(xdpyinfo | awk '/dimensions:/ {print $2}')
W=${geom%x*}
H=${geom#*x}
s=$(( W / 1920 ))  # 1 at 1080p, 2 at 4K
[ "$s" -ge 1 ] || s=1
fs=$(( 11 * s ))

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# A wallpaper so that the desktop is not one flat colour.
convert -size "${W}x${H}" gradient:'#1d3b5a'-'#6a8caf' -fill '#ffffff20' \
  -draw "circle $((W*3/4)),$((H/3)) $((W*3/4+H/5)),$((H/3))" /tmp/capture_wallpaper_$$.png
display -window root /tmp/capture_wallpaper_$$.png >/dev/null 2>&1 || true
twm >/dev/null 2>&1 &
pids+=($!)
sleep 0.3

# twm places new windows where -geometry says (no interactive placement).
xt() {  # xterm GEOMETRY TITLE COMMAND...
  local g=$1 t=$2; shift 2
  xterm -geometry "$g" -T "$t" -fa 'DejaVu Sans Mono' -fs "$fs" -bg '#fdf6e3' -fg '#333333' -e bash -c "$*; exec bash" >/dev/null 2>&1 &
  pids+=($!)
}
xt "100x30+$((20*s))+$((30*s))" listing "ls -la /usr/bin | head -60"
xt "90x24+$((W/2))+$((40*s))" log "head -45 /etc/services; cat /etc/os-release"
xt "80x20+$((60*s))+$((H/2+20*s))" shell "echo ready"
xclock -update 1 -geometry "$((160*s))x$((160*s))-$((30*s))-$((30*s))" >/dev/null 2>&1 &
pids+=($!)
xcalc -geometry "+$((W/2+40*s))+$((H/2+60*s))" >/dev/null 2>&1 &
pids+=($!)
xeyes -geometry "$((150*s))x$((100*s))-$((220*s))+$((H/2))" >/dev/null 2>&1 &
pids+=($!)
sleep 2.5
import -window root "${prefix}_a.png"

# Changes: typing in the shell, a new window, the calculator moved, the
# clock's hand.
win=$(xdotool search --name '^shell$' | head -1 || true)
if [ -n "$win" ]; then
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus "$win" || true
  xdotool type --window "$win" --delay 5 "uname -a; date; echo the build passed"
  xdotool key --window "$win" Return
fi
calc=$(xdotool search --class xcalc | head -1 || true)
[ -n "$calc" ] && xdotool windowmove "$calc" "$((W/2+200*s))" "$((H/2+10*s))"
xlogo -geometry "$((120*s))x$((120*s))+$((W/3))+$((H/3))" >/dev/null 2>&1 &
pids+=($!)
sleep 1.5
import -window root "${prefix}_b.png"
rm -f /tmp/capture_wallpaper_$$.png
