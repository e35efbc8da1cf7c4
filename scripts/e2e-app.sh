#!/usr/bin/env bash
# End-to-end cases of the real halcyra program under X: keys and clicks through xdotool, screenshots
# through ImageMagick, compared in sampled regions with tolerances. Every run gets fresh HOME and
# XDG_CONFIG_HOME folders, so the window opens at its default 1600 x 1000 size with the built-in
# dock layout; the coordinates below are those of that layout, relative to the window.
# Usage: scripts/e2e-app.sh <build folder> <case>
#   cases: preset  space  scale-click  open  export-cube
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
    # A program stuck in a modal dialog does not see SIGTERM: it gets a few seconds, then KILL.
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
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
# The program's own leaks are the unit tests' business; a killed program reports none.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
  echo "e2e-app[$case_name]: FAIL: $*"
  if [ -f "$XDG_CONFIG_HOME/Halcyra/preset_editor.log" ]; then tail -n 15 "$XDG_CONFIG_HOME/Halcyra/preset_editor.log"; fi
  [ -f "$work/out.txt" ] && tail -n 15 "$work/out.txt"
  exit 1
}

# ---- window and screenshots ---------------------------------------------------------------------
wid=""
win_x=0
win_y=0

start_app() {
  local exe
  exe=$(realpath "$app")
  (cd "$HOME" && exec "$exe" >"$work/out.txt" 2>&1) &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --pid "$pid" --name "^Halcyra Standalone 4\.0\.7 \| 2022$" 2>/dev/null | head -n 1) ||
    fail "no window titled \"Halcyra Standalone 4.0.7 | 2022\""
  [ -n "$wid" ] || fail "no window found"
  local geometry=""
  for _ in $(seq 1 100); do
    geometry=$(xdotool getwindowgeometry "$wid")
    echo "$geometry" | grep -q "Position: 10,10" && break
    sleep 0.1
  done
  echo "$geometry" | grep -q "Geometry: 1600x1000" || fail "window is not 1600x1000: $geometry"
  win_x=$(echo "$geometry" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1/p')
  win_y=$(echo "$geometry" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\2/p')
  park_mouse
  # The first frames come before the picture: wait until the original window shows it.
  for _ in $(seq 1 120); do
    shot "$work/start.png"
    [ "$(count_colour "$work/start.png" "$original_region" "0,0,0" 8%)" -lt 60000 ] && break
    sleep 0.25
  done
  wait_stable "$work/start.png"
}

# Window coordinates to the mouse, then a click of `button` (1 left, 2 middle).
click_at() { xdotool mousemove --window "$wid" "$1" "$2" sleep 0.2 click "${3:-1}"; }
# The mouse rests on the checkerboard below the overlay's picture, where it hovers nothing.
park_mouse() { xdotool mousemove --window "$wid" 600 960; }

shot() { import -window root "$1"; }

# Screenshots until four in a row (about a second) are the same: the frames after an input have
# been drawn, also when a slow build leaves gaps between frames.
wait_stable() {
  local out=$1 prev="$work/prev.png" n same=0
  shot "$prev"
  for _ in $(seq 1 120); do
    sleep 0.3
    shot "$out"
    n=$(compare -metric AE "$prev" "$out" null: 2>&1 || true)
    if [ "$n" = "0" ]; then
      same=$((same + 1))
      [ "$same" -ge 3 ] && return 0
    else
      same=0
      cp "$out" "$prev"
    fi
  done
  fail "the screen did not settle"
}

# Waits until the screen differs from `before` in region WxH+X+Y (window coordinates), then
# until it is stable; `out` is the settled screenshot.
wait_change() {
  local before=$1 region=$2 out=$3 n
  for _ in $(seq 1 80); do
    shot "$out"
    n=$(diff_pixels "$before" "$out" "$region" 10%)
    [ "$n" -gt 0 ] && { wait_stable "$out"; return 0; }
    sleep 0.25
  done
  fail "nothing changed in region $region"
}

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
  "$convert" "$a" -crop "$region" +repage "$work/da.png"
  "$convert" "$b" -crop "$region" +repage "$work/db.png"
  n=$(compare -metric AE -fuzz "$fuzz" "$work/da.png" "$work/db.png" null: 2>&1 || true)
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
overlay_region=1180x900+10+50   # the overlay window's content, left of the settings column
original_region=390x300+1205+685 # the "Original Image" window's content

choose_menu_item() { # menu x, item index in a drop-down without separators
  click_at "$1" "$menu_y"
  sleep 0.3
  click_at "$menu_item_x" "$(item_y "$2")"
  park_mouse
}

# A dialog of the program titled `title`: types the full `path` and confirms. Open: Ctrl+L first
# opens the location field, so that no typed key is lost while it appears; Save: the name field has
# the focus already.
type_into_dialog() {
  local title=$1 path=$2 dlg
  dlg=$(timeout 30 xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) ||
    fail "no dialog titled $title"
  sleep 0.5
  xdotool windowfocus "$dlg" 2>/dev/null || true
  if [ "$title" = "Open File" ]; then
    xdotool key ctrl+l
    sleep 0.7
  fi
  xdotool key ctrl+a
  xdotool type --delay 60 "$path"
  sleep 0.7
  xdotool key Return
  for _ in $(seq 1 80); do
    xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 || return 0
    sleep 0.25
  done
  fail "dialog $title did not close"
}

# A 360 x 180 picture of four solid bands, 90 px wide each: small enough to show unscaled in both
# picture windows.
# The default preset paints them in three ways: a solid colour over a grey input (54 %: pink), the
# grey of its own level (a 44 % blue: grey 110) and a solid colour over a coloured input (39 %
# luma: green), and a 40 % grey green again.
band_colours=("138,138,138" "17,130,201" "201,77,13" "102,102,102")
make_band_picture() {
  local args=() i=0
  for c in "${band_colours[@]}"; do
    args+=(-fill "rgb($c)" -draw "rectangle $((i * 90)),0 $((i * 90 + 89)),179")
    i=$((i + 1))
  done
  "$convert" -size 360x180 xc:black "${args[@]}" "PNG24:$1"
}

# File > Open... with the band picture; waits until the original window shows it.
open_band_picture() {
  local picture="$HOME/bands.png" before="$work/before_open.png"
  make_band_picture "$picture"
  cp "$work/start.png" "$before"
  click_at "$file_menu_x" "$menu_y"
  sleep 0.3
  click_at "$menu_item_x" "$(item_y 0)" # Open...
  type_into_dialog "Open File" "$picture"
  park_mouse
  wait_change "$before" "$original_region" "$work/opened.png"
}

# ---- cases --------------------------------------------------------------------------------------
case "$case_name" in
  preset)
    start_app
    choose_menu_item "$preset_menu_x" 14 # "Shadows"
    wait_change "$work/start.png" "$overlay_region" "$work/shadows.png"
    changed=$(diff_pixels "$work/start.png" "$work/shadows.png" "$overlay_region" 10%)
    # The default preset colours most of the sample picture's ranges; "Shadows" only its darkest.
    [ "$changed" -gt 50000 ] || fail "the false colours hardly changed ($changed pixels)"
    choose_menu_item "$preset_menu_x" 13 # "Highlights"
    wait_change "$work/shadows.png" "$overlay_region" "$work/highlights.png"
    untouched=$(diff_pixels "$work/start.png" "$work/highlights.png" "$original_region" 2%)
    [ "$untouched" -lt 50 ] || fail "choosing a preset changed the original picture ($untouched pixels)"
    ;;

  space)
    start_app
    xdotool windowfocus "$wid" 2>/dev/null || true
    sleep 0.3
    xdotool keydown space
    wait_change "$work/start.png" "$overlay_region" "$work/held.png"
    xdotool keyup space
    wait_change "$work/held.png" "$overlay_region" "$work/released.png"
    bypassed=$(diff_pixels "$work/start.png" "$work/held.png" "$overlay_region" 10%)
    [ "$bypassed" -gt 50000 ] || fail "holding Space hardly changed the overlay ($bypassed pixels)"
    back=$(diff_pixels "$work/start.png" "$work/released.png" "$overlay_region" 3%)
    [ "$back" -lt 200 ] || fail "the false colours did not return after Space ($back pixels differ)"
    # The plain picture has the sample's saturated patches, which no range of the default preset
    # keeps: the held shot holds far more strongly coloured pixels than the false-colour one.
    sat() { "$convert" "$1" -crop "$(screen_region "$overlay_region")" +repage -colorspace HSL -channel G \
      -separate -threshold 60% -format '%[fx:round(mean*w*h)]' info:; }
    s_false=$(sat "$work/start.png")
    s_plain=$(sat "$work/held.png")
    [ "$s_plain" -gt "$s_false" ] || fail "the held overlay is not the plain picture (saturated $s_plain vs $s_false)"
    ;;

  scale-click)
    start_app
    # The scale lies over the fitted sample picture: its strip spans x 23..63, y 216..820 of the
    # window. A click at 80 % of its height adds a handle there, right of the strip.
    handle_region=70x20+63+326
    black=$(count_colour "$work/start.png" "$handle_region" "0,0,0" 3%)
    [ "$black" -lt 100 ] || fail "a handle is already there before the click ($black black pixels)"
    click_at 43 336
    park_mouse
    wait_change "$work/start.png" "$handle_region" "$work/clicked.png"
    # The handle body is opaque black with a grey outline and its value label.
    black=$(count_colour "$work/clicked.png" "$handle_region" "0,0,0" 3%)
    [ "$black" -gt 300 ] || fail "no handle body right of the strip ($black black pixels)"
    label=$(count_colour "$work/clicked.png" "$handle_region" "200,200,200" 25%)
    [ "$label" -gt 20 ] || fail "no handle outline or label ($label pixels)"
    ;;

  open)
    start_app
    open_band_picture
    for c in "${band_colours[@]}"; do
      n=$(count_colour "$work/opened.png" "$original_region" "$c" 2%)
      [ "$n" -gt 14000 ] || fail "band rgb($c) not shown in the original window ($n pixels)"
    done
    ;;

  export-cube)
    start_app
    open_band_picture
    # View > "Scale outside image" moves the scale off the picture, so every band shows whole.
    choose_menu_item "$view_menu_x" 0
    wait_change "$work/opened.png" "$overlay_region" "$work/overlay.png"
    before=$work/overlay.png
    click_at "$file_menu_x" "$menu_y"
    sleep 0.3
    click_at "$menu_item_x" "$cube_item_y" # "Export 3D LUT (cube)"
    type_into_dialog "Save File" "$HOME/grade"
    lut="$HOME/grade.cube"
    for _ in $(seq 1 40); do [ -s "$lut" ] && break; sleep 0.25; done
    [ -s "$lut" ] || fail "no LUT written at $lut"
    grep -q '^LUT_3D_SIZE 64' "$lut" || fail "the LUT does not declare 64 points per side"
    ffmpeg -v error -y -i "$HOME/bands.png" -vf "lut3d=file=$lut" -pix_fmt rgb24 "$work/graded.png" ||
      fail "ffmpeg's lut3d refused the LUT"
    wait_stable "$work/after.png"
    # The picture sits unscaled in the middle of the overlay, right of the scale's strip: window
    # x 462..822, y 428..608. Inside each band (80 x 170 of its 90 x 180) the overlay must show the
    # colour that ffmpeg's lut3d gives the band.
    for i in 0 1 2 3; do
      expected=$(pixel_at "$work/graded.png" $((i * 90 + 45)) 90)
      n=$(count_colour "$before" "80x170+$((467 + i * 90))+433" "$expected" 4%)
      echo "band $i: rgb(${band_colours[$i]}) -> rgb($expected) through the LUT; $n of 13600 overlay pixels match"
      [ "$n" -gt 12900 ] || fail "band $i: the overlay does not show the LUT's colour rgb($expected) ($n pixels)"
    done
    ;;

  *)
    echo "e2e-app: unknown case $case_name"
    exit 2
    ;;
esac

echo "e2e-app[$case_name]: OK"
