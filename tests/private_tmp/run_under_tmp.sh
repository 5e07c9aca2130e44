#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: run_under_tmp.sh SOURCE_DIR JAVA LIBVISION VOSTREL_JAR TESTS_JAR CASE
# A checkout and a build tree that lie under /tmp, as after a clone into
# /tmp: the private-/tmp wrapper, libvision and the jars of one JNI case are
# copied into a fresh folder under the real /tmp, and the case runs there
# under the private /tmp exactly as ctest runs it. The wrapper has to bring
# both trees back into its empty /tmp; without --keep the build tree is
# hidden and the JVM cannot find the test's class, which this checks too,
# so that the first run proves the trees were really out of sight.
set -euo pipefail
src=$1 java=$2 lib=$3 vostrel=$4 tests=$5 case=$6
work=$(mktemp -d /tmp/vision-under-tmp.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/checkout/scripts" "$work/build/vision" "$work/build/jars"
cp "$src/scripts/with-private-tmp.sh" "$work/checkout/scripts/"
cp -a "$(dirname "$lib")"/libvision.so* "$work/build/vision/"
cp "$vostrel" "$tests" "$work/build/jars/"
cp_path="$work/build/jars/$(basename "$vostrel"):$work/build/jars/$(basename "$tests")"
run() {
  (cd "$work/checkout" && "$work/checkout/scripts/with-private-tmp.sh" "$@" \
     "$java" -Djava.awt.headless=true -Xcheck:jni -Djava.library.path="$work/build/vision" \
     -cp "$cp_path" JniBridgeTest "$case")
}
fail=0
status=0
out=$(run --keep "$work/build" -- 2>&1) || status=$?
echo "$out"
if [ "$status" -eq 77 ]; then exit 77; fi
if [ "$status" -ne 0 ] || ! grep -q "^jni $case: [0-9]* checks passed$" <<<"$out"; then
  echo "FAILED: jni $case from a build tree under /tmp: status $status" >&2
  fail=1
fi
status=0
out=$(run 2>&1) || status=$?
if [ "$status" -eq 0 ] || ! grep -q "ClassNotFoundException: JniBridgeTest" <<<"$out"; then
  echo "FAILED: without --keep the build tree under /tmp should be out of sight: status $status" >&2
  echo "$out" >&2
  fail=1
fi
exit $fail
