// The shader-description record: one program's two stage functions (GLSL 450 source or bytecode,
// entry point) and its binding tables (uniform blocks, textures, samplers). Generated descriptions
// are immutable statics returned by accessor functions, so a pointer names a program. No thread rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shaders {

inline constexpr int max_vertex_attributes = 16;
inline constexpr int max_uniform_blocks = 16;
inline constexpr int max_textures = 16;
inline constexpr int max_samplers = 16;
inline constexpr int max_storage_buffers = 16;

enum class shader_stage : int { none = 0, vertex = 1, fragment = 2, compute = 3 };

struct shader_bytecode {
    const void* ptr = nullptr;
    std::size_t size = 0;
};

struct shader_function {
    const char* source = nullptr; // GLSL 450 text, "#version" first
    shader_bytecode bytecode;
    const char* entry = nullptr;          // "main" for GLSL
    const char* d3d11_target = nullptr;   // carried, not used
    const char* d3d11_filepath = nullptr; // carried, not used
};

struct shader_vertex_attribute {
    const char* name = nullptr;
    int location = -1; // -1: unused entry
};

// A std140 uniform block; entry i is bound at uniform-buffer binding point i.
struct shader_uniform_block {
    shader_stage stage = shader_stage::none;
    std::uint32_t size = 0; // declared bytes; 0: unused entry
    const char* name = nullptr;
};

// A combined texture-sampler; `binding` is the texture unit. A compute entry with `storage` set is
// an image for load/store instead, `binding` its image unit (bound with the texture's own format).
struct shader_texture {
    shader_stage stage = shader_stage::none;
    int binding = -1;   // -1: unused entry
    int image_type = 0; // 0 2D, 1 3D
    const char* name = nullptr;
    bool storage = false;
};

// A shader storage block of a compute stage; `binding` is its storage-buffer binding point.
struct shader_storage_buffer {
    shader_stage stage = shader_stage::none;
    int binding = -1; // -1: unused entry
    const char* name = nullptr;
};

struct shader_sampler {
    shader_stage stage = shader_stage::none;
    int binding = -1; // unit the sampler object is bound at; -1: unused entry
    const char* name = nullptr;
};

// A compute stage fixes its work-group size and its shared arrays when it is compiled, so its source
// reads them from defines the back end places after "#version": ORVO_LOCAL_SIZE_X, _Y, _Z (threads per
// threadgroup) and ORVO_THREADGROUP_MEMORY_0 .. _15 (bytes, multiples of 16; 16 where a dispatch
// gives no length). `threads_per_threadgroup` is the size the stage is made for until a dispatch
// asks for another.
struct sg_shader_desc {
    shader_function vertex_func;
    shader_function fragment_func;
    shader_function compute_func;
    std::uint32_t threads_per_threadgroup[3] = {0, 0, 0};
    shader_storage_buffer storage_buffers[max_storage_buffers];
    shader_vertex_attribute attrs[max_vertex_attributes];
    shader_uniform_block uniform_blocks[max_uniform_blocks];
    shader_texture textures[max_textures];
    shader_sampler samplers[max_samplers];
    const char* label = nullptr;
};

} // namespace shaders
