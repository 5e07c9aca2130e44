#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A grab of the live screen from Java, java.awt.Robot against
# vostrel.Vision.captureScreen (the library's own X capture), on an Xvfb
# desktop (twm, xterms, xcalc, xclock) at 1280x800 and 1920x1080:
#   bash bench/java_capture_bench.sh [BUILD_DIR]
# (VISION_LIBRARY_DIR=DIR: the libvision.so found there instead of the
# build's.)
# Not part of the test suite: figures depend on the machine and its load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

# shellcheck source=bench/java_desktop.sh
. "$root/bench/java_desktop.sh"
if [ "${2:-}" != "--inside" ]; then
  desktops "$0" "$build"
  exit 0
fi

# ---- under the private Xvfb: a desktop, then the benchmark ----
desktop_begin
desktop_xterm "90x28+20+30" listing "ls -la /usr/bin | head -40"
desktop_start xcalc -geometry "+$((W / 2 + 40))+$((H / 2 + 20))"
# A clock without a second hand: the two grabs of a pair see the same screen.
desktop_start xclock -geometry "140x140-30-30"
sleep 2.5

# VISION_LIBRARY_DIR: another build's libvision with this jar (the natives'
# names have not changed), to set a change against the code before it.
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
java -Djava.library.path="${VISION_LIBRARY_DIR:-$build/vision}" \
  -cp "$build/java/vostrel.jar:$build/bench/capture-bench.jar" CaptureBench "$work/report.txt"
cat "$work/report.txt"
