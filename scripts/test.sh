#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and UBSan and runs the whole test suite:
# a one-minute fuzz run of the image readers, then the tests. Tests that need a display (CTest label
# "display") run under Xvfb; those that type with xdotool (label "xdotool") get a server of their own
# first, so no other window can take the keyboard focus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-layers.sh
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan

# The configuration a new user or a packager builds first: Release with the default options (tests
# on) and the benchmarks, so a fault that only an optimised build shows turns the run red. Its unit
# tests that need no display run too.
cmake -S . -B build/ci-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_BENCH=ON
cmake --build build/ci-release
ctest --test-dir build/ci-release --output-on-failure --timeout 600 -j "$(nproc)" -LE 'display|xdotool|bench'

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

scripts/fuzz.sh 60

screen=(-s "-screen 0 1920x1080x24")
ctest_args=(--test-dir build/asan-ubsan --output-on-failure --timeout 600)
xvfb-run -a "${screen[@]}" ctest "${ctest_args[@]}" -L xdotool
xvfb-run -a "${screen[@]}" scripts/smoke-shell.sh build/asan-ubsan
xvfb-run -a "${screen[@]}" ctest "${ctest_args[@]}" -j "$(nproc)" -LE xdotool

# ThreadSanitizer: the render and shell test programs only (the tsan build preset names them), and
# of those the tests of the GPU worker, the texture transfers and the task manager (label "tsan").
cmake --preset tsan
cmake --build --preset tsan
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
  xvfb-run -a "${screen[@]}" ctest --test-dir build/tsan --output-on-failure --timeout 600 -j "$(nproc)" -L tsan
