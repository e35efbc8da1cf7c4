/*
 * Thin wrappers over dlopen, dlsym and dlclose that keep no state, so the caller carries the
 * handle from one to the next.
 */
#include "orvo/core/module_loader.h"

#include <dlfcn.h>

#include "orvo/core/logger.h"

namespace orvo::core {

void* load_module(const char* path, bool* flag) {
    if (flag)
        *flag = false;
    if (!path || path[0] != '/') {
        log()->error("load_module: refused '{}': not an absolute path", path ? path : "");
        return nullptr;
    }
    void* module = ::dlopen(path, RTLD_LAZY);
    if (!module) {
        // dlerror hands out its message once and clears it, so the result is kept rather than
        // asked for twice.
        const char* why = ::dlerror();
        log()->error("load_module: {}", why ? why : path);
    }
    return module;
}

void* get_proc_addr(void* module, const char* name) { return ::dlsym(module, name); }

int unload_module(void* module) { return ::dlclose(module); }

} // namespace orvo::core
