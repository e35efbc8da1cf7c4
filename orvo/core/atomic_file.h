// Crash-safe replacement of a file's contents. Any thread; never throws.
#pragma once

#include <span>
#include <string>

namespace orvo::core {

// Writes `bytes` to a new temporary file beside `path`, checks every write, flushes it to disk and
// renames it over `path`. Returns false on any failure, removes the temporary file and leaves an
// existing `path` untouched. A replaced file keeps its permission bits.
bool write_file_atomically(std::span<const char> bytes, const std::string& path);

} // namespace orvo::core
