#!/usr/bin/env bash
# Captures a calculator window on a small X desktop: "xcalc.png" (the
# screen) and "xcalc_buttons.txt" (one line "x y w h" per key, the key's
# outer rectangle, border included, as the X server places it).
# Usage: scripts/with-xvfb.sh (with XVFB_SCREEN=300x420x24) testdata/xcalc/make_xcalc.sh OUT_DIR
set -euo pipefail
out=${1:-.}
tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT

geom=$(xdpyinfo | awk '/dimensions:/ {print $2}')
convert -size "$geom" gradient:'#1d3b5a'-'#6a8caf' "$tmp/wallpaper.png"
display -window root "$tmp/wallpaper.png" >/dev/null 2>&1 || true
xcalc -geometry +12+10 >/dev/null 2>&1 &
pids+=($!)
win=
for _ in $(seq 100); do
  win=$(xdotool search --class xcalc 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "make_xcalc: no calculator window" >&2; exit 1; }
# The pointer away from the keys: a key under it is drawn highlighted.
xdotool mousemove 0 0
sleep 1

# The keys are the window's children of 40 x 26 interiors (the display
# above them is larger); xwininfo gives each interior's absolute origin.
xwininfo -root -tree | awk '$0 ~ /\(has no name\): \(\)  40x26\+/ {
    split($NF, a, "+"); n = split($(NF-1), g, /[x+]/); print a[2], a[3], g[1], g[2] }' >"$tmp/keys"
[ "$(wc -l <"$tmp/keys")" -ge 40 ] || { echo "make_xcalc: keys not found" >&2; exit 1; }
first=$(xwininfo -root -tree | awk '$0 ~ /\(has no name\): \(\)  40x26\+/ {print $1; exit}')
border=$(xwininfo -id "$first" | awk '/Border width:/ {print $3}')
awk -v b="$border" '{ print $1 - b, $2 - b, $3 + 2 * b, $4 + 2 * b }' "$tmp/keys" | sort -n -k2 -k1 >"$out/xcalc_buttons.txt"
import -window root "$tmp/screen.png"
# A plain 8-bit RGB PNG, the smallest for this picture.
convert "$tmp/screen.png" -define png:color-type=2 -strip "$out/xcalc.png"
