// Slot records of the resource pools. Each slot holds the portable state of one GPU object and the
// native objects its back end stores as opaque pointers; `generation` closes every record. Slots are
// read and written by whoever holds a live handle; the pool mutex guards only lookups.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "orvo/system/handles.h"
#include "orvo/system/lut_desc.h"
#include "orvo/system/texture_desc.h"

namespace orvo::system {

struct texture_data {
    // desc.label always points into `label`, the slot's own copy of the caller's text.
    texture_desc desc;
    void* textures[2] = {nullptr, nullptr}; // a single-buffered texture stores the same one twice
    void* depth_stencil_texture = nullptr;
    void* sampler = nullptr;
    bool owns_textures = true;
    texture parent;
    int current = 0;
    std::uint64_t pool_return_frame = 0;
    std::atomic<int> ref_count{1};
    std::string label;
    std::uint8_t generation = 1;

    // Copies d into desc, keeping a copy of its label text (the caller's pointer may not outlive
    // the call).
    void assign_desc(const texture_desc& d) {
        desc = d;
        label = d.label ? d.label : "";
        desc.label = label.c_str();
    }
};

struct fence_data {
    void* native = nullptr;
    std::uint8_t generation = 1;
};

} // namespace orvo::system

namespace shaders {
struct sg_shader_desc;
}

namespace orvo::system {

struct shader_data {
    const char* name = "";
    const shaders::sg_shader_desc* desc = nullptr;
    std::string key;   // shared shader cache key
    int ref_count = 0; // guarded by the shader cache mutex
    int shared = 0;
    // Back-end objects: the stage objects (each holds one reference) and the linked program.
    void* vertex_library = nullptr;
    void* vertex_function = nullptr;
    void* fragment_library = nullptr;
    void* fragment_function = nullptr;
    void* program = nullptr;
    std::uint8_t generation = 1;
};

// The compute slots (compute_data, compute_buffer_data, compute_dispatch_group_data) are in
// orvo/system/compute_desc.h.

// A LUT slot: its descriptor, then the load state, the table and its texture.
struct lut_data : lut_desc {
    // 0 idle, 1 loading, 2 texture pending, 3 ready, 4 failed; texels and texture are in place
    // before the state becomes ready.
    std::atomic<int> state{0};
    // size^3 (3D) or size (1D) RGBA entries, red index fastest; null when none.
    std::unique_ptr<float[]> texels;
    ::orvo::system::texture texture;
    std::uint8_t generation = 1;
};

struct gfx_buffer_data {
    void* buffer = nullptr;   // native buffer
    void* contents = nullptr; // CPU address of its bytes
    std::uint64_t size = 0;
    int mode = 1;
    std::uint8_t generation = 1;
};

} // namespace orvo::system
