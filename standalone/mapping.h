// The mapping builder: turns a handle list and the settings into the 1024-entry RGBA table that
// the false-colour pass, the LUT export and the CPU colouring read. Calling thread only; a list
// must not be built from two threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "standalone/false_color_types.h"

namespace hyc {

inline constexpr int mapping_entries = 1024;
inline constexpr int mapping_floats = mapping_entries * 4;

// Position of a handle as the builder sees it: in HDR mode an unlocked handle is held between the
// white level and the mastering level; `pos` itself is never changed.
float effective_position(const false_color_settings& settings, const indicator_data& handle);

// Sort comparator of the builder: ascending effective position (NaN sorts first).
struct cust_cmp {
    const false_color_settings& settings;
    bool operator()(const indicator_data& a, const indicator_data& b) const;
};

// Finds the range of the sorted `list` that holds scale position `x`. With fewer than two
// handles, or when `x` lies below every range, lo = 0, hi = 1 and the result is false.
bool get_range(const false_color_settings& settings, float x, const std::vector<indicator_data>& list, int& lo,
               int& hi);

// Builds the table into `out` (mapping_floats floats). Removes handles marked for deletion, moves
// the HDR anchors and sorts `list` in place. With fewer than two handles the handle part of the
// table is transparent black; the custom range and blur still apply. Each index of `follow` is
// moved with its handle to its place in the sorted list: -1 when the handle was removed or the
// index lay outside the list.
void process_false_color(std::vector<indicator_data>& list, const false_color_settings& settings, float* out,
                         std::span<std::int32_t> follow = {});

// One packed entry R << 24 | G << 16 | B << 8 | A; each channel is clamped into 0..1 first.
std::uint32_t pack_mapping_entry(const float* rgba);

// One pixel coloured from a table built beforehand (see false_color::process_pixel).
struct false_color_pixel_settings {
    const float* input = nullptr; // R, G, B
    float* output = nullptr;      // R, G, B[, A]
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t channels = 4;             // alpha is written when 4 or more
    const float* mapping = nullptr;        // mapping_floats floats
    const std::uint8_t* overlay = nullptr; // RGBA8, rows of overlay_width pixels
    std::int32_t overlay_x = 0;
    std::int32_t overlay_y = 0;
    std::int32_t overlay_width = 0; // 0 disables the overlay
    std::int32_t overlay_height = 0;
};

// Logarithmic light measure: log2(x * 711.1111) / 14 clamped to 0..1 (18 % grey at 0.5).
float lp(float x);
// lp of the linear light of code value x (0..1), interpolated over lin_buf.
float get_lin(float x);
// Linear light of the code values i / 1023, increasing.
extern const std::array<float, mapping_entries> lin_buf;

} // namespace hyc
