// Descriptions of the render system's built-in passes: the convert pass (flips, quarter turns,
// aspect fitting, value ranges), the LUT pass, the resampling pass and the Gaussian blur. Caller-owned plain records read during the call;
// no thread rule.
#pragma once

#include <array>
#include <cstdint>

#include "orvo/system/handles.h"

namespace orvo::system {

struct convert_pass_desc {
    bool flip_x = false;
    bool flip_y = false;
    bool flip_rgb = false;       // swap red and blue
    bool clamp_rgb = false;      // rgb to 0..1
    bool scale_to_range = false; // rgb * (clamp_range.y - clamp_range.x) + clamp_range.x
    std::array<float, 2> clamp_range{0.0f, 1.0f};
    // Aspect fitting when all four components are non-zero: the image keeps its ratio inside the
    // render ratio, with opaque black bars.
    std::array<float, 2> image_aspect_ratio{};
    std::array<float, 2> render_aspect_ratio{};
    std::uint32_t rotation = 0; // bit 0 clockwise, bit 1 counter-clockwise
    texture source;
    texture destination;
    int width = 0; // both non-zero: the output size; else the source's (swapped when rotated)
    int height = 0;
    std::array<float, 4> viewport{}; // all zero: the whole output
    void* own_command_buffer = nullptr;
    const char* label = "";
};

struct render_lut_pass_desc {
    ::orvo::system::lut lut; // non-zero: its texture once ready, the empty LUT (bypass) before
    texture lut_texture;     // used when lut is 0
    texture source;
    texture destination;
    int width = 0; // 0: the destination's
    int height = 0;
    std::array<float, 4> viewport{};
    const char* label = "";
};

struct downsample_pass_desc {
    texture source;
    texture destination;
    // 0 nearest, 2 bicubic, 3 Lanczos-3 (two separable passes when shrinking by more than half),
    // 4 Blackman-sinc, 5 detail-preserving; anything else bilinear.
    int filter_type = 1;
    int width = 0; // either 0: the destination's size
    int height = 0;
    void* own_command_buffer = nullptr;
    const char* label = "";
};

struct gaussian_blur_pass_desc {
    texture source;
    texture destination;
    int radius = 0; // taps on each side of the centre
    float sigma = 1.0f;
    int width = 0; // either 0: the destination's size
    int height = 0;
    void* own_command_buffer = nullptr;
    const char* label = "";
};

} // namespace orvo::system
