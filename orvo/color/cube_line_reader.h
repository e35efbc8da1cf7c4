// Bounded line reading for the `.cube` line readers of the colour module and the render system: the
// file is read in blocks and its lines handed out as views; no line longer than a cap is ever held.
// One reader per file and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/core/regular_file.h"

namespace orvo::color {

// A reader's one error line for a file it could not open: "{who}: failed to open file {path}",
// followed by the reason in parentheses for a path that exists but is no regular file.
void log_open_refusal(std::string_view who, const std::string& path, fs::file_refusal why);

class cube_line_reader {
public:
    // Longest line held whole, as in the block reader; no `.cube` line comes near it.
    static constexpr std::size_t max_line_bytes = 1 << 20;

    // Opens `path` read-only when it is a regular file (fs::open_regular_file). `who` prefixes the
    // debug line of a skipped line. Does not throw beyond std::bad_alloc.
    cube_line_reader(const std::string& path, std::string_view who, std::size_t line_cap = max_line_bytes);
    ~cube_line_reader();
    cube_line_reader(const cube_line_reader&) = delete;
    cube_line_reader& operator=(const cube_line_reader&) = delete;

    bool is_open() const { return m_fd >= 0; }
    // Why the file was not opened; `none` when it was.
    fs::file_refusal refusal() const { return m_refusal; }
    // The reader's error line for a file that was not opened (log_open_refusal).
    void log_refusal() const { log_open_refusal(m_who, m_path, m_refusal); }
    // The file's size when it was opened.
    std::uint64_t file_bytes() const { return m_file_bytes; }

    // The next line without its line feed (a carriage return stays), valid until the next call.
    // A line longer than the cap is skipped without being held whole and logged at debug level.
    // False at the end of the file; a read error also ends the file and sets failed().
    bool next(std::string_view& line);
    // File offset just after the last line returned (after its line feed).
    std::uint64_t offset() const { return m_base + m_begin; }
    bool failed() const { return m_failed; }
    std::uint64_t skipped_lines() const { return m_skipped; }
    // Memory held for lines: never more than the cap and one byte.
    std::size_t held_bytes() const { return m_buffer.capacity(); }

private:
    bool fill();
    void skip_overlong();

    int m_fd = -1;
    fs::file_refusal m_refusal = fs::file_refusal::none;
    std::string m_path;
    std::string m_who;
    std::size_t m_cap;
    std::uint64_t m_file_bytes = 0;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;  // first byte not handed out yet
    std::size_t m_end = 0;    // end of the bytes read
    std::uint64_t m_base = 0; // file offset of m_buffer[0]
    bool m_eof = false;
    bool m_failed = false;
    bool m_skipping = false; // inside a line longer than the cap
    std::uint64_t m_skipped = 0;
};

} // namespace orvo::color
