#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A grab of the live screen from Java, java.awt.Robot against
# vostrel.Vision.captureScreen (the library's own X capture), on an Xvfb
# desktop (twm, xterms, xcalc, xclock) at 1280x800 and 1920x1080:
#   bash bench/java_capture_bench.sh [BUILD_DIR]
# Not part of the test suite: figures depend on the machine and its load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [ "${2:-}" != "--inside" ]; then
  for geom in 1280x800 1920x1080; do
    XVFB_SCREEN="${geom}x24" bash "$root/scripts/with-xvfb.sh" bash "$0" "$build" --inside
    echo
  done
  exit 0
fi

# ---- under the private Xvfb: a desktop, then the benchmark ----
geom=$(xdpyinfo | awk '/dimensions:/ {print $2}')
W=${geom%x*}
H=${geom#*x}
pids=()
work=$(mktemp -d)
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

convert -size "${W}x${H}" gradient:'#1d3b5a'-'#6a8caf' "$work/wallpaper.png"
display -window root "$work/wallpaper.png" >/dev/null 2>&1 || true
twm >/dev/null 2>&1 &
pids+=($!)
sleep 0.3
xterm -geometry "90x28+20+30" -T listing -fa 'DejaVu Sans Mono' -fs 11 -e bash -c "ls -la /usr/bin | head -40; exec bash" \
  >/dev/null 2>&1 &
pids+=($!)
xcalc -geometry "+$((W / 2 + 40))+$((H / 2 + 20))" >/dev/null 2>&1 &
pids+=($!)
# A clock without a second hand: the two grabs of a pair see the same screen.
xclock -geometry "140x140-30-30" >/dev/null 2>&1 &
pids+=($!)
sleep 2.5

java -Djava.library.path="$build/vision" -cp "$build/java/vostrel.jar:$build/bench/capture-bench.jar" \
  CaptureBench "$work/report.txt"
cat "$work/report.txt"
