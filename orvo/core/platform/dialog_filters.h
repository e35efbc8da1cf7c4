// Pure helpers of the dialog layer: filter specs, toolkit patterns and the save-name suffix rule.
// Any thread; no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvo/core/platform/dialog_backend.h"

namespace orvo::core::platform {

// Splits a comma-separated extension list; empty pieces are dropped ("cube,,vlt," -> cube, vlt).
std::vector<std::string> split_filter_spec(std::string_view spec);

// A glob matching "*.<extension>" in any letter case: "cube" -> "*.[cC][uU][bB][eE]". Glob
// metacharacters of the extension are matched literally.
std::string case_insensitive_pattern(std::string_view extension);

// The name a save dialog writes: `path` when it ends with "." plus one of the filters' extensions in
// any letter case, as the filter patterns match (so "Grade.CUBE" stays), else `path` + "." + the
// first extension. Unchanged without filters.
std::string with_filter_suffix(const std::string& path, const std::vector<dialog_filter>& filters);

} // namespace orvo::core::platform
