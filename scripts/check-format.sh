#!/usr/bin/env bash
# Refuses a C or C++ source of the tree that differs from .clang-format: each such file is named with
# clang-format's own account of the difference. `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
mapfile -t sources < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#sources[@]} -gt 0 ] || { echo "check-format: no sources found (not a git checkout?)" >&2; exit 1; }
printf '%s\0' "${sources[@]}" | xargs -0 -n 64 -P "$(nproc)" clang-format --dry-run -Werror
echo "check-format: ${#sources[@]} sources match .clang-format"
