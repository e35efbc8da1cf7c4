// lut::load_mmap: the `.cube` reader over a read-only private mapping of the whole file. Every scan
// is bounded by the mapping's end; no line strings are built.
#include <cmath>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvo/color/lut.h"
#include "orvo/color/lut_cache.h"
#include "orvo/color/lut_numbers.h"
#include "orvo/core/fs.h"
#include "orvo/core/logger.h"

namespace orvo::color {
namespace {

using cube_numbers::is_digit;

class mapped_file {
public:
    explicit mapped_file(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size <= 0)
            return;
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED)
            return;
        m_data = static_cast<const char*>(p);
        m_size = static_cast<std::size_t>(st.st_size);
    }
    ~mapped_file() {
        if (m_data)
            ::munmap(const_cast<char*>(m_data), m_size);
    }
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    const char* begin() const { return m_data; }
    const char* end() const { return m_data + m_size; }
    bool ok() const { return m_data != nullptr; }

private:
    const char* m_data = nullptr;
    std::size_t m_size = 0;
};

// Lines are short: a plain scan beats memchr's set-up for each one.
const char* line_end(const char* p, const char* end) {
    while (p < end && *p != '\n')
        ++p;
    return p;
}

const char* next_line(const char* eol, const char* end) { return eol < end ? eol + 1 : end; }

constexpr std::string_view size_keyword = "LUT_3D_SIZE";

} // namespace

bool lut::load_mmap(const std::string& file, bool use_cache) {
    path = file;
    const std::string cache = lut_cache_filename(path);
    if (use_cache && fs::exists(cache) && read_cache(cache))
        return true;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        core::log()->error("Lut::load_mmap: failed to open file {}", path);
        return false;
    }
    const mapped_file map(fd);
    ::close(fd);
    if (!map.ok())
        return false;

    const char* p = map.begin();
    const char* const end = map.end();

    // Size search: the first line that starts with the keyword, leading white space aside.
    bool found = false;
    std::uint64_t n = 0;
    while (p < end && !found) {
        const char* eol = line_end(p, end);
        const char* q = p;
        while (q < eol && (*q == '\t' || *q == '\r' || *q == ' '))
            ++q;
        if (eol - q >= 12 && std::string_view(q, size_keyword.size()) == size_keyword) {
            q += size_keyword.size();
            while (q < eol && (*q == ' ' || *q == '\t'))
                ++q;
            for (; q < eol && is_digit(*q) && n <= max_size; ++q)
                n = n * 10 + static_cast<std::uint64_t>(*q - '0');
            found = true;
        }
        p = next_line(eol, end);
    }
    if (found) {
        if (n > max_size) {
            core::log()->error("Lut::load_mmap: lut size above {}, abort", max_size);
            return false;
        }
        size = n;
        if (n == 0)
            return false;
        recalculate();
    } else if (size == 0) {
        return false;
    }
    const std::uint64_t full = size * size * size * 3;
    values.resize(full);

    std::uint64_t counter = 0;
    while (p < end && counter < full) {
        while (p < end && (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' '))
            ++p;
        if (p == end)
            break;
        const char c = *p;
        if (c == '#' || (!is_digit(c) && c != '-' && c != '.')) {
            p = next_line(line_end(p, end), end);
            continue;
        }
        // Values end at a carriage return or line feed; no number spans one, so each parse may
        // look up to the mapping's end and the line is scanned once.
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
            values[counter] = v[0];
            values[counter + 1] = v[1];
            values[counter + 2] = v[2];
            counter += 3;
        }
        p = next_line(line_end(p, end), end);
    }
    if (use_cache && counter == full && !fs::exists(cache))
        create_cache(cache);
    return counter == full;
}

} // namespace orvo::color
