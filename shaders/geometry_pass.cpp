/*
 * Supplies the program for textured, tinted geometry: the vertex stage transforms positions by one
 * matrix and passes texture coordinates and colour through, the fragment stage samples the image,
 * and one accessor ties both stages to their slots.
 */
#include "shaders/builtin_passes.h"

namespace shaders {
namespace {

// The projection maps pixel space with y upward; negating y afterwards puts pixel row 0 on the
// target's first row.
constexpr const char* geometry_vs = R"(#version 450
layout(std140, binding = 0) uniform geometry_params {
    mat4 projection;
};
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 color;
layout(location = 0) out vec2 tex_coords;
layout(location = 1) out vec4 vertex_color;
void main() {
    vec4 p = projection * vec4(position, 0.0, 1.0);
    gl_Position = vec4(p.x, -p.y, p.z, p.w);
    tex_coords = uv;
    vertex_color = color;
}
)";

// The product covers alpha too: vertex colour (1, 1, 1, 0.5) halves the sampled alpha and leaves
// RGB as sampled, so nothing is premultiplied here.
constexpr const char* geometry_fs = R"(#version 450
layout(binding = 0) uniform sampler2D image;
layout(location = 0) in vec2 tex_coords;
layout(location = 1) in vec4 vertex_color;
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = texture(image, tex_coords) * vertex_color;
}
)";

} // namespace

// The attrs indices match the vertex source's layout locations, and 64 is the std140 size of its
// single mat4 (16 floats), so a change to those declarations must be repeated here.
const sg_shader_desc* geometry_pass_program_shader_desc() {
    static const sg_shader_desc desc = [] {
        sg_shader_desc d;
        d.vertex_func.source = geometry_vs;
        d.vertex_func.entry = "main";
        d.fragment_func.source = geometry_fs;
        d.fragment_func.entry = "main";
        d.attrs[0] = {"position", 0};
        d.attrs[1] = {"uv", 1};
        d.attrs[2] = {"color", 2};
        d.uniform_blocks[0] = {shader_stage::vertex, 64, "geometry_params"};
        d.textures[0] = {shader_stage::fragment, 0, 0, "image"};
        d.samplers[0] = {shader_stage::fragment, 0, "image_smp"};
        d.label = "geometry_pass_program_shader";
        return d;
    }();
    return &desc;
}

} // namespace shaders
