#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The live-screen benchmark on a real X desktop at 1920x1080 (twm, xterms,
# xcalc, xclock, xeyes) under a private Xvfb:
#   bash bench/live_screen.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ -z "${LIVE_SCREEN_INNER:-}" ]; then
  LIVE_SCREEN_INNER=1 XVFB_SCREEN=1920x1080x24 exec "$root/scripts/with-xvfb.sh" bash "$0" "$build"
fi

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

convert -size 1920x1080 gradient:'#1d3b5a'-'#6a8caf' "$work/wallpaper.png"
display -window root "$work/wallpaper.png" >/dev/null 2>&1 || true
twm >/dev/null 2>&1 &
pids+=($!)
sleep 0.3
xterm -geometry 100x30+20+30 -T listing -fa 'DejaVu Sans Mono' -fs 11 -e bash -c 'ls -la /usr/bin | head -60; exec bash' >/dev/null 2>&1 &
pids+=($!)
xterm -geometry 90x24+960+40 -T log -fa 'DejaVu Sans Mono' -fs 11 -e bash -c 'head -45 /etc/services; exec bash' >/dev/null 2>&1 &
pids+=($!)
xterm -geometry 80x20+60+560 -T shell -fa 'DejaVu Sans Mono' -fs 11 >/dev/null 2>&1 &
pids+=($!)
xcalc -geometry +1000+600 >/dev/null 2>&1 &
pids+=($!)
xclock -geometry 160x160-30-30 >/dev/null 2>&1 &
pids+=($!)
xeyes -geometry 150x100-220+540 >/dev/null 2>&1 &
pids+=($!)
sleep 2.5

# The target: a piece of the calculator, cut from a picture of the screen.
import -window root "$work/desktop.png"
convert "$work/desktop.png" -crop 120x80+1010+640 +repage "$work/target.png"
cd "$work"
"$build/bench/bench_capture" "$work/target.png" "$build/cli/vision"
