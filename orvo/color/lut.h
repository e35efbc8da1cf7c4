// A 3D lookup table of N points per side with three floats (R, G, B) per point, red index fastest,
// then green, then blue. Reads `.cube` text (line by line or from a memory map), keeps a binary cache
// of the parsed table, maps 8-bit colours, writes `.cube` text and smooths itself.
// No lock: a loader, `smooth` and `release` must not overlap any other use of the same object.
// Numbers are read and written without the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::color {

class lut {
public:
    // Largest N the step tables can describe.
    static constexpr std::uint64_t max_size = 256;

    std::vector<float> values;
    std::uint64_t size = 0;
    float inv_step = 0.0f;
    std::uint64_t step = 0;
    std::string extra_text;
    std::string path;
    std::uint8_t step_table[256] = {};

    // Line reader. True when exactly N^3 entries were read, or when use_cache is set and a valid
    // cache file was taken instead. Lines are read by the one rule of every `.cube` reader
    // (cube_table_parser.h): keywords count where they open a line and are checked before, among
    // and after the entries; an entry is a line that opens with a number, exactly three of them
    // (NaN and infinities read as 0); other lines are text and skipped. No size line, a malformed
    // size line (only a "#" comment may follow the number), a size of 0 or above 256, a file too
    // short for N^3 lines or far larger than they need (checked before the table is allocated), an
    // entry before the size line, a malformed entry, fewer or more than N^3 entries, a second size
    // line, a 1D shaper table (LUT_1D_SIZE), an input domain other than 0..1 (DOMAIN_MIN,
    // DOMAIN_MAX, LUT_3D_INPUT_RANGE, in any letter case) and a size keyword in other letter case
    // give false with one error line, as does a path that is no regular file (a FIFO is never
    // opened). Lines longer than a megabyte are skipped without being held. A failure after the
    // file was opened leaves no table (N 0, memory freed); a file that cannot be opened leaves the
    // object as it was. After a parse the cache is written when missing or stale. Throws only the
    // file-system error of the cache's existence check.
    bool load_slow(const std::string& path, bool use_cache);
    // Block reader with the same results, without line strings: reads the file with read(2) in
    // blocks of whole lines, so a file cut short while it is read ends the load with false.
    bool load_mmap(const std::string& path, bool use_cache);
    // Reads up to the size line by the same rule; on success float_count = N^3 * 3. A valid cache
    // also loads the table.
    bool load_size_slow(const std::string& path, std::size_t& float_count, bool use_cache);

    // The cache file of `path` (see lut_cache.h). read_cache replaces the table on success.
    bool read_cache(const std::string& cache_path);
    void create_cache(const std::string& cache_path);

    // step = 256 / N and the tables that follow from it; N must be 1..256.
    void recalculate();

    std::vector<float>& get_lut_data() { return values; }
    std::size_t get_lut_size() const { return static_cast<std::size_t>(size); }

    // 8-bit lookups; 0..255 maps onto the grid 0..N-1 (v x (N - 1) / 255) and the outputs are
    // rounded: `_q` the nearest grid point, `get_mapping_8` a blend of the grid points below and
    // above along each channel's own axis, `_3d` trilinear, so the two blends give an identity
    // table back unchanged for every N. False (outputs untouched) while the table is empty or holds
    // fewer than N^3 entries (after the size probe alone).
    bool get_mapping_8_q(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& r_out, std::uint8_t& g_out,
                         std::uint8_t& b_out);
    bool get_mapping_8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& r_out, std::uint8_t& g_out,
                       std::uint8_t& b_out);
    bool get_mapping_8_3d(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& r_out, std::uint8_t& g_out,
                          std::uint8_t& b_out) const;

    // The table as RGBA (alpha 1) in one buffer shared by every lut of the process: one caller at a
    // time, and the contents must be consumed before the next call. Empty without a whole table.
    std::vector<float>& get_lut_data_rgba();

    // `.cube` writer: N^3 entries of `channels` < 4 ? 3 : 4 floats (the fourth is not written).
    // False for N 0, no table, an empty path or any failed write; a partial file may remain.
    static bool save(const float* table, unsigned N, const std::string& path, std::uint8_t channels,
                     const std::string& title);
    // Also false when the vector holds fewer than N^3 entries.
    static bool save(const std::vector<float>& table, unsigned N, const std::string& path, std::uint8_t channels,
                     const std::string& title);

    // Identity of N points (1..256; other values leave the object unchanged). N = 1 gives (0, 0, 0).
    void create_identity(unsigned N);
    // Empties the table (capacity kept) and sets N = 0.
    void release();
    // Replaces the table by smooth_lut of it (lut_smooth.h); nothing while empty.
    void smooth(float chroma_radius, float neutral_radius, float chroma_span, float sigma);
};

} // namespace orvo::color
