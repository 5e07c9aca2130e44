#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the template benchmark's corpus: real X desktops (twm, xterms with
# text, a calculator, a glyph grid, a dialog, a clock) captured at
# 1280x800, 1920x1080 and 3840x2160, each with a list of targets to crop
# from it, "NAME X Y W H" per line: calculator keys, words of terminal
# text, glyph cells, the dialog and its button, the clock. The pictures
# are large and made anew, never committed.
# Usage: bash bench/make_template_desktops.sh OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --one ]; then
  out=${1:?usage: make_template_desktops.sh OUT_DIR}
  mkdir -p "$out"
  for geom in ${TEMPLATE_DESKTOP_GEOMETRIES:-1280x800 1920x1080 3840x2160}; do
    [ -s "$out/desktop-$geom.png" ] && [ -s "$out/desktop-$geom.txt" ] && continue
    XVFB_SCREEN="${geom}x24" bash "$root/scripts/with-xvfb.sh" bash "$0" --one "$out/desktop-$geom"
  done
  exit 0
fi

# One desktop on the current DISPLAY, written to PREFIX.png and PREFIX.txt.
prefix=$2
geom=$(xdpyinfo | awk '/dimensions:/ {print $2}')
W=${geom%x*}
H=${geom#*x}
s=$(( W / 1280 ))  # 1 at 1280x800 and 1080p, 3 at 4K: larger text there
[ "$s" -ge 1 ] || s=1
fs=$(( 9 + 2 * s ))
tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT

convert -size "${W}x${H}" gradient:'#1d3b5a'-'#6a8caf' "$tmp/wallpaper.png"
display -window root "$tmp/wallpaper.png" >/dev/null 2>&1 || true
twm >/dev/null 2>&1 &
pids+=($!)
sleep 0.3
xterm -geometry "80x24+$((10*s))+$((30*s))" -T listing -fa 'DejaVu Sans Mono' -fs "$fs" -bg '#fdf6e3' \
  -fg '#333333' -e bash -c "ls -la /usr/bin | head -40; exec bash" >/dev/null 2>&1 &
pids+=($!)
xterm -geometry "70x20+$((W/2))+$((30*s))" -T log -fa 'DejaVu Sans Mono' -fs "$fs" -bg '#ffffff' \
  -fg '#000000' -e bash -c "head -40 /etc/services; exec bash" >/dev/null 2>&1 &
pids+=($!)
xcalc -geometry "+$((W/2))-$((20*s))" >/dev/null 2>&1 &
pids+=($!)
xfd -fn fixed -geometry "+$((20*s))-$((10*s))" >/dev/null 2>&1 &
pids+=($!)
xmessage -geometry "-$((20*s))+$((H/2))" -buttons 'Cancel,Save' "Save changes to report.txt before closing?" \
  >/dev/null 2>&1 &
pids+=($!)
xclock -geometry "$((110*s))x$((110*s))-$((20*s))-$((20*s))" >/dev/null 2>&1 &
pids+=($!)
sleep 3
xdotool mousemove 0 0
sleep 0.5
import -window root "$tmp/screen.png"
convert "$tmp/screen.png" -define png:color-type=2 -strip "$prefix.png"

# Window geometry: "X Y W H" of the first window of that name (interior).
where() {
  local id
  id=$(xdotool search --name "$1" 2>/dev/null | head -1)
  [ -n "$id" ] || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^  Width/ {w=$2} /^  Height/ {h=$2} END {print x, y, w, h}'
}
{
  # Calculator keys (40 x 26 interiors plus their border).
  xwininfo -root -tree | awk '$0 ~ /\(has no name\): \(\)  40x26\+/ {
      split($NF, a, "+"); print a[2] - 1, a[3] - 1 }' | sort -n -k2 -k1 |
    awk 'NR % 9 == 1 { printf "xcalc-key-%d %d %d 42 28\n", NR, $1, $2 }'
  # Words of terminal text: character cells from the window's size (an
  # inner border of 2 pixels, 80 x 24 and 70 x 20 cells).
  read -r x y w h < <(where '^listing$')
  cw=$(( (w - 4) / 80 )); ch=$(( (h - 4) / 24 ))
  for rc in "3 1 10" "5 45 9" "12 30 4" "20 45 12" "8 1 40"; do
    set -- $rc
    echo "xterm-word-$1-$2 $(( x + 2 + $2 * cw )) $(( y + 2 + $1 * ch )) $(( $3 * cw )) $ch"
  done
  read -r x y w h < <(where '^log$')
  cw=$(( (w - 4) / 70 )); ch=$(( (h - 4) / 20 ))
  for rc in "4 0 8" "10 16 6" "15 0 30"; do
    set -- $rc
    echo "xterm-log-$1-$2 $(( x + 2 + $2 * cw )) $(( y + 2 + $1 * ch )) $(( $3 * cw )) $ch"
  done
  # Glyph cells: blocks from the grid in the lower part of the window.
  read -r x y w h < <(where 'xfd')
  echo "xfd-block-a $(( x + w / 4 )) $(( y + h * 3 / 5 )) $(( w / 8 )) $(( h / 12 ))"
  echo "xfd-block-b $(( x + w / 2 )) $(( y + h * 4 / 5 )) $(( w / 5 )) $(( h / 8 ))"
  echo "xfd-grid $(( x + w / 10 )) $(( y + h / 2 )) $(( w * 4 / 5 )) $(( h * 2 / 5 ))"
  # The dialog, its buttons, the clock.
  read -r x y w h < <(where 'xmessage')
  echo "xmessage-dialog $x $y $w $h"
  echo "xmessage-buttons $x $(( y + h * 3 / 5 )) $(( w / 2 )) $(( h * 2 / 5 ))"
  read -r x y w h < <(where 'xclock')
  echo "xclock $x $y $w $h"
} >"$prefix.txt"
