#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compares screendiff with odiff and pixelmatch on real screenshot pairs at
# 1920x1080 and 3840x2160 and prints the times and ratios side by side.
#
#   bash bench/diff_vs_tools.sh [BUILD_DIR] [ROUNDS]
#
# screendiff is timed inside its process (decode both, diff, write the
# annotated PNG; and without a picture; the cache of decoded pictures off,
# so that every call decodes both files); odiff (its native binary, run
# directly), pixelmatch (node, with pngjs) and the vision tool
# (`vision diff --output`) are timed as whole processes, as users run them.
# The tools take turns round by round (ROUNDS rounds, default 9; screendiff
# twice a round), so that a change in the machine's load falls on all of
# them. Each figure is given as median and worst. The tools are installed
# with npm under bench/ only. Screenshots come from a private Xvfb desktop
# (bench/capture_screens.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
rounds=${2:-9}
bench_bin=$build/bench/bench_screendiff
vision_bin=$build/cli/vision
[ -x "$bench_bin" ] || { echo "diff_vs_tools: build first: $bench_bin not found" >&2; exit 1; }

if [ ! -d "$here/node_modules/pixelmatch" ] || [ ! -d "$here/node_modules/pngjs" ] || [ ! -d "$here/node_modules/odiff-bin" ]; then
  echo "installing odiff-bin, pixelmatch and pngjs under bench/ ..." >&2
  (cd "$here" && npm install --no-audit --no-fund --loglevel=error >&2)
fi
# The native odiff executable: an ELF file named odiff, not the node wrapper.
odiff=""
while IFS= read -r f; do
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = "177ELF" ]; then odiff=$f; break; fi
done < <(find "$here/node_modules" -type f -name odiff -perm -u+x)
[ -n "$odiff" ] || { echo "diff_vs_tools: no native odiff binary under bench/node_modules" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wall time in ms of one run of the command.
wall_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  awk -v d=$((t1 - t0)) 'BEGIN { printf "%.2f\n", d / 1e6 }'
}
# "median worst" of the numbers in a file, one a line.
stats() { sort -g "$1" | awk '{ a[NR] = $1 } END { printf "%.1f %.1f\n", a[int((NR + 1) / 2)], a[NR] }'; }

for size in 1920x1080 3840x2160; do
  XVFB_SCREEN=${size}x24 "$root/scripts/with-xvfb.sh" "$here/capture_screens.sh" "$work/$size" >/dev/null 2>&1
  a=$work/${size}_a.png
  b=$work/${size}_b.png
  : >"$work/runs"
  : >"$work/odiff"
  : >"$work/pixelmatch"
  : >"$work/tool"
  regions=0
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  for _ in $(seq "$rounds"); do
    out=$("$bench_bin" --pair "$a" "$b" "$work/${size}_screendiff.png" 2)
    grep '^run ' <<<"$out" >>"$work/runs"
    regions=$(awk '/^regions/ { print $2 }' <<<"$out")
    wall_ms "$odiff" "$a" "$b" "$work/${size}_odiff.png" >>"$work/odiff"
    wall_ms node "$here/pixelmatch_diff.mjs" "$a" "$b" "$work/${size}_pixelmatch.png" >>"$work/pixelmatch"
    wall_ms "$vision_bin" diff --output "$work/${size}_vision.png" "$a" "$b" >>"$work/tool"
  done
  for i in 2 3 4 5 6 7; do awk -v c=$i '{ print $c }' "$work/runs" >"$work/col$i"; done
  read -r sd sd_w < <(stats "$work/col2")
  read -r np np_w < <(stats "$work/col3")
  read -r od od_w < <(stats "$work/odiff")
  read -r pm pm_w < <(stats "$work/pixelmatch")
  read -r tl tl_w < <(stats "$work/tool")
  echo "== $size ($regions regions; ms, median / worst of $rounds rounds) =="
  echo "load average (1, 5, 15 min): $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
  printf '%-34s %9s %9s %12s %12s\n' "" median worst "x odiff med" "x odiff worst"
  row() { printf '%-34s %9s %9s %12.2f %12.2f\n' "$1" "$2" "$3" "$(awk -v s="$2" -v o="$od" 'BEGIN { print s / o }')" \
            "$(awk -v s="$3" -v o="$od_w" 'BEGIN { print s / o }')"; }
  row "screendiff, annotated picture" "$sd" "$sd_w"
  row "screendiff, no picture" "$np" "$np_w"
  row "vision diff --output (process)" "$tl" "$tl_w"
  row "odiff (process)" "$od" "$od_w"
  row "pixelmatch (node process)" "$pm" "$pm_w"
  # The stages, timed one by one in the same runs; shares of their sum.
  total=0
  for i in 4 5 6 7; do read -r m _ < <(stats "$work/col$i"); eval "st$i=$m"; total=$(awk -v t="$total" -v m="$m" 'BEGIN { print t + m }'); done
  printf 'stages (median ms, share): decode both %s (%s%%), detect %s (%s%%), mark %s (%s%%), encode %s (%s%%)\n' \
    "$st4" "$(awk -v m="$st4" -v t="$total" 'BEGIN { printf "%.0f", 100 * m / t }')" \
    "$st5" "$(awk -v m="$st5" -v t="$total" 'BEGIN { printf "%.0f", 100 * m / t }')" \
    "$st6" "$(awk -v m="$st6" -v t="$total" 'BEGIN { printf "%.0f", 100 * m / t }')" \
    "$st7" "$(awk -v m="$st7" -v t="$total" 'BEGIN { printf "%.0f", 100 * m / t }')"
  printf 'screendiff without a picture: %.2fx the two decodes\n' "$(awk -v n="$np" -v d="$st4" 'BEGIN { print n / d }')"
  echo
done
echo "targets: screendiff with its picture at most 0.4x odiff (median and worst); without a picture little more than the decodes"
