#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The promise of the 1.x ABI: libvision's public ABI (the functions and
# variables it exports, the vision:: API, with every type they reach) is
# kept in vision/abi/, one baseline per SONAME, and checked against every
# build. Types of vision::detail, which the public classes hold only behind
# pointers, are left out (vision/abi/suppressions.txt).
#
#   scripts/abi.sh check  LIBRARY   fails on a change that breaks the
#                                   baseline of the library's SONAME
#                                   (additions are compatible: reported only)
#   scripts/abi.sh update LIBRARY   records the library's ABI as the baseline
#                                   of its SONAME
#
# LIBRARY is a RelWithDebInfo or Debug build of libvision.so.N (the ABI is
# read from its debug information). A change that must break the ABI raises
# the major version in CMakeLists.txt (a new SONAME) and records a baseline
# for it with `update`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
action=${1:-}
lib=${2:-}
if [ -z "$lib" ] || [ ! -f "$lib" ] || { [ "$action" != check ] && [ "$action" != update ]; }; then
  echo "usage: scripts/abi.sh check|update LIBRARY" >&2
  exit 2
fi
for tool in abidw abidiff; do
  command -v $tool >/dev/null || { echo "abi: $tool not found (Debian's abigail-tools; scripts/setup.sh installs it)" >&2; exit 2; }
done
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
[ -n "$soname" ] || { echo "abi: $lib has no SONAME" >&2; exit 2; }
baseline=$here/vision/abi/$soname.abi

if [ "$action" = update ]; then
  mkdir -p "$(dirname "$baseline")"
  # Source paths relative to the checkout: the baseline names no machine's
  # folders (abidiff compares functions and types, not where they were built).
  abidw --no-show-locs --drop-undefined-syms --no-corpus-path --type-id-style hash "$lib" |
    sed -e "s|path='$here/|path='|g" -e "s|comp-dir-path='[^']*'|comp-dir-path='.'|g" > "$baseline.new"
  mv "$baseline.new" "$baseline"
  echo "abi: recorded the ABI of $soname in vision/abi/$soname.abi"
  exit 0
fi

if [ ! -f "$baseline" ]; then
  echo "abi: no baseline for $soname: a new major version records one with 'scripts/abi.sh update $lib'" >&2
  exit 1
fi
set +e
report=$(abidiff --no-show-locs --suppressions "$here/vision/abi/suppressions.txt" "$baseline" "$lib")
status=$?
set -e
# abidiff's status is a bit field: 1 error, 2 usage, 4 a change, 8 a
# removed symbol. A changed type (a record grown, a parameter retyped) is
# only "a change" to it, yet it breaks callers all the same: only functions
# and variables added, nothing removed or changed, are compatible.
if [ $((status & 3)) -ne 0 ]; then
  echo "$report"
  echo "abi: abidiff could not compare $lib with vision/abi/$soname.abi (status $status)" >&2
  exit 1
fi
changed=$(grep -E '^(Functions|Variables) changes summary:' <<<"$report" |
          grep -vE ': 0 Removed, 0 Changed' || true)
if [ $((status & 8)) -ne 0 ] || [ -n "$changed" ]; then
  echo "$report"
  echo "abi: $lib breaks the ABI of $soname: keep the old interface, or raise the major version" >&2
  exit 1
fi
if [ $((status & 4)) -ne 0 ]; then
  echo "$report"
  echo "abi: compatible additions to $soname; record them at the next release with 'scripts/abi.sh update'"
  exit 0
fi
echo "abi: $soname matches its baseline"
