#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: check_exports.sh INCLUDE_DIR LIBVISION [jni]
# Every class, struct and out-of-line function a public header declares at
# file level carries VISION_API, and libvision exports nothing but the
# vision:: API and (with `jni`) the JNI natives.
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
# What the library exports, in two groups only: the C++ API of namespace
# vision (outside vision::detail), with its type information and virtual
# tables, and the JNI natives. Anything else (a standard-library instance, a
# helper, a C name) is a fault, named here.
symbols=$(nm -D --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; sub(/^  */, ""); print }' | c++filt)
outside=$(grep -vE '^((typeinfo for |typeinfo name for |vtable for )?vision::|Java_vostrel_|VISION_[0-9.]+$)' <<<"$symbols" || true)
detail=$(grep -E '^(typeinfo for |typeinfo name for |vtable for )?vision::detail::' <<<"$symbols" || true)
if [ -n "$outside" ] || [ -n "$detail" ]; then
  printf '%s\n' "$outside" "$detail" | sed '/^$/d' | head -50 >&2
  echo "^ exported outside the vision:: API and the JNI natives" >&2
  fail=1
fi
for native in Java_vostrel_ScreenMatchProxy_screenMatch Java_vostrel_ScreenMatchProxy_screenMatchByOCR \
              Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2 \
              Java_vostrel_ScreenMatchProxy_screenDiff__Ljava_lang_String_2Ljava_lang_String_2Ljava_lang_String_2 \
              Java_vostrel_ScreenMatchProxy_matchImage Java_vostrel_ScreenMatchProxy_matchTextInImage \
              Java_vostrel_ScreenMatchProxy_diffImages; do
  if [ "$jni" = jni ] && ! grep -qE "^$native(@|\$)" <<<"$symbols"; then
    echo "not exported: $native" >&2; fail=1
  fi
done
for api in 'vision::match_by_template' 'vision::Finder::find' 'vision::screendiff'; do
  if ! grep -q "^$api(" <<<"$symbols"; then
    echo "not exported: $api" >&2; fail=1
  fi
done
echo "$(wc -l <<<"$symbols") symbols exported"
exit $fail
