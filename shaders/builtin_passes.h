// Descriptions of the render system's built-in programs: the convert pass, the three LUT passes, the
// resampling and blur passes and the geometry pass, with the std140 layouts of their uniform blocks.
// Every full-target program takes {vec2 position, vec2 uv} at attributes 0 and 1, its uniform block
// at binding 0, the source at texture unit 0 and, for the LUT programs, the LUT at unit 1.
// The descriptions are immutable statics; any thread.
#pragma once

#include <cstdint>

#include "shaders/shader_record.h"

namespace shaders {

// Convert: flips, quarter turns, aspect fitting, red/blue swap, clamp and range scaling (64 bytes).
struct convert_params {
    std::int32_t flip_y;
    std::int32_t flip_x;
    std::int32_t flip_rgb;
    std::int32_t clamp_rgb;
    std::int32_t scale_to_range;
    std::int32_t pad0;
    float clamp_range[2];
    float image_aspect_ratio[2];
    float render_aspect_ratio[2];
    std::int32_t rotate_cw;
    std::int32_t rotate_ccw;
    std::int32_t pad1[2];
};
static_assert(sizeof(convert_params) == 64);

// 3D (trilinear) and 1D LUT programs (16 bytes).
struct lut_params {
    std::int32_t bypass;
    std::int32_t pad[3];
};
static_assert(sizeof(lut_params) == 16);

// Tetrahedral 3D LUT program: lut_size is the LUT's edge length (16 bytes).
struct lut_tetra_params {
    std::int32_t lut_size;
    std::int32_t bypass;
    std::int32_t pad[2];
};
static_assert(sizeof(lut_tetra_params) == 16);

// Downsample: filter 0 nearest, 2 bicubic, 3 Lanczos-3, 4 Blackman-sinc, 5 detail-preserving,
// anything else bilinear (16 bytes).
struct downsample_params {
    float inv_resolution[2]; // 1 / source width, 1 / source height
    std::int32_t filter_type;
    std::int32_t pad;
};
static_assert(sizeof(downsample_params) == 16);

// Separable Lanczos-3 (16 bytes).
struct lanczos_params {
    float u_size[2];  // source width, height
    float u_ratio[2]; // source size / output size per axis
};
static_assert(sizeof(lanczos_params) == 16);

// Separable Gaussian blur (16 bytes).
struct gaussian_params {
    float u_size[2];
    std::int32_t u_radius;
    float u_sigma;
};
static_assert(sizeof(gaussian_params) == 16);

// Geometry: the column-major projection of the output rectangle, vertex stage (64 bytes). Vertex
// attributes: position (vec2) 0, uv 1, colour (vec4) 2; the draw's texture at unit 0, multiplied
// by the vertex colour.
struct geometry_params {
    float projection[16];
};
static_assert(sizeof(geometry_params) == 64);

const sg_shader_desc* convert_pass_program_shader_desc();
const sg_shader_desc* lut_pass_program_shader_desc();
const sg_shader_desc* lut_1d_pass_program_shader_desc();
const sg_shader_desc* lut_pass_tetra_program_shader_desc();
const sg_shader_desc* downsample_pass_program_shader_desc();
const sg_shader_desc* lanczos_horiz_program_shader_desc();
const sg_shader_desc* lanczos_vert_program_shader_desc();
const sg_shader_desc* gaussian_blur_horiz_program_shader_desc();
const sg_shader_desc* gaussian_blur_vert_program_shader_desc();
const sg_shader_desc* geometry_pass_program_shader_desc();

} // namespace shaders
