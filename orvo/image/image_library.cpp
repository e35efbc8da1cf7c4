/*
 * Finds the module with dlopen and forwards each load to the function it exports.
 * load_through_image_library runs open_module on its first call and keeps the pointer it gets,
 * null included, so a failed search is not repeated. open_module sets the flag that
 * image_library_loaded reads, and only once a module has passed its checks.
 */
#include "orvo/image/image_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "orvo/core/logger.h"
#include "orvo/core/task_manager.h"

#ifndef ORVO_IMAGE_MODULE_PATH
#define ORVO_IMAGE_MODULE_PATH ""
#endif

namespace orvo::image {
namespace {

using load_fn = bool (*)(image*, const std::string*, const std::string*);
using size_fn = unsigned long (*)();

std::atomic<bool> s_loaded{false};

// The module hands its TIFF bands to the program's core task manager, which it resolves against the
// program: this reference links the manager into every program that can load the module.
[[gnu::used]] constexpr auto k_module_task_queue = &core::task_manager::enqueue;

std::string program_folder() {
    char buf[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    const std::string exe(buf, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    // "/opt/app/viewer" gives "/opt/app"; "/viewer" gives an empty string, and open_module then
    // skips this candidate.
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

load_fn open_module() {
    std::vector<std::string> candidates;
    if (const std::string folder = program_folder(); !folder.empty())
        candidates.push_back(folder + "/" + k_image_library_module);
    if (const std::string built = ORVO_IMAGE_MODULE_PATH; !built.empty())
        candidates.push_back(built);
    std::string problems;
    for (const std::string& path : candidates) {
        // RTLD_NOW makes an unresolved function fail here, where the next candidate can still be
        // tried, not at a later call.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (const char* e = dlerror())
                problems += std::string(problems.empty() ? "" : "; ") + e;
            continue;
        }
        // The module stays loaded for the life of the process.
        const auto size = reinterpret_cast<size_fn>(dlsym(handle, "orvo_image_library_record_size"));
        const auto load = reinterpret_cast<load_fn>(dlsym(handle, "orvo_image_library_load_as"));
        // The image crosses by pointer, so a module with another record size would misplace its
        // fields.
        if (!size || !load || size() != sizeof(image)) {
            problems += std::string(problems.empty() ? "" : "; ") + path + ": not a module of this build";
            dlclose(handle);
            continue;
        }
        s_loaded = true;
        return load;
    }
    core::log()->error("load_oiio: image library module unavailable: {}",
                       problems.empty() ? std::string("no module found") : problems);
    return nullptr;
}

} // namespace

bool load_through_image_library(image& img, const std::string& path, const std::string& format) {
    // Concurrent first callers wait until this initialisation finishes.
    static const load_fn load = open_module();
    return load && load(&img, &path, &format);
}

bool image_library_loaded() { return s_loaded; }

} // namespace orvo::image
