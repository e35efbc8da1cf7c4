#include "orvo/system/lut_files.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "orvo/color/lut_cache.h"
#include "orvo/color/cube_keywords.h"
#include "orvo/color/cube_line_reader.h"
#include "orvo/color/lut_numbers.h"
#include "orvo/core/fs.h"
#include "orvo/core/logger.h"

namespace orvo::system {
namespace {

using color::cube_numbers::atof_token;
using color::cube_numbers::is_digit;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The file-system queries throw on a failed status query; a load never does.
bool file_exists(const std::string& p) {
    try {
        return fs::exists(p);
    } catch (...) {
        return false;
    }
}

// The 3D reader's cap, as the colour module's: the cache and the texture take N^3 entries.
constexpr std::size_t max_3d_size = 256;

using color::cube_keywords::keyword;
namespace cube_keywords = color::cube_keywords;

// The common checks of a cache read after the header; `who` prefixes the log lines.
bool header_ok(const color::lut_cache_file& file, const char* source_path, const char* who) {
    const color::lut_cache_header& h = file.header();
    if (h.magic != color::lut_cache_magic) {
        core::log()->debug("{}: invalid magic (legacy or corrupt cache)", who);
        return false;
    }
    if (h.version != color::LUT_CACHE_VERSION) {
        core::log()->debug("{}: version mismatch", who);
        return false;
    }
    color::lut_source_stamp now;
    if (!color::lut_source_stamp_of(source_path, now) || h.source != now) {
        core::log()->debug("{}: cache invalidated (source modified)", who);
        return false;
    }
    return true;
}

// Pieces of a line split at spaces and tabs with runs merged; a trailing run leaves an empty last
// piece. The line starts with a digit.
std::vector<std::string_view> split_merged(std::string_view line) {
    const auto sep = [](char c) { return c == ' ' || c == '\t'; };
    std::vector<std::string_view> out;
    std::size_t i = 0;
    for (;;) {
        std::size_t j = i;
        while (j < line.size() && !sep(line[j]))
            ++j;
        out.push_back(line.substr(i, j - i));
        if (j == line.size())
            break;
        while (j < line.size() && sep(line[j]))
            ++j;
        i = j;
    }
    return out;
}

// Pieces between spaces and tabs, empty ones dropped.
std::vector<std::string_view> split_dropping_empty(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ' || line[i] == '\t') {
            if (i > start)
                out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// A line of a file read for one kind of table: the other kind's size line (neither reader applies a
// shaper) and what every reader refuses (cube_keywords::keyword_line_ok) give false with one error
// line; any other line true.
bool keyword_ok(std::string_view line, keyword other_size, std::string_view who, const std::string& file) {
    std::string_view rest;
    const keyword k = cube_keywords::keyword_of(line, rest);
    if (k == other_size) {
        core::log()->error("{}: a file with a 1D and a 3D table is not supported: {}", who, file);
        return false;
    }
    return cube_keywords::keyword_line_ok(k, rest, who, file, line);
}

void write_cache(const char* cache_path, const color::lut_source_stamp& stamp, std::size_t N, int channels,
                 const float* table) {
    color::write_lut_cache_file(cache_path, color::lut_cache_header{.source = stamp},
                                std::span<const float>(table, lut_get_fieds_num(N, lut_desc::lut_3d, channels)));
}

} // namespace

std::string get_lut_cache_filename(const char* source_path) { return color::lut_cache_filename(source_path); }

void create_lut_cache(const char* cache_path, const char* source_path, std::size_t N, int channels,
                      const float* table) {
    color::lut_source_stamp stamp;
    if (!table || channels <= 0 || N == 0 || N > max_3d_size || !color::lut_source_stamp_of(source_path, stamp))
        return;
    write_cache(cache_path, stamp, N, channels, table);
}

std::size_t read_lut_cache_size(const char* cache_path, const char* source_path, int channels) {
    color::lut_cache_file file(cache_path);
    if (!file.is_open() || channels <= 0)
        return 0;
    file.close();
    if (!header_ok(file, source_path, "read_lut_cache_size"))
        return 0;
    return static_cast<std::size_t>(
        color::lut_cache_points(file.payload_bytes(), static_cast<unsigned>(channels), max_3d_size));
}

bool read_lut_cache(const char* cache_path, const char* source_path, std::size_t N, int channels, float* out) {
    color::lut_cache_file file(cache_path);
    if (!file.is_open() || channels <= 0 || !out)
        return false;
    if (!header_ok(file, source_path, "read_lut_cache"))
        return false;
    const std::size_t floats = lut_get_fieds_num(N, lut_desc::lut_3d, channels);
    if (N == 0 || N > max_3d_size || file.payload_bytes() != std::uint64_t(floats) * 4)
        return false;
    const std::span<float> table(out, floats);
    const auto read = file.read_payload(table);
    if (read == color::lut_cache_file::payload::not_finite)
        core::log()->debug("read_lut_cache: values that are not finite, cache refused");
    return read == color::lut_cache_file::payload::ok;
    return true;
}

bool load_lut_size_slow(const char* path, std::size_t& size, enum lut_desc::type& type, int channels,
                        bool use_cache) {
    if (use_cache) {
        const std::string cache = get_lut_cache_filename(path);
        if (file_exists(cache)) {
            if (const std::size_t n = read_lut_cache_size(cache.c_str(), path, channels)) {
                size = n;
                type = lut_desc::lut_3d;
                return true;
            }
        }
    }
    constexpr std::string_view who = "load_lut_size_slow";
    const std::string file = path;
    color::cube_line_reader in(file, who);
    if (!in.is_open()) {
        in.log_refusal();
        return false;
    }
    std::string_view line;
    enum lut_desc::type found = lut_desc::unknown;
    std::uint64_t n = 0;
    while (in.next(line)) {
        std::string_view rest;
        const keyword k = cube_keywords::keyword_of(line, rest);
        if (!cube_keywords::keyword_line_ok(k, rest, who, file, line))
            return false;
        if (k != keyword::size_1d && k != keyword::size_3d)
            continue;
        if (!cube_keywords::parse_size(rest, n)) {
            core::log()->error("load_lut_size_slow: invalid size line in {}: {}", file, line);
            return false;
        }
        found = k == keyword::size_3d ? lut_desc::lut_3d : lut_desc::lut_1d;
        type = found;
        break;
    }
    if (found == lut_desc::unknown) {
        if (in.failed())
            core::log()->error("load_lut_size_slow: failed to read {}", file);
        else
            core::log()->error("load_lut_size_slow: no LUT_1D_SIZE or LUT_3D_SIZE line in {}", file);
        return false;
    }
    const bool is_3d = found == lut_desc::lut_3d;
    if (n == 0) {
        core::log()->error("load_lut_size_slow: lut size 0 in {}, abort", file);
        return false;
    }
    if (is_3d && n > max_3d_size) {
        core::log()->error("load_lut_size_slow: lut size {} out of range (1..{}), abort", n, max_3d_size);
        return false;
    }
    // The rest of the file must suit one line per entry, and a second size line of the other kind
    // (a shaper table before or after the 3D one) is refused: neither reader applies one.
    const std::uint64_t rows = is_3d ? n * n * n : n;
    const std::uint64_t rest_bytes = in.file_bytes() > in.offset() ? in.file_bytes() - in.offset() : 0;
    if (!cube_keywords::table_fits(rest_bytes, rows, who, file, std::to_string(rows) + " entries"))
        return false;
    const keyword other = is_3d ? keyword::size_1d : keyword::size_3d;
    while (in.next(line)) {
        const std::string_view text = trim(line);
        if (!text.empty() && (is_digit(text.front()) || text.front() == '-' || text.front() == '.'))
            break;
        if (!keyword_ok(text, other, who, file))
            return false;
    }
    size = static_cast<std::size_t>(n);
    return true;
}

bool load_lut_slow_1d(const char* path, std::size_t N, int channels, float* out) {
    if (!out || (channels != 3 && channels != 4))
        return false;
    constexpr std::string_view who = "load_lut_slow";
    const std::string file = path;
    color::cube_line_reader in(file, who);
    if (!in.is_open()) {
        in.log_refusal();
        return false;
    }
    const std::size_t target = N * static_cast<std::size_t>(channels);
    std::size_t stored = 0;
    std::string_view line;
    // Lines after the table are read for their keywords only: a 3D table after the 1D one makes the
    // 1D a shaper, and taking it alone would misread the file. The size probe bounds what is left.
    while (in.next(line)) {
        if (line.empty() || !is_digit(line.front()) || stored == target) {
            if (!keyword_ok(line, keyword::size_3d, who, file))
                return false;
            continue;
        }
        const auto pieces = split_merged(line);
        if (pieces.size() != 3) {
            core::log()->debug("load_lut_slow: Parsing error {}", line);
            continue;
        }
        for (const auto piece : pieces)
            out[stored++] = atof_token(trim(piece));
        if (channels > 3)
            out[stored++] = 1.0f;
    }
    if (stored != target || in.failed()) {
        if (in.failed())
            core::log()->error("load_lut_slow: failed to read {}", file);
        else
            core::log()->error("load_lut_slow: {} holds {} of {} entries, file refused", file,
                               stored / static_cast<std::size_t>(channels), N);
        return false;
    }
    return true;
}

bool load_lut_slow_3d(const char* path, bool use_cache, std::size_t N, int channels, float* out) {
    if (!out || (channels != 3 && channels != 4))
        return false;
    const std::string cache = get_lut_cache_filename(path);
    if (use_cache && file_exists(cache)) {
        core::log()->debug("Lut::load_slow: reading cache from {}", cache);
        if (read_lut_cache(cache.c_str(), path, N, channels, out)) {
            core::log()->debug("Lut::load_slow: cache file loaded {}", cache);
            return true;
        }
    }
    constexpr std::string_view who = "load_lut_slow_3d";
    const std::string file = path;
    if (N == 0 || N > max_3d_size) {
        core::log()->error("load_lut_slow_3d: lut size {} out of range (1..{}), abort", N, max_3d_size);
        return false;
    }
    color::lut_source_stamp stamp;
    const bool stamped = color::lut_source_stamp_of(file, stamp);
    color::cube_line_reader in(file, who);
    if (!in.is_open()) {
        in.log_refusal();
        return false;
    }
    const std::size_t target = lut_get_fieds_num(N, lut_desc::lut_3d, channels);
    std::size_t stored = 0;
    std::string_view line;
    // Lines after the table are read for their keywords only: entries beyond N^3 are ignored, but a
    // keyword refuses the file wherever it stands. The size probe bounds what is left.
    while (in.next(line)) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        const char c = text.front();
        if (!is_digit(c) && c != '-' && c != '.' && c != 'N' && c != 'n') {
            if (!keyword_ok(text, keyword::size_1d, who, file))
                return false;
            continue;
        }
        if (stored == target)
            continue;
        const auto pieces = split_dropping_empty(text);
        if (pieces.size() != 3) {
            core::log()->debug("load_lut_slow_3d: Parsing error (got {} values): {}", pieces.size(), line);
            continue;
        }
        for (const auto piece : pieces) {
            const float v = atof_token(piece);
            out[stored++] = std::isfinite(v) ? v : 0.0f;
        }
        if (channels > 3)
            out[stored++] = 1.0f;
    }
    if (stored != target || in.failed()) {
        if (in.failed())
            core::log()->error("load_lut_slow_3d: failed to read {}", file);
        else
            core::log()->error("load_lut_slow_3d: {} holds {} of {} entries, file refused", file,
                               stored / static_cast<std::size_t>(channels), N * N * N);
        return false;
    }
    // A missing or stale cache is replaced atomically.
    if (use_cache && stamped && !color::lut_cache_is_current(cache, file))
        write_cache(cache.c_str(), stamp, N, channels, out);
    return true;
}

} // namespace orvo::system
