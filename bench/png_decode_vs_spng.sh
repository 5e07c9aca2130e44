#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Captures real X desktops (twm, xterms, xcalc, ...) at 1280x800, 1920x1080
# and 3840x2160 on private Xvfb servers and times their PNG decoding with
# OpenCV's decoder, the library's own reader and libspng, side by side:
#   bash bench/png_decode_vs_spng.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for geometry in 1280x800 1920x1080 3840x2160; do
  XVFB_SCREEN=${geometry}x24 "$root/scripts/with-xvfb.sh" bash "$root/bench/capture_screens.sh" \
    "$work/desktop_$geometry" >/dev/null 2>&1
done
"$build/bench/bench_png_decode" "$work"/desktop_*.png
