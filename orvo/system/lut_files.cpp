#include "orvo/system/lut_files.h"

#include <cmath>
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

bool source_time(const char* source_path, std::int64_t& out) {
    try {
        out = static_cast<std::int64_t>(fs::last_write_time(source_path));
        return true;
    } catch (...) {
        return false;
    }
}

// The common checks of a cache read after the header; `who` prefixes the log lines.
bool header_ok(const color::lut_cache_file& file, const char* source_path, const char* who) {
    const color::lut_cache_header& h = file.header();
    if (h.magic != color::lut_cache_magic) {
        core::log()->debug("{}: invalid magic (legacy or corrupt cache)", who);
        return false;
    }
    if (h.version != 1) {
        core::log()->debug("{}: version mismatch", who);
        return false;
    }
    std::int64_t t = 0;
    if (!source_time(source_path, t) || h.source_write_time != t) {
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

} // namespace

std::string get_lut_cache_filename(const char* source_path) { return color::lut_cache_filename(source_path); }

void create_lut_cache(const char* cache_path, const char* source_path, std::size_t N, int channels,
                      const float* table) {
    color::lut_cache_header h;
    if (!table || channels <= 0 || !source_time(source_path, h.source_write_time))
        return;
    color::write_lut_cache_file(cache_path, h,
                                std::span<const float>(table, lut_get_fieds_num(N, lut_desc::lut_3d, channels)));
}

std::size_t read_lut_cache_size(const char* cache_path, const char* source_path, int channels) {
    color::lut_cache_file file(cache_path);
    if (!file.is_open() || channels <= 0)
        return 0;
    file.close();
    if (!header_ok(file, source_path, "read_lut_cache_size"))
        return 0;
    // No N of interest has a cube beyond 2^21 points per side.
    return static_cast<std::size_t>(
        color::lut_cache_points(file.payload_bytes(), static_cast<unsigned>(channels), std::uint64_t(1) << 21));
}

bool read_lut_cache(const char* cache_path, const char* source_path, std::size_t N, int channels, float* out) {
    color::lut_cache_file file(cache_path);
    if (!file.is_open() || channels <= 0 || !out)
        return false;
    if (!header_ok(file, source_path, "read_lut_cache"))
        return false;
    const std::size_t floats = lut_get_fieds_num(N, lut_desc::lut_3d, channels);
    if (file.payload_bytes() != std::uint64_t(floats) * 4)
        return false;
    return file.read_payload(std::span<float>(out, floats));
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
    while (std::getline(in, line)) {
        if (line.size() < 11)
            continue;
        enum lut_desc::type found = lut_desc::unknown;
        if (line.find("LUT_1D_SIZE") != std::string::npos)
            found = lut_desc::lut_1d;
        else if (line.find("LUT_3D_SIZE") != std::string::npos)
            found = lut_desc::lut_3d;
        else
            continue;
        long n = 0;
        if (line.size() < 13 || !color::cube_numbers::stol_text(std::string_view(line).substr(12), n))
            return false;
        type = found;
        if (n <= 0)
            return false;
        size = static_cast<std::size_t>(n);
        return true;
    }
    return false;
}

bool load_lut_slow_1d(const char* path, std::size_t N, int channels, float* out) {
    if (!out || (channels != 3 && channels != 4))
        return false;
    const std::size_t target = N * static_cast<std::size_t>(channels);
    std::ifstream in(path, std::ios::binary);
    std::size_t stored = 0;
    std::string line;
    while (stored < target && std::getline(in, line)) {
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
    const std::size_t target = lut_get_fieds_num(N, lut_desc::lut_3d, channels);
    std::ifstream in(path, std::ios::binary);
    std::size_t stored = 0;
    std::string line;
    while (stored < target && std::getline(in, line)) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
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
    if (use_cache && stored == target && !file_exists(cache))
        create_lut_cache(cache.c_str(), path, N, channels, out);
    return stored == target;
}

} // namespace orvo::system
