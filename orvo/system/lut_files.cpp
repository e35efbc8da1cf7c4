#include "orvo/system/lut_files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "orvo/color/lut_cache.h"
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

constexpr std::string_view keyword_1d = "LUT_1D_SIZE";
constexpr std::string_view keyword_3d = "LUT_3D_SIZE";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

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
    if (!file.read_payload(table))
        return false;
    if (!color::lut_cache_values_finite(table)) {
        core::log()->debug("read_lut_cache: values that are not finite, cache refused");
        return false;
    }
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
    std::ifstream in(path, std::ios::binary);
    std::string line;
    enum lut_desc::type found = lut_desc::unknown;
    long n = 0;
    while (std::getline(in, line)) {
        if (line.size() < 11)
            continue;
        if (line.find(keyword_1d) != std::string::npos)
            found = lut_desc::lut_1d;
        else if (line.find(keyword_3d) != std::string::npos)
            found = lut_desc::lut_3d;
        else
            continue;
        if (line.size() < 13 || !color::cube_numbers::stol_text(std::string_view(line).substr(12), n))
            return false;
        type = found;
        if (n <= 0)
            return false;
        break;
    }
    if (found == lut_desc::unknown)
        return false;
    if (found == lut_desc::lut_3d && static_cast<std::size_t>(n) > max_3d_size) {
        core::log()->debug("load_lut_size_slow: 3D size {} above {}: {}", n, max_3d_size, path);
        return false;
    }
    // The rest of the file must hold one line per entry, and a second size line of the other kind
    // (a shaper table before or after the 3D one) is refused: neither reader applies one.
    const auto offset = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    std::error_code ec;
    const std::uint64_t bytes = std::filesystem::file_size(path, ec);
    const auto rows = static_cast<std::uint64_t>(n) * (found == lut_desc::lut_3d ? static_cast<std::uint64_t>(n * n) : 1);
    if (!in.good() || ec || bytes < offset || rows > (bytes - offset + 1) / 6) {
        core::log()->debug("load_lut_size_slow: {} is too short for {} entries", path, rows);
        return false;
    }
    const std::string_view other = found == lut_desc::lut_3d ? keyword_1d : keyword_3d;
    while (std::getline(in, line)) {
        const std::string_view text = trim(line);
        if (!text.empty() && (is_digit(text.front()) || text.front() == '-' || text.front() == '.'))
            break;
        if (starts_with(text, other)) {
            core::log()->debug("load_lut_size_slow: a file with a 1D and a 3D table is not supported: {}", path);
            return false;
        }
    }
    size = static_cast<std::size_t>(n);
    return true;
}

bool load_lut_slow_1d(const char* path, std::size_t N, int channels, float* out) {
    if (!out || (channels != 3 && channels != 4))
        return false;
    const std::size_t target = N * static_cast<std::size_t>(channels);
    std::ifstream in(path, std::ios::binary);
    std::size_t stored = 0;
    std::string line;
    while (stored < target && std::getline(in, line)) {
        if (starts_with(trim(line), keyword_3d)) {
            core::log()->debug("load_lut_slow: a file with a 1D and a 3D table is not supported: {}", path);
            return false;
        }
        if (line.empty() || !is_digit(line.front()))
            continue;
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
    // A 3D table after the 1D one makes the 1D a shaper: taking it alone would misread the file.
    while (stored == target && std::getline(in, line)) {
        if (starts_with(trim(line), keyword_3d)) {
            core::log()->debug("load_lut_slow: a file with a 1D and a 3D table is not supported: {}", path);
            return false;
        }
    }
    return stored == target;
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
    if (N == 0 || N > max_3d_size)
        return false;
    color::lut_source_stamp stamp;
    const bool stamped = color::lut_source_stamp_of(path, stamp);
    const std::size_t target = lut_get_fieds_num(N, lut_desc::lut_3d, channels);
    std::ifstream in(path, std::ios::binary);
    std::size_t stored = 0;
    std::string line;
    while (stored < target && std::getline(in, line)) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        if (starts_with(text, keyword_1d)) {
            core::log()->debug("load_lut_slow_3d: a file with a 1D and a 3D table is not supported: {}", path);
            return false;
        }
        const char c = text.front();
        if (!is_digit(c) && c != '-' && c != '.' && c != 'N' && c != 'n')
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
    // A missing or stale cache is replaced atomically.
    if (use_cache && stored == target && stamped && !color::lut_cache_is_current(cache, path))
        write_cache(cache.c_str(), stamp, N, channels, out);
    return stored == target;
}

} // namespace orvo::system
