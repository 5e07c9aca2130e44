#!/usr/bin/env bash
# Usage: check_exports.sh INCLUDE_DIR LIBVISION [jni]
# Every class, struct and out-of-line function a public header declares at
# file level carries VISION_API, and libvision exports none of the helpers
# it keeps to itself (with `jni`: and it exports the JNI natives).
set -euo pipefail
include=$1 lib=$2 jni=${3:-}
fail=0
for h in "$include"/vision/*.h; do
  # File-level declarations start in the first column; inline, constexpr and
  # template code needs no export.
  awk -v file="$(basename "$h")" '
    /^(class|struct) [A-Za-z_]/ && !/;[[:space:]]*$/ && !/VISION_API/ { print file ":" FNR ": " $0; bad = 1 }
    /^extern [^"]/ && !/VISION_API/ { print file ":" FNR ": " $0; bad = 1 }
    /^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&][A-Za-z_][A-Za-z0-9_]*\(/ &&
      !/^(VISION_API|inline|constexpr|static|template|return|typedef|using|namespace|enum|class|struct|extern)/ {
      print file ":" FNR ": " $0; bad = 1 }
    END { exit bad }' "$h" || { fail=1; echo "^ declared in a public header without VISION_API" >&2; }
done
symbols=$(nm -D --defined-only "$lib" | c++filt)
for native in Java_vostrel_ScreenMatchProxy_screenMatch Java_vostrel_ScreenMatchProxy_screenMatchByOCR \
              Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2 \
              Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2 \
              Java_vostrel_ScreenMatchProxy_matchImage Java_vostrel_ScreenMatchProxy_matchTextInImage \
              Java_vostrel_ScreenMatchProxy_diffImages; do
  if [ "$jni" = jni ] && ! grep -q " $native\$" <<<"$symbols"; then
    echo "not exported: $native" >&2; fail=1
  fi
done
if grep -E ' (write_png_fast|reduce_area|changemask::|ExclusiveOutput::|print_line|print_formatted|replace_file|Line::)' <<<"$symbols" >&2; then
  echo "^ internal helpers exported" >&2; fail=1
fi
echo "$(wc -l <<<"$symbols") symbols exported"
exit $fail
