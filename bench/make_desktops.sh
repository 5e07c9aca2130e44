#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Draws the text-search benchmark's corpus: real X desktops under a private
# Xvfb (xterm in bitmap and TrueType fonts, light and dark themes, xmessage
# dialogs) at 1280x800, 1920x1080 and a 2x HiDPI 2560x1600, captured whole.
# Ground truth comes from the text each window shows and its cell geometry:
#   bash bench/make_desktops.sh OUTDIR
# writes OUTDIR/NAME.png and OUTDIR/truth.tsv, one line per word:
#   screen  size  font  theme  word  x  y  w  h
# Needs Xvfb, xterm, xmessage, xwininfo, ImageMagick, xfonts-base and the
# DejaVu, Noto and Liberation fonts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
texts=$here/desktops
out=${1:?usage: make_desktops.sh OUTDIR}
mkdir -p "$out"
truth=$out/truth.tsv
: >"$truth"

xvfb_pid=""
pids=()
stop_screen() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  xvfb_pid=""
}
trap stop_screen EXIT

screen_name=""; screen_size=""; windows=()
begin_screen() {  # NAME WxH ROOT-COLOUR
  screen_name=$1; screen_size=$2; windows=()
  local dfile
  dfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${2}x24" -noreset -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do [ -s "$dfile" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$dfile")"
  rm -f "$dfile"
  # A plain desktop colour (no window manager: windows stand where placed).
  xsetroot -solid "$3"
}

# words FILE-OF-LINES X0 Y0 CW CH FONT THEME [PITCH]: one truth line per word
# (a run of three or more ASCII letters) at its cells, lines PITCH apart (CH
# unless given).
words() {
  awk -v x0="$2" -v y0="$3" -v cw="$4" -v ch="$5" -v scr="$screen_name" -v size="$screen_size" \
      -v font="$6" -v theme="$7" -v pitch="${8:-$5}" '
    { line = $0; col = 0
      while (match(line, /[A-Za-z][A-Za-z][A-Za-z]+/)) {
        col += RSTART - 1
        printf "%s\t%s\t%s\t%s\t%s\t%d\t%d\t%d\t%d\n", scr, size, font, theme, substr(line, RSTART, RLENGTH),
               x0 + col * cw, y0 + (NR - 1) * pitch, RLENGTH * cw, ch
        col += RLENGTH; line = substr(line, RSTART + RLENGTH)
      } }' "$1"
}

theme_colours() {  # THEME -> fg bg
  case $1 in
    light) echo "black white" ;;
    white-on-black) echo "white black" ;;
    green-on-black) echo "#00cd00 black" ;;
    red-on-black) echo "#ff3030 black" ;;
    light-on-blue) echo "#d8dce8 #1c2b63" ;;
  esac
}

n_window=0
# term FONT THEME X Y COLS ROWS TEXT: FONT is a bitmap font name (6x13) or
# "TrueType family:points".
term() {
  local font=$1 theme=$2 x=$3 y=$4 cols=$5 rows=$6 text=$texts/$7
  local fg bg title="term$n_window" label
  read -r fg bg < <(theme_colours "$theme")
  n_window=$((n_window + 1))
  local fontargs
  if [[ $font == *:* ]]; then
    fontargs=(-fa "${font%%:*}" -fs "${font##*:}"); label="${font%%:*} ${font##*:}pt"
  else
    fontargs=(-fn "$font"); label=$font
  fi
  xterm -T "$title" -n "$title" "${fontargs[@]}" -fg "$fg" -bg "$bg" -b 2 -bw 0 +sb \
        -geometry "${cols}x${rows}+${x}+${y}" \
        -e sh -c "printf '\033[?25l'; cat '$text'; exec sleep 100000" &
  pids+=($!)
  windows+=("term|$title|$text|$label|$theme|$cols|$rows")
}

# dialog FONT X Y BUTTONS MESSAGE-FILE: an xmessage box, black on its grey.
dialog() {
  local font=$1 x=$2 y=$3 buttons=$4 text=$texts/$5 title="dialog$n_window"
  n_window=$((n_window + 1))
  xmessage -name "$title" -title "$title" -fn "$font" -bw 0 -geometry "+${x}+${y}" -buttons "$buttons" \
           -file "$text" &
  pids+=($!)
  windows+=("dialog|$title|$text|$font|dialog|$buttons|")
}

# geometry TITLE -> abs-x abs-y width height of the window's inside
geometry() {
  xwininfo -name "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
                              /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}

end_screen() {
  # Wait until every window is mapped and has drawn.
  local w kind title
  for w in "${windows[@]}"; do
    IFS='|' read -r kind title _ <<<"$w"
    for _ in $(seq 200); do xwininfo -name "$title" 2>/dev/null | grep -q IsViewable && break; sleep 0.05; done
  done
  sleep 1
  for w in "${windows[@]}"; do
    local text label theme a b
    IFS='|' read -r kind title text label theme a b <<<"$w"
    local gx gy gw gh
    read -r gx gy gw gh < <(geometry "$title")
    if [ "$kind" = term ]; then
      local cw=$(((gw - 4) / a)) ch=$(((gh - 4) / b))
      words "$text" $((gx + 2)) $((gy + 2)) "$cw" "$ch" "$label" "$theme" >>"$truth"
    else
      dialog_truth "$title" "$text" "$label" "$a" >>"$truth"
    fi
  done
  import -window root "$out/$screen_name.png"
  stop_screen
}

# The message of an xmessage box lies in its text widget (the widest child
# of its form; the text starts right of the widget's scroll bar), each button
# label centred in its button.
dialog_truth() {
  local title=$1 text=$2 font=$3 buttons=$4
  local cw=${font%%x*} ch=${font##*x}
  # The form's children: "WxH+X+Y  +AX+AY" -> W H AX AY, in x order.
  local kids
  kids=$(xwininfo -name "$title" -tree | grep -E '^ {8}0x' |
         sed -E 's/.* ([0-9]+)x([0-9]+)[+-][0-9-]+[+-][0-9-]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2 \3 \4/' | sort -k3,3n)
  local widest tw th tx ty
  widest=$(echo "$kids" | sort -k1,1nr | head -n1)
  read -r tw th tx ty <<<"$widest"
  # The text widget puts a pixel between its lines.
  words "$text" $((tx + 18)) $((ty + 3)) "$cw" "$ch" "$font" dialog $((ch + 1))
  local labels
  IFS=, read -r -a labels <<<"$buttons"
  local i=0 bw bh bx by
  while read -r bw bh bx by; do
    local l=${labels[$i]}
    printf '%s\n' "$l" | words /dev/stdin $((bx + (bw - ${#l} * cw) / 2)) $((by + (bh - ch) / 2)) "$cw" "$ch" "$font" dialog
    i=$((i + 1))
  done < <(echo "$kids" | grep -vx "$widest")
}

# --- the screens ------------------------------------------------------------
begin_screen desk_1280x800_a 1280x800 '#5a7a9a'
term 5x8 light 20 20 60 9 ls.txt
term 6x10 white-on-black 420 20 60 9 build.txt
term 7x13 green-on-black 20 260 64 9 git.txt
term "DejaVu Sans Mono:9" light 560 250 64 9 prose.txt
dialog 9x15 600 560 Save,Discard,Cancel mail.txt
end_screen

begin_screen desk_1280x800_b 1280x800 '#3c4a3c'
term 6x13 light-on-blue 20 20 60 9 top.txt
term 9x15 red-on-black 430 20 60 9 mail.txt
term "Liberation Mono:11" white-on-black 20 300 56 9 ls.txt
term "Noto Sans Mono:8" light 700 330 64 9 git.txt
dialog 7x13 120 620 Apply,Close prose.txt
end_screen

begin_screen desk_1920x1080_a 1920x1080 '#6d8fb3'
term 10x20 light 20 20 60 9 prose.txt
term 12x24 white-on-black 700 20 64 9 build.txt
term "Noto Sans Mono:10" green-on-black 20 330 64 9 mail.txt
term "DejaVu Sans Mono:12" light-on-blue 760 330 60 9 top.txt
term 6x13 light 20 620 64 9 git.txt
dialog 9x15 900 700 Retry,Ignore,Abort ls.txt
end_screen

begin_screen desk_1920x1080_b 1920x1080 '#2b2b2b'
term 6x13 white-on-black 20 20 64 9 ls.txt
term "Liberation Mono:8" light 500 20 64 9 top.txt
term "Noto Sans Mono:12" light-on-blue 20 260 60 9 build.txt
term 9x15 light 1000 260 60 9 git.txt
term 7x13 red-on-black 20 620 64 9 prose.txt
term "DejaVu Sans Mono:10" white-on-black 640 620 60 9 mail.txt
end_screen

# HiDPI: the same kinds of windows with every font at twice its size.
begin_screen hidpi_2560x1600_a 2560x1600 '#5a7a9a'
term 12x24 light 40 40 60 9 ls.txt
term "DejaVu Sans Mono:18" white-on-black 1320 40 56 9 build.txt
term "Noto Sans Mono:16" green-on-black 40 560 64 9 git.txt
term "Liberation Mono:22" light-on-blue 1200 560 60 9 prose.txt
dialog 12x24 900 1200 Save,Discard,Cancel mail.txt
end_screen

begin_screen hidpi_2560x1600_b 2560x1600 '#3c4a3c'
term 10x20 red-on-black 40 40 60 9 mail.txt
term "Liberation Mono:16" light 1100 40 64 9 top.txt
term "DejaVu Sans Mono:24" light 40 600 56 9 git.txt
term "Noto Sans Mono:20" white-on-black 1240 700 60 9 ls.txt
end_screen
