#!/usr/bin/env bash
# The test command's sanitizer options (scripts/sanitizer-options.sh) against leak_check_program, a
# program built with the sanitizers whose threads hold dynamic TLS blocks when it exits, where
# LeakSanitizer's tracer crashed while the runtime intercepted __tls_get_addr. Under the options it
# ends with status 0 and no report, and with one block lost on purpose LeakSanitizer reports that
# block and the status is not 0. Then says whether the crash shows with the interceptor on.
# Usage: leak_check.sh <leak_check_program> <leak_check_module>
set -euo pipefail
program=${1:?usage: leak_check.sh <leak_check_program> <leak_check_module>}
module=${2:?usage: leak_check.sh <leak_check_program> <leak_check_module>}
source "$(dirname "$0")/../../scripts/sanitizer-options.sh"
threads=16
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() {
  echo "leak_check: FAIL: $*"
  cat "$out"
  exit 1
}

status=0
"$program" "$module" "$threads" >"$out" 2>&1 || status=$?
grep -q "Tracer caught signal" "$out" && fail "LeakSanitizer's tracer crashed at exit"
[ "$status" -eq 0 ] || fail "exit status $status without a leak"
grep -q "Sanitizer" "$out" && fail "a sanitizer report without a leak"

status=0
"$program" "$module" "$threads" leak >"$out" 2>&1 || status=$?
grep -q "Tracer caught signal" "$out" && fail "LeakSanitizer's tracer crashed at exit (leaking run)"
grep -q "ERROR: LeakSanitizer: detected memory leaks" "$out" || fail "the leak was not reported"
grep -q "Direct leak of 48 byte(s) in 1 object(s)" "$out" || fail "the report does not hold the lost block"
grep -q "leak_on_purpose" "$out" || fail "the report does not name the function that lost the block"
grep -q "SUMMARY: AddressSanitizer: 48 byte(s) leaked in 1 allocation(s)" "$out" ||
  fail "the report holds more than the lost block"
[ "$status" -ne 0 ] || fail "exit status 0 with a leak"
echo "leak_check: under the test options, $threads threads with dynamic TLS blocks end cleanly and a lost block is reported (status $status)"

# What the interceptor does here, for the record: not a check (a fixed runtime no longer crashes).
status=0
ASAN_OPTIONS="$ASAN_OPTIONS:intercept_tls_get_addr=1" "$program" "$module" "$threads" >"$out" 2>&1 || status=$?
if grep -q "Tracer caught signal" "$out"; then
  echo "leak_check: with intercept_tls_get_addr=1 the tracer crashes at exit (status $status)"
else
  echo "leak_check: with intercept_tls_get_addr=1 the program ends with status $status, no tracer crash"
fi
