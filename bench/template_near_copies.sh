#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Template search on near copies (targets that are not bit-exact crops of
# the screen) beside the exact crops, against full-resolution matchTemplate,
# whole calls from files, with all cores and then with two:
#   bash bench/template_near_copies.sh [BUILD_DIR] [RUNS] [CASES_PER_KIND_AND_SIZE]
# The desktops (bench/make_template_desktops.sh, 2560x1600 added) and the
# near copies made from them are kept in BUILD_DIR and made only when
# missing; they are large and never committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
per_kind=${3:-4}
desktops=$build/bench-desktops
near=$build/near-copies
TEMPLATE_DESKTOP_GEOMETRIES="1280x800 1920x1080 2560x1600 3840x2160" \
  bash "$root/bench/make_template_desktops.sh" "$desktops"
[ -s "$near/cases.txt" ] || "$build/bench/bench_template" --make-near "$desktops" "$near" | tail -1
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
status=0
echo "== exact crops, all cores =="
"$build/bench/bench_template" --desktops "$desktops" "$runs" | tail -4 || status=1
echo
echo "== near copies, all cores =="
"$build/bench/bench_template" --near-copies "$near" "$runs" 0 "$per_kind" || status=1
echo
echo "== exact crops, two cores (taskset -c 0,1) =="
taskset -c 0,1 "$build/bench/bench_template" --desktops "$desktops" "$runs" | tail -4 || status=1
echo
echo "== near copies, two cores (taskset -c 0,1, two threads) =="
taskset -c 0,1 "$build/bench/bench_template" --near-copies "$near" "$runs" 2 "$per_kind" || status=1
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
