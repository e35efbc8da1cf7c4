/*
 * Splits a file into lines over one buffer that is refilled as lines are consumed. The bytes from
 * m_begin to m_end are read but not handed out, and m_base grows by whatever is dropped from the
 * front, which keeps offset() right. next() looks for a line feed and, finding none, compacts the
 * buffer, grows it if full and calls fill(). Returned views point into that buffer, so the next
 * call may overwrite them.
 */
#include "orvo/color/cube_line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "orvo/core/logger.h"

namespace orvo::color {
namespace {

constexpr std::size_t block_bytes = 64 << 10;

} // namespace

void log_open_refusal(std::string_view who, const std::string& path, fs::file_refusal why) {
    if (why == fs::file_refusal::directory || why == fs::file_refusal::not_regular)
        core::log()->error("{}: failed to open file {} ({})", who, path, fs::describe(why));
    else
        core::log()->error("{}: failed to open file {}", who, path);
}

cube_line_reader::cube_line_reader(const std::string& path, std::string_view who, std::size_t line_cap)
    : m_path(path), m_who(who), m_cap(std::max<std::size_t>(line_cap, 1)) {
    m_fd = fs::open_regular_file(path, m_refusal, m_file_bytes);
    if (m_fd < 0)
        return;
    // A small file fits one block with room to see its end.
    m_buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>({block_bytes, m_file_bytes + 1, m_cap + 1})));
}

cube_line_reader::~cube_line_reader() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool cube_line_reader::fill() {
    for (;;) {
        // Needs free room in the buffer: a read of zero bytes returns 0 and would pass for the end
        // of the file.
        const ssize_t n = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (n > 0) {
            m_end += static_cast<std::size_t>(n);
            return true;
        }
        // A signal interrupted the read before any byte arrived, so it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // An error counts as the end as well, so next() still hands out the bytes it holds before
        // it returns false.
        m_eof = true;
        m_failed = n < 0;
        return false;
    }
}

void cube_line_reader::skip_overlong() {
    if (!m_skipping) {
        m_skipping = true;
        ++m_skipped;
        core::log()->debug("{}: skipping a line longer than {} bytes in {}", m_who, m_cap, m_path);
    }
    // The start of the line is dropped here; next() drops the rest up to its line feed.
    m_base += m_end;
    m_begin = m_end = 0;
}

bool cube_line_reader::next(std::string_view& line) {
    if (m_fd < 0)
        return false;
    for (;;) {
        const char* from = m_buffer.data() + m_begin;
        const auto* eol = static_cast<const char*>(std::memchr(from, '\n', m_end - m_begin));
        if (m_skipping) {
            if (eol) {
                m_skipping = false;
                m_begin = static_cast<std::size_t>(eol - m_buffer.data()) + 1;
                continue;
            }
            m_base += m_end;
            m_begin = m_end = 0;
            // An overlong last line without a line feed ends the file and is not returned.
            if (m_eof || !fill())
                return false;
            continue;
        }
        if (eol) {
            line = std::string_view(from, static_cast<std::size_t>(eol - from));
            m_begin = static_cast<std::size_t>(eol - m_buffer.data()) + 1;
            return true;
        }
        if (m_eof) {
            if (m_begin == m_end)
                return false;
            line = std::string_view(from, m_end - m_begin);
            m_begin = m_end;
            return true;
        }
        // The buffer grows to the cap plus one byte at most. With a cap of 4, "abcd" and its line
        // feed fit in five bytes, while "abcde" fills them without a line feed and is skipped.
        if (m_end - m_begin > m_cap) {
            skip_overlong();
            continue;
        }
        // Keep the unfinished line at the front and make room for more of it.
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), from, m_end - m_begin);
            m_base += m_begin;
            m_end -= m_begin;
            m_begin = 0;
        }
        // The held line is at most m_cap bytes here, so the new size is larger than the old and
        // fill() has room.
        if (m_end == m_buffer.size()) {
            // Exactly sized, so held_bytes() stays within the cap.
            std::vector<char> grown(std::min(m_buffer.size() * 2, m_cap + 1));
            std::memcpy(grown.data(), m_buffer.data(), m_end);
            m_buffer.swap(grown);
        }
        // The result is not needed: at the end of the file the next round sees m_eof and returns
        // the remainder as the last line.
        fill();
    }
}

} // namespace orvo::color
