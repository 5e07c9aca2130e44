#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: visiontest_inputs.sh VISIONTEST [INSTALLED_TESTDATA]
# visiontest where it cannot do its work: each case runs it headless in a
# scratch folder and expects its exit status, nothing on standard output and
# one line on standard error naming what it could not load and where it
# looked (with INSTALLED_TESTDATA: also that installed copy). Then its help.
set -euo pipefail
program=$(realpath "$1")
installed=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# CASE_NAME SETUP EXPECTED_STATUS EXPECTED_TEXT...: SETUP prepares the folder $dir.
expect() {
  local name=$1 setup=$2 status=$3
  shift 3
  dir=$work/$name
  mkdir -p "$dir"
  eval "$setup"
  local got=0
  (cd "$dir" && env -u DISPLAY "$program") >"$work/$name.out" 2>"$work/$name.err" || got=$?
  if [ "$got" -ne "$status" ]; then echo "FAILED $name: status $got, expected $status" >&2; fail=1; fi
  if [ -s "$work/$name.out" ]; then echo "FAILED $name: standard output: $(head -c 300 "$work/$name.out")" >&2; fail=1; fi
  if [ "$(wc -l <"$work/$name.err")" -ne 1 ]; then
    echo "FAILED $name: not one line on standard error:" >&2; cat "$work/$name.err" >&2; fail=1
  fi
  for text in "$@"; do
    if ! grep -qF -- "$text" "$work/$name.err"; then
      echo "FAILED $name: standard error lacks \"$text\": $(cat "$work/$name.err")" >&2; fail=1
    fi
  done
}

stage() { "$here/stage_testdata.sh" "$dir"; }
# The staged folder's frames and images as copies that a case may change.
own() { local item=$1; rm "$dir/testdata/$item"; cp -rL "$here/../../testdata/$item" "$dir/testdata/$item"; }

place=()
[ -n "$installed" ] && place=("such as a copy of $installed")
expect empty ':' 1 "cannot load testdata/faces.jpg in $work/empty" "no such file" \
  "run visiontest in a folder that holds testdata/" ${place[@]+"${place[@]}"}
expect frame_missing 'stage; own frames; rm "$dir/testdata/frames/7.png"' 1 \
  "cannot load testdata/frames/7.png in $work/frame_missing"
expect target_corrupt 'stage; own images; printf "not a picture" >"$dir/testdata/images/1-target-3.png"' 1 \
  "cannot load testdata/images/1-target-3.png in $work/target_corrupt"
expect results_blocked 'stage; touch "$dir/testdata/results"' 1 \
  "cannot write to testdata/results in $work/results_blocked"
# A result picture that cannot be saved (a folder holds its name): the run
# goes on, the library says why, and the status and last line say it failed.
dir=$work/result_unsaved
mkdir -p "$dir"
stage
mkdir -p "$dir/testdata/results/1-[above-0.8]-target-2.png/taken"
status=0
(cd "$dir" && env -u DISPLAY "$program") >"$work/unsaved.out" 2>"$work/unsaved.err" || status=$?
if [ "$status" -ne 1 ] || ! grep -q "Cannot save the debug image testdata/results/1-\[above-0.8\]-target-2.png" "$work/unsaved.err" ||
   [ "$(tail -n1 "$work/unsaved.err")" != "visiontest: not every test could do its work in $dir (see above)" ]; then
  echo "FAILED result_unsaved: status $status" >&2; cat "$work/unsaved.err" >&2; fail=1
fi

status=0
(cd "$work" && "$program" --frob) >"$work/frob.out" 2>"$work/frob.err" || status=$?
if [ "$status" -ne 2 ] || [ -s "$work/frob.out" ] || [ "$(cat "$work/frob.err")" != "visiontest: unknown argument --frob (visiontest --help)" ]; then
  echo "FAILED --frob: status $status, $(cat "$work/frob.err")" >&2; fail=1
fi
status=0
"$program" --help >"$work/help.out" 2>"$work/help.err" || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/help.err" ] || ! grep -q "^Usage: visiontest" "$work/help.out" ||
   ! grep -q "testdata/" "$work/help.out"; then
  echo "FAILED --help: status $status" >&2; cat "$work/help.out" "$work/help.err" >&2; fail=1
fi
[ $fail -eq 0 ] && echo "visiontest reports what it could not use"
exit $fail
