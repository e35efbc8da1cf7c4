/*
 * Turns `.cube` text into float tables in the caller's memory and keeps parsed 3D tables in cache
 * files. A load takes two passes: load_lut_size_slow finds the kind and N, the caller allocates,
 * and a second function fills the table. The passes share no state and open the file afresh, so
 * the second one checks N again. The 3D path tries the cache before the text and may write it
 * after a parse; a cache counts only while its stamp matches the source file.
 */
#include "orvo/system/lut_files.h"

#include <algorithm>
#include <string_view>

#include "orvo/color/cube_line_reader.h"
#include "orvo/color/cube_table_parser.h"
#include "orvo/color/lut.h"
#include "orvo/color/lut_cache.h"
#include "orvo/core/fs.h"
#include "orvo/core/logger.h"

namespace orvo::system {
namespace {

// The file-system queries throw on a failed status query; a load never does.
bool file_exists(const std::string& p) {
    try {
        return fs::exists(p);
    } catch (...) {
        // A query that fails counts as no file, so a loader goes on to the source instead of
        // giving up.
        return false;
    }
}

using color::cube_table_kind;
using color::cube_table_parser;
using step = cube_table_parser::step;

// The common checks of a cache read after the header; `who` prefixes the log lines.
bool header_ok(const color::lut_cache_file& file, const char* source_path, const char* who) {
    const color::lut_cache_header& h = file.header();
    // The magic is tested first because the version and the stamp mean something only in a file of
    // this format.
    if (h.magic != color::lut_cache_magic) {
        core::log()->debug("{}: invalid magic (legacy or corrupt cache)", who);
        return false;
    }
    if (h.version != color::LUT_CACHE_VERSION) {
        core::log()->debug("{}: version mismatch", who);
        return false;
    }
    color::lut_source_stamp now;
    // A source that cannot be stamped leaves nothing to compare with, so its cache is refused as
    // if the source had changed.
    if (!color::lut_source_stamp_of(source_path, now) || h.source != now) {
        core::log()->debug("{}: cache invalidated (source modified)", who);
        return false;
    }
    return true;
}

// Reads the table of a file whose size line the size probe read: N entries of the kind given, of
// `channels` floats each, into `out`. The size line must still give N.
bool read_table(const std::string& file, std::string_view who, cube_table_kind kind, std::size_t N, int channels,
                float* out) {
    color::cube_line_reader in(file, who);
    if (!in.is_open()) {
        in.log_refusal();
        return false;
    }
    cube_table_parser parser(who, file, kind);
    std::string_view line;
    // Read to the end: a keyword or an entry after the table refuses the file wherever it stands.
    // The size probe bounds what is left.
    while (!parser.refused() && in.next(line)) {
        if (parser.line(line) != step::size)
            continue;
        // The file may have changed since the size probe, and `out` has room for N points only.
        // With room for 33^3 = 35,937 entries, a file that now says 65 would bring 274,625.
        if (parser.size() != N) {
            core::log()->error("{}: {} holds {} points, not the {} asked for, file refused", who, file, parser.size(),
                               N);
            return false;
        }
        // The parser gets `out` only once the bytes left can hold the table. The min keeps that
        // count at 0 when the offset has passed file_bytes: 1,000 - min(1,010, 1,000) = 0.
        if (parser.fits(in.file_bytes() - std::min(in.offset(), in.file_bytes())))
            parser.store_into(out, static_cast<unsigned>(channels));
    }
    // The loop also ends when a read fails, so the parser is told of it and a table cut short by
    // an error does not pass for a complete one.
    return parser.finish(in.failed());
}

void write_cache(const char* cache_path, const color::lut_source_stamp& stamp, std::size_t N, int channels,
                 const float* table) {
    // Only the stamp is named here; the other header members take their defaults from
    // lut_cache_header. The span covers N^3 x channels floats, for example 33^3 x 4 = 143,748, and
    // `table` must hold that many.
    color::write_lut_cache_file(cache_path, color::lut_cache_header{.source = stamp},
                                std::span<const float>(table, lut_get_fieds_num(N, lut_desc::lut_3d, channels)));
}

} // namespace

std::string get_lut_cache_filename(const char* source_path) { return color::lut_cache_filename(source_path); }

void create_lut_cache(const char* cache_path, const char* source_path, std::size_t N, int channels,
                      const float* table) {
    color::lut_source_stamp stamp;
    // The stamp is taken now, not when the table was read, so the caller must pass a table that
    // matches the source as it stands. Bad arguments or a source without a stamp write nothing,
    // and the caller is not told.
    if (!table || channels <= 0 || N == 0 || N > color::lut::max_size ||
        !color::lut_source_stamp_of(source_path, stamp))
        return;
    write_cache(cache_path, stamp, N, channels, table);
}

std::size_t read_lut_cache_size(const char* cache_path, const char* source_path, int channels) {
    color::lut_cache_file file(cache_path);
    if (!file.is_open() || channels <= 0)
        return 0;
    // The checks below use the header and the payload length, not the payload itself, so the file
    // need not stay open.
    file.close();
    if (!header_ok(file, source_path, "read_lut_cache_size"))
        return 0;
    // N is worked out from the payload length: 574,992 bytes at 4 channels are 574,992 / 16 =
    // 35,937 entries, which is 33^3, so N is 33.
    return static_cast<std::size_t>(
        color::lut_cache_points(file.payload_bytes(), static_cast<unsigned>(channels), color::lut::max_size));
}

bool read_lut_cache(const char* cache_path, const char* source_path, std::size_t N, int channels, float* out) {
    color::lut_cache_file file(cache_path);
    if (!file.is_open() || channels <= 0 || !out)
        return false;
    if (!header_ok(file, source_path, "read_lut_cache"))
        return false;
    const std::size_t floats = lut_get_fieds_num(N, lut_desc::lut_3d, channels);
    // The length must match exactly, so a cut-off file or one with another channel count is
    // refused before `out` is touched. For N = 33 and 4 channels that is 143,748 floats, or
    // 574,992 bytes.
    if (N == 0 || N > color::lut::max_size || file.payload_bytes() != std::uint64_t(floats) * 4)
        return false;
    const std::span<float> table(out, floats);
    const auto read = file.read_payload(table);
    if (read == color::lut_cache_file::payload::not_finite)
        core::log()->debug("read_lut_cache: values that are not finite, cache refused");
    return read == color::lut_cache_file::payload::ok;
}

bool load_lut_size_slow(const char* path, std::size_t& size, enum lut_desc::type& type, int channels, bool use_cache) {
    if (use_cache) {
        const std::string cache = get_lut_cache_filename(path);
        if (file_exists(cache)) {
            // A result of 0 means that the cache is no use, and the source is probed instead.
            // Caches hold 3D tables only, so a hit settles the type as well.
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
    cube_table_parser parser(who, file, cube_table_kind::either);
    std::string_view line;
    // Up to the first entry, so that a size line of the other kind (a shaper) is refused here too.
    bool sized = false;
    while (!parser.refused() && in.next(line)) {
        const step s = parser.line(line);
        if (s == step::entry)
            break;
        if (s == step::size && !parser.fits(in.file_bytes() - std::min(in.offset(), in.file_bytes())))
            return false;
        sized = sized || s == step::size;
    }
    // The parser is finished for its report; its verdict is dropped because the probe has failed
    // either way. `size` and `type` are left as they were on this path.
    if (parser.refused() || !sized) {
        parser.finish(in.failed());
        return false;
    }
    size = static_cast<std::size_t>(parser.size());
    type = parser.kind() == cube_table_kind::lut_3d ? lut_desc::lut_3d : lut_desc::lut_1d;
    return true;
}

// There is no use_cache argument because the cache format holds 3D tables only.
bool load_lut_slow_1d(const char* path, std::size_t N, int channels, float* out) {
    if (!out || (channels != 3 && channels != 4))
        return false;
    return read_table(path, "load_lut_slow", cube_table_kind::lut_1d, N, channels, out);
}

bool load_lut_slow_3d(const char* path, bool use_cache, std::size_t N, int channels, float* out) {
    if (!out || (channels != 3 && channels != 4))
        return false;
    const std::string cache = get_lut_cache_filename(path);
    if (use_cache && file_exists(cache)) {
        core::log()->debug("Lut::load_slow: reading cache from {}", cache);
        // A refused cache is not an error: the text is parsed into the same `out`, over whatever
        // the cache read left there.
        if (read_lut_cache(cache.c_str(), path, N, channels, out)) {
            core::log()->debug("Lut::load_slow: cache file loaded {}", cache);
            return true;
        }
    }
    constexpr std::string_view who = "load_lut_slow_3d";
    const std::string file = path;
    if (N == 0 || N > color::lut::max_size) {
        core::log()->error("load_lut_slow_3d: lut size {} out of range (1..{}), abort", N, color::lut::max_size);
        return false;
    }
    color::lut_source_stamp stamp;
    // The stamp is taken before the parse. If the source is edited meanwhile, the cache carries
    // the older stamp and is refused next time; a stamp taken afterwards would pass the old table
    // off as the new file's.
    const bool stamped = color::lut_source_stamp_of(file, stamp);
    if (!read_table(file, who, cube_table_kind::lut_3d, N, channels, out))
        return false;
    // A missing or stale cache is replaced atomically.
    if (use_cache && stamped && !color::lut_cache_is_current(cache, file))
        write_cache(cache.c_str(), stamp, N, channels, out);
    // The table is complete at this point, so the load succeeds whether or not a cache was
    // written.
    return true;
}

} // namespace orvo::system
