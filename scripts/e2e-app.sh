#!/usr/bin/env bash
# End-to-end cases of the real halcyra program under X: keys and clicks through xdotool, screenshots
# through ImageMagick, compared in sampled regions with tolerances. Every run gets fresh HOME and
# XDG_CONFIG_HOME folders, so the window opens at its default 1600 x 1000 size with the built-in
# dock layout; the coordinates below are those of that layout, relative to the window.
# Usage: scripts/e2e-app.sh <build folder> <case>
#   cases: preset  space  scale-click  handle-popup  double-click  popup-follows  popup-closes  open
#          open-cmyk-tiles  open-cmyk-strips  export-cube  memory  quick-steps  typing  taps  click-and-leave
#          double-click-after-dialog  drag-ends  box-idle
# Without DISPLAY the script starts its own Xvfb screen of 1920 x 1080.
set -euo pipefail
build=${1:?usage: e2e-app.sh <build folder> <case>}
case_name=${2:?usage: e2e-app.sh <build folder> <case>}
app="$build/standalone/halcyra"
[ -x "$app" ] || { echo "e2e-app: $app is missing (build target halcyra)"; exit 1; }
for tool in xdotool import compare ffmpeg; do
  command -v "$tool" >/dev/null || { echo "e2e-app: $tool is missing"; exit 1; }
done
# ImageMagick's own convert, whatever else is first on PATH.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    # SIGTERM ends the program, a modal dialog included; it gets a few seconds, then KILL.
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  # E2E_KEEP=<folder>: the screenshots and files of the run are kept there.
  if [ -n "${E2E_KEEP:-}" ]; then cp -r "$work" "$E2E_KEEP"; fi
  rm -rf "$work"
}
trap cleanup EXIT
# HOME holds only what a case puts there (caches and data live beside it): typed into a file
# dialog, "~/<name>" then never opens a completion list, which takes keys while it closes.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
# The program's own leaks are the unit tests' business; a killed program reports none.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
  echo "e2e-app[$case_name]: FAIL: $*"
  import -window root "$work/fail.miff" 2>/dev/null || true
  if [ -f "$XDG_CONFIG_HOME/Halcyra/preset_editor.log" ]; then tail -n 15 "$XDG_CONFIG_HOME/Halcyra/preset_editor.log"; fi
  [ -f "$work/out.txt" ] && tail -n 15 "$work/out.txt"
  exit 1
}

# The two cores the cases that need a small machine run the program on (E2E_TWO_CORES, default 0,1).
two_cores=${E2E_TWO_CORES:-0,1}

# ---- waiting ------------------------------------------------------------------------------------
# Every wait polls for the condition its case checks, never for a time: a slow build draws frames
# seconds apart, so a screen that has not changed for a while says nothing. E2E_WAIT_SECONDS bounds
# each wait.
wait_seconds=${E2E_WAIT_SECONDS:-90}
value=""  # the last measurement of the running wait, for its message

# until_true <what> <check> [args...]: runs the check until it succeeds; the check leaves what it
# measured in `value`. Past the deadline the case fails with that value.
until_true() {
  local what=$1 end=$((SECONDS + wait_seconds)) start=$SECONDS
  shift
  value=""
  while :; do
    if "$@"; then
      echo "e2e-app[$case_name]: $what after $((SECONDS - start)) s: $value"
      return 0
    fi
    [ "$SECONDS" -lt "$end" ] || fail "$what: not within $wait_seconds s (last: ${value:-nothing measured})"
    sleep 0.2
  done
}

# until_shot <out> <what> <check> [args...]: a fresh screenshot into `out` before every try of
# `check <out> [args...]`; `out` then holds the screen on which the condition held.
until_shot() {
  local out=$1 what=$2
  shift 2
  until_true "$what" shot_and "$out" "$@"
}
shot_and() {
  local out=$1 check=$2
  shift 2
  shot "$out" || { value="no screenshot"; return 1; }
  "$check" "$out" "$@"
}

# Integer comparisons that are false for a missing measurement.
gt() { [ -n "$1" ] && [ "$1" -gt "$2" ]; }
lt() { [ -n "$1" ] && [ "$1" -lt "$2" ]; }

# ---- window and screenshots ---------------------------------------------------------------------
wid=""
win_x=0
win_y=0

# Screenshots are MIFF files: no compression to pay for on every poll.
shot() { import -window root "$1"; }

window_placed() {
  local geometry
  geometry=$(xdotool getwindowgeometry "$wid" 2>/dev/null) || return 1
  value=$(echo "$geometry" | tr -s '\n ' ' ')
  echo "$geometry" | grep -q "Position: 10,10" && echo "$geometry" | grep -q "Geometry: 1600x1000" || return 1
  win_x=10
  win_y=10
}

# The first frame shows the menu bar alone. The start screen shows the sample picture in "Original
# Image" (hardly any black left, its dark red patch), its false colours in the overlay (the default
# preset's pure green) and the scale's strip (its light top).
start_shown() {
  local black red green strip
  black=$(count_colour "$1" "$original_region" "0,0,0" 8%)
  red=$(count_colour "$1" "$original_region" "131,0,0" 5%)
  green=$(count_colour "$1" "$overlay_region" "0,255,0" 5%)
  strip=$(count_colour "$1" "$strip_region" "230,230,230" 25%)
  value="original: $black black, $red dark red; overlay: $green green; scale strip: $strip light"
  lt "$black" 60000 && gt "$red" 1000 && gt "$green" 20000 && gt "$strip" 2000
}

start_app() {
  local exe
  exe=$(realpath "$app")
  # E2E_CPUS=<list>: the program runs on those cores alone (taskset), as on a small machine.
  if [ -n "${E2E_CPUS:-}" ]; then
    (cd "$HOME" && exec taskset -c "$E2E_CPUS" "$exe" >"$work/out.txt" 2>&1) &
  else
    (cd "$HOME" && exec "$exe" >"$work/out.txt" 2>&1) &
  fi
  pid=$!
  wid=$(timeout "$wait_seconds" xdotool search --sync --pid "$pid" --name "^Halcyra Standalone 4\.0\.7 \| 2022$" 2>/dev/null | head -n 1) ||
    fail "no window titled \"Halcyra Standalone 4.0.7 | 2022\""
  [ -n "$wid" ] || fail "no window found"
  until_true "window at 10,10 with 1600x1000" window_placed
  park_mouse
  until_shot "$work/start.miff" "sample picture shown" start_shown
}

# Window coordinates to the mouse, then a click of `button` (1 left, 2 middle). The program reads
# the mouse position once a frame: the mouse stays there until the click shows its effect.
click_at() { xdotool mousemove --window "$wid" "$1" "$2" click "${3:-1}"; }
# The mouse rests on the checkerboard below the overlay's picture, where it hovers nothing.
park_mouse() { xdotool mousemove --window "$wid" 600 960; }

# A window region WxH+X+Y as the screen geometry of the same region.
screen_region() {
  local w h x y
  IFS='x+' read -r w h x y <<<"$1"
  echo "${w}x${h}+$((x + win_x))+$((y + win_y))"
}

# Pixels of region (window coordinates) that differ by more than `fuzz` between two shots.
diff_pixels() {
  local a=$1 b=$2 region fuzz=$4 n
  region=$(screen_region "$3")
  "$convert" "$a" -crop "$region" +repage "$work/da.miff"
  "$convert" "$b" -crop "$region" +repage "$work/db.miff"
  n=$(compare -metric AE -fuzz "$fuzz" "$work/da.miff" "$work/db.miff" null: 2>&1 || true)
  printf '%.0f\n' "$n"
}

# Pixels of region (window coordinates) within `fuzz` of colour "r,g,b".
count_colour() {
  local file=$1 region colour=$3 fuzz=$4
  region=$(screen_region "$2")
  "$convert" "$file" -crop "$region" +repage -alpha set -fuzz "$fuzz" -transparent "rgb($colour)" \
    -alpha extract -format '%[fx:round((1-mean)*w*h)]' info:
}

# The colour "r,g,b" of one pixel of an image file (image coordinates).
pixel_at() {
  "$convert" "$1" -format "%[fx:round(255*p{$2,$3}.r)],%[fx:round(255*p{$2,$3}.g)],%[fx:round(255*p{$2,$3}.b)]" info:
}

# Layout of the fresh window (window coordinates).
menu_y=10
file_menu_x=83
view_menu_x=123
preset_menu_x=173
menu_item_x=190   # inside every drop-down
first_item_y=35   # first item of a drop-down; items are 18 px apart
item_y() { echo $((first_item_y + 18 * $1)); }
cube_item_y=97    # the File menu's separators add to its rows
export_preset_item_y=76
overlay_region=1180x900+10+50   # the overlay window's content, left of the settings column
original_region=390x300+1205+685 # the "Original Image" window's content
strip_region=30x150+28+240      # the top of the scale's strip over the fitted sample picture
# Checkerboard at the top of the overlay, under every drop-down; the picture never covers it.
drop_down_patch=40x10+180+50
hover_colour="67,121,164"       # the highlight of the drop-down item under the mouse

# ---- menus and dialogs --------------------------------------------------------------------------
# The drop-down's dark background covers the checkerboard patch of the start screen.
drop_down_open() {
  value="$(diff_pixels "$work/start.miff" "$1" "$drop_down_patch" 5%) of 400 patch pixels covered"
  gt "${value%% *}" 300
}
drop_down_closed() {
  value="$(diff_pixels "$work/start.miff" "$1" "$drop_down_patch" 5%) of 400 patch pixels covered"
  lt "${value%% *}" 10
}
# The item at window height `y` is highlighted (in rows above its text): the drop-down takes the
# mouse there.
item_hovered() {
  value="$(count_colour "$1" "40x3+$menu_item_x+$(($2 - 8))" "$hover_colour" 6%) of 120 row pixels highlighted"
  gt "${value%% *}" 90
}

# Opens the menu at x and clicks the item at window height y once the drop-down shows it under
# the mouse. An item takes the click on the release, a frame after the press; one that opens a
# dialog leaves the drop-down on screen until the dialog closes.
click_menu_item() {
  local menu_x=$1 y=$2
  click_at "$menu_x" "$menu_y"
  until_shot "$work/menu.miff" "drop-down open" drop_down_open
  xdotool mousemove --window "$wid" "$menu_item_x" "$y"
  until_shot "$work/menu.miff" "item at y $y highlighted" item_hovered "$y"
  xdotool click 1
}

# A menu item that changes the picture: clicked, then the drop-down is gone from the screen.
choose_menu_item() { # menu x, item index in a drop-down without separators
  click_menu_item "$1" "$(item_y "$2")"
  until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
  park_mouse
}

focused_on() {
  value="focus on $(xdotool getwindowfocus 2>/dev/null || echo none)"
  [ "$value" = "focus on $1" ]
}

# A focused text field of a file dialog has a blue ring; the dialog's top rows hold its location
# field (Open, after Ctrl+L) or its name field (Save) and nothing else that blue.
dialog_field_focused() {
  local dlg=$2
  import -window "$dlg" "$1" 2>/dev/null || { value="no screenshot of the dialog"; return 1; }
  value="$("$convert" "$1" -crop 900x50+180+0 +repage -alpha set -fuzz 8% -transparent "rgb(53,132,228)" \
    -alpha extract -format '%[fx:round((1-mean)*w*h)]' info:) ring pixels"
  gt "${value%% *}" 2000
}
shot_dialog_and() { dialog_field_focused "$work/dialog.miff" "$1"; }

# GTK's completion list of a file dialog is a window of its own named after the program.
no_completion_list() {
  if xdotool search --onlyvisible --name "^halcyra\$" >/dev/null 2>&1; then
    value="completion list open"
    return 1
  fi
  value="no completion list"
}

# GTK drops a confirmation that comes while the text field's completion still reads its folder
# (the dialog stays open with the name in place): Return again, at growing intervals, until the
# dialog is gone.
presses=0
next_press=0
press_gap=1
dialog_confirmed() {
  local title=$1 dlg=$2
  if ! xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
    value="closed, Return pressed $presses times"
    return 0
  fi
  value="still open, Return pressed $presses times"
  if [ "$SECONDS" -ge "$next_press" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dlg" ]; then
    xdotool key Return
    presses=$((presses + 1))
    press_gap=$((press_gap * 2))
    next_press=$((SECONDS + press_gap))
  fi
  return 1
}

# A dialog of the program titled `title`: types "~/<name>" into its focused text field and
# confirms. Open: Ctrl+L opens the location field; Save: the name field has the focus.
type_into_dialog() {
  local title=$1 name=$2 dlg
  dlg=$(timeout "$wait_seconds" xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) ||
    fail "no dialog titled $title"
  [ -n "$dlg" ] || fail "no dialog titled $title"
  park_mouse
  xdotool windowfocus "$dlg" 2>/dev/null || true
  until_true "focus on dialog $title" focused_on "$dlg"
  if [ "$title" = "Open File" ]; then
    xdotool key ctrl+l
  fi
  until_true "text field of $title focused" shot_dialog_and "$dlg"
  xdotool key ctrl+a
  xdotool type --delay 60 "~/$name"
  until_true "no completion list in $title" no_completion_list
  presses=0
  next_press=0
  press_gap=1
  until_true "dialog $title confirmed" dialog_confirmed "$title" "$dlg"
}

# A 360 x 180 picture of four solid bands, 90 px wide each: small enough to show unscaled in both
# picture windows.
# The default preset paints them in three ways: a solid colour over a grey input (54 %: pink), the
# grey of its own level (a 47 % blue: grey 119) and a solid colour over a coloured input (39 %
# luma: green), and a 40 % grey green again. In mode "Hue" the greys take entry 0 and the two colours
# hues of 64 % and 6 %, each clear of the preset's handles for every voxel a 64-point cube blends.
band_colours=("138,138,138" "92,115,236" "201,77,13" "102,102,102")
make_band_picture() {
  local args=() i=0
  for c in "${band_colours[@]}"; do
    args+=(-fill "rgb($c)" -draw "rectangle $((i * 90)),0 $((i * 90 + 89)),179")
    i=$((i + 1))
  done
  "$convert" -size 360x180 xc:black "${args[@]}" "PNG24:$1"
}

# Each band colour covers more than 14000 of the original window's pixels (a band: 16200).
bands_shown() {
  local c n ok=0
  value=""
  for c in "${band_colours[@]}"; do
    n=$(count_colour "$1" "$original_region" "$c" 2%)
    value+="rgb($c): $n  "
    gt "$n" 14000 || ok=1
  done
  return $ok
}

# File > Open... with the band picture; waits until the original window shows it.
open_band_picture() {
  local picture="$HOME/bands.png"
  make_band_picture "$picture"
  click_menu_item "$file_menu_x" "$(item_y 0)" # Open...
  type_into_dialog "Open File" "${picture##*/}"
  until_shot "$work/opened.miff" "band picture in the original window" bands_shown
  until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
}

# The Mode combo of "General Settings" and its "Hue" item (the list's fifth row).
mode_combo_x=1330
mode_combo_y=130
hue_item_y=227
mode_list_region=240x80+1215+150
mode_list_open() {
  value="$(diff_pixels "$2" "$1" "$mode_list_region" 5%) list pixels differ"
  gt "${value%% *}" 2000
}
hue_row_highlighted() {
  value="$(count_colour "$1" "150x4+1260+$((hue_item_y - 5))" "$hover_colour" 6%) of 600 row pixels highlighted"
  gt "${value%% *}" "${2:-400}"
}
hue_row_plain() { ! hue_row_highlighted "$1" 20; }

# Mode "Hue" through the combo: opened, its row highlighted under the mouse, clicked, closed.
choose_hue_mode() {
  shot "$work/before-combo.miff"
  click_at "$mode_combo_x" "$mode_combo_y"
  until_shot "$work/combo.miff" "mode list open" mode_list_open "$work/before-combo.miff"
  xdotool mousemove --window "$wid" 1300 "$hue_item_y"
  until_shot "$work/combo.miff" "Hue highlighted" hue_row_highlighted
  xdotool click 1
  until_shot "$work/combo.miff" "mode list closed" hue_row_plain
  park_mouse
}

# Exports the cube through File > "Export 3D LUT (cube)" as ~/<name>.cube, grades the band picture
# with ffmpeg's lut3d and leaves each band's graded colour in `expected`.
export_and_grade() {
  local name=$1 i
  click_menu_item "$file_menu_x" "$cube_item_y" # "Export 3D LUT (cube)"
  type_into_dialog "Save File" "$name"
  until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
  lut="$HOME/$name.cube"
  until_true "LUT $name written" lut_written
  grep -q '^LUT_3D_SIZE 64' "$lut" || fail "the LUT does not declare 64 points per side"
  ffmpeg -v error -y -i "$HOME/bands.png" -vf "lut3d=file=$lut" -pix_fmt rgb24 "$work/$name.png" ||
    fail "ffmpeg's lut3d refused the LUT"
  expected=()
  for i in 0 1 2 3; do
    expected+=("$(pixel_at "$work/$name.png" $((i * 90 + 45)) 90)")
    echo "band $i: rgb(${band_colours[$i]}) -> rgb(${expected[$i]}) through $name.cube"
  done
}

# ---- cases --------------------------------------------------------------------------------------
# Overlay pixels that differ from the shot `ref` by more than 10 %; more than 50000 is a redrawn
# picture (the open Preset drop-down alone covers 49000 of them, hence the drop-down waits).
overlay_changed() {
  value="$(diff_pixels "$2" "$1" "$overlay_region" 10%) overlay pixels differ"
  gt "${value%% *}" 50000
}

# Overlay pixels with a saturation above 60 %.
saturated() {
  "$convert" "$1" -crop "$(screen_region "$overlay_region")" +repage -colorspace HSL -channel G \
    -separate -threshold 60% -format '%[fx:round(mean*w*h)]' info:
}
# The plain picture has the sample's saturated patches, which no range of the default preset
# keeps: the held shot holds far more strongly coloured pixels than the false-colour one.
overlay_bypassed() {
  local n s_plain
  n=$(diff_pixels "$work/start.miff" "$1" "$overlay_region" 10%)
  s_plain=$(saturated "$1")
  value="$n overlay pixels differ, saturated $s_plain vs $s_false"
  gt "$n" 50000 && gt "$s_plain" "$s_false"
}

# The scale's handle right of the strip: an opaque black body with a grey outline and its label.
handle_shown() {
  local black label
  black=$(count_colour "$1" "$handle_region" "0,0,0" 3%)
  label=$(count_colour "$1" "$handle_region" "200,200,200" 25%)
  value="$black black, $label outline and label pixels"
  gt "$black" 300 && gt "$label" 20
}

# No handle body in `handle_region` any more.
handle_gone() {
  value="$(count_colour "$1" "$handle_region" "0,0,0" 3%) black pixels"
  lt "${value%% *}" 100
}

# The strip's range in `region` painted in one grey, the 0.48 of the default handle at 52.
band_grey() {
  value="$(count_colour "$1" "$2" "122,122,122" 4%) grey pixels of 320"
  gt "${value%% *}" 250
}

# The handle popup's captions ("Grey above", "Solid above", ...) in white, right of the strip at
# window x 117..247: anywhere beside the strip, or with its top at height `y` (the selected
# handle's). The picture holds no white there.
popup_shown() {
  local region="130x604+117+216"
  [ -n "${2:-}" ] && region="130x130+117+$2"
  value="$(count_colour "$1" "$region" "255,255,255" 12%) white caption pixels${2:+ at y $2}"
  gt "${value%% *}" 150
}
handle_and_popup_shown() {
  local handle
  handle_shown "$1" || return 1
  handle="$value"
  popup_shown "$1" || { value="handle: $handle; popup: $value"; return 1; }
  value="handle: $handle; popup: $value"
}

# The popup with its top at height `y`: captions in its first row and none in the rows just above it
# (a popup placed higher would have one there).
popup_at() {
  local first above
  first=$(count_colour "$1" "130x16+117+$(($2 + 11))" "255,255,255" 12%)
  above=$(count_colour "$1" "130x24+117+$(($2 - 26))" "255,255,255" 12%)
  value="$first white caption pixels in its first row, $above in the rows above (top at y $2)"
  gt "$first" 40 && lt "$above" 10
}
popup_gone() {
  if popup_shown "$1"; then return 1; fi
}

# The scale's strip spans x 23..63, y 216..820 of the window: the level of scale position `pos`.
strip_y() { echo $((216 + (100 - $1) * 604 / 100)); }

# File > "Export preset..." as ~/<name>.hy4; `preset` is its path once written.
export_preset() {
  click_menu_item "$file_menu_x" "$export_preset_item_y"
  type_into_dialog "Save File" "$1"
  until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
  preset="$HOME/$1.hy4"
  until_true "preset $1 written" file_written "$preset"
}
file_written() {
  if [ -s "$1" ]; then value="$(wc -c <"$1") bytes"; else value="no file"; return 1; fi
}

# The handle positions of a preset with the flag `key` ("sharp_up", ...) of each: "pos:flag ...".
preset_handles() {
  /usr/bin/python3 -c '
import json, sys
ranges = json.load(open(sys.argv[1]))["ranges"]
print(" ".join("%g:%s" % (float(r["pos"]), r[sys.argv[2]]) for r in ranges))' "$1" "$2"
}

lut_written() {
  if [ -s "$lut" ]; then value="$(wc -c <"$lut") bytes"; else value="no file"; return 1; fi
}

# The picture sits unscaled in the middle of the overlay, right of the scale's strip: window
# x 462..822, y 428..608. Inside each band (80 x 170 of its 90 x 180) the overlay shows the
# colour that ffmpeg's lut3d gives the band.
bands_graded() {
  local i n ok=0
  value=""
  for i in 0 1 2 3; do
    n=$(count_colour "$1" "80x170+$((467 + i * 90))+433" "${expected[$i]}" 4%)
    value+="band $i rgb(${expected[$i]}): $n of 13600  "
    gt "$n" 12900 || ok=1
  done
  return $ok
}

# Resident memory of the program in MiB, the part of it that is freed lazily (taken back only when
# the system runs short), and the wait for the load of a picture to be logged.
rss_mb() { awk '$1 == "VmRSS:" { print int($2 / 1024) }' "/proc/$pid/status" 2>/dev/null; }
lazy_free_mb() { awk '$1 == "LazyFree:" { print int($2 / 1024) }' "/proc/$pid/smaps_rollup" 2>/dev/null; }
lazy_free_below() {
  value="$(lazy_free_mb) MiB of $(rss_mb) MiB resident freed lazily"
  lt "${value%% *}" "$1"
}
picture_loaded() {
  value="log: $(tail -n 1 "$XDG_CONFIG_HOME/Halcyra/preset_editor.log" 2>/dev/null)"
  grep -qF "load_oiio: loaded $1 " "$XDG_CONFIG_HOME/Halcyra/preset_editor.log" 2>/dev/null
}

# The program's output (written at once, unlike its log file) holds at least `count` loads of the file.
loads_of() {
  local n
  n=$(grep -cF "load_oiio: loaded $1 " "$work/out.txt" 2>/dev/null || true)
  value="${n:-0} loads"
  [ "${n:-0}" -ge "$2" ]
}

# File > Open... of ~/<name>, until the program read it and the drop-down is gone.
open_from_home() {
  click_menu_item "$file_menu_x" "$(item_y 0)" # Open...
  type_into_dialog "Open File" "$1"
  until_true "$1 loaded" loads_of "$HOME/$1" 1
  until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
}

# The middle of the overlay, where every picture of the folder lies, shows false colours: hardly a
# pixel of the checkerboard's two greys.
overlay_painted() {
  local checks
  checks=$(($(count_colour "$1" "200x200+500+400" "30,30,30" 2%) + $(count_colour "$1" "200x200+500+400" "41,41,41" 2%)))
  value="$checks of 40000 checkerboard pixels in the middle of the overlay"
  lt "$checks" 400
}

# The Opacity slider turned into its text field (Ctrl+click): its row differs from the slider's.
opacity_field_open() {
  value="$(diff_pixels "$2" "$1" 250x16+1210+50 10%) of 4000 slider pixels differ"
  gt "${value%% *}" 200
}

# SIGTERM ends the program, which logs its counts on the way out.
program_ended_with_counts() {
  kill -TERM "$pid" 2>/dev/null || true
  value="$(grep -cF "a::draw: the overlay was painted " "$work/out.txt" || true) count lines"
  ! kill -0 "$pid" 2>/dev/null && grep -qF "a::draw: the overlay was painted " "$work/out.txt"
}

# The message box of a file that is not a picture dims the whole window: "Original Image" turns
# darker than the start screen showed it; closed, it shows as it did.
original_dimmed() { value="$(diff_pixels "$work/start.miff" "$1" "$original_region" 5%) of 117000 original pixels dimmed"; }
box_open() { original_dimmed "$1" && gt "${value%% *}" 50000; }
box_closed() { original_dimmed "$1" && lt "${value%% *}" 1000; }

# Frames of the run that ended, kept and drawn, from the shell's count at its end.
frames_of_run() {
  sed -nE 's/.*drawInMTKView: ([0-9]+) frames kept the screen and ([0-9]+) were drawn.*/\1 \2/p' "$work/out.txt" |
    tail -n 1 | awk '{ print $1 + $2 }'
}

# A 3840 x 2160 PNG in HOME, opened through File > Open... by the program started on two cores.
start_with_4k_picture() {
  command -v oiiotool >/dev/null || fail "oiiotool is missing"
  oiiotool --pattern fill:top=0.1,0.5,0.9:bottom=0.9,0.4,0.1 3840x2160 3 -d uint8 -o "$HOME/big.png" ||
    fail "oiiotool made no picture"
  E2E_CPUS=$two_cores start_app
  open_from_home big.png
}

# Two busy loops on the program's cores for at most `seconds`, until stop_busy_loops.
busy=()
start_busy_loops() {
  busy=()
  for _ in 1 2; do
    taskset -c "$two_cores" timeout "$1" sh -c 'while :; do :; done' &
    busy+=($!)
  done
}
stop_busy_loops() {
  kill "${busy[@]}" 2>/dev/null || true
  wait "${busy[@]}" 2>/dev/null || true
}

# The scale's strip differs from the shot `ref` in more than 3000 of its 24000 pixels: its colours
# are another preset's.
strip_changed() {
  value="$(diff_pixels "$2" "$1" 40x604+23+216 10%) strip pixels differ"
  gt "${value%% *}" 3000
}

# Exports the preset as ~/<name>.hy4 and checks it holds `count` handles.
export_with_handles() {
  export_preset "$1"
  handles=$(preset_handles "$preset" locked)
  echo "e2e-app[$case_name]: handles of $1: $handles"
  [ "$(wc -w <<<"$handles")" -eq "$2" ] || fail "$1: not $2 handles: $handles"
}

# A left drag from window point (x0, y0) to (x1, y1): the press, 30 moves 16 ms apart, and the
# release at once where the last move left the mouse.
drag_from_to() {
  local x0=$1 y0=$2 x1=$3 y1=$4 i args=()
  args=(mousemove --window "$wid" "$x0" "$y0" mousedown 1)
  for i in $(seq 1 30); do
    args+=(sleep 0.016 mousemove --window "$wid" $((x0 + (x1 - x0) * i / 30)) $((y0 + (y1 - y0) * i / 30)))
  done
  xdotool "${args[@]}" mouseup 1
}

# The handle positions of preset `after` are those of preset `before` with the one at `from` moved
# to `to` (within 0.5); prints where it ended.
handle_moved() {
  /usr/bin/python3 - "$@" <<'PY'
import json, sys
def positions(path):
    return [float(r["pos"]) for r in json.load(open(path))["ranges"]]
before, after = positions(sys.argv[1]), positions(sys.argv[2])
moved_from, moved_to = float(sys.argv[3]), float(sys.argv[4])
left = list(after)
gone = []
for p in before:
    if p in left:
        left.remove(p)
    else:
        gone.append(p)
print("handles: %s; the one at %g ended at %s" % (" ".join("%g" % p for p in after), moved_from,
                                                 " ".join("%g" % p for p in left) or "none"))
ok = len(gone) == 1 and abs(gone[0] - moved_from) < 0.5 and len(left) == 1 and abs(left[0] - moved_to) < 0.5
sys.exit(0 if ok else 1)
PY
}

case "$case_name" in
  preset)
    start_app
    choose_menu_item "$preset_menu_x" 14 # "Shadows"
    # The default preset colours most of the sample picture's ranges; "Shadows" only its darkest.
    until_shot "$work/shadows.miff" "false colours of Shadows" overlay_changed "$work/start.miff"
    choose_menu_item "$preset_menu_x" 13 # "Highlights"
    until_shot "$work/highlights.miff" "false colours of Highlights" overlay_changed "$work/shadows.miff"
    untouched=$(diff_pixels "$work/start.miff" "$work/highlights.miff" "$original_region" 2%)
    echo "e2e-app[$case_name]: original picture: $untouched pixels differ from the start"
    [ "$untouched" -lt 50 ] || fail "choosing a preset changed the original picture ($untouched pixels)"
    ;;

  space)
    start_app
    xdotool windowfocus "$wid" 2>/dev/null || true
    until_true "focus on the main window" focused_on "$wid"
    s_false=$(saturated "$work/start.miff")
    xdotool keydown space
    until_shot "$work/held.miff" "plain picture while Space is held" overlay_bypassed
    xdotool keyup space
    until_shot "$work/released.miff" "overlay redrawn after Space" overlay_changed "$work/held.miff"
    back=$(diff_pixels "$work/start.miff" "$work/released.miff" "$overlay_region" 3%)
    echo "e2e-app[$case_name]: released: $back overlay pixels differ from the start"
    [ "$back" -lt 200 ] || fail "the false colours did not return after Space ($back pixels differ)"
    ;;

  scale-click)
    start_app
    # The scale lies over the fitted sample picture: its strip spans x 23..63, y 216..820 of the
    # window. A click at 80 % of its height adds a handle there, right of the strip.
    handle_region=70x20+63+326
    black=$(count_colour "$work/start.miff" "$handle_region" "0,0,0" 3%)
    [ "$black" -lt 100 ] || fail "a handle is already there before the click ($black black pixels)"
    click_at 43 336
    until_shot "$work/clicked.miff" "handle right of the strip" handle_shown
    park_mouse
    until_shot "$work/clicked.miff" "handle right of the strip, mouse away" handle_shown
    ;;

  handle-popup)
    start_app
    # The scale-click handle: added at 80 % of the strip's height, then selected by a click on its
    # body; the popup of its options sits right of it, over the overlay's picture.
    handle_region=70x20+63+326
    click_at 43 336
    until_shot "$work/added.miff" "handle right of the strip" handle_shown
    click_at 90 336
    until_shot "$work/popup.miff" "popup of the selected handle" popup_shown 336
    # Another click into "Halcyra Overlay" (on the strip at 20 %: it adds a handle there, which shows
    # that the click was taken) brings that window to the front; the popup stays on top of it.
    handle_region=70x20+63+690
    click_at 43 700
    until_shot "$work/second.miff" "second handle added, popup still on top" handle_and_popup_shown
    # Selecting the new handle moves the popup beside it, again on top.
    click_at 90 700
    until_shot "$work/popup-again.miff" "popup of the second handle" popup_shown 700
    ;;

  double-click)
    start_app
    # An 80 ms double click at 25 % of the strip's height: the first click adds a handle there, the
    # second lands on it and selects it, whether the two came in one frame or in two. The export
    # between them and a later click puts seconds between the two.
    y=$(strip_y 75)
    handle_region=70x20+63+$((y - 10))
    # The popup shows once the second click was taken; the mouse stays until then.
    xdotool mousemove --window "$wid" 43 "$y" click --repeat 2 --delay 80 1
    until_shot "$work/clicked.miff" "handle right of the strip" handle_shown
    until_shot "$work/selected.miff" "popup of the new handle" popup_at "$y"
    export_preset double
    handles=$(preset_handles "$preset" locked)
    echo "e2e-app[$case_name]: exported handles: $handles"
    [ "$(wc -w <<<"$handles")" -eq 11 ] || fail "the double click did not add one handle to the ten: $handles"
    # A click 3 px below that handle, long after the double click, is a click of its own: it adds one.
    xdotool mousemove --window "$wid" 43 $((y + 3)) click 1
    export_preset again
    handles=$(preset_handles "$preset" locked)
    echo "e2e-app[$case_name]: exported handles after a later click: $handles"
    [ "$(wc -w <<<"$handles")" -eq 12 ] || fail "the later click did not add a handle: $handles"
    ;;

  popup-follows)
    start_app
    # The popup opened for the handle at 52 stays with it while a handle is added below it and
    # another below it is deleted (each moves it in the list), and its "Solid above" lands on it.
    y=$(strip_y 52)
    click_at 90 "$y"
    until_shot "$work/popup.miff" "popup of the handle at 52" popup_at "$y"
    handle_region=70x20+63+$(($(strip_y 20) - 10))
    click_at 43 "$(strip_y 20)"
    until_shot "$work/added.miff" "handle added at 20" handle_shown
    until_shot "$work/added.miff" "popup still beside the handle at 52" popup_at "$y"
    click_at 90 "$(strip_y 38)" 2
    handle_region=70x20+63+$(($(strip_y 38) - 10))
    until_shot "$work/deleted.miff" "handle at 38 deleted" handle_gone
    until_shot "$work/deleted.miff" "popup still beside the handle at 52" popup_at "$y"
    # "Solid above", the popup's second row: the range 52..56 turns from the pink of the handle at
    # 56 to the grey of the one at 52.
    click_at 134 $((y + 43))
    until_shot "$work/solid.miff" "range 52..56 solid grey" band_grey "20x16+32+$(($(strip_y 56) + 4))"
    export_preset follows
    handles=$(preset_handles "$preset" sharp_up)
    echo "e2e-app[$case_name]: exported handles (pos:sharp_up): $handles"
    for h in $handles; do
      if [ "${h%%:*}" = 52 ]; then want=true; else want=false; fi
      [ "${h#*:}" = "$want" ] || fail "\"Solid above\" did not land on the handle at 52 alone: $handles"
    done
    grep -qw "52:true" <<<"$handles" || fail "no handle at 52 with \"Solid above\": $handles"
    ;;

  popup-closes)
    start_app
    # The popup closes when its own handle is deleted, and no other handle's takes its place.
    y=$(strip_y 52)
    click_at 90 "$y"
    until_shot "$work/popup.miff" "popup of the handle at 52" popup_at "$y"
    click_at 90 "$y" 2
    until_shot "$work/closed.miff" "popup closed" popup_gone
    ;;

  open)
    start_app
    open_band_picture
    ;;

  open-cmyk-tiles)
    # File > Open... of a 16-bit deflate CMYK TIFF in tiles of 64 x 64, the last column and row of
    # them partial: the original window shows the bands, and the program lives on.
    start_app
    picture="$HOME/bands-cmyk.tif"
    make_band_picture "$work/bands.png"
    "$convert" "$work/bands.png" -colorspace CMYK -depth 16 -compress zip -define tiff:tile-geometry=64x64 "$picture"
    click_menu_item "$file_menu_x" "$(item_y 0)" # Open...
    type_into_dialog "Open File" "${picture##*/}"
    until_shot "$work/opened.miff" "CMYK band picture in the original window" bands_shown
    until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
    kill -0 "$pid" 2>/dev/null || fail "the program ended after the load"
    ;;

  open-cmyk-strips)
    # File > Open... of 12-bit CMYK strips, a depth the image library reads past its buffers: the
    # original window shows the bands, and the program lives on.
    start_app
    picture="$HOME/bands-cmyk12.tif"
    make_band_picture "$work/bands.png"
    "$convert" "$work/bands.png" -colorspace CMYK -depth 12 -compress zip "$picture"
    click_menu_item "$file_menu_x" "$(item_y 0)" # Open...
    type_into_dialog "Open File" "${picture##*/}"
    until_shot "$work/opened.miff" "12-bit CMYK band picture in the original window" bands_shown
    until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
    kill -0 "$pid" 2>/dev/null || fail "the program ended after the load"
    ;;

  export-cube)
    start_app
    open_band_picture
    export_and_grade grade
    # View > "Scale outside image" moves the scale off the picture, so every band shows whole.
    choose_menu_item "$view_menu_x" 0
    until_shot "$work/overlay.miff" "the LUT's colours in the overlay" bands_graded
    # Mode "Hue": the overlay paints the hue, and a cube exported now grades the bands the same.
    choose_hue_mode
    export_and_grade grade-hue
    until_shot "$work/overlay-hue.miff" "the hue LUT's colours in the overlay" bands_graded
    ;;

  memory)
    # File > Open... of a 3840 x 2160 float picture (a 127 MiB record). The loader keeps the record's
    # buffer for a next large picture; once no load follows it goes back to the system. Kept, it
    # stays resident as lazily freed memory, which every tool a user watches counts; the rest of the
    # resident size depends on the allocators (and on the sanitizers), so it is only told.
    command -v oiiotool >/dev/null || fail "oiiotool is missing"
    picture="$HOME/float-4k.exr"
    oiiotool --pattern fill:top=0.1,0.5,0.9:bottom=0.9,0.4,0.1 3840x2160 4 -d float -o "$picture" ||
      fail "oiiotool made no picture"
    start_app
    before=$(rss_mb)
    click_menu_item "$file_menu_x" "$(item_y 0)" # Open...
    type_into_dialog "Open File" "${picture##*/}"
    until_true "picture loaded" picture_loaded "$picture"
    until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
    until_true "lazily freed memory below 32 MiB ($before MiB resident before the picture)" lazy_free_below 32
    ;;

  quick-steps)
    # Quick arrow steps through a folder of pictures of several sizes and depths, on two busy cores:
    # whatever the order of loads and frames, the overlay ends showing the last picture's false
    # colours, never its empty target (the checkerboard through it).
    command -v oiiotool >/dev/null || fail "oiiotool is missing"
    steps="$HOME/steps"
    mkdir -p "$steps"
    # Pictures of one saturated colour each: in "Hue" their false colours hold no grey.
    oiiotool --pattern constant:color=0.9,0.2,0.1 800x600 3 -d uint8 -o "$steps/a.png" &&
      oiiotool --pattern constant:color=0.1,0.8,0.3 640x360 3 -d uint16 -o "$steps/b.tif" &&
      oiiotool --pattern constant:color=0.1,0.3,0.9,1 512x512 4 -d float -o "$steps/c.exr" &&
      oiiotool --pattern constant:color=0.9,0.9,0.1,1 512x512 4 -d float -o "$steps/d.exr" &&
      oiiotool --pattern constant:color=0.8,0.1,0.8,1 512x512 4 -d half -o "$steps/e.exr" ||
      fail "oiiotool made no pictures"
    E2E_CPUS=$two_cores start_app
    open_from_home steps/a.png
    choose_hue_mode
    for try in 1 2 3 4 5; do
      # Two loops share the program's cores while the keys come.
      start_busy_loops 20
      # a, b, c, d and back to c: the last load comes in the frame that paints d, of c's size.
      xdotool key --delay 20 Right Right Right Left
      until_true "c.exr loaded again (try $try)" loads_of "$steps/c.exr" $((2 * try))
      # From the last load on, every half second for three seconds, with no input: the screen never
      # shows an empty target.
      for shot_at in 1 2 3 4 5 6; do
        sleep 0.5
        shot "$work/steps-$try-$shot_at.miff"
        overlay_painted "$work/steps-$try-$shot_at.miff" ||
          fail "the overlay showed an empty target $((shot_at * 5 / 10)).$((shot_at * 5 % 10)) s after the last load (try $try): $value"
      done
      stop_busy_loops
      until_shot "$work/steps-$try.miff" "c.exr's false colours in the overlay (try $try)" overlay_painted
      xdotool key --delay 20 Left Left
      until_true "back at a.png (try $try)" loads_of "$steps/a.png" $((try + 1))
    done
    ;;

  taps)
    # A Space tap, 60 taps of keys that do nothing and Space pressed, all typed while the program is
    # stopped. Each frame takes a tap (its press with its character, then its release with the next
    # press) and leaves the rest waiting, so none paints the overlay: the frame that takes the last of
    # them paints it once, for Space held. The program's count at its end says its last pass came
    # after every frame of the burst kept the overlay. Painting at every change paints Space's first
    # press, then its second after the 59 frames of taps.
    start_app
    xdotool windowfocus "$wid" 2>/dev/null || true
    until_true "focus on the main window" focused_on "$wid"
    s_false=$(saturated "$work/start.miff")
    kill -STOP "$pid"
    keys=(space)
    for _ in $(seq 1 20); do keys+=(a s d); done
    xdotool key --delay 15 "${keys[@]}" keydown space
    kill -CONT "$pid"
    until_shot "$work/held.miff" "plain picture while Space is held" overlay_bypassed
    until_true "the program's count at its end" program_ended_with_counts
    xdotool keyup space
    line=$(grep -F "a::draw: the overlay was painted " "$work/out.txt" | tail -n 1)
    echo "e2e-app[$case_name]: $line"
    kept=$(sed -E 's/.* the last time after ([0-9]+) frames.*/\1/' <<<"$line")
    [ "$kept" -ge 61 ] || fail "the overlay was painted while the taps waited: $line"
    ;;

  click-and-leave)
    # A click made and left at once, on slow frames (a 4K picture on two busy cores; for the strip, the
    # program stopped while the click and the move come): the frames that take its press and release
    # judge them where they were made. A Preset item clicked so is chosen; a strip click made so adds
    # its handle at the click's place.
    start_with_4k_picture
    shot "$work/chosen.miff"
    start_busy_loops 120
    for item in 14 13; do # "Shadows", then "Highlights"
      cp "$work/chosen.miff" "$work/previous.miff"
      click_at "$preset_menu_x" "$menu_y"
      until_shot "$work/menu.miff" "drop-down open" drop_down_open
      y=$(item_y "$item")
      xdotool mousemove --window "$wid" "$menu_item_x" "$y"
      until_shot "$work/menu.miff" "item at y $y highlighted" item_hovered "$y"
      xdotool click 1 mousemove --window "$wid" 600 960
      until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
      until_shot "$work/chosen.miff" "the scale's colours of item $item" strip_changed "$work/previous.miff"
    done
    stop_busy_loops
    # The strip over the fitted 4K picture: a click at 80 % of its height, where no handle is, left
    # at once.
    y=$(strip_y 80)
    handle_region=70x20+63+$((y - 10))
    black=$(count_colour "$work/chosen.miff" "$handle_region" "0,0,0" 3%)
    [ "$black" -lt 100 ] || fail "a handle is already there before the click ($black black pixels)"
    xdotool mousemove --window "$wid" 43 "$y"
    sleep 1
    kill -STOP "$pid"
    xdotool click 1 mousemove --window "$wid" 600 960
    kill -CONT "$pid"
    until_shot "$work/clicked.miff" "handle right of the strip at 80 %" handle_shown
    export_preset left
    handles=$(preset_handles "$preset" locked)
    echo "e2e-app[$case_name]: exported handles: $handles"
    /usr/bin/python3 -c 'import sys; sys.exit(0 if any(abs(float(h.split(":")[0]) - 80) < 1 for h in sys.argv[1:]) else 1)' $handles ||
      fail "no handle at 80 %: $handles"
    ;;

  double-click-after-dialog)
    # 80 ms double clicks on the strip, each one handle, on a 4K picture on two cores. First with
    # the program stopped just after the first click and the second read a second after it came;
    # then right after the export dialog closed, on busy cores, whose frames come a second apart.
    # Levels clear of the default preset's handles.
    start_with_4k_picture
    export_with_handles before 10
    count=10
    y=$(strip_y 47)
    handle_region=70x20+63+$((y - 10))
    xdotool mousemove --window "$wid" 43 "$y" sleep 1 click 1
    sleep 0.03
    kill -STOP "$pid"
    sleep 0.05
    xdotool click 1
    sleep 1
    kill -CONT "$pid"
    until_shot "$work/clicked-47.miff" "handle at 47" handle_shown
    park_mouse
    count=$((count + 1))
    export_with_handles after-47 "$count"
    for level in 85 65 30 20; do
      start_busy_loops 30
      y=$(strip_y "$level")
      handle_region=70x20+63+$((y - 10))
      xdotool mousemove --window "$wid" 43 "$y" click --repeat 2 --delay 80 1
      until_shot "$work/clicked-$level.miff" "handle at $level" handle_shown
      stop_busy_loops
      park_mouse
      count=$((count + 1))
      export_with_handles "after-$level" "$count"
    done
    ;;

  drag-ends)
    # Drags on slow frames (a 4K picture on two busy cores, whose frames come about a second apart)
    # end where the button was let go, even when the whole drag comes within one frame: the handle at
    # 52 dragged down to 30, then that one dragged below the scale's bottom, which clamps it to 0 at
    # the release; the Opacity slider dragged from its middle past its left end, to 0.
    start_with_4k_picture
    export_preset before
    previous=$preset
    for step in "52 30 30" "30 -20 0"; do
      read -r from to want <<<"$step"
      start_busy_loops 60
      drag_from_to 90 "$(strip_y "$from")" 90 "$(strip_y "$to")"
      stop_busy_loops
      park_mouse
      export_preset "dragged-$from"
      moved=$(handle_moved "$previous" "$preset" "$from" "$want") ||
        fail "the handle at $from did not end at $want: $moved"
      echo "e2e-app[$case_name]: dragged from $from to $to: $moved"
      previous=$preset
    done
    start_busy_loops 60
    drag_from_to 1336 58 1100 58
    stop_busy_loops
    park_mouse
    export_preset slider
    opacity=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["opacity"])' "$preset")
    echo "e2e-app[$case_name]: Opacity dragged past its left end: exported opacity $opacity"
    [ "$(/usr/bin/python3 -c 'import sys; print(float(sys.argv[1]) == 0)' "$opacity")" = True ] ||
      fail "the Opacity slider did not end at 0: $opacity"
    ;;

  typing)
    # A value typed into the Opacity field of a 4K picture faster than its passes run (the program
    # stopped while the keys come): the field ends at the value typed, and the keys waiting run the
    # pass once, for the value they leave, in the frame that takes the last of them. The program's
    # count at its end says its last pass came after every frame of the typing kept the overlay.
    start_with_4k_picture
    shot "$work/slider.miff"
    xdotool mousemove --window "$wid" 1336 58 keydown ctrl click 1 keyup ctrl
    until_shot "$work/field.miff" "Opacity field open" opacity_field_open "$work/slider.miff"
    xdotool key ctrl+a
    kill -STOP "$pid"
    xdotool type --delay 120 12345678
    xdotool key --delay 120 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
    xdotool type --delay 120 80
    xdotool key Return
    kill -CONT "$pid"
    export_preset typed
    opacity=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["opacity"])' "$preset")
    echo "e2e-app[$case_name]: exported opacity $opacity"
    [ "$(/usr/bin/python3 -c 'import sys; print(abs(float(sys.argv[1]) - 0.8) < 1e-6)' "$opacity")" = True ] ||
      fail "the Opacity field did not end at 80: $opacity"
    until_true "the program's count at its end" program_ended_with_counts
    line=$(grep -F "a::draw: the overlay was painted " "$work/out.txt" | tail -n 1)
    kept=$(sed -E 's/.* the last time after ([0-9]+) frames.*/\1/' <<<"$line")
    echo "e2e-app[$case_name]: $line"
    [ "$kept" -ge 20 ] || fail "the overlay was painted while typed keys waited: $line"
    ! grep -qF "the overlay is painted again" "$work/out.txt" || fail "a debug line in the program's info output"
    ;;

  box-idle)
    # A file that is not a picture, opened through File > Open...: its message box stays open while
    # nothing happens, and the program draws no frames for it but those that show it (its dimming
    # fading in); Enter then closes it. The program's count of frames at its end, over a run that
    # leaves the box open for a few idle seconds, against the same run with a picture in its place
    # and no box.
    printf 'not a picture\n' >"$HOME/notes.txt"
    make_band_picture "$HOME/bands.png"
    idle_s=6
    declare -A run_frames
    for file in bands.png notes.txt; do
      start_app
      click_menu_item "$file_menu_x" "$(item_y 0)" # Open...
      type_into_dialog "Open File" "$file"
      if [ "$file" = notes.txt ]; then
        until_shot "$work/box.miff" "message box open" box_open
      else
        until_shot "$work/opened.miff" "band picture in the original window" bands_shown
        until_shot "$work/menu.miff" "drop-down closed" drop_down_closed
      fi
      sleep "$idle_s"
      xdotool windowfocus "$wid" 2>/dev/null || true
      until_true "focus on the main window" focused_on "$wid"
      xdotool key Return
      if [ "$file" = notes.txt ]; then
        until_shot "$work/closed.miff" "message box closed by Enter" box_closed
      fi
      until_true "the program's count at its end" program_ended_with_counts
      run_frames[$file]=$(frames_of_run)
      echo "e2e-app[$case_name]: $file: ${run_frames[$file]} frames"
      cp "$work/out.txt" "$work/out-$file.txt"
    done
    extra=$((run_frames[notes.txt] - run_frames[bands.png]))
    echo "e2e-app[$case_name]: the box's run drew $extra frames more than the picture's over $idle_s idle seconds"
    [ "$extra" -le 40 ] || fail "frames drawn while the box stayed open and unchanged: $extra more than without it"
    ;;

  *)
    echo "e2e-app: unknown case $case_name"
    exit 2
    ;;
esac

echo "e2e-app[$case_name]: OK"
