#!/usr/bin/env bash
# Draws the screenshots of the text-search tests and benchmark with
# ImageMagick and the DejaVu fonts of a Linux desktop (antialiased, 13 px):
# a wallpaper, a menu bar, dialogs with buttons and a terminal window.
#   dialog.png            a save-changes dialog alone
#   screen_1280x800.png   a whole 1280x800 screen
#   screen_1920x1080.png  a whole 1920x1080 screen
# Run from anywhere; writes next to itself. Needs imagemagick, fonts-dejavu-core.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fonts=/usr/share/fonts/truetype/dejavu
sans=$fonts/DejaVuSans.ttf
bold=$fonts/DejaVuSans-Bold.ttf
mono=$fonts/DejaVuSansMono.ttf

draw=()   # accumulated convert arguments

# window X Y W H TITLE: a framed window with a title bar.
window() {
  local x=$1 y=$2 w=$3 h=$4 title=$5
  draw+=(-fill '#f2f1f0' -stroke '#8a8a8a' -strokewidth 1
         -draw "rectangle $x,$y $((x + w)),$((y + h))"
         -fill '#dcdad5' -stroke none -draw "rectangle $((x + 1)),$((y + 1)) $((x + w - 1)),$((y + 26))"
         -fill '#2e3436' -font "$bold" -pointsize 13 -draw "text $((x + 10)),$((y + 18)) '$title'")
}

# text X Y FONT SIZE COLOUR STRING (baseline at Y)
text() {
  draw+=(-fill "$5" -stroke none -font "$3" -pointsize "$4" -draw "text $1,$2 '$6'")
}

# button X Y W LABEL: a 26 px high push button.
button() {
  local x=$1 y=$2 w=$3 label=$4
  draw+=(-fill '#fbfbfa' -stroke '#a0a0a0' -strokewidth 1
         -draw "roundrectangle $x,$y $((x + w)),$((y + 26)) 4,4")
  text $((x + 12)) $((y + 18)) "$sans" 13 '#2e3436' "$label"
}

menubar() {
  local width=$1
  draw+=(-fill '#2b2b2b' -stroke none -draw "rectangle 0,0 $width,24")
  text 12 17 "$bold" 13 '#ffffff' "Files"
  text 70 17 "$sans" 13 '#ffffff' "File"
  text 110 17 "$sans" 13 '#ffffff' "Edit"
  text 152 17 "$sans" 13 '#ffffff' "View"
  text 198 17 "$sans" 13 '#ffffff' "Window"
  text 262 17 "$sans" 13 '#ffffff' "Help"
  text $((width - 80)) 17 "$sans" 13 '#ffffff' "09:41 AM"
}

save_dialog() {
  local x=$1 y=$2
  window "$x" "$y" 420 150 "Unsaved Changes"
  text $((x + 20)) $((y + 52)) "$sans" 13 '#2e3436' "The document has been modified."
  text $((x + 20)) $((y + 72)) "$sans" 13 '#2e3436' "Do you want to save your changes before closing?"
  button $((x + 150)) $((y + 108)) 80 "Discard"
  button $((x + 240)) $((y + 108)) 76 "Cancel"
  button $((x + 326)) $((y + 108)) 76 "Save"
}

terminal() {
  local x=$1 y=$2
  window "$x" "$y" 560 190 "Terminal"
  draw+=(-fill '#300a24' -stroke none -draw "rectangle $((x + 1)),$((y + 27)) $((x + 559)),$((y + 189))")
  local lines=("user@host:~$ ls -l"
               "total 48"
               "drwxr-xr-x 2 user staff  4096 Mar  3 09:12 Documents"
               "drwxr-xr-x 5 user staff  4096 Mar  2 17:40 Downloads"
               "-rw-r--r-- 1 user staff  1523 Feb 28 11:05 notes.txt"
               "-rw-r--r-- 1 user staff 20480 Mar  1 08:30 report.pdf"
               "-rwxr-xr-x 1 user staff   812 Jan 15 14:22 backup.sh"
               "user@host:~$")
  local i=0
  for l in "${lines[@]}"; do
    text $((x + 8)) $((y + 45 + i * 18)) "$mono" 13 '#eeeeec' "$l"
    i=$((i + 1))
  done
}

preferences() {
  local x=$1 y=$2
  window "$x" "$y" 460 200 "Preferences"
  text $((x + 20)) $((y + 50)) "$bold" 13 '#2e3436' "General"
  text $((x + 100)) $((y + 50)) "$sans" 13 '#2e3436' "Network"
  text $((x + 180)) $((y + 50)) "$sans" 13 '#2e3436' "Printing"
  text $((x + 262)) $((y + 50)) "$sans" 13 '#2e3436' "Security"
  text $((x + 20)) $((y + 84)) "$sans" 13 '#2e3436' "Language: English"
  text $((x + 230)) $((y + 84)) "$sans" 13 '#2e3436' "Time zone: Europe/Prague"
  text $((x + 20)) $((y + 108)) "$sans" 13 '#2e3436' "Check for updates automatically every week"
  text $((x + 20)) $((y + 132)) "$sans" 13 '#2e3436' "Show hidden files in the file browser"
  button $((x + 200)) $((y + 160)) 70 "Apply"
  button $((x + 280)) $((y + 160)) 76 "Cancel"
  button $((x + 366)) $((y + 160)) 70 "OK"
}

wallpaper() {  # W H
  echo -size "$1x$2" gradient:'#6d8fb3-#3b5a7a'
}

# The dialog alone, as a user would crop it for a test.
draw=()
save_dialog 0 0
convert -size 421x151 xc:white "${draw[@]}" -colorspace Gray "$here/dialog.png"

draw=()
menubar 1280
save_dialog 80 90
terminal 620 160
preferences 160 470
convert $(wallpaper 1280 800) "${draw[@]}" "$here/screen_1280x800.png"

draw=()
menubar 1920
save_dialog 120 110
terminal 980 180
preferences 240 620
window 1300 640 360 110 "Connection Lost"
text 1320 692 "$sans" 13 '#2e3436' "Connection to the server was lost."
text 1320 712 "$sans" 13 '#2e3436' "Retrying in 30 seconds..."
convert $(wallpaper 1920 1080) "${draw[@]}" "$here/screen_1920x1080.png"

# Whole X desktops from the text-search benchmark's corpus
# (bench/make_desktops.sh), in grey with the loader's weights:
#   desktop_1280x800.png   xterm 5x8, 6x10 white on black, 7x13 green on
#                          black, DejaVu 9 pt, an xmessage dialog
#   desktop_1920x1080.png  xterm 10x20, 12x24 white on black, Noto 10 pt green
#                          on black, DejaVu 12 pt light on blue, 6x13, a dialog
#   desktop_hidpi.png      2560x1600 (fonts at twice their size): xterm 10x20 red
#                          on black, Liberation 16 pt, DejaVu 24 pt, Noto 20 pt
#                          white on black
# Needs what bench/make_desktops.sh needs.
corpus=$(mktemp -d)
bash "$here/../../bench/make_desktops.sh" "$corpus"
for pair in desk_1280x800_a:desktop_1280x800 desk_1920x1080_a:desktop_1920x1080 hidpi_2560x1600_b:desktop_hidpi; do
  convert "$corpus/${pair%%:*}.png" -grayscale Rec601Luma -depth 8 "$here/${pair##*:}.png"
done
rm -rf "$corpus"

# A piece of an application screen from the same corpus
# (bench/make_app_screens.sh), in grey:
#   framed_field.png   "Pages" and "All" in a framed field of the print
#                      dialog, Liberation Sans 10 px, full hinting
corpus=$(mktemp -d)
bash "$here/../../bench/make_app_screens.sh" "$corpus"
convert "$corpus/app_1366_settings.png" -grayscale Rec601Luma -depth 8 -crop 200x30+700+130 +repage \
  "$here/framed_field.png"
rm -rf "$corpus"

# A terminal window as an X server draws it: xterm alone on a private Xvfb
# (no window manager), captured whole. Cell geometry: the text starts 2 px
# in (the internal border), one cell per character.
#   term_neighbours.png    black on white, bitmap font 9x15, words close together
# Needs Xvfb, xterm, xfonts-base, ImageMagick.
xterm_shot() {  # OUT W H COLS ROWS FG BG FONT-ARGS... -- LINES...
  local out=$1 w=$2 h=$3 cols=$4 rows=$5 fg=$6 bg=$7
  shift 7
  local fontargs=()
  while [ "$1" != -- ]; do fontargs+=("$1"); shift; done
  shift
  local text dfile
  text=$(mktemp)
  dfile=$(mktemp)
  printf '%s\n' "$@" >"$text"
  Xvfb -displayfd 3 -screen 0 "${w}x${h}x24" -noreset -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 200); do [ -s "$dfile" ] && break; sleep 0.05; done
  DISPLAY=":$(head -n1 "$dfile")" xterm -T shot "${fontargs[@]}" -fg "$fg" -bg "$bg" -b 2 -bw 0 +sb \
    -geometry "${cols}x${rows}+0+0" -e sh -c "printf '\033[?25l'; cat '$text'; exec sleep 100000" &
  local term=$!
  for _ in $(seq 200); do
    DISPLAY=":$(head -n1 "$dfile")" xwininfo -name shot 2>/dev/null | grep -q IsViewable && break
    sleep 0.05
  done
  sleep 1
  DISPLAY=":$(head -n1 "$dfile")" import -window root -colorspace Gray -depth 8 "$out"
  kill "$term" "$xvfb" 2>/dev/null || true
  wait "$term" "$xvfb" 2>/dev/null || true
  rm -f "$text" "$dfile"
}

xterm_shot "$here/term_neighbours.png" 460 52 50 3 black white -fn 9x15 -- \
  "The meeting is scheduled for Friday afternoon" \
  "Improve startup performance"
