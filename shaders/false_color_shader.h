// Description of the false-colour pass: a full-target quad that measures each picture pixel (luma,
// one of two saturations, hue, or scene-linear luma through the inverse ACES output and rendering
// transforms), reads the one entry of the 1 x 1024 mapping that the shared entry rule names
// (standalone/mapping_index.h: the CPU colouring and the LUT export pick the same entry) and blends
// it over the picture. Modes outside 0..4 read entry 0. Each pixel reads the picture's texel under
// it as it is, unfiltered, so an inf or NaN texel colours only its own pixel. An 8-bit or 16-bit
// picture is measured from its integer codes, read as the CPU reads them, and every division of the
// rule is rounded as IEEE division rounds it; channels below 2^-100 are measured from their bits,
// so a driver that flushes subnormal floats to 0 paints them as the CPU does. The entry does not
// depend on the driver.
// Texture slot 0 the picture, slot 1 the mapping; uniform block 0 `fs_params`. Any thread.
#pragma once

#include <cstdint>

#include "shaders/shader_record.h"

namespace shaders {

// The std140 layout of the fragment stage's uniform block, in its declared order (36 bytes).
struct false_color_fs_params {
    float image_size[2];          // picture width and height in pixels
    float opacity;                // 0..1 strength of the false colours
    std::int32_t processing_mode; // 2 and 3 saturations, 4 hue, anything else luma
    std::int32_t flip_y;          // non-zero: read the picture upside down
    std::int32_t gamma_fix;       // 1: picture RGB raised to 1/2.2 first
    std::int32_t linear;          // non-zero: scene-linear luma
    float masteringNits;
    // 8 or 16: the picture holds integer codes of that many bits, measured as code / (2^bits - 1);
    // anything else: float samples, measured as sampled.
    std::int32_t unorm_bits;
};
static_assert(sizeof(false_color_fs_params) == 36);

// Label "false_color_program_shader".
const sg_shader_desc* false_color_program_shader_desc();

// The two GLSL 450 stage sources of the description.
extern const char* const false_color_vs_source_glsl450;
extern const char* const false_color_fs_source_glsl450;

} // namespace shaders
