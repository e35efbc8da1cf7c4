#!/usr/bin/env bash
# The README's test command, and CI's (.ci/run). In order: installs the Debian packages; checks the
# layering of the libraries and that every C and C++ source is formatted as .clang-format says;
# builds the asan-ubsan preset (AddressSanitizer and UBSan, warnings as errors, tests and
# benchmarks); builds the Release configuration's tests that need no display (warnings as errors)
# and runs them; fuzzes every reader for a minute (scripts/fuzz.sh); runs the sanitizer build's
# tests under Xvfb: those that type with xdotool (label "xdotool") first, one at a time on a server
# of their own, then the shell smoke script, then everything else, every benchmark once among it;
# last, builds the GPU worker's, the texture transfers' and the TCP frame server's tests with
# ThreadSanitizer and runs them (label "tsan").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-layers.sh
scripts/check-format.sh
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan

# The optimised configuration, so a fault or a warning that only an optimised build shows turns the
# run red. It builds the programs whose tests it runs: those that need no display.
cmake -S . -B build/ci-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_WERROR=ON -DORVO_DISPLAY_TESTS=OFF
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

# ThreadSanitizer: the programs that hold the tests of the GPU worker, the texture transfers, the
# task manager and the TCP frame server (label "tsan"; the tsan build preset names the programs).
cmake --preset tsan
cmake --build --preset tsan
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
  xvfb-run -a "${screen[@]}" ctest --test-dir build/tsan --output-on-failure --timeout 600 -j "$(nproc)" -L tsan
