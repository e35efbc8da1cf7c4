#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and UBSan and runs the whole test suite.
# Tests that need a display (CTest label "display") share one Xvfb server with the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-layers.sh
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
jobs=$(nproc)
cd build/asan-ubsan
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure --timeout 600 -j "$jobs"
