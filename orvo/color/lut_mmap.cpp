// lut::load_mmap: the `.cube` reader without line strings. The file is read with read(2) in blocks
// of whole lines rather than mapped: a mapping faults (SIGBUS) when another process cuts the file
// short while it is read, a read simply ends early. Every scan is bounded by the block's end.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include <unistd.h>

#include "orvo/color/lut.h"
#include "orvo/color/lut_cache.h"
#include "orvo/color/cube_keywords.h"
#include "orvo/color/cube_line_reader.h"
#include "orvo/color/lut_numbers.h"
#include "orvo/color/lut_reader.h"
#include "orvo/core/fs.h"
#include "orvo/core/logger.h"

namespace orvo::color {
namespace {

using cube_numbers::is_digit;

// A longer line (or one that fills a small file's block) is no size line nor data line; it is
// skipped without being held whole, as the line readers skip it.
constexpr std::size_t max_line_bytes = cube_line_reader::max_line_bytes;
// Room for the longest line and its line feed.
constexpr std::size_t block_bytes = max_line_bytes + 1;

using cube_keywords::keyword;

class file_descriptor {
public:
    explicit file_descriptor(int fd) : m_fd(fd) {}
    ~file_descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Lines are short: a plain scan beats memchr's set-up for each one.
const char* line_end(const char* p, const char* end) {
    while (p < end && *p != '\n')
        ++p;
    return p;
}

const char* next_line(const char* eol, const char* end) { return eol < end ? eol + 1 : end; }

// The reader's state across blocks; each call of `lines` gets whole lines only.
class cube_scanner {
public:
    enum class result { more, refused };

    cube_scanner(lut& l, std::uint64_t file_bytes) : m_lut(l), m_file_bytes(file_bytes) {}

    // `consumed` is the file offset of `p`.
    result lines(const char* p, const char* end, std::uint64_t consumed) {
        const char* const first = p;
        if (!m_found) {
            p = search(p, end);
            if (m_refused)
                return result::refused;
            if (!m_found)
                return result::more;
            if (!start_table(consumed + static_cast<std::uint64_t>(p - first)))
                return result::refused;
        }
        return data(p, end) ? result::more : result::refused;
    }

    // Whether all N^3 entries were stored.
    bool complete() const { return m_found && m_counter == m_full; }

private:
    // Size search: the first line that opens with the keyword; the keyword lines before it are
    // checked as load_slow checks them.
    const char* search(const char* p, const char* end) {
        while (p < end && !m_found) {
            const char* eol = line_end(p, end);
            const std::string_view line(p, static_cast<std::size_t>(eol - p));
            std::string_view rest;
            const keyword k = cube_keywords::keyword_of(line, rest);
            if (k == keyword::size_3d) {
                std::uint64_t n = 0;
                if (!cube_keywords::parse_size(rest, n)) {
                    core::log()->error("{}: invalid size line in {}: {}", who, m_lut.path, line);
                    m_refused = true;
                    return end;
                }
                if (n == 0 || n > lut::max_size) {
                    core::log()->error("{}: lut size {} out of range (1..{}), abort", who, n, lut::max_size);
                    m_refused = true;
                    return end;
                }
                m_lut.size = n;
                m_found = true;
            } else if (k != keyword::none && !lut_reader::table_line_ok(line, who, m_lut.path)) {
                m_refused = true;
                return end;
            }
            p = next_line(eol, end);
        }
        return p;
    }

    // Checks that the rest of the file suits the table, then allocates it.
    bool start_table(std::uint64_t offset) {
        const std::uint64_t n = m_lut.size;
        m_lut.recalculate();
        const std::uint64_t rest = m_file_bytes > offset ? m_file_bytes - offset : 0;
        if (!cube_keywords::table_fits(rest, n * n * n, who, m_lut.path, std::to_string(n) + "^3 entries")) {
            m_refused = true;
            return false;
        }
        m_full = n * n * n * 3;
        m_lut.values.resize(m_full);
        return true;
    }

    // Lines after the table are read for their keywords only: entries beyond N^3 are ignored, but a
    // keyword refuses the file wherever it stands. start_table's size check bounds what is left.
    bool data(const char* p, const char* end) {
        while (p < end) {
            while (p < end && (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' '))
                ++p;
            if (p == end)
                break;
            const char c = *p;
            if (c == '#' || (!is_digit(c) && c != '-' && c != '.')) {
                const char* eol = line_end(p, end);
                if (c != '#' && !lut_reader::table_line_ok(std::string_view(p, static_cast<std::size_t>(eol - p)), who,
                                                           m_lut.path)) {
                    m_refused = true;
                    return false;
                }
                p = next_line(eol, end);
                continue;
            }
            if (m_counter == m_full) {
                p = next_line(line_end(p, end), end);
                continue;
            }
            // Values end at a carriage return or line feed; no number spans one, so each parse may
            // look up to the block's end and the line is scanned once.
            float v[3];
            int count = 0;
            while (count < 3) {
                while (p < end && (*p == ' ' || *p == '\t'))
                    ++p;
                if (p >= end || *p == '\r' || *p == '\n')
                    break;
                float x = 0.0f;
                const char* next = cube_numbers::parse_float(p, end, x);
                if (next == p)
                    break;
                v[count++] = std::isfinite(x) ? x : 0.0f;
                p = next;
            }
            if (count == 3) {
                m_lut.values[m_counter] = v[0];
                m_lut.values[m_counter + 1] = v[1];
                m_lut.values[m_counter + 2] = v[2];
                m_counter += 3;
            }
            p = next_line(line_end(p, end), end);
        }
        return true;
    }

public:
    // Says why a scan that ended without a whole table refused the file, unless it said so already.
    void report_refusal(bool read_failed) const {
        if (m_refused)
            return;
        if (read_failed)
            core::log()->error("{}: failed to read {}", who, m_lut.path);
        else if (!m_found)
            core::log()->error("{}: no LUT_3D_SIZE line in {}", who, m_lut.path);
        else
            core::log()->error("{}: {} holds {} of {} entries, file refused", who, m_lut.path, m_counter / 3,
                               m_full / 3);
    }

private:
    static constexpr std::string_view who = "Lut::load_mmap";

    lut& m_lut;
    std::uint64_t m_file_bytes;
    bool m_found = false;
    bool m_refused = false;
    std::uint64_t m_full = 0;
    std::uint64_t m_counter = 0;
};

// Reads up to `size` bytes; 0 at the end of the file, -1 on an error.
ssize_t read_some(int fd, char* to, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, to, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

bool lut::load_mmap(const std::string& file, bool use_cache) {
    path = file;
    const std::string cache = lut_cache_filename(path);
    lut_source_stamp stamp;
    const bool stamped = lut_source_stamp_of(path, stamp);
    if (use_cache && fs::exists(cache) && read_cache(cache))
        return true;

    fs::file_refusal why = fs::file_refusal::none;
    std::uint64_t file_bytes = 0;
    const file_descriptor fd(fs::open_regular_file(path, why, file_bytes));
    if (fd.get() < 0) {
        log_open_refusal("Lut::load_mmap", path, why);
        return false;
    }

    cube_scanner scanner(*this, file_bytes);
    // Small files get a small block; the block is not zeroed (read fills what is used).
    const std::size_t block_size = static_cast<std::size_t>(
        std::min<std::uint64_t>(block_bytes, std::max<std::uint64_t>(file_bytes, 4096) + 1));
    const std::size_t line_cap = std::min(max_line_bytes, block_size - 1);
    const auto block_memory = std::make_unique_for_overwrite<char[]>(block_size);
    const std::span<char> block(block_memory.get(), block_size);
    std::size_t held = 0;   // bytes of an unfinished line kept at the block's start
    std::uint64_t base = 0; // file offset of block[0]
    bool skipping = false;  // inside a line longer than max_line_bytes
    auto outcome = cube_scanner::result::more;
    bool read_failed = false;
    for (;;) {
        const ssize_t got = read_some(fd.get(), block.data() + held, block.size() - held);
        if (got < 0) {
            read_failed = true;
            break;
        }
        const std::size_t filled = held + static_cast<std::size_t>(got);
        const char* begin = block.data();
        const char* const stop = block.data() + filled;
        if (skipping) {
            const char* eol = line_end(begin, stop);
            if (eol == stop && got > 0) {
                base += filled;
                held = 0;
                continue;
            }
            skipping = false;
            begin = next_line(eol, stop);
        }
        // Whole lines only, except at the end of the file.
        const char* last = stop;
        if (got > 0) {
            last = begin;
            for (const char* q = stop; q > begin; --q)
                if (q[-1] == '\n') {
                    last = q;
                    break;
                }
        }
        outcome = scanner.lines(begin, last, base + static_cast<std::uint64_t>(begin - block.data()));
        if (outcome == cube_scanner::result::refused || got == 0)
            break;
        base += static_cast<std::uint64_t>(last - block.data());
        held = static_cast<std::size_t>(stop - last);
        if (held > line_cap) {
            core::log()->debug("Lut::load_mmap: skipping a line longer than {} bytes in {}", line_cap, path);
            base += held;
            held = 0;
            skipping = true;
        } else if (held > 0) {
            std::memmove(block.data(), last, held);
        }
    }
    if (outcome == cube_scanner::result::refused || read_failed || !scanner.complete()) {
        scanner.report_refusal(read_failed);
        lut_reader::drop_table(*this);
        return false;
    }
    if (use_cache && stamped && !lut_cache_is_current(cache, path))
        write_lut_cache_file(cache, lut_cache_header{.source = stamp}, values);
    return true;
}

} // namespace orvo::color
