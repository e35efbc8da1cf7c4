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

enum class shader_stage : int { none = 0, vertex = 1, fragment = 2 };

struct shader_bytecode {
    const void* ptr = nullptr;
    std::size_t size = 0;
};

struct shader_function {
    const char* source = nullptr; // GLSL 450 text, "#version" first
    shader_bytecode bytecode;
    const char* entry = nullptr; // "main" for GLSL
    const char* d3d11_target = nullptr; // carried, not used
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

// A combined texture-sampler; `binding` is the texture unit.
struct shader_texture {
    shader_stage stage = shader_stage::none;
    int binding = -1; // -1: unused entry
    int image_type = 0; // 0 2D, 1 3D
    const char* name = nullptr;
};

struct shader_sampler {
    shader_stage stage = shader_stage::none;
    int binding = -1; // unit the sampler object is bound at; -1: unused entry
    const char* name = nullptr;
};

struct sg_shader_desc {
    shader_function vertex_func;
    shader_function fragment_func;
    shader_vertex_attribute attrs[max_vertex_attributes];
    shader_uniform_block uniform_blocks[max_uniform_blocks];
    shader_texture textures[max_textures];
    shader_sampler samplers[max_samplers];
    const char* label = nullptr;
};

} // namespace shaders
