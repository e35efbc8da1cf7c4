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
#include "orvo/color/cube_line_reader.h"
#include "orvo/color/cube_table_parser.h"
#include "orvo/color/lut_cache.h"
#include "orvo/color/lut_reader.h"
#include "orvo/core/fs.h"
#include "orvo/core/logger.h"

namespace orvo::color {
namespace {

// A longer line (or one that fills a small file's block) is no size line nor data line; it is
// skipped without being held whole, as the line readers skip it.
constexpr std::size_t max_line_bytes = cube_line_reader::max_line_bytes;
// Room for the longest line and its line feed.
constexpr std::size_t block_bytes = max_line_bytes + 1;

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

const char* line_end(const char* p, const char* end) {
    const void* eol = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return eol ? static_cast<const char*>(eol) : end;
}

const char* next_line(const char* eol, const char* end) { return eol < end ? eol + 1 : end; }

// The reader's state across blocks; each call of `lines` gets whole lines only.
class cube_scanner {
public:
    cube_scanner(lut& l, std::uint64_t file_bytes)
        : m_lut(l), m_file_bytes(file_bytes), m_parser(who, l.path, cube_table_kind::lut_3d) {}

    // `consumed` is the file offset of `p`. False once the file is refused.
    bool lines(const char* p, const char* end, std::uint64_t consumed) {
        const char* const first = p;
        while (p < end && !m_parser.refused()) {
            const char* eol = line_end(p, end);
            const auto step = m_parser.line(std::string_view(p, static_cast<std::size_t>(eol - p)));
            p = next_line(eol, end);
            if (step == cube_table_parser::step::size) {
                const std::uint64_t offset = consumed + static_cast<std::uint64_t>(p - first);
                lut_reader::start_table(m_lut, m_parser, m_file_bytes - std::min(offset, m_file_bytes));
            }
        }
        return !m_parser.refused();
    }

    // At the end of the file: whether all N^3 entries were stored; logs why not.
    bool finish(bool read_failed) { return m_parser.finish(read_failed); }

private:
    static constexpr std::string_view who = "Lut::load_mmap";

    lut& m_lut;
    std::uint64_t m_file_bytes;
    cube_table_parser m_parser;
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
    const std::size_t block_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, std::max<std::uint64_t>(file_bytes, 4096) + 1));
    const std::size_t line_cap = std::min(max_line_bytes, block_size - 1);
    const auto block_memory = std::make_unique_for_overwrite<char[]>(block_size);
    const std::span<char> block(block_memory.get(), block_size);
    std::size_t held = 0;   // bytes of an unfinished line kept at the block's start
    std::uint64_t base = 0; // file offset of block[0]
    bool skipping = false;  // inside a line longer than max_line_bytes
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
        if (!scanner.lines(begin, last, base + static_cast<std::uint64_t>(begin - block.data())) || got == 0)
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
    if (!scanner.finish(read_failed)) {
        lut_reader::drop_table(*this);
        return false;
    }
    if (use_cache && stamped && !lut_cache_is_current(cache, path))
        write_lut_cache_file(cache, lut_cache_header{.source = stamp}, values);
    return true;
}

} // namespace orvo::color
