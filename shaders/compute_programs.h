// Descriptions of the GLSL 450 compute programs the render core's own tests and benchmarks run.
// Each reads its work-group size and shared-memory lengths from the specialisation defines (see
// sg_shader_desc). Any thread.
#pragma once

#include "shaders/shader_record.h"

namespace shaders {

// values[i] = i * i + PATTERN_BIAS (a caller define, 0 when absent) for every i below the length of
// storage buffer 0 (`values`, uint); one thread per entry along x.
const sg_shader_desc* pattern_fill_program_shader_desc();

// Mean Rec.709 luma (0.2126, 0.7152, 0.0722) of each work group's block of texture 0 (sampled,
// unit 0), written to texel (group x, group y) of texture 1 (an r32_float image, unit 1). The
// group's thread count is a power of two; threadgroup memory 0 holds one float per thread.
const sg_shader_desc* luminance_reduce_program_shader_desc();

// 256-bin histogram of texture 0 (rgba8, sampled, unit 0) by the integer luma
// (54 r + 183 g + 19 b) >> 8 of each pixel, added to storage buffer 0 (`bins`, 256 uint). At least
// 256 threads per group; threadgroup memory 0 holds the group's 256 bins (1024 bytes).
const sg_shader_desc* luminance_histogram_program_shader_desc();

// Writes the specialisation the kernel was built for into storage buffer 0 (`values`, uint):
// local size x, y, z, then threadgroup memory lengths 0..15.
const sg_shader_desc* specialisation_probe_program_shader_desc();

} // namespace shaders
