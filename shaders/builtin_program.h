// Shared pieces of the built-in full-target programs: the quad vertex stage and the filling of a
// description with the common binding layout. Shared by the shader descriptions; no thread rule.
#pragma once

#include <cstdint>

#include "shaders/shader_record.h"

namespace shaders::detail {

// Full-target quad: y negated so that uv (0, 0) lands on the target's first row.
inline constexpr const char* quad_vs = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 tex_coords;
void main() {
    gl_Position = vec4(position.x, -position.y, 0.0, 1.0);
    tex_coords = uv;
}
)";

// The quad vertex stage with fs as fragment stage, both entered at "main", and the label.
inline sg_shader_desc quad_program(const char* fs, const char* label) {
    sg_shader_desc d;
    d.vertex_func.source = quad_vs;
    d.vertex_func.entry = "main";
    d.fragment_func.source = fs;
    d.fragment_func.entry = "main";
    d.attrs[0] = {"position", 0};
    d.attrs[1] = {"uv", 1};
    d.label = label;
    return d;
}

// quad_program with uniform block 0 of `block_size` bytes named
// `block`, the source at texture unit 0 and, when lut_type >= 0, a LUT of that image type (0 2D,
// 1 3D) at unit 1.
inline sg_shader_desc full_target_program(const char* fs, const char* label, const char* block,
                                          std::uint32_t block_size, int lut_type = -1) {
    sg_shader_desc d = quad_program(fs, label);
    d.uniform_blocks[0] = {shader_stage::fragment, block_size, block};
    d.textures[0] = {shader_stage::fragment, 0, 0, "image"};
    d.samplers[0] = {shader_stage::fragment, 0, "image_smp"};
    if (lut_type >= 0) {
        d.textures[1] = {shader_stage::fragment, 1, lut_type, "lut"};
        d.samplers[1] = {shader_stage::fragment, 1, "lut_smp"};
    }
    return d;
}

} // namespace shaders::detail
