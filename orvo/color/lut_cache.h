// The binary cache file of a parsed `.cube` table, shared by the colour module's lut and the render
// system's LUT resources: a 32-byte header stamping the source (size, modification and change times
// in nanoseconds) and the table as little-endian float32. A cache is named after the source's
// canonical absolute path and used only while the source's stamp is unchanged. Files live in the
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

inline constexpr std::uint32_t LUT_CACHE_VERSION = 3;
inline constexpr std::uint32_t lut_cache_magic = 0x434C534Fu; // "OSLC"

// What identifies one content of a source file: a rewrite within the same second, a copy that keeps
// the modification time (cp -p) and a same-sized replacement all change at least the change time.
struct lut_source_stamp {
    std::int64_t write_time_ns = 0;
    std::uint64_t size = 0;
    std::int64_t change_time_ns = 0;
    bool operator==(const lut_source_stamp&) const = default;
};

struct lut_cache_header {
    std::uint32_t magic = lut_cache_magic;
    std::uint32_t version = LUT_CACHE_VERSION;
    lut_source_stamp source;
};
static_assert(sizeof(lut_cache_header) == 32);

// The stamp of a regular file (symbolic links followed); false when it cannot be queried.
bool lut_source_stamp_of(const std::string& source_path, lut_source_stamp& out);

// The cache folder; created (mode 0700) by the writer when missing.
std::string lut_cache_dir();
// The canonical absolute form of a source path (links and "." / ".." resolved) when the file
// exists, else its absolute, lexically normal form.
std::string lut_cache_source_key(const std::string& source_path);
// lut_cache_dir() + "/" + decimal std::hash of lut_cache_source_key(source_path) + ".cache".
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

    // False when the file is missing, foreign, a link, not longer than the header or its header short.
    bool is_open() const { return m_fd >= 0; }
    const lut_cache_header& header() const { return m_header; }
    std::uint64_t payload_bytes() const { return m_payload_bytes; }
    enum class payload { ok, failed, not_finite };
    // Reads exactly out.size() floats of payload from its start, in blocks that are checked for
    // values that are not finite while they are still in the processor's cache; such a value ends
    // the read with not_finite (a cache holds finite values only). failed: short or unreadable.
    payload read_payload(std::span<float> out);
    void close();

private:
    int m_fd = -1;
    lut_cache_header m_header{};
    std::uint64_t m_payload_bytes = 0;
};

// N with channels * 4 * N^3 == payload_bytes and 1 <= N <= max_n; 0 when there is none.
std::uint64_t lut_cache_points(std::uint64_t payload_bytes, unsigned channels, std::uint64_t max_n);

// True when the cache file's header is whole and names this very source content (magic, version
// and stamp match). A loader that parsed the text replaces a cache that is not current; one that is
// current but holds another payload (the other side's, a cut one) is left in place.
bool lut_cache_is_current(const std::string& cache_path, const std::string& source_path);

// True when every value is finite; a cache holding anything else is refused. Tests the exponent
// bits in a loop the compiler vectorises.
bool lut_cache_values_finite(std::span<const float> values);

} // namespace orvo::color
