#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: golden_visiontest.sh GOLDEN_STDOUT VISIONTEST [TESTDATA]
# Runs VISIONTEST headless in a scratch copy of testdata/ (or of TESTDATA;
# without a results folder, as in a fresh checkout) and checks: exit status 0, standard output
# byte for byte as GOLDEN_STDOUT, the eight result pictures written, and
# nothing on standard error but the skipped-window lines.
set -euo pipefail
golden=$(realpath "$1")
program=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/stage_testdata.sh" "$work" ${3:+"$3"}

status=0
(cd "$work" && env -u DISPLAY "$program") >"$work/stdout" 2>"$work/stderr" || status=$?
fail=0
if [ "$status" -ne 0 ]; then echo "exit status $status, expected 0" >&2; fail=1; fi
if ! cmp -s "$golden" "$work/stdout"; then
  echo "standard output differs from $golden:" >&2
  diff -u "$golden" "$work/stdout" >&2 || true
  fail=1
fi
for tag in above-0.8 roi-left-above-0.8; do
  for target in 1 2 3 4; do
    picture="$work/testdata/results/1-[$tag]-target-$target.png"
    if [ ! -s "$picture" ] || [ "$(head -c 8 "$picture" | od -An -tx1 | tr -d ' ')" != 89504e470d0a1a0a ]; then
      echo "missing or not a PNG: testdata/results/1-[$tag]-target-$target.png" >&2
      fail=1
    fi
  done
done
skipped='No display available: window "Result" not shown'
if grep -v -x -F "$skipped" "$work/stderr" >&2; then
  echo "unexpected lines on standard error (above)" >&2
  fail=1
fi
echo "$(grep -c -x -F "$skipped" "$work/stderr") windows skipped"
exit $fail
