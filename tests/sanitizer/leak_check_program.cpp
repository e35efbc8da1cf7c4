// The leak check's program: `threads` threads each take a block held in leak_check_module's
// thread-local storage and stay alive, then the process exits and LeakSanitizer checks it with all
// of them running. With "leak" the program also loses one block of 48 bytes on purpose.
// Usage: leak_check_program <module> <threads> [leak]. Exit status 0; 2 when the module fails.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

void* volatile last_block = nullptr;

// Allocates 48 bytes and drops the only pointer to them.
__attribute__((noinline)) void leak_on_purpose() {
    last_block = std::malloc(48);
    last_block = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    void* module = ::dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "leak_check_program: %s\n", ::dlerror());
        return 2;
    }
    using hold_fn = void* (*)(std::size_t);
    const auto hold = reinterpret_cast<hold_fn>(::dlsym(module, "leak_check_hold_block"));
    if (!hold)
        return 2;
    const int threads = std::atoi(argv[2]);
    std::atomic<int> holding{0};
    for (int i = 0; i < threads; ++i)
        std::thread([&holding, hold, i] {
            if (hold(static_cast<std::size_t>(16 + i % 4 * 16)))
                ++holding;
            for (;;)
                ::pause();
        }).detach();
    while (holding.load() < threads)
        ::usleep(1000);
    if (argc > 3 && std::string_view(argv[3]) == "leak")
        leak_on_purpose();
    // The leak check runs at exit, with every thread still holding its blocks.
    std::exit(0);
}
