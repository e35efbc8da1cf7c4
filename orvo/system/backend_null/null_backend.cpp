#include "orvo/system/backend_null/null_backend.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "orvo/system/backend.h"
#include "orvo/system/globals.h"

namespace orvo::system::null_backend {
namespace {

struct recorder {
    std::mutex mutex;
    std::vector<call> calls;
    std::map<std::string, bool, std::less<>> success;
};

recorder& state() {
    static recorder r;
    return r;
}

} // namespace

std::vector<call> calls() {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    return r.calls;
}

std::size_t count(std::string_view function) {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    std::size_t n = 0;
    for (const auto& c : r.calls)
        n += c.function == function ? 1 : 0;
    return n;
}

void reset() {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    r.calls.clear();
    r.success.clear();
}

void set_success(std::string_view function, bool ok) {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    r.success.insert_or_assign(std::string(function), ok);
}

bool success(std::string_view function) {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    const auto it = r.success.find(function);
    return it == r.success.end() || it->second;
}

void record(std::string_view function, std::string detail) {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    r.calls.push_back({std::string(function), std::move(detail)});
}

} // namespace orvo::system::null_backend

namespace orvo::system {

void system_init_backend(const system_desc& d) {
    null_backend::record("system_init_backend",
                         fmt::format("device={} queue={} gpu_capture={}", d.device, d.command_queue, d.gpu_capture));
    auto* g = get_globals();
    g->device = d.device;
    g->command_queue = d.command_queue;
}

void system_release_backend() { null_backend::record("system_release_backend", ""); }

} // namespace orvo::system
