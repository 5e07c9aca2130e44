#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer, LeakSanitizer) in build-fuzz and runs each for
# FUZZ_SECONDS (default 60) from a working copy of its committed seed corpus.
# An input that crashes a target, trips a sanitizer or breaks a harness rule
# is kept under build-fuzz/findings/<target>/ and fails the run; commit it
# under tests/fuzz/regressions/<target>/ once mended.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
targets=(box_text ocr_matcher screendiff match_by_template png_reader)

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISION_SANITIZE=ON -DVISION_FUZZ=ON -DVISION_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc)"

# Keeps each decode small: a few bytes of header may declare any size.
export OPENCV_IO_MAX_IMAGE_PIXELS=4194304
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitize/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The engine's worker threads would only slow the single-input runs.
export OMP_THREAD_LIMIT=1

status=0
passed=0
failed=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  echo "fuzz: $t for ${seconds}s"
  if ! "$build/tests/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" \
       "$work" "$root/tests/fuzz/corpus/$t" 2>"$build/fuzz_$t.log"; then
    status=1
    failed=$((failed + 1))
    echo "fuzz: $t FAILED; input kept in $findings/, log $build/fuzz_$t.log"
    grep -A30 -E "ERROR|broken rule|runtime error|deadly signal" "$build/fuzz_$t.log" | head -60 || true
    # The run hid the target's own output; replay the input to show it.
    input=$(ls -t "$findings"/* 2>/dev/null | head -1 || true)
    if [ -n "$input" ]; then
      echo "fuzz: replaying $input"
      "$build/tests/fuzz_$t" "$input" 2>&1 | grep -E -A20 "broken rule|runtime error|ERROR" | head -40 || true
    fi
  else
    passed=$((passed + 1))
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/fuzz_$t.log" | sed "s/^/fuzz: $t /"
  fi
done
# One closing line in the form test runners use: targets run clean, targets that failed.
echo "fuzz: $passed passed, $failed failed"
exit $status
