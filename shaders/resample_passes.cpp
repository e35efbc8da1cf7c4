/*
 * Resizes and blurs pictures with fragment programs that take weighted sums of nearby samples and
 * divide by the total weight, so flat areas keep their level. The downsample program chooses among
 * several filters at run time through a uniform. The Lanczos and Gaussian programs work along one
 * axis each, so a two-dimensional result takes the horizontal and the vertical program, the second
 * reading what the first wrote. Both directions come from one body text, completed with an axis
 * number before the description is built. Output alpha is 1 throughout.
 */
#include "shaders/builtin_passes.h"
#include "shaders/builtin_program.h"

#include <string>

namespace shaders {
namespace {

// filtered() snaps uv to the centre of its texel and measures tap distances from there in texels.
// With a step of 1/100, uv 0.123 is texel position 12.3, so the centre is 0.125, f is -0.2 and the
// middle tap lies at distance 0.2. inv_resolution must therefore be the reciprocal of the
// picture's size. cubic() is negative between 1 and 2 (-0.125 at 1.5), so results can overshoot
// the input range; they are not clamped. A zero total falls back to a plain sample. Filter 0
// clamps its texel index because uv 1.0 would land one past the end.
constexpr const char* downsample_fs = R"(#version 450
layout(std140, binding = 0) uniform downsample_params {
    vec2 inv_resolution;
    int filter_type;
};
layout(binding = 0) uniform sampler2D image;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;

const float PI = 3.14159265358979;

float sinc(float x) { return x == 0.0 ? 1.0 : sin(PI * x) / (PI * x); }

float cubic(float d) {
    d = abs(d);
    if (d > 2.0) return 0.0;
    if (d <= 1.0) return d * d * d - 2.0 * d * d + 1.0;
    return -d * d * d + 5.0 * d * d - 8.0 * d + 4.0;
}

float lanczos3(float d) {
    if (d == 0.0) return 1.0;
    return d * d < 9.0 ? sinc(d) * sinc(d / 3.0) : 0.0;
}

float blackman(float d) {
    if (d == 0.0) return 1.0;
    return d * d < 16.0 ? sinc(d) * (0.42 + 0.5 * cos(2.0 * PI * d / 4.0) + 0.08 * cos(4.0 * PI * d / 4.0)) : 0.0;
}

float weight(int kind, float d) {
    if (kind == 2) return cubic(d);
    if (kind == 3) return lanczos3(d);
    return blackman(d);
}

vec3 filtered(int kind, int lo, int hi, vec2 uv) {
    vec2 s = inv_resolution;
    vec2 c = uv - (fract(uv / s) - 0.5) * s;
    vec2 f = (uv - c) / s;
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int y = lo; y <= hi; ++y) {
        for (int x = lo; x <= hi; ++x) {
            float w = weight(kind, float(x) - f.x) * weight(kind, float(y) - f.y);
            sum += w * texture(image, c + vec2(x, y) * s).rgb;
            total += w;
        }
    }
    return total != 0.0 ? sum / total : texture(image, uv).rgb;
}

vec3 linear3(vec3 x) { return pow(max(x, vec3(0.0)), vec3(2.2)); }

vec3 detail_preserving(vec2 uv) {
    vec2 s = inv_resolution;
    vec3 o = linear3(texture(image, uv).rgb);
    vec3 cross = texture(image, uv + vec2(1.5, 0.0) * s).rgb + texture(image, uv + vec2(-1.5, 0.0) * s).rgb +
                 texture(image, uv + vec2(0.0, 1.5) * s).rgb + texture(image, uv + vec2(0.0, -1.5) * s).rgb;
    vec3 diagonal = texture(image, uv + vec2(-1.5, -1.5) * s).rgb + texture(image, uv + vec2(-1.5, 1.5) * s).rgb +
                    texture(image, uv + vec2(1.5, -1.5) * s).rgb + texture(image, uv + vec2(1.5, 1.5) * s).rgb;
    vec3 b = (4.0 * o + 2.0 * cross + diagonal) / 16.0;
    vec3 d = o - linear3(b);
    vec3 h = d * d * d * 20.0;
    float m = abs(dot(h, vec3(0.2126, 0.7152, 0.0722)));
    if (m > 0.0) h *= (1.0 - exp(-0.5 * m)) / m;
    return pow(max(o + h, vec3(0.0)), vec3(1.0 / 2.2));
}

void main() {
    vec2 uv = tex_coords;
    vec3 rgb;
    if (filter_type == 0) {
        ivec2 size = textureSize(image, 0);
        rgb = texelFetch(image, clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1), 0).rgb;
    } else if (filter_type == 2) {
        rgb = filtered(2, -2, 2, uv);
    } else if (filter_type == 3) {
        rgb = filtered(3, -3, 2, uv);
    } else if (filter_type == 4) {
        rgb = filtered(4, -4, 4, uv);
    } else if (filter_type == 5) {
        rgb = detail_preserving(uv);
    } else {
        rgb = texture(image, uv).rgb;
    }
    frag_color = vec4(rgb, 1.0);
}
)";

// AXIS is 0 for the horizontal program and 1 for the vertical one.
constexpr const char* lanczos_fs = R"(
layout(std140, binding = 0) uniform lanczos_params {
    vec2 u_size;
    vec2 u_ratio;
};
layout(binding = 0) uniform sampler2D image;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;

float L(float x, float a) {
    if (x == 0.0) return 1.0;
    if (abs(x) >= a) return 0.0;
    float px = 3.14159 * x;
    return a * sin(px) * sin(px / a) / (px * px);
}

void main() {
    vec2 uv = tex_coords;
    float size = u_size[AXIS];
    float ratio = u_ratio[AXIS];
    float p = uv[AXIS] * size;
    float r = ceil(3.0 * ratio);
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (float dx = -r; dx <= r; dx += 1.0) {
        float q = p + dx;
        if (q < 0.0 || q >= size) continue;
        float w = L(dx / ratio, r);
        vec2 at = uv;
        at[AXIS] = q / size;
        sum += w * texture(image, at).rgb;
        total += w;
    }
    frag_color = vec4(total != 0.0 ? sum / total : texture(image, uv).rgb, 1.0);
}
)";

// Starts from the centre sample at weight 1 and adds symmetric pairs, so radius 2 and sigma 1 give
// weights 1, 0.607 and 0.135 and a total of about 2.48. Radius 0 skips the loop and returns the
// sample itself. Taps beyond the picture are still counted, so the borders depend on the sampler's
// wrap mode.
constexpr const char* gaussian_fs = R"(
layout(std140, binding = 0) uniform gaussian_params {
    vec2 u_size;
    int u_radius;
    float u_sigma;
};
layout(binding = 0) uniform sampler2D image;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;

void main() {
    vec2 uv = tex_coords;
    vec2 step = vec2(0.0);
    step[AXIS] = 1.0 / u_size[AXIS];
    float two_sigma2 = 2.0 * u_sigma * u_sigma;
    vec3 sum = texture(image, uv).rgb;
    float total = 1.0;
    for (int i = 1; i <= u_radius; ++i) {
        float g = exp(-float(i * i) / two_sigma2);
        sum += g * (texture(image, uv + float(i) * step).rgb + texture(image, uv - float(i) * step).rgb);
        total += 2.0 * g;
    }
    frag_color = vec4(sum / max(total, 0.000001), 1.0);
}
)";

// GLSL wants #version ahead of everything but comments and white space, and AXIS has to be defined
// before the body uses it; that is why the bodies passed here carry no #version line of their own.
// Any non-zero axis selects the vertical form.
std::string axis_program(const char* body, int axis) {
    return std::string("#version 450\n#define AXIS ") + (axis ? "1" : "0") + "\n" + body;
}

} // namespace

// Filter numbers outside 0 and 2..5, 1 included, take a plain sample. For filter 5, cubing the
// difference keeps its sign but shrinks small values: 0.1 becomes 0.02 after the factor 20, while
// 0.5 becomes 2.5. The scaling by m then holds the luma of the correction to 1 - exp(-m/2), always
// below 1, and the m > 0 test avoids dividing by zero.
const sg_shader_desc* downsample_pass_program_shader_desc() {
    static const sg_shader_desc desc =
        detail::full_target_program(downsample_fs, "downsample_pass_program_shader", "downsample_params", 16);
    return &desc;
}

// The reach is ceil(3 * ratio) texels each way: ratio 2 gives 6, hence 13 taps. Taps outside the
// picture are skipped and left out of the total, so borders do not darken. The ratio must be above
// 0, because tap offsets are divided by it.
const sg_shader_desc* lanczos_horiz_program_shader_desc() {
    // Static and declared ahead of the description, so the text behind c_str() exists before it is
    // used and outlives the description at exit.
    static const std::string source = axis_program(lanczos_fs, 0);
    static const sg_shader_desc desc =
        detail::full_target_program(source.c_str(), "lanczos_horiz_program_shader", "lanczos_params", 16);
    return &desc;
}

// Takes the same uniform block as the horizontal program but reads the y components of u_size and
// u_ratio, so one set of values can serve both.
const sg_shader_desc* lanczos_vert_program_shader_desc() {
    static const std::string source = axis_program(lanczos_fs, 1);
    static const sg_shader_desc desc =
        detail::full_target_program(source.c_str(), "lanczos_vert_program_shader", "lanczos_params", 16);
    return &desc;
}

// The 16 bytes are the vec2 size, the int radius and the float sigma, packed without padding; the
// C++ data must keep that order.
const sg_shader_desc* gaussian_blur_horiz_program_shader_desc() {
    static const std::string source = axis_program(gaussian_fs, 0);
    static const sg_shader_desc desc =
        detail::full_target_program(source.c_str(), "gaussian_blur_horiz_program_shader", "gaussian_params", 16);
    return &desc;
}

// Steps by 1 / u_size.y, so the radius counts texels of the picture's height here and of its width
// in the horizontal program.
const sg_shader_desc* gaussian_blur_vert_program_shader_desc() {
    static const std::string source = axis_program(gaussian_fs, 1);
    static const sg_shader_desc desc =
        detail::full_target_program(source.c_str(), "gaussian_blur_vert_program_shader", "gaussian_params", 16);
    return &desc;
}

} // namespace shaders
