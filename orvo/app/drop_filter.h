// The file types a window accepts when files are dropped on it: two fixed lists of lower-case
// extensions (pictures, then video and camera files). Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::shell {

std::span<const std::string_view> drop_image_extensions();
std::span<const std::string_view> drop_video_extensions();

// True when the path's extension, lower-cased, is in either list. A path without an extension is
// not accepted; folders are judged by their name like files.
bool is_acceptable_drop_path(std::string_view path);

// The accepted paths, in their order; the rest are dropped without a message.
std::vector<std::string> filter_dropped_paths(std::span<const char* const> paths);

} // namespace orvo::shell
