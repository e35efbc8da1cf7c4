/*
 * One fragment program that maps target coordinates back to source coordinates, samples there and
 * then adjusts the colour, together with the accessor for its description.
 */
#include "shaders/builtin_passes.h"
#include "shaders/builtin_program.h"

namespace shaders {
namespace {

// The steps map an output position to the source, so the clockwise turn sends uv (0, 0) to (0, 1):
// the source's bottom-left corner shows at the top left. Fitting a 16:9 image into 4:3 divides by
// 0.75, so uv.y = 0.1 becomes -0.033 and is painted black. The bars return before the colour
// steps, so scaling to a range doesn't lift them.
constexpr const char* convert_fs = R"(#version 450
layout(std140, binding = 0) uniform convert_params {
    int flip_y;
    int flip_x;
    int flip_rgb;
    int clamp_rgb;
    int scale_to_range;
    int pad0;
    vec2 clamp_range;
    vec2 image_aspect_ratio;
    vec2 render_aspect_ratio;
    int rotate_cw;
    int rotate_ccw;
};
layout(binding = 0) uniform sampler2D image;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;

bool outside(float v) { return v < 0.0 || v > 1.0; }

void main() {
    vec2 uv = tex_coords;
    if (flip_y != 0) uv.y = 1.0 - uv.y;
    if (flip_x != 0) uv.x = 1.0 - uv.x;
    if (rotate_cw != 0) uv = vec2(uv.y, 1.0 - uv.x);
    if (rotate_ccw != 0) uv = vec2(1.0 - uv.y, uv.x);

    // A zero component means "no fitting" (the ratios would be undefined).
    if (image_aspect_ratio.x != 0.0 && image_aspect_ratio.y != 0.0 && render_aspect_ratio.x != 0.0 &&
        render_aspect_ratio.y != 0.0) {
        float ia = image_aspect_ratio.x / image_aspect_ratio.y;
        float ra = render_aspect_ratio.x / render_aspect_ratio.y;
        if (ra < ia) {
            uv.y = (uv.y - 0.5) / (ra / ia) + 0.5;
            if (outside(uv.y)) { frag_color = vec4(0.0, 0.0, 0.0, 1.0); return; }
        } else if (ra > ia) {
            uv.x = (uv.x - 0.5) / (ia / ra) + 0.5;
            if (outside(uv.x)) { frag_color = vec4(0.0, 0.0, 0.0, 1.0); return; }
        }
    }

    vec4 c = texture(image, uv);
    if (flip_rgb != 0) c.rgb = c.bgr;
    if (clamp_rgb != 0) c.rgb = clamp(c.rgb, 0.0, 1.0);
    if (scale_to_range != 0) c.rgb = c.rgb * (clamp_range.y - clamp_range.x) + clamp_range.x;
    frag_color = c;
}
)";

} // namespace

const sg_shader_desc* convert_pass_program_shader_desc() {
    // 64 is sizeof(convert_params): the GLSL members end at byte 56 and std140 rounds the block up
    // to 64. pad0 keeps clamp_range at byte 24 on both sides.
    static const sg_shader_desc desc =
        detail::full_target_program(convert_fs, "convert_pass_program_shader", "convert_params", 64);
    return &desc;
}

} // namespace shaders
