#include "orvo/system/statistics.h"

#include <mutex>

#include "orvo/system/resource_system.h"

namespace orvo::system::statistics {
namespace {

struct callback_state {
    std::mutex mutex;
    std::function<void(const stats_event&)> callback;
};

callback_state& g_stats_callback() {
    static callback_state s;
    return s;
}

void emit(const stats_event& e) {
    std::function<void(const stats_event&)> cb;
    {
        auto& s = g_stats_callback();
        std::lock_guard lock(s.mutex);
        cb = s.callback;
    }
    if (cb)
        cb(e);
}

} // namespace

void set_callback(std::function<void(const stats_event&)> callback) {
    auto& s = g_stats_callback();
    std::lock_guard lock(s.mutex);
    s.callback = std::move(callback);
}

void on_texture_allocation(const texture_desc& desc) { emit({texture_allocation, desc, 0}); }

void on_memory_allocation(std::uint64_t bytes) { emit({memory_allocation, texture_desc{}, bytes}); }

void enum_textures(const std::function<void(texture_data*, texture)>& f) {
    auto* rs = resource_system::ptr;
    if (!f || !rs)
        return;
    const std::vector<resource_id> live = rs->textures.live_handles();
    for (resource_id id : live) {
        const std::uint32_t index = resource_index(id);
        const std::uint8_t g = rs->textures.generation(index);
        f(&rs->textures.at(index), texture{make_resource_id(index, g)});
    }
}

} // namespace orvo::system::statistics
