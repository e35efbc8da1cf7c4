#!/usr/bin/env bash
# The program starts without the image library: the library is not among the shared libraries the
# program needs, and the module that holds it (loaded on the first picture that goes to it) finds
# every framework symbol it uses among the symbols the program exports.
# Usage: scripts/check-image-module.sh <program> <module>
set -euo pipefail
program=${1:?usage: check-image-module.sh <program> <module>}
module=${2:?usage: check-image-module.sh <program> <module>}

needed=$(readelf -d "$program" | awk '/NEEDED/ { print $NF }')
if grep -qi "OpenImageIO" <<<"$needed"; then
  echo "check-image-module: $program needs the image library at start-up:"
  grep -i "OpenImageIO" <<<"$needed"
  exit 1
fi

exported=$(nm -D --defined-only "$program" | awk '{ print $NF }' | sort -u)
missing=$(nm -D --undefined-only "$module" | awk '{ print $NF }' | grep '^_ZN4orvo' | sort -u |
  comm -23 - <(echo "$exported") || true)
if [ -n "$missing" ]; then
  echo "check-image-module: $module uses framework symbols that $program does not export:"
  echo "$missing" | c++filt
  exit 1
fi
echo "check-image-module: OK ($(wc -l <<<"$needed") shared libraries needed, none of them the image library)"
