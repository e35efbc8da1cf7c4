// The binary cache file of a parsed `.cube` table, shared by the colour module's lut and the render
// system's LUT resources: a 16-byte header and the table as little-endian float32. Files live in the
// per-user cache folder ($XDG_CACHE_HOME when absolute, else ~/.cache, then "Halcyra"), are written
// to a private temporary file and renamed into place, are never followed through a symbolic link and
// are refused when another user owns them. Any thread; no lock guards a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace orvo::color {

inline constexpr std::uint32_t LUT_CACHE_VERSION = 1;
inline constexpr std::uint32_t lut_cache_magic = 0x434C534Fu; // "OSLC"

struct lut_cache_header {
    std::uint32_t magic = lut_cache_magic;
    std::uint32_t version = LUT_CACHE_VERSION;
    std::int64_t source_write_time = 0; // seconds
};
static_assert(sizeof(lut_cache_header) == 16);

// The cache folder; created (mode 0700) by the writer when missing.
std::string lut_cache_dir();
// lut_cache_dir() + "/" + decimal std::hash of the path as given + ".cache".
std::string lut_cache_filename(const std::string& source_path);

// Writes header and payload to a new private file beside cache_path and renames it over cache_path.
// False on any failure; no partial file is left under cache_path.
bool write_lut_cache_file(const std::string& cache_path, const lut_cache_header& header,
                          std::span<const float> payload);

// An open cache file that passed the checks that need no source: it exists, is a regular file owned
// by the user (not a link), is longer than the header, and its header was read whole.
class lut_cache_file {
public:
    explicit lut_cache_file(const std::string& cache_path);
    ~lut_cache_file();
    lut_cache_file(const lut_cache_file&) = delete;
    lut_cache_file& operator=(const lut_cache_file&) = delete;

    // False when the file is missing, foreign, a link, not longer than 16 bytes or its header short.
    bool is_open() const { return m_fd >= 0; }
    const lut_cache_header& header() const { return m_header; }
    std::uint64_t payload_bytes() const { return m_payload_bytes; }
    // Reads exactly out.size() floats of payload from its start.
    bool read_payload(std::span<float> out);
    void close();

private:
    int m_fd = -1;
    lut_cache_header m_header{};
    std::uint64_t m_payload_bytes = 0;
};

// N with channels * 4 * N^3 == payload_bytes and 1 <= N <= max_n; 0 when there is none.
std::uint64_t lut_cache_points(std::uint64_t payload_bytes, unsigned channels, std::uint64_t max_n);

} // namespace orvo::color
