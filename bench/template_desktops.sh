#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Template search on real X desktops against full-resolution matchTemplate,
# whole calls from files, with all cores and then with two; then the same
# targets made one level brighter, so that no exact copy is on the screen:
#   bash bench/template_desktops.sh [BUILD_DIR] [CORPUS_DIR] [RUNS]
# The corpus (large PNGs, made by bench/make_template_desktops.sh) is kept in
# BUILD_DIR/bench-desktops and made only when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
corpus=${2:-$build/bench-desktops}
runs=${3:-3}
bash "$root/bench/make_template_desktops.sh" "$corpus"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo "== all cores =="
"$build/bench/bench_template" --desktops "$corpus" "$runs"
echo
echo "== two cores (taskset -c 0,1) =="
taskset -c 0,1 "$build/bench/bench_template" --desktops "$corpus" "$runs"
echo
echo "== near copies (targets one level brighter: no exact copy on the screen), all cores =="
"$build/bench/bench_template" --desktops "$corpus" "$runs" --near
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
