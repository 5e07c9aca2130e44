#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Start-up of the tool, of a Java caller and of a consumer of the installed
# package: what a call costs before its first result, and how many shared
# libraries it loads, beside xdotool and the tesseract program in the same
# run (under a private Xvfb, for xdotool).
#   bash bench/startup.sh [BUILD_DIR] [BEFORE_BUILD_DIR]
# BEFORE_BUILD_DIR, a build of an earlier version, adds its figures beside.
# Not part of the test suite: figures depend on the machine and its load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
before=${2:-}
[ -n "$before" ] && before=$(cd "$before" && pwd)

if [ "${3:-}" != "--inside" ]; then
  XVFB_SCREEN=1280x800x24 exec bash "$root/scripts/with-xvfb.sh" bash "$0" "$build" "$before" --inside
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"
# A screenshot's shape: 1280x800, 8-bit RGB; the target is its Save button.
screen=$work/screen.png
target=$work/target.png
convert testdata/ocr/screen_1280x800.png -depth 8 -define png:color-type=2 "$screen"
convert "$screen" -crop 80x30+404+197 +repage -define png:color-type=2 "$target"

builds=(after:"$build")
[ -n "$before" ] && builds=(before:"$before" "${builds[@]}")

# Shared objects the process loads, those opened late included.
libraries() { LD_DEBUG=libs "$@" 2>&1 >/dev/null | grep -c "calling init:" || true; }

echo "== start-up (hyperfine -N), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) =="
commands=()
for b in "${builds[@]}"; do
  dir=${b#*:}
  commands+=("$dir/cli/vision --help" "$dir/cli/vision find $target $screen")
done
commands+=("xdotool getmouselocation" "tesseract --version")
hyperfine -N --warmup 5 --runs 40 --style none --export-json "$work/startup.json" "${commands[@]}" >/dev/null 2>&1
python3 - "$work/startup.json" "$build" "${before:-}" "$target" "$screen" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
after, before, target, screen = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
print("| command | mean ms | median ms | min ms |")
print("| --- | ---: | ---: | ---: |")
for r in runs:
    name = r["command"].replace(target, "T").replace(screen, "F")
    if before:
        name = name.replace(before + "/cli/", "before: ")
    name = name.replace(after + "/cli/", "after: " if before else "")
    print("| %s | %.1f | %.1f | %.1f |" % (name, 1000 * r["mean"], 1000 * r["median"], 1000 * r["min"]))
EOF

echo
echo "== shared libraries loaded (LD_DEBUG=libs) =="
echo "| process | libraries |"
echo "| --- | ---: |"
for b in "${builds[@]}"; do
  tag=${b%%:*} dir=${b#*:}
  echo "| $tag: vision --help | $(libraries "$dir/cli/vision" --help) |"
  echo "| $tag: vision find T F | $(libraries "$dir/cli/vision" find "$target" "$screen") |"
  echo "| $tag: vision text WORD F | $(libraries "$dir/cli/vision" text File "$screen") |"
done
echo "| xdotool getmouselocation | $(libraries xdotool getmouselocation) |"
echo "| tesseract --version | $(libraries tesseract --version) |"

echo
echo "== vision find: whole process against the same search in one process =="
echo "| build | process ms (median) | in-process: first call ms | ratio | in-process: later calls ms (median) | ratio |"
echo "| --- | ---: | ---: | ---: | ---: | ---: |"
for b in "${builds[@]}"; do
  tag=${b%%:*} dir=${b#*:}
  hyperfine -N --warmup 5 --runs 40 --style none --export-json "$work/p.json" \
    "$dir/cli/vision find $target $screen" >/dev/null 2>&1
  process=$(python3 -c 'import json,sys; print("%.1f" % (1000 * json.load(open(sys.argv[1]))["results"][0]["median"]))' "$work/p.json")
  # One program for every build, on that build's library.
  # (the first call: median of 9 fresh processes)
  firsts=() later=0
  for _ in $(seq 9); do
    read -r first later _ < <(LD_LIBRARY_PATH="$dir/vision" "$build/bench/find_in_process" "$target" "$screen" 30)
    firsts+=("$first")
  done
  first=$(printf '%s\n' "${firsts[@]}" | sort -n | sed -n 5p)
  echo "| $tag | $process | $first | $(python3 -c "print('%.2f' % ($process / $first))") | $later |" \
       "$(python3 -c "print('%.2f' % ($process / $later))") |"
done

echo
echo "== the first text search: whole process (hyperfine -N, 10 runs) =="
echo "| build | mean ms | median ms |"
echo "| --- | ---: | ---: |"
for b in "${builds[@]}"; do
  tag=${b%%:*} dir=${b#*:}
  hyperfine -N --warmup 2 --runs 10 --style none --export-json "$work/t.json" \
    "$dir/cli/vision text File $screen" >/dev/null 2>&1
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("| %s | %.1f | %.1f |" % (sys.argv[2], 1000*r["mean"], 1000*r["median"]))' "$work/t.json" "$tag"
done

if command -v javac >/dev/null && [ -f "$build/java/vostrel-classes.jar" ]; then
  echo
  echo "== Java: first use of the natives (System.loadLibrary) to the first result, fresh JVM each =="
  javac -d "$work/java" -cp "$build/java/vostrel-classes.jar" bench/java/FirstResult.java
  echo "| build | median ms of 9 JVMs | min ms | libraries in the JVM |"
  echo "| --- | ---: | ---: | ---: |"
  for b in "${builds[@]}"; do
    tag=${b%%:*} dir=${b#*:}
    cp=$dir/java/vostrel-classes.jar:$work/java
    times=()
    for _ in $(seq 9); do
      times+=("$(java -Djava.library.path="$dir/vision" -cp "$cp" FirstResult "$target" "$screen" | tail -n1 | cut -d' ' -f1)")
    done
    sorted=$(printf '%s\n' "${times[@]}" | sort -n)
    libs=$(libraries java -Djava.library.path="$dir/vision" -cp "$cp" FirstResult "$target" "$screen")
    echo "| $tag | $(sed -n 5p <<<"$sorted") | $(head -n1 <<<"$sorted") | $libs |"
  done
fi

echo
echo "== a consumer of the installed package (tests/packaging/consumer, find_package) =="
echo "| build | libraries linked (ldd) | libraries loaded running it |"
echo "| --- | ---: | ---: |"
for b in "${builds[@]}"; do
  tag=${b%%:*} dir=${b#*:}
  cmake --install "$dir" --prefix "$work/prefix-$tag" >/dev/null
  cmake -S tests/packaging/consumer -B "$work/consumer-$tag" -DCMAKE_PREFIX_PATH="$work/prefix-$tag" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$work/consumer-$tag" -j 4 >/dev/null
  exe=$work/consumer-$tag/consumer
  echo "| $tag | $(ldd "$exe" | wc -l) | $(libraries "$exe" "$root/testdata") |"
done
