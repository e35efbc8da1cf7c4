/*
 * Fills a 3D table from `.cube` text or from its binary cache, looks 8-bit colours up in it in
 * three ways, and exports, writes, generates or smooths it. A load first tries the cache;
 * otherwise a line reader feeds a parser that stores the entries straight into the table, and the
 * result may then be written back as a cache. The table, its size and the step values derived from
 * the size must change together. The size probe can set the size alone, so the lookups and the
 * RGBA export check for a whole table first.
 */
#include "orvo/color/lut.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "orvo/color/cube_line_reader.h"
#include "orvo/color/cube_table_parser.h"
#include "orvo/color/lut_cache.h"
#include "orvo/color/lut_reader.h"
#include "orvo/color/lut_smooth.h"
#include "orvo/core/fs.h"
#include "orvo/core/logger.h"

namespace orvo::color {
namespace {

// Clamped to 0..1 (NaN gives 0), then rounded to the nearest code.
std::uint8_t to_8bit(float v) {
    // Negated so that NaN, which fails the comparison, leaves here too instead of reaching
    // lroundf. Halves round away from zero: 0.5 gives 127.5 and then 128.
    if (!(v > 0.0f))
        return 0;
    return static_cast<std::uint8_t>(std::lroundf(std::min(v, 1.0f) * 255.0f));
}

// A table to look up in: N > 0 and all N^3 entries present (the size probe sets N alone).
bool has_table(const lut& l) { return l.size > 0 && l.values.size() >= l.size * l.size * l.size * 3; }

} // namespace

namespace lut_reader {

bool take_cache(lut& l, const std::string& file, bool use_cache, std::string_view who, std::string& cache) {
    // Set before anything else because read_cache compares the cache with the source at this path
    // and the loaders open it afterwards. It stays set when false is returned, as does the cache
    // name, which load_slow needs for writing.
    l.path = file;
    core::log()->debug("{}: loading file {}", who, l.path);
    cache = lut_cache_filename(l.path);
    if (!use_cache || !fs::exists(cache))
        return false;
    core::log()->debug("{}: reading cache from {}", who, cache);
    if (!l.read_cache(cache))
        return false;
    core::log()->debug("{}: cache file loaded {}", who, cache);
    return true;
}

bool start_table(lut& l, cube_table_parser& parser, std::uint64_t rest_bytes) {
    l.size = parser.size();
    l.recalculate();
    // Tested before the allocation, so a short file that announces 256 points does not claim
    // 50,331,648 floats, about 201 MB.
    if (!parser.fits(rest_bytes))
        return false;
    l.values.resize(static_cast<std::size_t>(parser.rows() * 3));
    // The parser receives a raw pointer into the vector, so values must not be resized or replaced
    // until parsing ends.
    parser.store_into(l.values.data(), 3);
    return true;
}

void drop_table(lut& l) {
    // Swapping with an empty vector gives the memory back, which clear would not do.
    std::vector<float>().swap(l.values);
    l.size = 0;
    l.step = 0;
    l.inv_step = 0.0f;
}

} // namespace lut_reader

void lut::recalculate() {
    // Integer division: N = 33 gives step 7, and step_table[20] is then 20 % 7 = 6. N = 0 would
    // divide by zero here, and N above 256 would make step 0 and do so in the loop. A remainder is
    // at most 255 and fits the byte.
    step = 256 / size;
    inv_step = 1.0f / static_cast<float>(step);
    for (unsigned i = 0; i < 256; ++i)
        step_table[i] = static_cast<std::uint8_t>(i % step);
}

bool lut::load_slow(const std::string& file, bool use_cache) {
    constexpr std::string_view who = "Lut::load_slow";
    // Stamped before reading: a change while the text is parsed never matches a later stamp.
    lut_source_stamp stamp;
    // When the source cannot be stamped the load still goes on, but no cache is written at the
    // end.
    const bool stamped = lut_source_stamp_of(file, stamp);
    std::string cache;
    if (lut_reader::take_cache(*this, file, use_cache, who, cache))
        return true;
    // This is the member path, which take_cache has just set from the parameter.
    cube_line_reader in(path, who);
    if (!in.is_open()) {
        in.log_refusal();
        return false;
    }
    cube_table_parser parser(who, path, cube_table_kind::lut_3d);
    std::string_view line;
    // Read to the end: a keyword or an entry after the table refuses the file wherever it stands.
    // The size check at the size line bounds what is left.
    while (!parser.refused() && in.next(line)) {
        // Only the size line needs work here; the parser places the entries itself once it has the
        // table's address.
        if (parser.line(line) != cube_table_parser::step::size)
            continue;
        core::log()->debug("{}: lut size found {}", who, parser.size());
        // The minimum keeps the unsigned subtraction from wrapping if the offset has passed the
        // recorded length. With 1000 bytes and an offset of 40, 960 remain.
        if (lut_reader::start_table(*this, parser, in.file_bytes() - std::min(in.offset(), in.file_bytes())))
            core::log()->debug("{}: allocating lut data {}", who, values.size());
    }
    // The reader's failure flag goes in as well, so a read error is not taken for a normal end of
    // file. A refused table may be partly filled and is dropped whole.
    if (!parser.finish(in.failed())) {
        lut_reader::drop_table(*this);
        return false;
    }
    // A missing or stale cache is replaced atomically.
    if (use_cache && stamped && !lut_cache_is_current(cache, path)) {
        core::log()->debug("Lut::load_slow: creating cache {}", cache);
        write_lut_cache_file(cache, lut_cache_header{.source = stamp}, values);
    }
    return true;
}

// Stops at the size line without reading entries. A cache hit loads the whole table instead, and
// float_count then follows from the size found there.
bool lut::load_size_slow(const std::string& file, std::size_t& float_count, bool use_cache) {
    constexpr std::string_view who = "Lut::load_size_slow";
    std::string cache;
    if (lut_reader::take_cache(*this, file, use_cache, who, cache)) {
        float_count = static_cast<std::size_t>(size * size * size * 3);
        return true;
    }
    cube_line_reader in(path, who);
    if (!in.is_open()) {
        in.log_refusal();
        return false;
    }
    cube_table_parser parser(who, path, cube_table_kind::lut_3d);
    std::string_view line;
    while (!parser.refused() && in.next(line)) {
        if (parser.line(line) == cube_table_parser::step::size) {
            // Sets N and the step values but leaves values alone, so on an empty object the
            // lookups still return false.
            size = parser.size();
            recalculate();
            core::log()->debug("Lut::load_slow: lut size found {}", size);
            float_count = static_cast<std::size_t>(parser.rows() * 3);
            return true;
        }
    }
    // The result is not needed: the loop ended without a usable size line, so the probe has failed
    // in any case.
    parser.finish(in.failed());
    lut_reader::drop_table(*this);
    return false;
}

// Checks the header before the payload, so a foreign or stale file is refused without reading its
// floats. The member path must already name the source.
bool lut::read_cache(const std::string& cache_path) {
    lut_cache_file file(cache_path);
    if (!file.is_open())
        return false;
    const lut_cache_header& h = file.header();
    if (h.magic != lut_cache_magic) {
        core::log()->debug("Lut::read_cache: invalid magic (legacy or corrupt cache)");
        return false;
    }
    if (h.version != LUT_CACHE_VERSION) {
        core::log()->debug("Lut::read_cache: version mismatch (cache={}, expected={})", h.version, LUT_CACHE_VERSION);
        return false;
    }
    lut_source_stamp now;
    // A source that is gone or is no regular file refuses the cache too, since there is nothing to
    // compare with.
    if (!lut_source_stamp_of(path, now) || h.source != now) {
        core::log()->debug("Lut::read_cache: cache invalidated (source modified)");
        return false;
    }
    // N is worked out from the payload length: 431,244 bytes are 35,937 entries of 12 bytes, so N
    // is 33. The limit max_size keeps N within what recalculate can take.
    const std::uint64_t n = lut_cache_points(file.payload_bytes(), 3, max_size);
    if (n == 0)
        return false;
    // Read aside first: a file cut short while being read leaves the table as it was.
    std::vector<float> table(static_cast<std::size_t>(file.payload_bytes() / 4));
    const auto read = file.read_payload(table);
    if (read == lut_cache_file::payload::not_finite)
        core::log()->debug("Lut::read_cache: values that are not finite, cache refused");
    if (read != lut_cache_file::payload::ok)
        return false;
    // From here on nothing can refuse the cache, so table, size and step values are replaced
    // together.
    values = std::move(table);
    size = n;
    recalculate();
    return true;
}

void lut::create_cache(const std::string& cache_path) {
    lut_cache_header h;
    // Writes nothing when the source cannot be stamped, because read_cache could not match such a
    // file.
    if (lut_source_stamp_of(path, h.source))
        write_lut_cache_file(cache_path, h, values);
}

bool lut::get_mapping_8_q(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& r_out, std::uint8_t& g_out,
                          std::uint8_t& b_out) {
    if (!has_table(*this))
        return false;
    // 0..255 onto 0..N-1, to the nearest grid point.
    const std::uint64_t last = size - 1;
    // Adding 127 before the division rounds to the nearest point. With N = 33, 128 gives (4096 +
    // 127) / 255 = 16 and 255 gives 32, the last index.
    const auto index = [&](std::uint8_t v) { return (v * last + 127) / 255; };
    const std::uint64_t e = ((index(b) * size + index(g)) * size + index(r)) * 3;
    r_out = to_8bit(values[e]);
    g_out = to_8bit(values[e + 1]);
    b_out = to_8bit(values[e + 2]);
    return true;
}

bool lut::get_mapping_8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& r_out, std::uint8_t& g_out,
                        std::uint8_t& b_out) {
    if (!has_table(*this))
        return false;
    // 0..255 onto 0..N-1: the grid points below and above and each channel's own weight between them.
    const std::uint64_t last = size - 1;
    std::uint64_t lo[3], hi[3];
    float w[3];
    const std::uint8_t in[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        // The quotient is the lower grid point and the remainder the weight. With N = 33, 100
        // gives 3200: point 12, remainder 140, weight about 0.549.
        const std::uint64_t x = in[c] * last;
        lo[c] = x / 255;
        // At 255 the lower point is already the last one; the minimum keeps the index inside the
        // table, and the weight is 0 there. With N = 1 both points are 0.
        hi[c] = std::min(lo[c] + 1, last);
        w[c] = static_cast<float>(x % 255) / 255.0f;
    }
    // Reads just two opposite corners of the cell. Output channel c blends their values of channel
    // c by that channel's own weight, so this costs less than the eight corners of
    // get_mapping_8_3d.
    const float* low = &values[((lo[2] * size + lo[1]) * size + lo[0]) * 3];
    const float* high = &values[((hi[2] * size + hi[1]) * size + hi[0]) * 3];
    std::uint8_t out[3];
    for (int c = 0; c < 3; ++c)
        out[c] = to_8bit(w[c] * high[c] + (1.0f - w[c]) * low[c]);
    r_out = out[0];
    g_out = out[1];
    b_out = out[2];
    return true;
}

bool lut::get_mapping_8_3d(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& r_out, std::uint8_t& g_out,
                           std::uint8_t& b_out) const {
    if (!has_table(*this))
        return false;
    const std::uint64_t last = size - 1;
    std::uint64_t i0[3], i1[3];
    float f[3];
    const std::uint8_t in[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const std::uint64_t x = in[c] * last;
        i0[c] = x / 255;
        i1[c] = std::min(i0[c] + 1, last);
        f[c] = static_cast<float>(x % 255) / 255.0f;
    }
    const auto at = [&](std::uint64_t ri, std::uint64_t gi, std::uint64_t bi) {
        return &values[((bi * size + gi) * size + ri) * 3];
    };
    std::uint8_t out[3];
    for (int c = 0; c < 3; ++c) {
        const auto lerp = [](float a, float z, float t) { return a + (z - a) * t; };
        // The first digit stands for the green side and the second for the blue side, 0 below and
        // 1 above. These four blends run along red; green and then blue follow in the last line.
        const float c00 = lerp(at(i0[0], i0[1], i0[2])[c], at(i1[0], i0[1], i0[2])[c], f[0]);
        const float c10 = lerp(at(i0[0], i1[1], i0[2])[c], at(i1[0], i1[1], i0[2])[c], f[0]);
        const float c01 = lerp(at(i0[0], i0[1], i1[2])[c], at(i1[0], i0[1], i1[2])[c], f[0]);
        const float c11 = lerp(at(i0[0], i1[1], i1[2])[c], at(i1[0], i1[1], i1[2])[c], f[0]);
        out[c] = to_8bit(lerp(lerp(c00, c10, f[1]), lerp(c01, c11, f[1]), f[2]));
    }
    r_out = out[0];
    g_out = out[1];
    b_out = out[2];
    return true;
}

std::vector<float>& lut::get_lut_data_rgba() {
    static std::vector<float> data;
    const std::uint64_t entries = size * size * size;
    // Also empties what an earlier caller may still hold, since the buffer is shared.
    if (!has_table(*this)) {
        data.clear();
        return data;
    }
    data.resize(static_cast<std::size_t>(entries * 4));
    for (std::uint64_t i = 0; i < entries; ++i) {
        data[i * 4 + 0] = values[i * 3 + 0];
        data[i * 4 + 1] = values[i * 3 + 1];
        data[i * 4 + 2] = values[i * 3 + 2];
        data[i * 4 + 3] = 1.0f;
    }
    return data;
}

bool lut::save(const float* table, unsigned N, const std::string& file, std::uint8_t channels,
               const std::string& title) {
    if (N == 0 || table == nullptr || file.empty())
        return false;
    const std::size_t stride = channels < 4 ? 3 : 4;
    const std::uint64_t entries = std::uint64_t(N) * N * N;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    std::string text = "\nTITLE \"" + title + "\"\n\nLUT_3D_SIZE " + std::to_string(N) + "\n\n";
    bool ok = true;
    // "%1.6f" without the C locale: fixed notation, six decimals, "." as the point.
    char number[64];
    for (std::uint64_t k = 0; k < entries && ok; ++k) {
        for (std::size_t c = 0; c < 3; ++c) {
            // The error code needs no check: the longest float in this form takes 47 characters, a
            // sign, 39 digits, the point and six decimals, and the buffer has 64.
            const auto r =
                std::to_chars(number, number + sizeof number, table[k * stride + c], std::chars_format::fixed, 6);
            text.append(number, r.ptr);
            text += c < 2 ? ' ' : '\n';
        }
        // Flushes in pieces of about 64 KiB so that a large table is not held as text; a short
        // write ends the loop.
        if (text.size() >= (1u << 16)) {
            ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            text.clear();
        }
    }
    ok = ok && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose stands first so that the file is closed after a failed write as well. It flushes
    // buffered data, so a full disk may show only here.
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

bool lut::save(const std::vector<float>& table, unsigned N, const std::string& file, std::uint8_t channels,
               const std::string& title) {
    if (N == 0 || table.empty() || file.empty())
        return false;
    const std::uint64_t stride = channels < 4 ? 3 : 4;
    // The pointer overload cannot know its length, so the check is made here. N = 2 with four
    // channels needs 32 floats.
    if (table.size() < std::uint64_t(N) * N * N * stride)
        return false;
    return save(table.data(), N, file, channels, title);
}

void lut::create_identity(unsigned N) {
    if (N == 0 || N > max_size)
        return;
    size = N;
    recalculate();
    values.resize(std::size_t(N) * N * N * 3);
    // Spreads the points over 0..1 with both ends included: for N = 33 point 16 is 0.5. N = 1 is
    // handled apart because it would divide 0 by 0.
    const auto coord = [N](unsigned i) { return N > 1 ? static_cast<float>(i) / static_cast<float>(N - 1) : 0.0f; };
    std::size_t i = 0;
    // Red must be the innermost loop to match the index (b x N + g) x N + r used by the lookups.
    for (unsigned b = 0; b < N; ++b)
        for (unsigned g = 0; g < N; ++g)
            for (unsigned r = 0; r < N; ++r) {
                values[i++] = coord(r);
                values[i++] = coord(g);
                values[i++] = coord(b);
            }
}

void lut::release() {
    values.clear();
    size = 0;
}

void lut::smooth(float chroma_radius, float neutral_radius, float chroma_span, float sigma) {
    if (values.empty() || size == 0)
        return;
    // The result goes to a second buffer, so smooth_lut reads the original values throughout and
    // the table is replaced only afterwards.
    std::vector<float> out(values.size(), 0.0f);
    smooth_lut(values.data(), out.data(), static_cast<unsigned>(size), std::uint8_t{3}, chroma_radius, neutral_radius,
               chroma_span, sigma);
    values = std::move(out);
}

} // namespace orvo::color
