#!/usr/bin/env bash
# The README's test command, and CI's (.ci/run). In order: installs the Debian packages; checks the
# layering of the libraries and that every C and C++ source is formatted as .clang-format says;
# builds the asan-ubsan preset (AddressSanitizer and UBSan, warnings as errors, tests and
# benchmarks); builds the Release configuration's tests that need no display (warnings as errors)
# and runs them; runs the leak check of the sanitizer options (label "leak_check"); fuzzes every
# reader for a minute (scripts/fuzz.sh); runs the sanitizer build's tests under Xvfb: those that
# type with xdotool (label "xdotool") first, one at a time on a server of their own, then the shell
# smoke script, then everything else, every benchmark once among it; last, builds the GPU worker's,
# the texture transfers', the task manager's, the shell's core workers' and the TCP frame server's
# tests with ThreadSanitizer and runs them (label "tsan").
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

# The sanitizer options of every run below. They turn off the runtime's __tls_get_addr interceptor
# (intercept_tls_get_addr=0), whose misreading of dynamic TLS blocks made LeakSanitizer's tracer crash
# at exit at random; the leak check first shows that a leak is still reported under them.
source scripts/sanitizer-options.sh
ctest_args=(--test-dir build/asan-ubsan --output-on-failure --timeout 600)
ctest "${ctest_args[@]}" -L leak_check

scripts/fuzz.sh 60

screen=(-s "-screen 0 1920x1080x24")
# The xdotool tests type into windows that need the display's keyboard focus: one at a time, each
# under an X server of its own, so that no window or focus a test leaves behind reaches the next.
mapfile -t xdotool_tests < <(ctest --test-dir build/asan-ubsan -N -L xdotool | sed -n 's/^ *Test *#[0-9]*: //p')
[ "${#xdotool_tests[@]}" -gt 0 ]
xdotool_failed=0
for name in "${xdotool_tests[@]}"; do
  xvfb-run -a "${screen[@]}" ctest "${ctest_args[@]}" -R "^${name//./\\.}\$" </dev/null || xdotool_failed=1
done
[ "$xdotool_failed" -eq 0 ]
xvfb-run -a "${screen[@]}" scripts/smoke-shell.sh build/asan-ubsan
xvfb-run -a "${screen[@]}" ctest "${ctest_args[@]}" -j "$(nproc)" -LE 'xdotool|leak_check'

# ThreadSanitizer: the programs that hold the tests of the GPU worker, the texture transfers, the
# task manager, the shell's core workers and the TCP frame server (label "tsan"; the tsan build
# preset names the programs).
cmake --preset tsan
cmake --build --preset tsan
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
  xvfb-run -a "${screen[@]}" ctest --test-dir build/tsan --output-on-failure --timeout 600 -j "$(nproc)" -L tsan
