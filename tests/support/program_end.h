// The end of a test or benchmark program. Its main calls end_window_system_at_exit() first: at exit,
// after the destructors of every object made later (fixtures' and benchmarks' GL objects, which still
// need their context), GLFW ends when the program started it. Closing the display makes the GL driver
// join its worker threads, so the leak check, which follows, suspends only this program's threads
// (with the driver's threads still running, its thread-stopping tracer can crash). Every library
// loaded at that point is pinned first: the driver's start-up allocations that it never frees stay
// attributed to its library, where the suppressions of scripts/lsan.supp find them.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvo::test {

inline void pin_loaded_libraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // Outside the iteration, which holds the loader's lock.
    for (const std::string& name : names) {
        if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle);
    }
}

// Ends GLFW (closing its windows) when the program links it; nothing when GLFW never started. GLFW
// is looked up rather than linked, so programs without a window need no display library.
inline void end_window_system() {
    using terminate_fn = void (*)();
    if (const auto terminate = reinterpret_cast<terminate_fn>(dlsym(RTLD_DEFAULT, "glfwTerminate"))) {
        pin_loaded_libraries();
        terminate();
    }
}

// Exit handlers run in the reverse order of registration, destructors of static objects among them:
// registered at the start of main, this one runs after every object made later is gone.
inline void end_window_system_at_exit() { std::atexit(end_window_system); }

} // namespace orvo::test
