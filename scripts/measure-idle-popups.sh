#!/usr/bin/env bash
# CPU and wake-ups of the halcyra program while nothing happens, with each kind of popup left open:
# none, the message box of a file that is not a picture, the File menu, the colour popup of the
# selected handle, the Mode combo; with the Opacity slider turned into a text field by Ctrl+click,
# its caret blinking (field); and, as the busy side of the frame demand, with the pointer moving over
# the picture every 50 ms (moves). % of one core and wake-ups a second (context switches of all the
# program's threads) over IDLE_SECONDS (default 20), the program pinned to the cores CPUS (default
# 0,1); each figure the median of RUNS runs (default 3). KINDS picks the kinds (default "none box
# menu colour combo field moves"). Every run has an Xvfb screen of its own and
# fresh HOME and XDG folders; with several build folders their runs alternate.
# SHOTS=<folder>: a screenshot of each run's screen at the end of its idle time goes there.
# Usage: scripts/measure-idle-popups.sh <build folder> [<build folder>...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/measure-open-file.sh
. "$here/measure-open-file.sh"
[ $# -ge 1 ] || { echo "usage: measure-idle-popups.sh <build folder> [<build folder>...]"; exit 2; }
idle_seconds=${IDLE_SECONDS:-20}
runs=${RUNS:-3}
cpus=${CPUS:-0,1}
settle_seconds=${SETTLE_SECONDS:-8}
read -r -a kinds <<<"${KINDS:-none box menu colour combo field moves}"

# ---- one run (inside its own X server) ----------------------------------------------------------
if [ "${MEASURE_ONE_RUN:-}" = 1 ]; then
  app=$1 kind=$2 out=$3 work=$4
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
  export XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
  export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory ASAN_OPTIONS=detect_leaks=0
  rm -rf "$work"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME"
  printf 'not a picture\n' >"$HOME/notes.txt"
  cd "$HOME"
  taskset -c "$cpus" "$app" >"$work/out.txt" 2>&1 &
  pid=$!
  trap 'kill -TERM $pid 2>/dev/null || true; sleep 1; kill -KILL $pid 2>/dev/null || true' EXIT
  wid=$(timeout 120 xdotool search --sync --pid "$pid" --name "^Halcyra Standalone" | head -n 1)
  sleep "$settle_seconds"
  case "$kind" in
    none) ;;
    box) open_through_dialog "$wid" "$HOME/notes.txt" ;;
    menu) xdotool mousemove --window "$wid" 83 10 click 1 ;;
    colour)
      # The handle at 52 % of the scale's strip (window y 216..820) selected; its popup's third row
      # holds the colour button.
      y=$((216 + 48 * 604 / 100))
      xdotool mousemove --window "$wid" 90 "$y" click 1
      sleep 2
      xdotool mousemove --window "$wid" 135 $((y + 68)) click 1
      ;;
    combo) xdotool mousemove --window "$wid" 1330 130 click 1 ;;
    field) xdotool mousemove --window "$wid" 1330 57 keydown ctrl click 1 keyup ctrl ;;
    moves) ;;
  esac
  sleep 2
  # The mouse rests on the checkerboard below the picture, where it hovers nothing.
  xdotool mousemove --window "$wid" 600 960
  sleep 3
  hz=$(getconf CLK_TCK)
  switches() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'; }
  a=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  wa=$(switches)
  t0=$(date +%s%N)
  if [ "$kind" = moves ]; then
    # Over the picture in the middle of the overlay, window x 462..822, y 428..608.
    end=$((SECONDS + idle_seconds))
    i=0
    while [ $SECONDS -lt $end ]; do
      xdotool mousemove --window "$wid" $((500 + (i % 10) * 30)) $((450 + (i % 4) * 40))
      i=$((i + 1))
      sleep 0.05
    done
  else
    sleep "$idle_seconds"
  fi
  b=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  wb=$(switches)
  t1=$(date +%s%N)
  if [ -n "${SHOTS:-}" ]; then import -window root "$SHOTS/$(basename "$out" .txt).png"; fi
  awk -v a="$a" -v b="$b" -v wa="$wa" -v wb="$wb" -v hz="$hz" -v ns=$((t1 - t0)) \
    'BEGIN { s = ns / 1e9; printf "%.2f %.0f\n", (b - a) * 100 / hz / s, (wb - wa) / s }' >"$out"
  exit 0
fi

# ---- the runs, alternated, and their medians ----------------------------------------------------
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
[ -n "${SHOTS:-}" ] && mkdir -p "$SHOTS"
apps=()
for b in "$@"; do
  app="$(realpath "$b")/standalone/halcyra"
  [ -x "$app" ] || { echo "measure-idle-popups: $app is missing"; exit 1; }
  apps+=("$app")
done
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "measure-idle-popups: $runs runs, ${idle_seconds} s idle each, on cores $cpus; $(nproc) cores"
for i in $(seq 1 "$runs"); do
  for kind in "${kinds[@]}"; do
    for n in "${!apps[@]}"; do
      out="$results/b$n-$kind-$i.txt"
      MEASURE_ONE_RUN=1 xvfb-run -a -s "-screen 0 1920x1080x24" \
        bash "$0" "${apps[$n]}" "$kind" "$out" "$results/work-$n" || { echo "run failed: $kind, ${apps[$n]}"; exit 1; }
      read -r cpu wakeups <"$out"
      echo "  run $i, $kind, build $((n + 1)): $cpu %, $wakeups wake-ups/s"
    done
  done
done
printf '%-12s' "popup"
for n in "${!apps[@]}"; do printf ' %14s %14s' "build $((n + 1)) %" "wake-ups/s"; done
echo
for kind in "${kinds[@]}"; do
  printf '%-12s' "$kind"
  for n in "${!apps[@]}"; do
    printf ' %14s' "$(awk '{ print $1 }' "$results"/b"$n"-"$kind"-*.txt | median)"
    printf ' %14s' "$(awk '{ print $2 }' "$results"/b"$n"-"$kind"-*.txt | median)"
  done
  echo
done
for n in "${!apps[@]}"; do echo "build $((n + 1)): ${apps[$n]}"; done
