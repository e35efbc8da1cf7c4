/*
 * Builds three immutable program descriptions, each in a function-local static that a lambda fills
 * on the first call, so later calls return the same address. The copy and mix programs start from
 * quad_program and add only their binding tables, while the point grid supplies both stages, their
 * entry names and its vertex attribute itself. The tables repeat by hand what the GLSL text
 * declares, so a changed binding or block must be changed in both places.
 */
#include "shaders/test_passes.h"

#include "shaders/builtin_program.h"

namespace shaders {
namespace {

using detail::quad_program;

constexpr const char* copy_fs = R"(#version 450
layout(binding = 0) uniform sampler2D image;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = texture(image, tex_coords);
}
)";

// Under std140 each vec4 takes 16 bytes, which gives the 32 in the block's table entry. Only x and
// y of `weights` are read.
constexpr const char* mix_fs = R"(#version 450
layout(std140, binding = 0) uniform mix_params {
    vec4 weights;
    vec4 bias;
};
layout(binding = 0) uniform sampler2D tex0;
layout(binding = 1) uniform sampler2D tex1;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = texture(tex0, tex_coords) * weights.x + texture(tex1, tex_coords) * weights.y + bias;
}
)";

// Positions are pixels with y down. On a 200 x 100 target, (50, 25) gives (-0.5, -0.5), and the
// negated y puts it at (-0.5, 0.5), in the upper left. `pad` fills bytes 8 to 15, so `color`
// starts at 16.
constexpr const char* grid_vs = R"(#version 450
layout(std140, binding = 0) uniform grid_params {
    vec2 target_size;
    vec2 pad;
    vec4 color;
};
layout(location = 0) in vec2 position;
void main() {
    vec2 ndc = position / target_size * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    gl_PointSize = 1.0;
}
)";

constexpr const char* grid_fs = R"(#version 450
layout(std140, binding = 0) uniform grid_params {
    vec2 target_size;
    vec2 pad;
    vec4 color;
};
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = color;
}
)";

} // namespace

const sg_shader_desc* copy_pass_program_shader_desc() {
    static const sg_shader_desc desc = [] {
        sg_shader_desc d = quad_program(copy_fs, "copy_pass_program_shader");
        d.textures[0] = {shader_stage::fragment, 0, 0, "image"};
        d.samplers[0] = {shader_stage::fragment, 0, "image_smp"};
        return d;
    }();
    return &desc;
}

const sg_shader_desc* mix_pass_program_shader_desc() {
    static const sg_shader_desc desc = [] {
        sg_shader_desc d = quad_program(mix_fs, "mix_pass_program_shader");
        d.uniform_blocks[0] = {shader_stage::fragment, 32, "mix_params"};
        d.textures[0] = {shader_stage::fragment, 0, 0, "tex0"};
        d.textures[1] = {shader_stage::fragment, 1, 0, "tex1"};
        d.samplers[0] = {shader_stage::fragment, 0, "tex0_smp"};
        d.samplers[1] = {shader_stage::fragment, 1, "tex1_smp"};
        return d;
    }();
    return &desc;
}

const sg_shader_desc* point_grid_program_shader_desc() {
    static const sg_shader_desc desc = [] {
        sg_shader_desc d;
        d.vertex_func.source = grid_vs;
        d.vertex_func.entry = "main";
        d.fragment_func.source = grid_fs;
        d.fragment_func.entry = "main";
        d.attrs[0] = {"position", 0};
        // One entry serves both stages, since both sources declare the block at binding 0.
        d.uniform_blocks[0] = {shader_stage::vertex, 32, "grid_params"};
        d.label = "point_grid_program_shader";
        return d;
    }();
    return &desc;
}

} // namespace shaders
