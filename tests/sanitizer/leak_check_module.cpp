// A module loaded with dlopen, so that its thread-local pointer lives in each thread's dynamic TLS
// block (allocated by glibc with malloc on the thread's first use): where the sanitizer runtime's
// __tls_get_addr interceptor looks.
#include <cstddef>
#include <cstdlib>

// The calling thread's block of `bytes`, made on its first call and held in thread-local storage
// only, so that it is reachable until the process ends.
extern "C" void* leak_check_hold_block(std::size_t bytes) {
    static thread_local void* held = nullptr;
    if (!held)
        held = std::malloc(bytes);
    return held;
}
