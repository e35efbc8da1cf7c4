// Legacy presets (".hyc", ".hycp"): JSON with a flat array of eight numbers per slider, import
// only. Main thread; nothing throws to the caller.
#pragma once

#include <vector>

#include "standalone/false_color_types.h"
#include "standalone/preset_file.h"

namespace hyc {

inline constexpr int legacy_max_sliders = 15;

// Reads a legacy text: `opacity` and `mode` from it, the sliders into `sdr` (replaced). A text beyond
// the preset readers' size and depth limits is refused with nothing changed. On an error logs
// "false_color::import_legacy_preset {}" and returns false; what was set before stays. A
// "transparency" outside 0..1 takes the nearest of them, a "saturation" outside 0..4 the mode's
// default 0, a slider position outside the scale the nearest end of it, each noted in `mends` when
// given; a slider position that is no finite number is an error.
bool read_legacy_preset_text(const char* text, std::vector<indicator_data>& sdr, false_color_settings& settings,
                             preset_mends* mends = nullptr);

} // namespace hyc
