// Preset files of format 4 (".hy4"): one handle list and the mapping settings as JSON whose values
// are all JSON strings. Main thread; nothing throws to the caller.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <glm/vec4.hpp>

#include "standalone/false_color_types.h"
#include "standalone/mapping.h"

namespace hyc {

// Limits of every preset reader. Texts larger than `preset_max_bytes`, nested deeper than
// `preset_max_depth` or holding more than `preset_max_values` values (members and elements) are
// refused before parsing; a preset with more handles than the mapping has entries is refused before
// anything is changed.
inline constexpr std::size_t preset_max_bytes = 4u << 20;
inline constexpr int preset_max_depth = 32;
inline constexpr std::size_t preset_max_handles = mapping_entries;
inline constexpr std::size_t preset_max_values = 64 * preset_max_handles; // a full preset has about 13 each

// Ranges of the settings the panel offers.
inline constexpr int preset_max_blur = 45;
inline constexpr float preset_min_mastering = 1000.0f;
inline constexpr float preset_max_mastering = 10000.0f;
inline constexpr int preset_max_white_level_idx = 2;
// Largest magnitude of a custom range bound a preset keeps: the range sliders refuse bounds beyond
// FLT_MAX / 2, and the mapping multiplies the bounds by 10.24 and subtracts them.
inline constexpr float preset_max_custom_bound = std::numeric_limits<float>::max() / 2048.0f;

// Why `text` is beyond the size and depth limits, or empty when it is within them (a null text is
// within them, as an empty one). `length` receives its length up to the first zero byte.
std::string preset_text_refusal(const char* text, std::size_t& length);

// Values of a preset the panel and the scale cannot show, mended while it was read: one note per
// setting ("blur 1000 -> 45") and a count of the handle positions brought into 0..100.
struct preset_mends {
    std::vector<std::string> notes;
    std::size_t positions = 0;

    bool empty() const { return notes.empty() && positions == 0; }
    // "blur 1000 -> 45, 2 handle positions into 0..100"
    std::string text() const;
};

// One warning line "<reader>: <source>: mended values the panel cannot show: <notes>"; nothing when
// no value was mended.
void log_preset_mends(const preset_mends& mends, const char* reader, const std::string& source);

std::string serialize(const std::vector<indicator_data>& list, const false_color_settings& settings);

// Reads a format-4 text into `list` (replacing its handles) and `settings`, key by key. Text that is
// no JSON, is beyond the limits above or holds more than `preset_max_handles` handles leaves both
// unchanged; a missing required key ("custom_min_rgba", "custom_max_rgba", "ranges", a handle's
// "rgba") returns false and keeps what was read before it. Optional values that do not convert or are
// not finite take their defaults. Values the panel cannot show take the nearest valid one: `opacity`
// 0..1, `blur` 0..45, `mastering_level` 1000..10000 and handle positions 0..100; a `white_level_idx`
// outside 0..2 takes 2, which means the same 300 nits; the enumerations `mode` 0..4, `scale_type`
// 0..5 and `ind_id` -1..1 take their defaults. An enumeration or `white_level_idx` too large for 32
// bits does not convert and takes its default; a `blur` too large for 32 bits counts as outside.
// The custom range keeps every finite value as stored (the mapping paints the part inside the
// scale), but for bounds beyond +-`preset_max_custom_bound`, which take it, and a `custom_min` above
// `custom_max`, which takes `custom_max`. Each mended value is noted in `mends` when given, and so
// is a custom bound that is no finite number ("nan", "1e999"), which takes its default.
bool deserialize(const char* text, std::vector<indicator_data>& list, false_color_settings& settings,
                 preset_mends* mends = nullptr);

// The "mode" a format-4 text declares: 0 when absent, not an integer, not a valid mode, or the text
// is no JSON.
int preset_text_mode(const char* text);

boost::property_tree::ptree ptree_vec4(const glm::vec4& v);
// Missing or unconvertible components read as 0.
glm::vec4 ptree_to_vec4(const boost::property_tree::ptree& p);

} // namespace hyc
