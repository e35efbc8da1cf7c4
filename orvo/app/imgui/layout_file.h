// A context's layout file, read without ImGui's own file functions: those open a FIFO blocking and
// mishandle files beyond 2 GiB. Main thread, with the window's ImGui context current.
#pragma once

#include <cstdint>
#include <string>

namespace ImGui {

// Layout files hold a few lines per window; anything larger is not one.
inline constexpr std::uint64_t k_max_layout_file_bytes = 1u << 20;

// Reads the layout file `path` into the current context from memory. Only a regular file of at most
// k_max_layout_file_bytes is read; anything else (a FIFO, a device, a folder, a larger file) is left
// unopened or unread with one log line, and the context keeps its default layout. A missing file or
// an empty path is no error. Returns whether a layout was read.
bool LoadLayoutFile(const std::string& path);

} // namespace ImGui
