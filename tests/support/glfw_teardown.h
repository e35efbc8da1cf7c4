// Ends GLFW at the end of a test binary that drew with GL. Closing the display makes the GL driver
// join its worker threads, so the leak check at exit suspends only this program's threads (with the
// driver's threads still running, its thread-stopping tracer can crash). Every library loaded at
// that point is pinned first: the driver's start-up allocations that it never frees stay attributed
// to its library, where the suppressions of scripts/lsan.supp find them.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <GLFW/glfw3.h>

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

// Destroys `window` (when given), pins the loaded libraries and terminates GLFW.
inline void end_glfw(GLFWwindow* window = nullptr) {
    if (window)
        glfwDestroyWindow(window);
    pin_loaded_libraries();
    glfwTerminate();
}

} // namespace orvo::test
