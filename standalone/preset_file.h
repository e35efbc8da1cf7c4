// Preset files of format 4 (".hy4"): one handle list and the mapping settings as JSON whose values
// are all JSON strings. Main thread; nothing throws to the caller.
#pragma once

#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <glm/vec4.hpp>

#include "standalone/false_color_types.h"

namespace hyc {

// Texts larger than this, or nested deeper than `preset_max_depth`, are refused before parsing.
inline constexpr std::size_t preset_max_bytes = 4u << 20;
inline constexpr int preset_max_depth = 32;

std::string serialize(const std::vector<indicator_data>& list, const false_color_settings& settings);

// Reads a format-4 text into `list` (replacing its handles) and `settings`, key by key. Text that is
// no JSON leaves both unchanged; a missing required key ("custom_min_rgba", "custom_max_rgba",
// "ranges", a handle's "rgba") returns false and keeps what was read before it. Optional values that
// do not convert, are not finite or are out of their type's range take their defaults.
bool deserialize(const char* text, std::vector<indicator_data>& list, false_color_settings& settings);

// The "mode" a format-4 text declares: 0 when absent, not an integer, or the text is no JSON.
int preset_text_mode(const char* text);

boost::property_tree::ptree ptree_vec4(const glm::vec4& v);
// Missing or unconvertible components read as 0.
glm::vec4 ptree_to_vec4(const boost::property_tree::ptree& p);

} // namespace hyc
