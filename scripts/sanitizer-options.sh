# The sanitizer run options of the test command, one copy for every run: sourced by scripts/test.sh,
# scripts/fuzz.sh, scripts/smoke-shell.sh and the leak check (tests/sanitizer/leak_check.sh).
#
# intercept_tls_get_addr=0: the runtime's __tls_get_addr interceptor (GCC 12's and clang 14's here)
# takes a dynamic TLS block that malloc placed 16 bytes into a page for the block of a glibc older
# than 2.25 and reads its bounds from the two words before it, the allocator's own; LeakSanitizer's
# tracer then scans that range at exit and crashes ("Tracer caught signal 11"), at random, as malloc
# places the blocks. Leaks are still found without the interceptor: the blocks are heap blocks, reached
# through the thread's vector of them (tests/sanitizer/leak_check.sh checks both).
sanitizer_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$sanitizer_root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
unset sanitizer_root
