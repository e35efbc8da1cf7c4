// Compute records: what a caller fills to make a compute object, a dispatch group, a dispatch or a
// compute buffer, and the pool slots that hold them. Plain records; the slots are read and written by
// whoever holds a live handle, the group's counters atomically.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "orvo/system/handles.h"

namespace shaders {
struct sg_shader_desc;
}

namespace orvo::system {

inline constexpr int max_compute_kernels = 32;
inline constexpr int max_compute_shader_descs = 8;
inline constexpr int max_compute_defines = 32;
inline constexpr int max_compute_bindings = 16;

struct compute_desc {
    const char* source = nullptr;                        // used by every kernel without a shader description of its own
    std::uintptr_t reserved = 0;                         // read by no operation
    const char* kernels[max_compute_kernels] = {};       // entry names; end at the first null
    const char* defines[max_compute_defines] = {};       // (name, value) pairs; end at the first null
    const char* extra_strings[max_compute_kernels] = {}; // cache key only
    const shaders::sg_shader_desc* shader_descs[max_compute_shader_descs] = {}; // kernels 0..7
    const char* name = nullptr; // logs and labels; the object keeps the pointer
};

struct compute_data {
    void* libraries[max_compute_kernels] = {};
    void* functions[max_compute_kernels] = {};
    void* pipelines[max_compute_kernels] = {}; // null where a step failed
    const char* name = nullptr;
    const shaders::sg_shader_desc* shader_descs[max_compute_shader_descs] = {};
    std::string key;
    int ref_count = 0; // guarded by the compute cache mutex
    int shared = 0;
    std::uint8_t generation = 1;
};

struct compute_dispatch_group_desc {
    std::uint32_t textures[max_compute_bindings] = {}; // texture handles; end at the first 0
    bool use_frame_command_buffer = false;
    bool shared_encoder = false;
    void* command_buffer = nullptr; // may be null
};

struct compute_dispatch_group_data {
    void* command_buffer = nullptr;
    void* encoder = nullptr;
    bool shared_encoder = false;
    std::uint32_t textures[max_compute_bindings] = {}; // 0 after the last
    void* callback = nullptr;                          // filled by no operation
    std::atomic<std::int32_t> dispatch_count{0};
    std::atomic<std::int32_t> encoded_dispatches{0};
    double gpu_time_ms = 0.0;
    bool error = false;
    std::string error_message;
    std::uint8_t generation = 1;
};

struct compute_dispatch_desc {
    compute_dispatch_group group;
    std::uint32_t kernel = 0; // below 32
    // Entry v selects entry v & 0xFFFFFF of the group's texture table; ends at the first 0.
    std::uint32_t textures[max_compute_bindings] = {};
    std::uint32_t buffers[max_compute_bindings] = {};            // compute_buffer handles; end at the first 0
    std::uint64_t threadgroup_memory[max_compute_bindings] = {}; // bytes; end at the first 0
    std::uint32_t threadgroups[3] = {1, 1, 1};
    std::uint32_t threads_per_threadgroup[3] = {1, 1, 1};
};

struct compute_buffer_desc {
    std::uint64_t size = 0;
    const void* data = nullptr;
    std::uint64_t data_size = 0; // non-zero: the length, filled from data
};

struct compute_buffer_data {
    void* buffer = nullptr;   // native buffer
    void* reserved = nullptr; // read by no operation
    std::uint64_t length = 0; // bytes
    std::uint8_t generation = 1;
};

// Threadgroup memory is set in whole 16-byte units: the next multiple of 16 (1, 16, 17 -> 16, 16, 32).
constexpr std::uint64_t threadgroup_memory_length(std::uint64_t bytes) { return (bytes + 15) & ~std::uint64_t{15}; }

// Thread execution width reported for a kernel: the back ends have no per-pipeline figure.
inline constexpr std::uint32_t compute_thread_execution_width = 64;
inline constexpr std::uint32_t default_max_total_threads_per_threadgroup = 512;

inline constexpr const char* stale_compute_dispatch_message = "dispatch_compute: invalid/stale compute or group";

// Leading non-null entries of d.defines, 0..32.
int compute_define_count(const compute_desc& d);
// The shared compute cache key: tag, version, API name, defines, description pointers, extra
// strings, the descriptions' compute functions, kernel names and source.
std::string make_compute_cache_key(const compute_desc& d, int define_count);

} // namespace orvo::system
