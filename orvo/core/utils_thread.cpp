/*
 * Identifies the main thread, passes work to it and names threads.
 */
#include <cstring>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "orvo/core/main_queue.h"
#include "orvo/core/utils.h"

namespace orvo::core::utils {

// On Linux the initial thread's id equals the process id.
bool is_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

void run_in_main_thread(std::function<void()> fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    main_queue::post(std::move(fn));
}

int set_thread_name(const char* name) {
    // The kernel keeps 15 bytes; cut before a UTF-8 continuation byte never splits a character.
    constexpr std::size_t max_bytes = 15;
    std::string cut(name ? name : "");
    if (cut.size() > max_bytes) {
        std::size_t n = max_bytes;
        // cut[n] is the first byte dropped. With 14 ASCII bytes and a two-byte character, cut[15]
        // is a continuation byte, so n falls to 14 and the whole character goes.
        while (n > 0 && (static_cast<unsigned char>(cut[n]) & 0xC0) == 0x80)
            --n;
        cut.resize(n);
    }
    return ::pthread_setname_np(::pthread_self(), cut.c_str());
}

} // namespace orvo::core::utils
