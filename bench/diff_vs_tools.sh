#!/usr/bin/env bash
# Compares screendiff with odiff and pixelmatch on real screenshot pairs at
# 1920x1080 and 3840x2160 and prints the times and ratios side by side.
#
#   bash bench/diff_vs_tools.sh [BUILD_DIR] [RUNS]
#
# screendiff is timed inside its process (decode both, diff, write the
# annotated PNG); odiff (its native binary, run directly) and pixelmatch
# (node, with pngjs) are timed as whole processes, as users run them. The
# tools are installed with npm under bench/ only. Screenshots come from a
# private Xvfb desktop (bench/capture_screens.sh). Every figure is the median
# of RUNS runs (default 9).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
runs=${2:-9}
bench_bin=$build/bench/bench_screendiff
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

now_ns() { date +%s%N; }
# Median wall time in ms of running the command $runs times.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(now_ns)
    "$@" >/dev/null 2>&1 || true
    t1=$(now_ns)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}

printf '%-10s %10s %10s %12s %14s %16s %18s\n' size screendiff odiff pixelmatch "sd/odiff" "pixelmatch/sd" "detect ms/MP"
for size in 1920x1080 3840x2160; do
  XVFB_SCREEN=${size}x24 "$root/scripts/with-xvfb.sh" "$here/capture_screens.sh" "$work/$size" >/dev/null 2>&1
  a=$work/${size}_a.png
  b=$work/${size}_b.png
  sd_out=$("$bench_bin" --pair "$a" "$b" "$work/${size}_screendiff.png" "$runs")
  sd=$(awk '/^screendiff_ms/ { print $2 }' <<<"$sd_out")
  per_mp=$(awk '/^detect_ms/ { print $3 }' <<<"$sd_out")
  regions=$(awk '/^regions/ { print $2 }' <<<"$sd_out")
  od=$(median_ms "$odiff" "$a" "$b" "$work/${size}_odiff.png")
  pm=$(median_ms node "$here/pixelmatch_diff.mjs" "$a" "$b" "$work/${size}_pixelmatch.png")
  printf '%-10s %8s ms %7s ms %9s ms %13.2fx %15.2fx %15s ms   (%s regions)\n' "$size" "$sd" "$od" "$pm" \
    "$(awk -v s="$sd" -v o="$od" 'BEGIN { print s / o }')" "$(awk -v s="$sd" -v p="$pm" 'BEGIN { print p / s }')" \
    "$per_mp" "$regions"
done
echo "targets: sd/odiff at most 1.2x, pixelmatch/sd at least 3x"
