#!/usr/bin/env bash
# Whole-process figures of the halcyra program, each the median of RUNS runs (default 5), every run
# on a fresh Xvfb screen of 1920 x 1080 with fresh HOME and XDG folders:
#   exec -> window mapped, exec -> first frame drawn (ms)
#   CPU while idle with the sample picture, over 10 s (% of one core)
#   resident memory idle with the sample picture (MB)
#   resident memory and its peak after opening a 3840 x 2160 PNG of gradients and noise (MB)
#   CPU while idle with that picture, over 10 s (% of one core)
# With SMAPS=1 the resident memory of the idle program is also broken down by cause (last run).
# Usage: scripts/measure-process.sh [build folder]   (default build/release)
# Needs xvfb-run, xdotool, ImageMagick and a C compiler with the X11 and XDamage headers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/measure-open-file.sh
. "$here/measure-open-file.sh"
build=$(realpath "${1:-$here/../build/release}")
app="$build/standalone/halcyra"
[ -x "$app" ] || { echo "measure-process: $app is missing (build target halcyra)"; exit 1; }
runs=${RUNS:-5}
idle_seconds=10
settle_seconds=${SETTLE_SECONDS:-3}

convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert)
if [ "${MEASURE_ONE_RUN:-}" = 1 ]; then
  work=${MEASURE_WORK:?}
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cc -O2 -o "$work/measure_launch" "$here/measure_launch.c" -lX11 -lXdamage
  # Gradients and noise: a picture that compresses badly, as camera frames do.
  "$convert" -size 3840x2160 gradient:'#102040-#f0e0a0' \( -size 2160x3840 gradient:'#000000-#ff0000' -rotate 90 \) \
    -compose blend -define compose:args=50 -composite -seed 7 -attenuate 0.4 +noise Gaussian \
    PNG24:"$work/picture-4k.png"
fi
picture="$work/picture-4k.png"

# ---- one run (inside its own X server) ----------------------------------------------------------
one_run() {
  local out=$1 pid="" line mapped frame
  local home="$work/run/home"
  rm -rf "$work/run"
  mkdir -p "$home" "$work/run/config"
  export HOME="$home" XDG_CONFIG_HOME="$work/run/config" XDG_CACHE_HOME="$work/run/cache"
  export XDG_DATA_HOME="$work/run/data" XDG_STATE_HOME="$work/run/state"
  export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  cd "$home"
  line=$("$work/measure_launch" 60 "$app" 2>"$work/run/launch.err") || { cat "$work/run/launch.err"; return 1; }
  read -r _ pid _ mapped _ frame <<<"$line"
  stop() { kill -TERM "$pid" 2>/dev/null || true; for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done; kill -KILL "$pid" 2>/dev/null || true; }
  trap stop RETURN
  sleep "$settle_seconds"
  local cpu_idle rss_idle
  cpu_idle=$(cpu_percent "$pid" "$idle_seconds")
  rss_idle=$(status_mb "$pid" VmRSS)
  if [ "${SMAPS:-}" = 1 ]; then smaps_breakdown "$pid" >"$work/smaps.txt"; fi

  # File > Open... with the 4K picture, through the file dialog.
  local wid
  wid=$(xdotool search --pid "$pid" --name "^Halcyra Standalone" | head -n 1)
  open_through_dialog "$wid" "$picture"
  local log="$XDG_CONFIG_HOME/Halcyra/preset_editor.log" waited=0
  until grep -q "picture-4k.png" "$log" 2>/dev/null || [ $waited -ge 60 ]; do sleep 0.5; waited=$((waited + 1)); done
  xdotool mousemove --window "$wid" 600 960
  sleep "$settle_seconds"
  local rss_4k peak_4k cpu_4k
  rss_4k=$(status_mb "$pid" VmRSS)
  peak_4k=$(status_mb "$pid" VmHWM)
  cpu_4k=$(cpu_percent "$pid" "$idle_seconds")
  echo "$mapped $frame $cpu_idle $rss_idle $rss_4k $peak_4k $cpu_4k" >"$out"
}

# CPU time of the process (all its threads) over `seconds`, as % of one core.
cpu_percent() {
  local pid=$1 seconds=$2 a b hz
  hz=$(getconf CLK_TCK)
  a=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$seconds"
  b=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  awk -v a="$a" -v b="$b" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) * 100 / hz / s }'
}

status_mb() { awk -v key="$2:" '$1 == key { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }

# Resident memory of the process by kind of mapping, from /proc/PID/smaps.
smaps_breakdown() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / {
      path = (NF >= 6) ? $6 : ""
      for (i = 7; i <= NF; ++i) path = path " " $i
      if (path == "[heap]") kind = "heap ([heap])"
      else if (path == "[stack]") kind = "main stack"
      else if (path == "") kind = "anonymous (thread arenas, pools, driver buffers, thread stacks)"
      else if (path ~ /dri|gallium|swrast|LLVM|libGLX|libglapi|libEGL|libGL\./) kind = "GL driver (Mesa, LLVM)"
      else if (path ~ /halcyra$/) kind = "the program"
      else if (path ~ /\.so/) kind = "other shared libraries"
      else if (path ~ /^\/dev\/shm|SYSV|memfd/) kind = "shared memory"
      else kind = "other files (" path ")"
      next
    }
    $1 == "Rss:" { rss[kind] += $2; total += $2 }
    END {
      for (k in rss) printf "  %-70s %6.1f MB\n", k, rss[k] / 1024
      printf "  %-70s %6.1f MB\n", "total", total / 1024
    }' "/proc/$1/smaps" | sort -t'|' -k1,1
}

if [ "${MEASURE_ONE_RUN:-}" = 1 ]; then
  one_run "$2"
  exit
fi

# ---- the runs and their medians ------------------------------------------------------------------
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "measure-process: $app, $runs runs, $(nproc) cores"
: >"$work/all.txt"
for i in $(seq 1 "$runs"); do
  MEASURE_ONE_RUN=1 MEASURE_WORK="$work" xvfb-run -a -s "-screen 0 1920x1080x24" \
    bash "$0" "$build" "$work/run-$i.txt" || { echo "measure-process: run $i failed"; exit 1; }
  echo "  run $i: $(cat "$work/run-$i.txt")"
  cat "$work/run-$i.txt" >>"$work/all.txt"
done
col() { awk -v c="$1" '{ print $c }' "$work/all.txt" | median; }
printf '%-58s %s\n' "exec -> window mapped (ms)" "$(col 1)"
printf '%-58s %s\n' "exec -> first frame drawn (ms)" "$(col 2)"
printf '%-58s %s\n' "CPU while idle, sample picture, over ${idle_seconds} s (% of one core)" "$(col 3)"
printf '%-58s %s\n' "resident memory idle, sample picture (MB)" "$(col 4)"
printf '%-58s %s\n' "resident memory after a 3840x2160 PNG (MB)" "$(col 5)"
printf '%-58s %s\n' "peak resident memory after that PNG (MB)" "$(col 6)"
printf '%-58s %s\n' "CPU while idle, 3840x2160 picture, over ${idle_seconds} s (% of one core)" "$(col 7)"
if [ "${SMAPS:-}" = 1 ] && [ -f "$work/smaps.txt" ]; then
  echo "resident memory idle by kind (last run):"
  cat "$work/smaps.txt"
fi
