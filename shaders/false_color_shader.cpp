/*
 * Paints an image in false colours: a pixel is boiled down to one number, its luma, a saturation
 * or its hue, which picks one of 1024 table entries to lay over it. Control runs from the texel
 * fetch through the optional unorm and gamma steps to the measure, the index and the blend. The
 * integer helpers serve exactness: the index has to come out as the CPU colouring computes it,
 * whatever the driver does with division or subnormal numbers. The accessor at the end ties the
 * shader's inputs to binding slots, and the numbers on both sides have to agree.
 */
#include "shaders/false_color_shader.h"

#include "shaders/builtin_program.h"

namespace shaders {

// An alias of the shared quad stage, not a copy, so a change to quad_vs reaches this program too.
// That stage has to keep handing uv to the fragment stage as a vec2 at location 0. Both source
// pointers are constant-initialised, so they are set before any dynamic initialiser runs.
const char* const false_color_vs_source_glsl450 = detail::quad_vs;

// processing_mode picks the measure: 0 and 1 luma, 2 and 3 a saturation, 4 hue. Other values leave
// v at 0 and so take entry 0, as does a grey pixel in modes 2 to 4, where d is 0. Hue is (n / d +
// sector) / 6, with sector 0, 2 or 4 for red, green or blue as the largest channel, red winning
// ties. For (1, 0.5, 0), n / d is 0.5, v is 0.0833 and the entry is 85. For (1, 0, 0.5), v is
// -0.0833, wraps to 0.9167 and gives 938.
const char* const false_color_fs_source_glsl450 = R"(#version 450
layout(std140, binding = 0) uniform fs_params {
    vec2 image_size;
    float opacity;
    int processing_mode;
    int flip_y;
    int gamma_fix;
    int linear;
    float masteringNits;
    int unorm_bits;
};
layout(binding = 0) uniform sampler2D image;
layout(binding = 1) uniform sampler2D false_color;
layout(location = 0) in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;

// ---- Inverse ACES 1.0 output transform (Rec.709, 100 nits, dim) and rendering transform ----------

const float HALF_MAX = 65504.0;

// Matrices written row by row; m3(...) * v applies them.
mat3 m3(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
    return transpose(mat3(a, b, c, d, e, f, g, h, i));
}

const mat3 AP0_2_AP1 = transpose(mat3(1.4514393161, -0.2365107469, -0.2149285693,
                                      -0.0765537734, 1.1762296998, -0.0996759264,
                                      0.0083161484, -0.0060324498, 0.9977163014));
const mat3 AP1_2_AP0 = transpose(mat3(0.6954522414, 0.1406786965, 0.1638690622,
                                      0.0447945634, 0.8596711185, 0.0955343182,
                                      -0.0055258826, 0.0040252103, 1.0015006723));
const mat3 AP1_2_XYZ = transpose(mat3(0.6624541811, 0.1340042065, 0.1561876870,
                                      0.2722287168, 0.6740817658, 0.0536895174,
                                      -0.0055746495, 0.0040607335, 1.0103391003));
const mat3 XYZ_2_AP1 = transpose(mat3(1.6410233797, -0.3248032942, -0.2364246952,
                                      -0.6636628587, 1.6153315917, 0.0167563477,
                                      0.0117218943, -0.0082844420, 0.9883948585));
const vec3 AP1_RGB2Y = vec3(0.2722287168, 0.6740817658, 0.0536895174);
const mat3 REC709_2_XYZ = transpose(mat3(0.4123907993, 0.3575843394, 0.1804807884,
                                         0.2126390059, 0.7151686788, 0.0721923054,
                                         0.0193308187, 0.1191947798, 0.9505321522));
const mat3 BRADFORD = transpose(mat3(0.8951, 0.2664, -0.1614,
                                     -0.7502, 1.7135, 0.0367,
                                     0.0389, -0.0685, 1.0296));
// Spline basis of the segmented tone-scale curves.
const mat3 SPLINE_M = transpose(mat3(0.5, -1.0, 0.5,
                                     -1.0, 1.0, 0.5,
                                     0.5, 0.0, 0.0));

vec3 xy_to_XYZ(vec2 xy) { return vec3(xy.x / xy.y, 1.0, (1.0 - xy.x - xy.y) / xy.y); }

// Bradford adaptation from the D65 white to the ACES white.
mat3 d65_to_aces_white() {
    vec3 src = BRADFORD * xy_to_XYZ(vec2(0.3127, 0.3290));
    vec3 dst = BRADFORD * xy_to_XYZ(vec2(0.32168, 0.33767));
    mat3 scale = mat3(dst.x / src.x, 0.0, 0.0, 0.0, dst.y / src.y, 0.0, 0.0, 0.0, dst.z / src.z);
    return inverse(BRADFORD) * scale * BRADFORD;
}

mat3 sat_matrix(float sat, vec3 rgb2y) {
    mat3 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[j][i] = (1.0 - sat) * rgb2y[j] + (i == j ? sat : 0.0);
    return m;
}

float log10f(float x) { return log(x) / log(10.0); }

vec3 spline_tmp(float c0, float c1, float c2) { return vec3(c0, c1, c2) * SPLINE_M; }

// Reference rendering tone scale, forward (needed for the output curve's end points) and inverse.
float rrt_low(int i) {
    float c[6] = float[6](-4.0, -4.0, -3.1573765773, -0.4852499958, 1.8477324706, 1.8477324706);
    return c[i];
}
float rrt_high(int i) {
    float c[6] = float[6](-0.7185482425, 2.0810307172, 3.6681241237, 4.0, 4.0, 4.0);
    return c[i];
}
const vec2 RRT_MIN = vec2(0.18 * exp2(-15.0), 0.0001);
const vec2 RRT_MID = vec2(0.18, 4.8);
const vec2 RRT_MAX = vec2(0.18 * exp2(18.0), 10000.0);

float spline_c5_fwd(float x) {
    float logx = log10f(max(x, 6.10351562e-5));
    float logy;
    if (logx <= log10f(RRT_MIN.x)) {
        logy = log10f(RRT_MIN.y);
    } else if (logx < log10f(RRT_MID.x)) {
        float k = 3.0 * (logx - log10f(RRT_MIN.x)) / (log10f(RRT_MID.x) - log10f(RRT_MIN.x));
        int j = int(k);
        float t = k - float(j);
        vec3 tmp = spline_tmp(rrt_low(j), rrt_low(j + 1), rrt_low(j + 2));
        logy = dot(vec3(t * t, t, 1.0), tmp);
    } else if (logx < log10f(RRT_MAX.x)) {
        float k = 3.0 * (logx - log10f(RRT_MID.x)) / (log10f(RRT_MAX.x) - log10f(RRT_MID.x));
        int j = int(k);
        float t = k - float(j);
        vec3 tmp = spline_tmp(rrt_high(j), rrt_high(j + 1), rrt_high(j + 2));
        logy = dot(vec3(t * t, t, 1.0), tmp);
    } else {
        logy = log10f(RRT_MAX.y);
    }
    return pow(10.0, logy);
}

float spline_c5_rev(float y) {
    float inc_low = (log10f(RRT_MID.x) - log10f(RRT_MIN.x)) / 3.0;
    float inc_high = (log10f(RRT_MAX.x) - log10f(RRT_MID.x)) / 3.0;
    float logy = log10f(max(y, 1e-10));
    float logx;
    if (logy <= log10f(RRT_MIN.y)) {
        logx = log10f(RRT_MIN.x);
    } else if (logy <= log10f(RRT_MID.y)) {
        int j = 0;
        for (int k = 0; k < 3; ++k)
            if (logy > (rrt_low(k) + rrt_low(k + 1)) * 0.5) j = k;
        vec3 tmp = spline_tmp(rrt_low(j), rrt_low(j + 1), rrt_low(j + 2));
        float a = tmp.x, b = tmp.y, c = tmp.z - logy;
        float d = sqrt(max(b * b - 4.0 * a * c, 0.0));
        float t = (2.0 * c) / (-d - b);
        logx = log10f(RRT_MIN.x) + (t + float(j)) * inc_low;
    } else if (logy < log10f(RRT_MAX.y)) {
        int j = 0;
        for (int k = 0; k < 3; ++k)
            if (logy > (rrt_high(k) + rrt_high(k + 1)) * 0.5) j = k;
        vec3 tmp = spline_tmp(rrt_high(j), rrt_high(j + 1), rrt_high(j + 2));
        float a = tmp.x, b = tmp.y, c = tmp.z - logy;
        float d = sqrt(max(b * b - 4.0 * a * c, 0.0));
        float t = (2.0 * c) / (-d - b);
        logx = log10f(RRT_MID.x) + (t + float(j)) * inc_high;
    } else {
        logx = log10f(RRT_MAX.x);
    }
    return pow(10.0, logx);
}

// The 48-nit output tone scale, inverse.
float odt_low(int i) {
    float c[10] = float[10](-1.6989700043, -1.6989700043, -1.4779, -1.2291, -0.8648, -0.448, 0.00518,
                            0.4511080334, 0.9113744414, 0.9113744414);
    return c[i];
}
float odt_high(int i) {
    float c[10] = float[10](0.5154386965, 0.8470437783, 1.1358, 1.3802, 1.5197, 1.5985, 1.6467, 1.6746091357,
                            1.6878733390, 1.6878733390);
    return c[i];
}

float spline_c9_rev(float y) {
    vec2 mn = vec2(spline_c5_fwd(0.18 * exp2(-6.5)), 0.02);
    vec2 md = vec2(spline_c5_fwd(0.18), 4.8);
    vec2 mx = vec2(spline_c5_fwd(0.18 * exp2(6.5)), 48.0);
    float inc_low = (log10f(md.x) - log10f(mn.x)) / 7.0;
    float inc_high = (log10f(mx.x) - log10f(md.x)) / 7.0;
    float logy = log10f(max(y, 1e-10));
    float logx;
    if (logy <= log10f(mn.y)) {
        logx = log10f(mn.x);
    } else if (logy <= log10f(md.y)) {
        int j = 0;
        for (int k = 0; k < 7; ++k)
            if (logy > (odt_low(k) + odt_low(k + 1)) * 0.5) j = k;
        vec3 tmp = spline_tmp(odt_low(j), odt_low(j + 1), odt_low(j + 2));
        float a = tmp.x, b = tmp.y, c = tmp.z - logy;
        float d = sqrt(max(b * b - 4.0 * a * c, 0.0));
        float t = (2.0 * c) / (-d - b);
        logx = log10f(mn.x) + (t + float(j)) * inc_low;
    } else if (logy < log10f(mx.y)) {
        int j = 0;
        for (int k = 0; k < 7; ++k)
            if (logy > (odt_high(k) + odt_high(k + 1)) * 0.5) j = k;
        vec3 tmp = spline_tmp(odt_high(j), odt_high(j + 1), odt_high(j + 2));
        float a = tmp.x, b = tmp.y, c = tmp.z - logy;
        float d = sqrt(max(b * b - 4.0 * a * c, 0.0));
        float t = (2.0 * c) / (-d - b);
        logx = log10f(md.x) + (t + float(j)) * inc_high;
    } else {
        logx = log10f(mx.x);
    }
    return pow(10.0, logx);
}

vec3 dim_to_dark(vec3 rgb) {
    vec3 XYZ = AP1_2_XYZ * rgb;
    float sum = max(XYZ.x + XYZ.y + XYZ.z, 1e-10);
    vec3 xyY = vec3(XYZ.x / sum, XYZ.y / sum, clamp(XYZ.y, 0.0, HALF_MAX));
    xyY.z = pow(xyY.z, 1.0192641);
    float Y = xyY.z;
    XYZ = vec3(xyY.x * Y / max(xyY.y, 1e-10), Y, (1.0 - xyY.x - xyY.y) * Y / max(xyY.y, 1e-10));
    return XYZ_2_AP1 * XYZ;
}

vec3 inv_odt_rec709_100nits_dim(vec3 cv) {
    vec3 lin = pow(max(cv, vec3(0.0)), vec3(2.4));
    vec3 XYZ = d65_to_aces_white() * (REC709_2_XYZ * lin);
    vec3 rgb = XYZ_2_AP1 * XYZ;
    rgb = inverse(sat_matrix(0.93, AP1_RGB2Y)) * rgb;
    rgb = dim_to_dark(rgb);
    rgb = rgb * (48.0 - 0.02) + 0.02;
    rgb = vec3(spline_c9_rev(rgb.r), spline_c9_rev(rgb.g), spline_c9_rev(rgb.b));
    return AP1_2_AP0 * rgb;
}

float rgb_2_saturation(vec3 rgb) {
    float mx = max(rgb.r, max(rgb.g, rgb.b));
    float mn = min(rgb.r, min(rgb.g, rgb.b));
    return (max(mx, 1e-10) - max(mn, 1e-10)) / max(mx, 1e-2);
}

float rgb_2_yc(vec3 rgb) {
    float chroma = sqrt(max(rgb.b * (rgb.b - rgb.g) + rgb.g * (rgb.g - rgb.r) + rgb.r * (rgb.r - rgb.b), 0.0));
    return (rgb.r + rgb.g + rgb.b + 1.75 * chroma) / 3.0;
}

float sigmoid_shaper(float x) {
    float t = max(1.0 - abs(x / 2.0), 0.0);
    float y = 1.0 + sign(x) * (1.0 - t * t);
    return y / 2.0;
}

float glow_inv(float yc_out, float gain, float mid) {
    if (yc_out <= (1.0 + gain) * 2.0 / 3.0 * mid) return -gain / (1.0 + gain);
    if (yc_out >= 2.0 * mid) return 0.0;
    return gain * (mid / yc_out - 0.5) / (gain / 2.0 - 1.0);
}

float rgb_2_hue(vec3 rgb) {
    if (rgb.r == rgb.g && rgb.g == rgb.b) return 0.0;
    float hue = degrees(atan(sqrt(3.0) * (rgb.g - rgb.b), 2.0 * rgb.r - rgb.g - rgb.b));
    return hue < 0.0 ? hue + 360.0 : hue;
}

float center_hue(float hue, float center) {
    float h = hue - center;
    if (h < -180.0) h += 360.0;
    else if (h > 180.0) h -= 360.0;
    return h;
}

float cubic_basis_shaper(float x, float w) {
    if (!(x > -w / 2.0 && x < w / 2.0)) return 0.0;
    float k = (x + w / 2.0) * 4.0 / w;
    int j = int(k);
    float t = k - float(j);
    vec4 mono = vec4(t * t * t, t * t, t, 1.0);
    vec4 col;
    if (j == 3) col = vec4(-1.0, 3.0, -3.0, 1.0) / 6.0;
    else if (j == 2) col = vec4(3.0, -6.0, 0.0, 4.0) / 6.0;
    else if (j == 1) col = vec4(-3.0, 3.0, 3.0, 1.0) / 6.0;
    else col = vec4(1.0, 0.0, 0.0, 0.0) / 6.0;
    return dot(mono, col) * 1.5;
}

vec3 inv_rrt(vec3 oces) {
    vec3 rgb = AP0_2_AP1 * oces;
    rgb = vec3(spline_c5_rev(rgb.r), spline_c5_rev(rgb.g), spline_c5_rev(rgb.b));
    rgb = inverse(sat_matrix(0.96, AP1_RGB2Y)) * rgb;
    rgb = clamp(rgb, 0.0, HALF_MAX);
    vec3 aces = clamp(AP1_2_AP0 * rgb, 0.0, HALF_MAX);

    // Red modifier, undone.
    float centered = center_hue(rgb_2_hue(aces), 0.0);
    float w = cubic_basis_shaper(centered, 135.0);
    float min_chan = centered < 0.0 ? aces.g : aces.b;
    float a = w * (1.0 - 0.82) - 1.0;
    float b = aces.r - w * (0.03 + min_chan) * (1.0 - 0.82);
    float c = w * 0.03 * min_chan * (1.0 - 0.82);
    aces.r = (-b - sqrt(max(b * b - 4.0 * a * c, 0.0))) / (2.0 * a);

    // Glow, undone.
    float s = sigmoid_shaper((rgb_2_saturation(aces) - 0.4) * 5.0);
    aces *= 1.0 + glow_inv(rgb_2_yc(aces), 0.05 * s, 0.08);
    return aces;
}

vec3 linearize(vec3 rgb) {
    vec3 x = inv_rrt(inv_odt_rec709_100nits_dim(rgb));
    return clamp(log2(711.111 * max(x, vec3(1e-10))) / 14.0, 0.0, 1.0);
}

// ---- Exact arithmetic of the entry rule ----------------------------------------------------------

// GLSL rounds +, - and * correctly but promises neither a correctly rounded division nor a
// particular unorm-to-float conversion, while the CPU divides in IEEE single precision and reads
// an integer code c as the float nearest c / (2^bits - 1). Both are rebuilt here from integer
// operations, which are exact.

// The float nearest c / (2^bits - 1) for bits 8 or 16. The quotient's binary fraction repeats c's
// own bits, so its first 32 bits are c * 0x01010101 (or c * 0x00010001) and shifting them left
// brings its leading one to the top; it never ends, so it is never half-way and the bit after the
// 24 kept decides the rounding.
float code_value(uint c, int bits) {
    uint top = (1u << uint(bits)) - 1u;
    if (c == 0u)
        return 0.0;
    if (c >= top)
        return 1.0;
    uint p = c * (bits == 8 ? 0x01010101u : 0x00010001u);
    // Leading zeros of p from the exponent of its top 24 bits, which convert to float exactly (a
    // driver may spell findMSB as a long sequence).
    int lz = 150 - int(floatBitsToUint(float(int(p >> 8u))) >> 23);
    // The fraction's next lz bits, which the shift would need, repeat its first lz: the leading
    // zeros, which the shift brings in.
    uint n = p << uint(lz);
    uint m = (n >> 8) + ((n >> 7) & 1u);
    // A carry out of the 24 bits lands in the exponent, which is then right.
    return uintBitsToFloat((uint(126 - lz) << 23) + m - 0x800000u);
}

// a / b rounded to nearest as IEEE division rounds it. The native division takes the operands'
// significands, ma / mb in [1, 2) whatever the operands' exponents, so a driver that divides as
// x * (1 / y) and flushes a reciprocal below the normal range to 0 (that of every b from 2^126 up)
// divides them right as well; the exponent comes from the operands'. The native quotient may be
// off the exact one by up to 127 units of the exact one's last place: its significand then leaves
// a remainder below 2^31, so the low 32 bits of the integer products give it exactly, and one step
// moves the significand to the integer nearest the exact quotient. A quotient of two floats is
// never half-way between two floats, so no tie is broken. Zero, subnormal or non-finite operands
// and quotients outside the normal range take the native a / b. One native division and no
// branches: a driver that runs both sides of a branch pays for this once.
float div_rn(float a, float b) {
    uint ua = floatBitsToUint(a);
    uint ub = floatBitsToUint(b);
    int ea = int((ua >> 23) & 0xffu);
    int eb = int((ub >> 23) & 0xffu);
    // ma / mb in [1, 2): the 24 bits of the quotient are ma * 2^23 / mb rounded.
    uint below = (ua & 0x7fffffu) < (ub & 0x7fffffu) ? 1u : 0u;
    uint ma = ((ua & 0x7fffffu) | 0x800000u) << below;
    uint mb = (ub & 0x7fffffu) | 0x800000u;
    int e = ea - eb + 127 - int(below);
    bool normal = ea != 0 && ea != 255 && eb != 0 && eb != 255 && e > 0 && e < 255;
    // ma and mb as floats, exactly.
    float fa = uintBitsToFloat((ua & 0x7fffffu) | ((150u + below) << 23));
    float fb = uintBitsToFloat((ub & 0x7fffffu) | (150u << 23));
    float x = normal ? fa : a;
    float y = normal ? fb : b;
    float native = x / y;
    // ma / mb's native quotient in the binade of 1 (exponent 127): shifted one place left if it
    // rounded up to 2, one place right (a unit lost) if it rounded down below 1.
    uint nq = floatBitsToUint(native);
    int shift = clamp(int((nq >> 23) & 0xffu) - 126, 0, 2);
    int m = int((((nq & 0x7fffffu) | 0x800000u) << uint(shift)) >> 1u);
    int r = int((ma << 23) - uint(m) * mb);
    // r / mb, the units m is off, rounded with an estimate of 1 / mb: 0x7ef311c3 less a float's
    // bits negates its exponent and mirrors its significand, within 5.1 % of the reciprocal, and
    // one Newton step brings that within 0.26 %, so k is right or one off near half-way, where the
    // exact comparisons that follow decide.
    float inv = uintBitsToFloat(0x7ef311c3u - floatBitsToUint(fb));
    inv = inv * (2.0 - fb * inv);
    int k = int(round(float(r) * inv));
    r -= k * int(mb);
    m += k + (2 * r > int(mb) ? 1 : 0) - (2 * r < -int(mb) ? 1 : 0);
    // A carry out of the 24 bits lands in the exponent, which is then right (inf past the largest
    // float).
    uint bits = ((ua ^ ub) & 0x80000000u) | ((uint(e) << 23) + uint(m) - 0x800000u);
    return normal ? uintBitsToFloat(bits) : native;
}

// Whether the hue of a red colour, (n x 2^-scale / d) / 6 for a normal n and a finite d, is below
// 0 in IEEE arithmetic, where that quotient may be subnormal and a driver may flush it to 0. It is
// if n < 0 and n x 2^-scale / d, rounded to a multiple of 2^-149, holds 4 of them (3 divide by 6
// into 0): |n x 2^-scale / d| >= 7 * 2^-150.
bool red_hue_below_zero(float n, float d, int scale) {
    uint un = floatBitsToUint(n);
    uint ud = floatBitsToUint(d);
    int e = int((un >> 23) & 0xffu) - int((ud >> 23) & 0xffu) - scale;
    uint mn = (un & 0x7fffffu) | 0x800000u;
    uint md = (ud & 0x7fffffu) | 0x800000u;
    // |n x 2^-scale / d| = mn / md * 2^e, with mn / md in (1/2, 2).
    return n < 0.0 && (e > -147 || (e == -147 && 8u * mn >= 7u * md) || (e == -148 && 4u * mn >= 7u * md));
}

// ---- Subnormal channels -------------------------------------------------------------------------

// A driver may flush subnormal operands and results to 0 (llvmpipe does), where the CPU keeps them.
// Below 2^-100 a channel is "small": channels of that size are rebuilt from their bits, 2^100 times
// as large and exactly, so that none of the rule's operations on them meets a subnormal. Where at
// least one channel is not small, the maximum, the minimum, their difference and sum and every
// saturation are the same flushed or not (a subnormal is below half a unit of any float from 2^-103
// up, and the difference of two floats that are not small is 0 or normal); only a hue's numerator
// whose two channels are both small may differ, and the pass takes it from the rebuilt channels.
const uint SMALL_BITS = 27u << 23; // 2^-100

vec3 times_2_100(uvec3 u) {
    // A subnormal m x 2^-149 becomes m x 2^-49: the integer m converts to float exactly; others
    // take 100 more in the exponent.
    uvec3 sub = floatBitsToUint(vec3(u & 0x7fffffu) * uintBitsToFloat(78u << 23)) | (u & 0x80000000u);
    return uintBitsToFloat(mix(u + (100u << 23), sub, equal(u & 0x7f800000u, uvec3(0u))));
}

// ---- The pass -------------------------------------------------------------------------------------

void main() {
    vec2 uv = flip_y != 0 ? vec2(tex_coords.x, 1.0 - tex_coords.y) : tex_coords;
    // The texel under uv, read as it is: a filtered read at a pixel's centre weighs the neighbours
    // by 0, and 0 times an inf or NaN neighbour is NaN.
    ivec2 size = textureSize(image, 0);
    vec3 rgb = texelFetch(image, clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1), 0).rgb;
    if (unorm_bits == 8 || unorm_bits == 16) {
        // The code each channel holds, read as the CPU reads it.
        float top = float((1u << uint(unorm_bits)) - 1u);
        uvec3 code = uvec3(round(clamp(rgb, 0.0, 1.0) * top));
        rgb = vec3(code_value(code.r, unorm_bits), code_value(code.g, unorm_bits), code_value(code.b, unorm_bits));
    }
    if (gamma_fix == 1) rgb = pow(max(rgb, vec3(0.0)), vec3(0.4545454680919647));

    // A pixel whose channels are all small is measured on its channels rebuilt 2^100 times as
    // large: the hue is the same at any scale, and the saturations are decided below.
    uvec3 bits = floatBitsToUint(rgb);
    bvec3 small = lessThan(bits & 0x7fffffffu, uvec3(SMALL_BITS));
    vec3 big = times_2_100(bits);
    bool tiny = all(small);
    vec3 c = tiny ? big : rgb;

    // The entry rule of the CPU colouring and the LUT export (standalone/mapping_index.h), operation
    // for operation in single precision; `precise` keeps the compiler from fusing or reordering it.
    precise float mx = max(c.r, max(c.g, c.b));
    precise float mn = min(c.r, min(c.g, c.b));
    precise float d = mx - mn;
    precise float v = 0.0;
    if (processing_mode == 0 || processing_mode == 1) {
        precise float y = (rgb.r * 0.212599993 + rgb.g * 0.715200007) + rgb.b * 0.0722000003;
        v = linear != 0 ? linearize(vec3(y)).x : y;
    } else if (d != 0.0 && processing_mode >= 2 && processing_mode <= 4) {
        // One division for the saturations and the hue's position in its sector; the hue then
        // divides by 6.
        precise float s = mx + mn;
        precise float l = s * 0.5;
        precise float below = 2.0 - mx - mn;
        precise float hsl = 1.0 - abs(2.0 * l - 1.0);
        bool red = mx == c.r;
        bool green = !red && mx == c.g;
        // The hue's numerator: the difference of the two channels that are not the largest, taken
        // 2^100 times as large from the rebuilt channels when both are small (and the largest not).
        vec2 pair = red ? c.gb : green ? c.br : c.rg;
        bvec2 pair_small = red ? small.gb : green ? small.br : small.rg;
        vec2 pair_big = red ? big.gb : green ? big.br : big.rg;
        bool rebuilt = !tiny && all(pair_small);
        precise float n = rebuilt ? pair_big.x - pair_big.y : pair.x - pair.y;
        float num = processing_mode == 4 ? n : d;
        float den = processing_mode == 2 ? (l > 0.5 ? s : below) : processing_mode == 3 ? hsl : d;
        precise float q = div_rn(num, den);
        if (processing_mode == 4) {
            // 2^-100 times a normal quotient is exact while normal; below that it is 0 or the
            // wrap below decides.
            q = rebuilt ? q * uintBitsToFloat(27u << 23) : q;
            precise float sector = red ? 0.0 : green ? 2.0 : 4.0;
            v = div_rn(q + sector, 6.0);
            uint en = (floatBitsToUint(n) >> 23) & 0xffu;
            bool decided = sector == 0.0 && en != 0u && en != 255u && floatBitsToUint(d) < 0x7f800000u;
            bool wraps = decided ? red_hue_below_zero(n, d, rebuilt ? 100 : 0) : v < 0.0;
            if (wraps) v = v + 1.0;
        } else {
            // All channels small: their L is below 2^-100, so 2L - 1 rounds to -1 and HSL saturation
            // divides d by 0 (+inf, the last entry); saturation (2) halves d, below one entry.
            v = tiny ? (processing_mode == 3 ? 1.0 : 0.0) : q;
        }
    }
    precise float scaled = v * 1024.0;
    int index = scaled > 0.0 ? (scaled >= 1023.0 ? 1023 : int(scaled)) : 0;

    // One entry, never a blend of two: the colour the CPU and the LUT give the same pixel.
    vec4 m = texelFetch(false_color, ivec2(0, index), 0);
    vec3 painted = m.rgb * m.a + rgb * (1.0 - m.a);
    frag_color = vec4(painted * opacity + rgb * (1.0 - opacity), 1.0);
}
)";

// Edits to the measure have to keep the edge cases of very small channels. A red hue a hair below
// 0 wraps to 1 and takes entry 1023, while the same hue flushed to 0 takes entry 0, so
// red_hue_below_zero decides the sign from the operands' bits. When only the two channels in the
// hue's numerator are small, their difference is taken on copies scaled by 2^100 (2^-120 becomes
// 2^-20) and the quotient is scaled back. When all three are small, numerator and divisor are both
// scaled, so the quotient needs no scaling back.
const sg_shader_desc* false_color_program_shader_desc() {
    // Initialising a function-local static is thread-safe and happens on the first call:
    // concurrent first callers wait for one build and later calls get the same object. Being
    // const, it can't carry per-draw settings; those go through the uniform block.
    static const sg_shader_desc desc = [] {
        sg_shader_desc d;
        // With flip_y at 0, uv (0, 0) falls on the target's first row and reads texel row 0; any
        // other value reads at 1 - y instead. The flip is done in the fragment stage, so the
        // quad's vertices are the same either way.
        d.vertex_func.source = false_color_vs_source_glsl450;
        d.vertex_func.entry = "main";
        // The divisions behind saturation and hue go through div_rn, which corrects the native
        // quotient with integers. For 1 / 3, the significand 1 is below 1.5 and is doubled, so ma
        // = 2^24, mb = 3 * 2^22 and e = 125. A native m of 11184811 leaves a remainder of
        // -4194304; twice that is still within mb, so m stands and the result is 0x3EAAAAAB, the
        // float nearest 1 / 3. A driver's answer one unit lower would leave 8388608, more than
        // half of mb, and be stepped up.
        d.fragment_func.source = false_color_fs_source_glsl450;
        // GLSL needs a function declared before its call, so main stands last. With linear set, it
        // passes luma through linearize, which undoes the output transform first and the rendering
        // transform second. The tone curves are undone one spline segment at a time, found from
        // the means of neighbouring coefficients, and the quadratic is solved as 2c / (-d - b),
        // which never divides by a. The low and high halves meet at 4.8: (-0.4852 + 1.8477) / 2 =
        // 0.6812 = log10(4.8). The result is log-encoded, so a recovered 0.18 gives about 0.5.
        d.fragment_func.entry = "main";
        // The numbers follow the layout locations in the quad stage. Swapped, texture coordinates
        // would be used as positions.
        d.attrs[0] = {"position", 0};
        // uv is interpolated to pixel centres, and the shader turns it into a texel index with
        // floor(uv * size). On a 4-wide image drawn at 4 pixels, the second centre is 0.375, which
        // gives 1.5 and texel 1. The clamp catches uv = 1, which would give index 4: texelFetch
        // outside the image is undefined.
        d.attrs[1] = {"uv", 1};
        // The C++ struct and the GLSL block have to agree under std140: image_size at byte 0,
        // opacity at 8, then 4-byte members from processing_mode at 12 to unorm_bits at 32. The
        // members end at 36 and std140 rounds the block up to 48. gamma_fix acts only at exactly
        // 1, while flip_y and linear act at any non-zero value. The gamma step cuts negatives to 0
        // first, as pow is undefined for them, and overwrites rgb, so the blend uses the adjusted
        // pixel too.
        d.uniform_blocks[0] = {shader_stage::fragment, sizeof(false_color_fs_params), "fs_params"};
        // For unorm_bits 8 or 16 the fetched value is turned back into its integer code and
        // code_value rebuilds the float from that; other settings use the texel as fetched. For
        // code 1 of 8 bits, p = 0x01010101 has 7 leading zeros, n is 0x80808080 and m rounds up to
        // 0x808081, giving 0x3B808081, the float nearest 1 / 255. Code 128 has the same
        // significand and no leading zeros, giving 0x3F008081. With a float image, a setting of 8
        // or 16 would clamp the pixel to 0..1 and quantise it.
        d.textures[0] = {shader_stage::fragment, 0, 0, "image"};
        // The table is read at column 0 and rows 0 to 1023, so it needs at least 1024 rows. Row i
        // covers v from i / 1024 up to the next step: pure green has luma 0.7152, which gives
        // 732.4 and row 732. A v of 1 or more lands on 1023; zero, negative values and a NaN,
        // which compares false in IEEE arithmetic, land on 0. The entry's alpha and opacity
        // multiply: at 0.5 each, a quarter of the result is table colour. Output alpha is fixed at
        // 1.
        d.textures[1] = {shader_stage::fragment, 1, 0, "false_color"};
        // One filtering sampler for both textures: bound at each texture's unit.
        d.samplers[0] = {shader_stage::fragment, 0, "smp"};
        // This entry differs from the first only in its unit, 1, where the table is bound.
        // texelFetch reads a single texel and ignores filter and wrap modes, so the filtering
        // sampler can't mix two rows of the table or neighbouring pixels of the image.
        d.samplers[1] = {shader_stage::fragment, 1, "smp"};
        d.label = "false_color_program_shader";
        return d;
    }();
    // The pointer is to the static, so it holds until the program exits and callers must not free
    // it.
    return &desc;
}

} // namespace shaders
