// The one home of every GPU object: fixed pools of slots named by handles, and the frame-delayed
// delete queue. Created once on the heap by start-up and reached through resource_system::ptr. Any
// thread may allocate, look up, release and queue work; process_delete_queue runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "orvo/system/pool.h"
#include "orvo/system/resource_slots.h"

namespace orvo::system {

class resource_system {
public:
    inline static resource_system* ptr = nullptr;

    static constexpr std::uint32_t max_textures = 16384;
    static constexpr std::uint32_t max_fences = 512;
    static constexpr std::uint32_t max_shaders = 512;
    static constexpr std::uint32_t max_compute_pipelines = 512;
    static constexpr std::uint32_t max_compute_buffers = 4096;
    static constexpr std::uint32_t max_compute_dispatch_groups = 256;
    static constexpr std::uint32_t max_luts = 512;
    static constexpr std::uint32_t max_gfx_buffers = 4096;

    // An item runs once the frame just submitted is at least frame + delete_queue_delay.
    static constexpr std::uint64_t delete_queue_delay = 3;

    struct delete_queue_item {
        std::uint64_t frame = 0; // frame the delay counts from
        std::function<void()> action;
    };

    resource_system() = default;
    // Queued items are destroyed without running; GPU objects are not released here.
    ~resource_system() = default;
    resource_system(const resource_system&) = delete;
    resource_system& operator=(const resource_system&) = delete;

    // Queues action to run delete_queue_delay + frames frames after the current one, when the task
    // manager is running; otherwise the action is dropped unrun.
    void enqueue_custom_action(std::function<void()> action, int frames);

    // Queues action at the current frame regardless of the task manager: the delayed releases.
    void enqueue_delayed(std::function<void()> action);

    // Runs, in queue order and with no lock held, every item with frame + 3 <= current_frame; the rest
    // keep their order. Items queued by an action wait for a later call. An action's exception
    // propagates; the items taken after it are then dropped. Main thread.
    void process_delete_queue(std::uint64_t current_frame);

    // Drops every queued item unrun (release).
    void clear_delete_queue();
    std::size_t delete_queue_size();

    pool<texture_data, max_textures> textures;
    pool<fence_data, max_fences> fences;
    pool<shader_data, max_shaders> shaders;
    pool<compute_data, max_compute_pipelines> compute_pipelines;
    pool<compute_buffer_data, max_compute_buffers> compute_buffers;
    pool<compute_dispatch_group_data, max_compute_dispatch_groups> compute_dispatch_groups;
    pool<lut_data, max_luts> luts;
    pool<gfx_buffer_data, max_gfx_buffers> gfx_buffers;

    std::vector<delete_queue_item> delete_queue;
    std::mutex delete_queue_mutex;
};

} // namespace orvo::system
