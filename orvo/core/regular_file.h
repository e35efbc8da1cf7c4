// Reading outside files safely: only regular files are opened, never a folder, FIFO, device or
// socket (opening a FIFO for reading blocks until a writer appears), and sizes are checked before
// anything is read. Any thread; nothing here throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <span>

namespace orvo::fs {

// Why a path was not read; `none` when it was.
enum class file_refusal { none, missing, directory, not_regular, too_large, unreadable };

// A short text for log lines and messages: "no such file", "is a folder", "is not a regular file",
// "is too large", "cannot be read"; empty for `none`.
const char* describe(file_refusal refusal);

// Whether `path` names a regular file once symbolic links are followed. Uses stat only, so nothing
// is opened; for readers that open the path themselves.
file_refusal check_regular_file(const std::string& path);

// Opens the regular file `path` read-only: its type is checked before opening, so a FIFO, device or
// socket is never opened (opening a FIFO for reading blocks until a writer comes), and again on the
// descriptor, opened non-blocking in case the path was replaced since. Returns the descriptor (the
// caller closes it) and the file's size in `bytes`, or -1 with the reason in `why`.
int open_regular_file(const std::string& path, file_refusal& why, std::uint64_t& bytes);

// Reads the regular file `path` whole into `out` when it holds at most `max_bytes` bytes. The type is
// checked before the file is opened and again on the opened descriptor (opened non-blocking), and the
// size before the first byte is read; a file that grows past the limit while it is read is refused
// too. On a refusal `out` is empty.
file_refusal read_regular_file(const std::string& path, std::uint64_t max_bytes, std::string& out);

// The two ends of a regular file, for tests of its signature that must not read it whole.
struct file_ends {
    std::uint64_t size = 0; // the file's size when it was opened
    std::string head;       // its first min(size, head_bytes) bytes
    std::string tail;       // its last min(size, tail_bytes) bytes
};

// Reads the start and the end of the regular file `path`, checked and opened as read_regular_file
// does; at most head_bytes + tail_bytes bytes are read whatever the file's size. On a refusal `out`
// is empty.
file_refusal read_regular_file_ends(const std::string& path, std::size_t head_bytes, std::size_t tail_bytes,
                                    file_ends& out);

// An open regular file read at offsets, for readers that take only the parts of a file its own
// header names. Opened as read_regular_file opens; closed when the object goes.
class regular_file_reader {
public:
    regular_file_reader() = default;
    ~regular_file_reader();
    regular_file_reader(const regular_file_reader&) = delete;
    regular_file_reader& operator=(const regular_file_reader&) = delete;

    // Opens `path` (closing what was open); `none` on success.
    file_refusal open(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    // The size when the file was opened.
    std::uint64_t size() const { return size_; }
    // Up to out.size() bytes from `offset`; the count read, fewer only at the end of the file, or -1
    // on a read error.
    std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // The file's first min(size, head_bytes) and last min(size, tail_bytes) bytes; on a refusal
    // `out` is empty.
    file_refusal read_ends(std::size_t head_bytes, std::size_t tail_bytes, file_ends& out) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Whether a writer may open `path` for appending without blocking or touching a device: none when the
// path is missing (the writer creates it) or names a regular file once links are followed. A FIFO, a
// device, a socket or a folder is refused without being opened; an existing file is opened
// non-blocking and checked again on the descriptor. On `unreadable` (the file or its folder cannot
// be reached, or it cannot be opened for writing) errno holds the system's reason.
file_refusal check_regular_file_for_append(const std::string& path);

} // namespace orvo::fs
