#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Draws the application part of the text-search corpus: Tk windows (mail
# client, settings, dashboard, file manager, code editor, print dialog) with
# coloured buttons, selected rows, small grey captions and outlined buttons,
# in proportional sans fonts of 9 to 16 pixels, light, dark and coloured
# themes, five font renderings (grey anti-aliasing with slight, full and no
# hinting, subpixel, none), at 1366x768, 1920x1080 and 3840x2160 drawn at 2x.
#   bash bench/make_app_screens.sh OUTDIR
# writes OUTDIR/NAME.png and OUTDIR/truth.tsv (see app_screens.py), one
# private Xvfb per screen. Needs Xvfb, python3-tk, ImageMagick and the
# DejaVu, Liberation and Noto Sans fonts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make_app_screens.sh OUTDIR}
mkdir -p "$out"
: >"$out/truth.tsv"
conf=$(mktemp -d)
xvfb_pid=""
stop() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  xvfb_pid=""
}
trap 'stop; rm -rf "$conf"' EXIT

# The rendering as fontconfig settings, applied to every font.
fontconfig() {  # RENDERING -> path of a fonts.conf
  local aa=true hint=true style=hintslight rgba=none
  case $1 in
    grey-slight) ;;
    grey-full) style=hintfull ;;
    grey-none) hint=false; style=hintnone ;;
    subpixel) rgba=rgb ;;
    mono) aa=false; style=hintfull ;;
  esac
  local f=$conf/$1.conf
  cat >"$f" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <cachedir>$conf/cache</cachedir>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>$aa</bool></edit>
    <edit name="hinting" mode="assign"><bool>$hint</bool></edit>
    <edit name="hintstyle" mode="assign"><const>$style</const></edit>
    <edit name="rgba" mode="assign"><const>$rgba</const></edit>
    <edit name="lcdfilter" mode="assign"><const>lcddefault</const></edit>
  </match>
</fontconfig>
EOF
  echo "$f"
}

# screen NAME WxH SCALE THEME FAMILY PX RENDERING LAYOUT...
screen() {
  local name=$1 size=$2
  local dfile
  dfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do [ -s "$dfile" ] && break; sleep 0.05; done
  local display=":$(head -n1 "$dfile")"
  rm -f "$dfile"
  DISPLAY=$display FONTCONFIG_FILE=$(fontconfig "$7") python3 "$here/app_screens.py" "$1" "$2" "$3" "$4" "$5" "$6" \
    "$7" "$out" "${@:8}"
  stop
}

screen app_1366_mail 1366x768 1 light "DejaVu Sans" 11 grey-slight mail
screen app_1366_settings 1366x768 1 light "Liberation Sans" 10 grey-full settings print
screen app_1366_dash 1366x768 1 coloured "Noto Sans" 9 subpixel dashboard
screen app_1366_files 1366x768 1 dark "DejaVu Sans" 12 grey-none files editor
screen app_1920_dash 1920x1080 1 light "Liberation Sans" 13 mono dashboard settings
screen app_1920_mail 1920x1080 1 dark "Noto Sans" 14 grey-slight mail print
screen app_1920_files 1920x1080 1 coloured "DejaVu Sans" 16 grey-full files dashboard
screen app_1920_editor 1920x1080 1 light "Noto Sans" 12 grey-none editor mail
screen app_4k_mail 3840x2160 2 light "Noto Sans" 11 grey-slight mail dashboard
screen app_4k_settings 3840x2160 2 dark "Liberation Sans" 10 subpixel settings files
