// Start-up description of the render layer, the process-wide globals record and the record through
// which a second module adopts the host's singletons. Plain records; the thread rules are those of
// the functions in globals.h that use them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include <pthread.h>

#include "orvo/system/quad_slot_ring.h"

namespace spdlog {
class logger;
}

namespace orvo::system {

struct system_desc {
    const char* log_path = nullptr; // null: init starts no logger
    int log_level = 0;
    bool enable_compute = false;
    bool spare_flag = false;
    std::function<void()> on_uploader_start;
    std::function<void()> on_downloader_start;
    std::function<void()> reserved_hook_a; // copied, never called
    std::function<void()> reserved_hook_b; // copied, never called
    void* device = nullptr;                // the shell's GPU device, not owned
    void* command_queue = nullptr;         // the shell's queue, not owned
    bool gpu_capture = false;
    std::array<std::uint8_t, 144> reserved_block{};
    pthread_t main_thread{};
    bool raise_priority = false;
};

// Process state of the layer and its back end.
struct system_globals_context {
    std::uint64_t reserved_word = 0;
    pthread_t main_thread{}; // 0 until init: no thread is the main thread
    void* device = nullptr;
    void* command_queue = nullptr;
    bool compute_available = false;

    // Pass state of the back end: the quad-slot ring, each slot's quad and grid vertex buffers
    // (native, owned by the back end, null until used) and which slot holds which grid. The tables
    // and the map are used by passes on the main thread only. A back end may stream geometry
    // uploads elsewhere (GL: one stream per context) while still borrowing a slot per pass.
    quad_slot_ring quad_slots;
    std::array<void*, quad_slot_ring::capacity> quad_vertex_buffers{};
    std::array<void*, quad_slot_ring::capacity> grid_vertex_buffers{};
    std::unordered_map<std::uint32_t, int> grid_buffer_map;
    // GPU memory report: steady-clock time of the last report (ns, 0 = not started) and the
    // allocated bytes it saw.
    std::uint64_t gpu_memory_report_ns = 0;
    std::uint64_t gpu_memory_report_allocated = 0;
    // Changes of texture contents so far: creation and release, uploads, copies, mipmaps, passes and
    // compute dispatches, each counted by note_texture_write() (globals.h). Equal counts around a
    // stretch of frames mean every texture still holds what it held. Main thread.
    std::uint64_t texture_writes = 0;
};

class resource_system;
class render_system;
class task_manager;
class task_scheduler;
class memory_pool;
class texture_pool;
class texture_transfers;
class gfx_processor;

struct system_api {
    ::orvo::system::resource_system* resource_system = nullptr;
    ::orvo::system::render_system* render_system = nullptr;
    ::orvo::system::task_manager* task_manager = nullptr;
    ::orvo::system::task_scheduler* task_scheduler = nullptr;
    ::orvo::system::memory_pool* memory_pool = nullptr;
    ::orvo::system::texture_pool* texture_pool = nullptr;
    ::orvo::system::texture_transfers* texture_transfers = nullptr;
    ::orvo::system::gfx_processor* gfx_processor = nullptr;
    std::shared_ptr<spdlog::logger> logger;
    system_globals_context* globals = nullptr;
};

} // namespace orvo::system
