// The sixteen built-in presets, stored as compact records from the top of the scale down.
// Constant data, readable from any thread; false_color::load_legacy_preset turns one into handles.
#pragma once

#include <array>

namespace hyc {

inline constexpr int legacy_preset_count = 16;
inline constexpr int legacy_preset_records = 15;

// Eight floats; the first record with `valid` 0 ends a preset and the rest are zero.
struct preset_record {
    float valid;
    float rgba[4];
    float sharp_down;     // non-zero: the range below is a solid band
    float grayscale_down; // non-zero: the range below shows the grey level
    float pos;            // fraction, 1 at the top of the scale
};
static_assert(sizeof(preset_record) == 32);

using preset = std::array<preset_record, legacy_preset_records>;
extern const std::array<preset, legacy_preset_count> preset_arr;

// Preset menu texts, in table order.
extern const std::array<const char*, legacy_preset_count> legacy_preset_names;

// Presets whose every handle gets `sharp_down` ("ARRI", "Atomos", "Atomos 2", "Zacuto"): bit index.
inline constexpr unsigned legacy_sharp_mask = 0x2e0;

} // namespace hyc
