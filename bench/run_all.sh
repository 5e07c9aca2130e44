#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every benchmark and prints its comparison table:
#   bash bench/run_all.sh [BUILD_DIR]
# Not part of the test suite: figures depend on the machine and its load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cd "$root"
echo "== template search =="
"$build/bench/bench_template"
echo
echo "== template search on real desktops against full-resolution matchTemplate =="
bash "$root/bench/template_desktops.sh" "$build"
echo
echo "== template search on near copies beside exact crops =="
bash "$root/bench/template_near_copies.sh" "$build"
echo
echo "== screen diff against odiff and pixelmatch =="
bash "$root/bench/diff_vs_tools.sh" "$build"
echo
echo "== text search against the tesseract program =="
"$build/bench/bench_ocr"
echo
echo "== reading application screens: before, after and the tesseract program =="
"$build/bench/bench_read"
echo
echo "== PNG decoding: OpenCV against the library's reader and libspng =="
bash "$root/bench/png_decode_vs_spng.sh" "$build"
echo
echo "== live screen: capture + search in memory against import + PNG + file search =="
bash "$root/bench/live_screen.sh" "$build"
echo
echo "== live screen from Java: Robot against Vision.captureScreen =="
bash "$root/bench/java_capture_bench.sh" "$build"
echo "== start-up: the tool, a Java caller and a package consumer, beside xdotool and tesseract =="
bash "$root/bench/startup.sh" "$build"
