#!/usr/bin/env bash
# Usage: visiontest_headless.sh VISIONTEST
# Runs VISIONTEST (built with LeakSanitizer) headless in a scratch copy of
# testdata/ and fails unless it exits 0 without a sanitizer report. The
# sanitizer prints its report on standard error and sets the exit status.
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../events/stage_testdata.sh" "$work"

status=0
(cd "$work" && env -u DISPLAY "$program") >/dev/null 2>"$work/stderr" || status=$?
if grep -E "Sanitizer|runtime error" "$work/stderr" >&2; then
  echo "visiontest: sanitizer report (above)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "visiontest: exit status $status, expected 0" >&2
  exit 1
fi
echo "visiontest: no leak, no sanitizer report"
