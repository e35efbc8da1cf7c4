#!/usr/bin/env bash
# Builds the image-loading fuzz target with clang and runs it on a generated seed corpus.
# Usage: scripts/fuzz-image.sh [seconds]  (default 60). Exits 0 when no crash was found.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build/fuzz

CC=clang CXX=clang++ cmake --preset debug -B "$build" -DORVO_BUILD_FUZZ=ON -DORVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_image_load -j3

corpus="$build/image_corpus"
seeds="$build/image_seeds"
mkdir -p "$corpus" "$seeds"
if [ -z "$(ls -A "$seeds")" ]; then
  convert -size 9x5 gradient:red-blue "$seeds/ref.ppm"
  convert "$seeds/ref.ppm" BMP3:"$seeds/a.bmp"
  convert "$seeds/ref.ppm" -compress RLE "$seeds/a.tga"
  convert "$seeds/ref.ppm" -quality 80 "$seeds/a.jpg"
  convert "$seeds/ref.ppm" -strip PNG24:"$seeds/a.png"
  convert "$seeds/ref.ppm" -strip -interlace PNG PNG48:"$seeds/b.png"
  convert "$seeds/ref.ppm" -strip PNG8:"$seeds/c.png"
  convert "$seeds/ref.ppm" -compress LZW "$seeds/a.tif"
  convert "$seeds/ref.ppm" -depth 16 -endian MSB "$seeds/b.tif"
  oiiotool "$seeds/ref.ppm" --tile 16 16 -o "$seeds/c.tif"
  oiiotool "$seeds/ref.ppm" -d half -o "$seeds/a.exr"
  oiiotool "$seeds/ref.ppm" -d float --origin -3-2 --compression piz -o "$seeds/b.exr"
  ffmpeg -loglevel error -y -i "$seeds/ref.ppm" "$seeds/d.tga"
  # The TGA seed needs its footer to be found from memory.
  printf '\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0' >> "$seeds/a.tga"
  rm "$seeds/ref.ppm"
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Claims within the readers' pixel budget may allocate up to about 2 GiB without touching it.
"$build/fuzz/fuzz_image_load" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
  -malloc_limit_mb=4096 -timeout=25 -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$seeds"
