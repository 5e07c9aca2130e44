#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: javadoc.sh OUTPUT_DIR SOURCE_PATH...
# Javadoc of package vostrel with every doclint check. A public or protected
# name without a comment fails, as does any other doclint finding; a
# missing @param or @return does not, since the comments describe the
# arguments and results in their prose.
set -euo pipefail
out=$1
shift
sourcepath=$(IFS=:; echo "$*")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
javadoc -quiet -Xdoclint:all -d "$out" -sourcepath "$sourcepath" -windowtitle "vostrel" -doctitle "vostrel" \
  vostrel >"$log" 2>&1 || status=$?
findings=$(grep -E ': (warning|error):' "$log" | grep -Ev 'warning: no @(param|return)' || true)
if [ -n "$findings" ] || [ "$status" -ne 0 ]; then
  cat "$log" >&2
  echo "javadoc: undocumented names or doclint findings (above)" >&2
  exit 1
fi
echo "javadoc: $out/index.html"
