# SPDX-License-Identifier: Apache-2.0
# The X desktop the Java benchmarks run on (twm on a gradient wallpaper, with
# the benchmark's own windows), sourced by bench/java_bench.sh and
# bench/java_capture_bench.sh:
#   desktops SCRIPT BUILD_DIR     runs "bash SCRIPT BUILD_DIR --inside" under a
#                                 private Xvfb at 1280x800, then at 1920x1080
#   desktop_begin                 (inside) W and H, a work folder $work, the
#                                 wallpaper and twm; all ended on exit
#   desktop_start COMMAND...      a program on the desktop, ended on exit
#   desktop_xterm GEOMETRY TITLE COMMAND [XTERM OPTIONS...]
#                                 an xterm running COMMAND, then a shell

desktops() {
  local script=$1 build=$2 geom
  for geom in 1280x800 1920x1080; do
    XVFB_SCREEN="${geom}x24" bash "$root/scripts/with-xvfb.sh" bash "$script" "$build" --inside
    echo
  done
}

desktop_pids=()
desktop_end() {
  local p
  for p in "${desktop_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

desktop_begin() {
  local geom
  geom=$(xdpyinfo | awk '/dimensions:/ {print $2}')
  W=${geom%x*}
  H=${geom#*x}
  work=$(mktemp -d)
  trap desktop_end EXIT
  convert -size "${W}x${H}" gradient:'#1d3b5a'-'#6a8caf' "$work/wallpaper.png"
  display -window root "$work/wallpaper.png" >/dev/null 2>&1 || true
  desktop_start twm
  sleep 0.3
}

desktop_start() {
  "$@" >/dev/null 2>&1 &
  desktop_pids+=($!)
}

desktop_xterm() {
  local g=$1 t=$2 c=$3
  shift 3
  desktop_start xterm -geometry "$g" -T "$t" -fa 'DejaVu Sans Mono' -fs 11 "$@" -e bash -c "$c; exec bash"
}
