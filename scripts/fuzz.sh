#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, makes their seed corpora and runs each target in turn for
# its share of the time. A crashing, leaking or hanging input is kept in build/fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds]  (default 60, split over the targets, at least 3 each).
# Exits 0 when no target found anything.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build/fuzz

targets=(image_load image_bmp image_tga image_jpeg image_png image_tiff image_exr image_yuv image_oiio
         lut_cube json_base64 preset_hy4 preset_legacy config_ini)

CC=clang CXX=clang++ cmake --preset debug -B "$build" -DORVO_BUILD_FUZZ=ON -DORVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j"$(nproc)"

seeds="$build/seeds"
corpus="$build/corpus"
artifacts="$build/artifacts"
logs="$build/logs"
mkdir -p "$artifacts" "$logs"
# Seed folders are made afresh each run; the corpus folders keep what earlier runs found.
for t in "${targets[@]}"; do
  rm -rf "${seeds:?}/$t"
  mkdir -p "$seeds/$t" "$corpus/$t"
done

# Image seeds: small real files; made once for each version of this script and of the TIFF seed
# maker (the tools take a few seconds).
images="$seeds/images"
made_by=$(cat scripts/fuzz.sh fuzz/make_tiff_seeds.py | md5sum | cut -c1-16)
if [ ! -e "$images/.made-$made_by" ]; then
  rm -rf "$images"
  mkdir -p "$images"
  convert -size 9x5 gradient:red-blue "$images/ref.ppm"
  convert "$images/ref.ppm" BMP3:"$images/a.bmp"
  convert "$images/ref.ppm" -compress RLE "$images/a.tga"
  convert "$images/ref.ppm" -quality 80 "$images/a.jpg"
  convert "$images/ref.ppm" -quality 80 -interlace JPEG "$images/b.jpg"
  convert "$images/ref.ppm" -strip PNG24:"$images/a.png"
  convert "$images/ref.ppm" -strip -interlace PNG PNG48:"$images/b.png"
  convert "$images/ref.ppm" -strip PNG8:"$images/c.png"
  convert "$images/ref.ppm" -strip -alpha set PNG32:"$images/d.png"
  convert "$images/ref.ppm" -compress LZW "$images/a.tif"
  convert "$images/ref.ppm" -depth 16 -endian MSB "$images/b.tif"
  oiiotool "$images/ref.ppm" --tile 16 16 -o "$images/c.tif"
  oiiotool "$images/ref.ppm" -d half -o "$images/a.exr"
  oiiotool "$images/ref.ppm" -d float --origin -3-2 --compression piz -o "$images/b.exr"
  oiiotool "$images/ref.ppm" -d half --tile 16 16 --compression zip -o "$images/c.exr"
  ffmpeg -loglevel error -y -i "$images/ref.ppm" "$images/d.tga"
  # The TGA seed needs its footer to be found from memory.
  printf '\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0' >> "$images/a.tga"
  # Formats only the image library reads.
  for f in a.gif a.hdr a.sgi a.pgm a.ico a.webp; do
    convert "$images/ref.ppm" "$images/$f" 2>/dev/null || true
  done
  # ImageMagick's run-length BMPs of widths that are no multiple of 4: their rows code the padding.
  for w in 1 3 5 7 13 37 38 39 101; do
    convert -size "${w}x5" gradient:red-blue -type palette -colors 200 "$images/im_$w.bmp"
    convert -size "${w}x5" gradient:red-blue -type palette -colors 200 -compress RLE bmp3:"$images/im3_$w.bmp"
  done
  # TIFFs of the layouts the TIFF block readers guard.
  /usr/bin/python3 fuzz/make_tiff_seeds.py "$images"
  touch "$images/.made-$made_by"
fi
cp_seeds() { # target, globs...
  local t="$1"
  shift
  for g in "$@"; do
    cp -f "$images"/$g "$seeds/$t/"
  done
}
cp_seeds image_load '*.bmp' '*.tga' '*.jpg' '*.png' '*.tif' '*.exr'
cp_seeds image_bmp '*.bmp'
cp_seeds image_tga '*.tga'
cp_seeds image_jpeg '*.jpg'
cp_seeds image_png '*.png'
cp_seeds image_tiff '*.tif'
cp_seeds image_exr '*.exr'
cp_seeds image_yuv ref.ppm
cp_seeds image_oiio '*'
# Pictures made by rule: run-length BMPs of every header, SGI tables, PNM headers and colour-mapped
# TGAs.
rm -rf "$seeds/made"
mkdir -p "$seeds/made"
"$build/fuzz/fuzz_make_picture_seeds" "$seeds/made"
for t in image_load image_bmp image_oiio; do
  cp -f "$seeds"/made/*.bmp "$seeds/$t/"
done
cp -f "$seeds"/made/*.sgi "$seeds"/made/*.p?m "$seeds"/made/*.png "$seeds"/made/*.psd "$seeds/image_load/"
cp -f "$seeds"/made/*.sgi "$seeds"/made/*.p?m "$seeds"/made/*.png "$seeds"/made/*.psd "$seeds/image_oiio/"
for t in image_load image_tga image_oiio; do
  cp -f "$seeds"/made/*.tga "$seeds/$t/"
done
# TIFFs of the image tests' layout matrix: CMYK strips of odd depths and grey with white at 0.
"$build/fuzz/fuzz_make_matrix_seeds" "$seeds/made"
for t in image_load image_tiff image_oiio; do
  cp -f "$seeds"/made/matrix_*.tif "$seeds/$t/"
done

# .cube texts: a small table as the writer lays it out, and the forms the readers treat apart.
printf '\nTITLE "t"\n\nLUT_3D_SIZE 2\n\n0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n1.000000 1.000000 0.000000\n0.000000 0.000000 1.000000\n1.000000 0.000000 1.000000\n0.000000 1.000000 1.000000\n1.000000 1.000000 1.000000\n' \
  > "$seeds/lut_cube/id2.cube"
printf '# c\r\nDOMAIN_MIN 0 0 0\r\n  LUT_3D_SIZE 2 # n\r\nnan 0 0\r\n0 inf 0\r\n-inf 1e0 .5 7\r\n+1 0 0\r\n0.5 0.5\r\n1 1 1\r\n1 1 1\r\n1 1 1\r\n1 1 1\r\n1 1 1' \
  > "$seeds/lut_cube/odd.cube"
printf 'LUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5 \n1\t1  1\n' > "$seeds/lut_cube/ramp.cube"

# JSON and Base64 texts.
printf '%s' '{"b": 1, "a": [true, null, 2.5, "x\n\u00e9"], "c": {"d": -1E+3, "e": 1e-2}}' > "$seeds/json_base64/object.json"
printf '%s' '[1 2]' > "$seeds/json_base64/array.json"
printf '%s' 'Zm9vYmFy' > "$seeds/json_base64/six.b64"
printf 'Zm9v\nZm9v' > "$seeds/json_base64/lines.b64"

# Seeds kept as files: hostile and unusual .cube files, JSON texts of many small containers.
for t in lut_cube json_base64; do
  cp -f fuzz/seeds/"$t"/* "$seeds/$t/"
done

# Preset and settings seeds from the program's writers, plus a few written here.
"$build/fuzz/fuzz_make_seeds" "$seeds/preset_hy4" "$seeds/preset_legacy" "$seeds/config_ini"
printf '%s' '{"transparency": 0.5, "saturation": 0, "sliders": [1, 1, 0, 0, 1, "true", "0", 1, 0.5, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1]}' \
  > "$seeds/preset_legacy/hand.hycp"
cat > "$seeds/config_ini/hand.ini" <<'EOF'
; comment
mode=HDR
debug_log=1
background_color=Gray
window_w=-5
window_x=99999999999
remote_ip=
fullscreen=maybe
[section]
key=value
EOF

source scripts/sanitizer-options.sh

share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 3 ] || share=3
failed=()
for t in "${targets[@]}"; do
  case "$t" in
    image_*) max_len=65536 ;;
    *) max_len=16384 ;;
  esac
  # Scratch files of targets that read from a path; a crashed run leaves its folder here.
  scratch="$build/tmp/$t"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  stamp="$logs/$t.start"
  touch "$stamp"
  rc=0
  # The readers' own warnings are dropped (-close_fd_mask); libFuzzer and sanitizer reports stay.
  TMPDIR="$PWD/$scratch" "$build/fuzz/fuzz_$t" -max_total_time="$share" -max_len="$max_len" \
    -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t-" "$corpus/$t" "$seeds/$t" >"$logs/$t.log" 2>&1 || rc=$?
  rm -rf "$scratch"
  stats=$(awk '/^stat::number_of_executed_units/ {n=$NF} /^stat::average_exec_per_sec/ {e=$NF}
               /^stat::new_units_added/ {u=$NF} /^stat::peak_rss_mb/ {r=$NF}
               END {printf "%s runs, %s exec/s, %s new units, peak RSS %s MB", n, e, u, r}' "$logs/$t.log")
  echo "fuzz_$t: $stats"
  saved=$(find "$artifacts" -maxdepth 1 -name "$t-*" -newer "$stamp" 2>/dev/null | sort | tr '\n' ' ')
  if [ "$rc" -ne 0 ] || [ -n "$saved" ]; then
    echo "fuzz_$t: FAILED (exit $rc), log $logs/$t.log${saved:+, input: $saved}"
    grep -m3 -E '^==[0-9]+==ERROR|runtime error|libFuzzer: ' "$logs/$t.log" || true
    failed+=("fuzz_$t")
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $artifacts/)"
  exit 1
fi
echo "fuzzing: no problems found in ${#targets[@]} targets"
