#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: visiontest_headless.sh VISIONTEST [CHECKER ARGS...]
# Runs VISIONTEST headless in a scratch copy of testdata/, built with
# LeakSanitizer or under CHECKER (valgrind), and fails unless it exits 0
# without a report. Both print their reports on standard error and set the
# exit status.
set -euo pipefail
program=$(realpath "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../selftest/stage_testdata.sh" "$work"

status=0
(cd "$work" && env -u DISPLAY "$@" "$program") >/dev/null 2>"$work/stderr" || status=$?
if grep -E -A12 "Sanitizer|runtime error|definitely lost: [1-9]|Invalid (read|write)|uninitialised|Conditional jump" \
     "$work/stderr" >&2; then
  echo "visiontest: checker report (above)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "visiontest: exit status $status, expected 0" >&2
  exit 1
fi
echo "visiontest: no leak, no checker report"
