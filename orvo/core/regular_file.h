// Reading outside files safely: only regular files are opened, never a folder, FIFO, device or
// socket (opening a FIFO for reading blocks until a writer appears), and sizes are checked before
// anything is read. Any thread; nothing here throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>

namespace orvo::fs {

// Why a path was not read; `none` when it was.
enum class file_refusal { none, missing, directory, not_regular, too_large, unreadable };

// A short text for log lines and messages: "no such file", "is a folder", "is not a regular file",
// "is too large", "cannot be read"; empty for `none`.
const char* describe(file_refusal refusal);

// Whether `path` names a regular file once symbolic links are followed. Uses stat only, so nothing
// is opened; for readers that open the path themselves.
file_refusal check_regular_file(const std::string& path);

// Reads the regular file `path` whole into `out` when it holds at most `max_bytes` bytes. The type is
// checked before the file is opened and again on the opened descriptor (opened non-blocking), and the
// size before the first byte is read; a file that grows past the limit while it is read is refused
// too. On a refusal `out` is empty.
file_refusal read_regular_file(const std::string& path, std::uint64_t max_bytes, std::string& out);

} // namespace orvo::fs
