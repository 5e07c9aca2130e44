#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Java caller's cost per search on a live X desktop (twm, xterms, xcalc,
# xclock), at 1280x800 and 1920x1080: Robot capture -> ImageIO PNG -> the
# file-path native, against Robot capture -> the BufferedImage native.
#   bash bench/java_bench.sh [BUILD_DIR]
# Not part of the test suite: figures depend on the machine and its load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

# shellcheck source=bench/java_desktop.sh
. "$root/bench/java_desktop.sh"
if [ "${2:-}" != "--inside" ]; then
  desktops "$0" "$build"
  exit 0
fi

# ---- under the private Xvfb: a desktop, then the benchmark ----
desktop_begin
colours=(-bg '#fdf6e3' -fg '#333333')
desktop_xterm "90x28+20+30" listing "ls -la /usr/bin | head -40" "${colours[@]}"
desktop_xterm "70x16+$((W / 2))+40" log "echo Deployment finished; head -12 /etc/services" "${colours[@]}"
desktop_start xcalc -geometry "+$((W / 2 + 40))+$((H / 2 + 20))"
desktop_start xclock -update 1 -geometry "140x140-30-30"
sleep 2.5

# Targets cut from the first capture: pieces of the windows where they are.
geometry() {  # xdotool search arguments -> the window's X Y W H
  eval "$(xdotool search --sync --limit 1 "$@" getwindowgeometry --shell | head -5)"
  echo "$X $Y $WIDTH $HEIGHT"
}
read -r lx ly _ _ < <(geometry --name '^listing$')
read -r gx gy _ _ < <(geometry --name '^log$')
read -r cx cy cw ch < <(geometry --class xcalc)
targets=(
  "calc-key=$((cx + cw / 2 - 20)),$((cy + ch / 2)),40,30"
  "listing-text=$((lx + 10)),$((ly + 40)),160,48"
  "log-block=$((gx + 8)),$((gy + 8)),240,120"
)
# Between the diff's captures: typing in an xterm and a moved calculator.
change="xdotool search --limit 1 --name '^listing\$' windowfocus --sync \
  && xdotool type --delay 2 'echo changed' && xdotool key Return \
  && xdotool search --limit 1 --class xcalc windowmove $((W / 2 + 200)) $((H / 2 + 40))"

java -Dbench.change="$change" -Djava.library.path="$build/vision" \
  -cp "$build/java/vostrel.jar:$build/bench/in-memory-bench.jar" InMemoryBench "$work/report.txt" finished \
  "${targets[@]}" >/dev/null
cat "$work/report.txt"
