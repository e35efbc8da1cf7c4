#!/usr/bin/env bash
# CPU colouring of a 3840x2160 RGBA8 frame against ffmpeg's lut3d filter on the same frame with its
# default threads. Prints the colouring time per frame (from bench_standalone), the lut3d filter time
# per frame (ffmpeg with lut3d minus ffmpeg with a pass-through filter, 30 frames each, median of 5)
# and their ratio. Needs the bench build: cmake --preset bench && cmake --build --preset bench.
set -euo pipefail
cd "$(dirname "$0")/.."

bench=build/bench/bench/standalone/bench_standalone
[ -x "$bench" ] || { echo "measure-colouring: build the bench preset first ($bench missing)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "measure-colouring: ffmpeg is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
w=3840 h=2160 frames=30

head -c $((w * h * 4)) /dev/urandom >"$work/frame.raw"
# A 64-point identity cube: lut3d's cost does not depend on the table's contents.
awk 'BEGIN { n = 64; print "LUT_3D_SIZE " n;
             for (b = 0; b < n; b++) for (g = 0; g < n; g++) for (r = 0; r < n; r++)
               printf "%.6f %.6f %.6f\n", r / (n - 1), g / (n - 1), b / (n - 1) }' >"$work/identity.cube"

# Wall seconds of one ffmpeg run over the frames with filter $1.
ffmpeg_seconds() {
  ffmpeg -hide_banner -nostdin -benchmark -stream_loop $((frames - 1)) -f rawvideo -pix_fmt rgba -s ${w}x${h} \
    -i "$work/frame.raw" -vf "$1" -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

lut=$(for _ in 1 2 3 4 5; do ffmpeg_seconds "lut3d=file=$work/identity.cube"; done | median)
pass=$(for _ in 1 2 3 4 5; do ffmpeg_seconds "null"; done | median)

ours=$("$bench" --benchmark_filter='BM_process_buffer_rgba8/0/100/1/0/' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median/ { print $3 }')

awk -v lut="$lut" -v pass="$pass" -v ours="$ours" -v n="$frames" -v cores="$(nproc)" 'BEGIN {
  filter = (lut - pass) / n * 1000
  printf "cores: %d\n", cores
  printf "colour_buffer 4K RGBA8, mode 0: %.2f ms per frame\n", ours
  printf "ffmpeg lut3d 4K RGBA8 (filter only): %.2f ms per frame\n", filter
  printf "lut3d / colour_buffer: %.2fx\n", filter / ours
}'
