// Crash-safe replacement of a file's contents. Any thread; never throws.
#pragma once

#include <span>
#include <string>

namespace orvo::core {

// Writes `bytes` to a new temporary file (a short hidden name) in the folder of `path`, checks every
// write, flushes it to disk and renames it over `path`. When `path` is a symbolic link (or a chain of
// them), the file it ends in is replaced that way and the links stay. Returns false on any failure,
// removes the temporary file and leaves an existing file untouched. A replaced file keeps its
// permission bits.
bool write_file_atomically(std::span<const char> bytes, const std::string& path);

} // namespace orvo::core
