#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: compile_alone.sh CXX INCLUDE_DIRS [OPENCV_INCLUDE_DIR...]
# INCLUDE_DIRS: the public include directories, separated by colons (the
# source tree's and the build tree's, which holds the generated ones).
# Every public header (INCLUDE_DIR/vision/*.h and any in folders below it,
# whatever headers lie there) is compiled as a translation unit of its own, included
# twice, with warnings as errors: it brings every name it uses and stands
# alone. No public header reaches for OpenCV's image codecs (load_image has
# its own load modes). A consumer that includes only vision/vision.h calls
# load_image with those modes.
set -euo pipefail
cxx=$1 includes=$2
shift 2
IFS=: read -r -a include_dirs <<<"$includes"
flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Werror)
for dir in "${include_dirs[@]}"; do flags+=(-I"$dir"); done
for dir in "$@"; do flags+=(-isystem "$dir"); done
fail=0
count=0
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
headers=() names=()
for dir in "${include_dirs[@]}"; do
  while IFS= read -r name; do headers+=("$dir/$name"); names+=("$name"); done \
    < <(cd "$dir" && find vision -name '*.h' | LC_ALL=C sort)
done
if [ ${#headers[@]} -eq 0 ]; then echo "FAILED no public headers under $includes" >&2; exit 1; fi
for i in "${!headers[@]}"; do
  h=${headers[$i]} name=${names[$i]}
  count=$((count + 1))
  if ! printf '#include "%s"\n#include "%s"\n' "$name" "$name" | "$cxx" "${flags[@]}" -x c++ - 2>"$errors"; then
    echo "FAILED $name does not compile on its own:" >&2
    cat "$errors" >&2
    fail=1
  fi
  if grep -n '#include <opencv2/imgcodecs' "$h" >&2; then
    echo "FAILED $name includes OpenCV's image codecs" >&2
    fail=1
  fi
done
# The empty namespace lets the same lines build whether or not the
# library's names live in namespace vision.
consumer='#include "vision/vision.h"
#include <string>
namespace vision {}
using namespace vision;
int main(int argc, char** argv) {
  std::string why;
  const char* path = argc > 1 ? argv[1] : "picture.png";
  cv::Mat grey = load_image(path, kLoadGrey, &why);
  cv::Mat colour = load_image(path, kLoadColour);
  cv::Mat as_stored = load_image(path, kLoadUnchanged, nullptr);
  cv::Mat by_int = load_image(path, 1);
  static_assert(kLoadGrey == 0 && kLoadColour == 1 && kLoadUnchanged == -1, "the codec flags values");
  return grey.empty() + colour.empty() + as_stored.empty() + by_int.empty();
}'
if ! "$cxx" "${flags[@]}" -x c++ - <<<"$consumer"; then
  echo "FAILED a consumer of vision/vision.h alone cannot call load_image with its load modes" >&2
  fail=1
fi
echo "$count public headers compiled on their own"
exit $fail
