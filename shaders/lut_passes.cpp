/*
 * Recolours a picture through a lookup table, with one fragment program for each way of reading
 * it: a 3D table sampled directly by colour, a 2D texture indexed by luma, and a 3D table
 * interpolated by hand between four lattice points. Each accessor builds its description on the
 * first call and returns the same pointer afterwards. The programs share a bypass switch that
 * skips the table, and they write alpha 1 whatever the picture holds.
 */
#include "shaders/builtin_passes.h"
#include "shaders/builtin_program.h"

namespace shaders {
namespace {

// The picture's RGB is itself the table coordinate, so blending between entries is left to the
// sampler bound with the table.
constexpr const char* lut_3d_fs = R"(#version 450
layout(std140, binding = 0) uniform lut_params {
    int bypass;
};
layout(binding = 0) uniform sampler2D image;
layout(binding = 1) uniform sampler3D lut;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() {
    vec4 c = texture(image, tex_coords);
    frag_color = bypass != 0 ? vec4(c.rgb, 1.0) : vec4(texture(lut, c.rgb).rgb, 1.0);
}
)";

// The luma weights add up to 1, so white reads coordinate 1 and pure red reads 0.299. Bypass shows
// this luma as grey, not the picture's own colours. The second coordinate is fixed at 0, so the
// table runs along x.
constexpr const char* lut_1d_fs = R"(#version 450
layout(std140, binding = 0) uniform lut_params {
    int bypass;
};
layout(binding = 0) uniform sampler2D image;
layout(binding = 1) uniform sampler2D lut;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() {
    vec4 c = texture(image, tex_coords);
    float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    frag_color = bypass != 0 ? vec4(y, y, y, 1.0) : vec4(texture(lut, vec2(y, 0.0)).rgb, 1.0);
}
)";

// Red along x, green along y, blue along z; lattice points read at texel centres.
constexpr const char* lut_tetra_fs = R"(#version 450
layout(std140, binding = 0) uniform lut_tetra_params {
    int lut_size;
    int bypass;
};
layout(binding = 0) uniform sampler2D image;
layout(binding = 1) uniform sampler3D lut;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;

vec3 lattice(vec3 base, vec3 offset) {
    return texture(lut, (base + offset + 0.5) / float(lut_size)).rgb;
}

void main() {
    vec4 c = texture(image, tex_coords);
    if (bypass != 0) { frag_color = vec4(c.rgb, 1.0); return; }
    vec3 p = c.rgb * float(lut_size - 1);
    vec3 base = floor(p);
    vec3 f = p - base;
    float fr = f.r, fg = f.g, fb = f.b;
    vec3 c000 = lattice(base, vec3(0.0));
    vec3 c111 = lattice(base, vec3(1.0));
    vec3 o;
    if (fr > fg) {
        if (fg > fb) {
            o = (1.0 - fr) * c000 + (fr - fg) * lattice(base, vec3(1, 0, 0)) + (fg - fb) * lattice(base, vec3(1, 1, 0)) + fb * c111;
        } else if (fr > fb) {
            o = (1.0 - fr) * c000 + (fr - fb) * lattice(base, vec3(1, 0, 0)) + (fb - fg) * lattice(base, vec3(1, 0, 1)) + fg * c111;
        } else {
            o = (1.0 - fb) * c000 + (fb - fr) * lattice(base, vec3(0, 0, 1)) + (fr - fg) * lattice(base, vec3(1, 0, 1)) + fg * c111;
        }
    } else {
        if (fb > fg) {
            o = (1.0 - fb) * c000 + (fb - fg) * lattice(base, vec3(0, 0, 1)) + (fg - fr) * lattice(base, vec3(0, 1, 1)) + fr * c111;
        } else if (fb > fr) {
            o = (1.0 - fg) * c000 + (fg - fb) * lattice(base, vec3(0, 1, 0)) + (fb - fr) * lattice(base, vec3(0, 1, 1)) + fr * c111;
        } else {
            o = (1.0 - fg) * c000 + (fg - fr) * lattice(base, vec3(0, 1, 0)) + (fr - fb) * lattice(base, vec3(1, 1, 0)) + fb * c111;
        }
    }
    frag_color = vec4(o, 1.0);
}
)";

} // namespace

// The block holds one int, but its size is given as 16 because std140 blocks are padded to a
// multiple of 16 bytes. The last argument is 1 for the programs that declare a sampler3D table and
// 0 for the sampler2D one.
const sg_shader_desc* lut_pass_program_shader_desc() {
    static const sg_shader_desc desc =
        detail::full_target_program(lut_3d_fs, "lut_pass_program_shader", "lut_params", 16, 1);
    return &desc;
}

const sg_shader_desc* lut_1d_pass_program_shader_desc() {
    static const sg_shader_desc desc =
        detail::full_target_program(lut_1d_fs, "lut_1d_pass_program_shader", "lut_params", 16, 0);
    return &desc;
}

// Sorting the three fractions picks one of six tetrahedra in the lattice cell; its corners get the
// differences between neighbouring fractions as weights. Fractions (0.7, 0.4, 0.2) give 0.3 to the
// base corner, 0.3 to (1,0,0), 0.2 to (1,1,0) and 0.2 to (1,1,1), which add up to 1. Equal
// fractions give the disputed corner weight 0, so either branch agrees. A channel at 1 has
// fraction 0, so the neighbour beyond the lattice adds nothing. lut_size must equal the table's
// edge length, since it scales both the colour and the texel address.
const sg_shader_desc* lut_pass_tetra_program_shader_desc() {
    static const sg_shader_desc desc =
        detail::full_target_program(lut_tetra_fs, "lut_pass_tetra_program_shader", "lut_tetra_params", 16, 1);
    return &desc;
}

} // namespace shaders
