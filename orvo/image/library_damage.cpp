#include "orvo/image/library_damage.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "orvo/image/byte_io.h"
#include "orvo/image/image.h"
#include "orvo/image/reader_headers.h"

namespace orvo::image {

namespace {

constexpr std::uint64_t k_sgi_header_bytes = 512;
constexpr std::uint16_t k_sgi_magic = 474;
// Reads allowed beyond four times the file's length, for the rows of a small file.
constexpr std::uint64_t k_sgi_row_slack = std::uint64_t(1) << 20;
// Table entries (rows times channels) allowed: one per 32 pixels of the budget, 4 Mi at the default
// (65535 rows of 64 channels).
constexpr std::uint64_t k_sgi_max_entries = k_max_decoded_pixels / 32;
// Entries of each table read at once.
constexpr std::uint64_t k_sgi_table_chunk = 16384;
// Colour-map indices of a TGA looked at at once, read straight from the file past the cursor's
// window.
constexpr std::uint64_t k_tga_index_chunk = std::uint64_t(1) << 20;
// Bytes a TGA may hold after its pixels (its developer and extension areas, a postage stamp and
// its footer) to be read whole for the library.
constexpr std::uint64_t k_tga_trailer_bytes = std::uint64_t(1) << 20;

enum class runs { fit, too_wide, too_long };

// Walks a row's runs as the library decodes them. Each item (a byte, or a big-endian 16-bit word
// for two-byte samples) starts a run of its low seven bits' count: the items after it when its high
// bit is set, else the one item after it, repeated. A count of zero ends the row. The runs fit when
// they fill at most `width` samples and read only the row's own items.
runs sgi_runs(std::span<const std::uint8_t> bytes, unsigned sample_bytes, std::uint64_t width) {
    const std::uint64_t items = bytes.size() / sample_bytes;
    const auto item = [&](std::uint64_t i) -> std::uint32_t {
        return sample_bytes == 1 ? bytes[i] : load_u16(&bytes[2 * i], false);
    };
    std::uint64_t i = 0, filled = 0;
    while (i < items) {
        const std::uint32_t head = item(i++);
        const std::uint64_t count = head & 0x7f;
        if (count == 0)
            return runs::fit;
        if (count > width - filled)
            return runs::too_wide;
        filled += count;
        const std::uint64_t takes = (head & 0x80) ? count : 1;
        if (takes > items - i)
            return runs::too_long;
        i += takes;
    }
    return runs::fit;
}

std::optional<std::string> sgi_damage(const byte_source& source) {
    std::uint8_t h[12] = {};
    const std::uint64_t size = source.size();
    if (size < k_sgi_header_bytes)
        return "its header is cut short";
    if (!source.read_exact(0, h))
        return "its header cannot be read";
    const unsigned storage = h[2], bpc = h[3], dimension = load_u16(h + 4, false);
    const std::uint64_t width = load_u16(h + 6, false), ysize = load_u16(h + 8, false), zsize = load_u16(h + 10, false);
    if (bpc != 1 && bpc != 2)
        return "it states " + std::to_string(bpc) + " bytes a sample";
    // Verbatim rows are read with the file's own bounds; the library refuses other dimensions.
    if (storage != 1 || dimension < 1 || dimension > 3)
        return std::nullopt;
    // The tables hold ysize x zsize rows; the library reads those of the rows and channels the
    // dimension gives, channel by channel.
    const std::uint64_t rows = dimension == 1 ? 1 : ysize, channels = dimension == 3 ? zsize : 1;
    // A size beyond the pixel budget is refused before its tables are read (the library would
    // allocate and read them whole while it opens the file).
    if (width * rows > k_max_decoded_pixels || width * rows * channels > k_max_decoded_pixels * 4)
        return "its size of " + std::to_string(width) + "x" + std::to_string(rows) + " with " +
               std::to_string(channels) + " channels lies outside the pixel budget";
    const std::uint64_t entries = ysize * zsize, used = rows * channels;
    if (entries < used)
        return "its run-length tables hold fewer rows than it states";
    if (entries * 8 > size - k_sgi_header_bytes)
        return "its run-length tables lie beyond the file's end";
    // The library reads and holds both tables whole while it opens the file, and the walk below
    // notes each distinct row: the tables are bounded by the budget before anything reads them.
    if (entries > k_sgi_max_entries)
        return "its run-length tables of " + std::to_string(ysize) + " rows of " + std::to_string(zsize) +
               " channels lie outside the pixel budget";
    // A row whose runs fit its width reads at most two items a sample and its end: no more of a
    // longer row is looked at.
    // Each distinct row is read once, and rows that overlap may not take the reads past a few
    // times the file's own length.
    const std::uint64_t most = (2 * width + 2) * bpc;
    const std::uint64_t read_budget = 4 * size + k_sgi_row_slack;
    std::uint64_t read_bytes = 0;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    source_cursor cursor(source);
    std::vector<std::uint8_t> row;
    // The tables are read a chunk at a time, so that a damaged row is found after a few reads.
    std::vector<std::uint8_t> starts, lengths;
    for (std::uint64_t k = 0; k < used; ++k) {
        const std::uint64_t in_chunk = k % k_sgi_table_chunk;
        if (in_chunk == 0) {
            const std::uint64_t n = std::min(k_sgi_table_chunk, used - k);
            starts.resize(n * 4);
            lengths.resize(n * 4);
            if (!source.read_exact(k_sgi_header_bytes + k * 4, starts) ||
                !source.read_exact(k_sgi_header_bytes + entries * 4 + k * 4, lengths))
                return "its run-length tables cannot be read";
        }
        const std::uint64_t at = load_u32(&starts[4 * in_chunk], false), n = load_u32(&lengths[4 * in_chunk], false);
        const auto runs_of = [&] {
            return "the runs of row " + std::to_string(k % rows) + " of channel " + std::to_string(k / rows);
        };
        if (at > size || n > size - at)
            return runs_of() + " lie beyond the file's end";
        // The library reads a row's first item whatever its length.
        if (n < bpc)
            return runs_of() + " hold no run";
        if (!seen.emplace(at, n).second)
            continue;
        row.resize(std::min(n, most));
        read_bytes += row.size();
        if (read_bytes > read_budget)
            return "its run-length rows overlap to more than four times the file's length";
        cursor.seek(at);
        if (cursor.read(row) != row.size())
            return runs_of() + " cannot be read";
        switch (sgi_runs(row, bpc, width)) {
        case runs::fit: break;
        case runs::too_wide: return runs_of() + " do not fit its width of " + std::to_string(width) + " samples";
        case runs::too_long: return runs_of() + " run past their own " + std::to_string(n) + " bytes";
        }
    }
    return std::nullopt;
}

// The library's reader leaves its buffers on run-length data (8-bit indices, compression 1, or
// 4-bit ones, 2) of another bit count, and on some sound files of its own bit count too: every
// run-length BMP is the built-in reader's. Sound ones are not damaged.
std::optional<library_damage> bmp_damage(const byte_source& source) {
    std::uint8_t h[34] = {};
    if (!source.read_exact(0, h) || !bmp_names_runs(h))
        return std::nullopt;
    const unsigned bits = load_u16(h + 28, true);
    const unsigned index_bits = load_u32(h + 30, true) == 1 ? 8 : 4;
    if (bits != index_bits)
        return library_damage{"BMP", "it names run-length compression of " + std::to_string(index_bits) +
                                         "-bit indices for " + std::to_string(bits) + "-bit pixels"};
    return library_damage{"BMP", "run-length data of " + std::to_string(bits) + "-bit indices", false};
}

// The first index of the colour-mapped pixels at the cursor that lies outside a map of `entries`,
// with the pixel's number: `pixels` indices of `bytes` bytes each (little-endian), raw or in
// run-length packets. Indices a packet holds past the last pixel are not looked at, and the walk
// ends where the file does (the library reports a picture cut short itself).
std::optional<std::pair<std::uint64_t, std::uint32_t>>
tga_index_outside(source_cursor& cursor, std::uint64_t pixels, unsigned bytes, bool packets, std::uint32_t entries) {
    std::optional<std::pair<std::uint64_t, std::uint32_t>> outside;
    std::vector<std::uint8_t> chunk;
    std::uint64_t p = 0;
    // Looks at the next `n` indices, a chunk at a time, as pixels p on: false when one lies outside
    // the map or the file ends.
    const auto look = [&](std::uint64_t n) {
        while (n > 0) {
            const std::uint64_t take = std::min<std::uint64_t>(n, k_tga_index_chunk);
            chunk.resize(std::size_t(take * bytes));
            const std::uint64_t got = cursor.read(chunk) / bytes;
            for (std::uint64_t i = 0; i < got; ++i) {
                const std::uint32_t k = bytes == 1 ? chunk[i] : load_u16(&chunk[2 * i], true);
                if (k >= entries) {
                    outside = std::pair{p + i, k};
                    return false;
                }
            }
            if (got < take)
                return false;
            p += take;
            n -= take;
        }
        return true;
    };
    if (!packets) {
        look(pixels);
        return outside;
    }
    while (p < pixels) {
        std::uint8_t head = 0;
        if (cursor.read({&head, 1}) != 1)
            break;
        const std::uint64_t n = std::min<std::uint64_t>((head & 0x7Fu) + 1, pixels - p);
        if (!look((head & 0x80) ? 1 : n))
            break;
        if (head & 0x80)
            p += n - 1;
    }
    return outside;
}

} // namespace

std::optional<library_damage> find_library_damage(const byte_source& source) {
    std::uint8_t magic[2] = {};
    if (!source.read_exact(0, magic))
        return std::nullopt;
    if (load_u16(magic, false) == k_sgi_magic) {
        if (std::optional<std::string> why = sgi_damage(source))
            return library_damage{"SGI", std::move(*why)};
    } else if (magic[0] == 'B' && magic[1] == 'M') {
        return bmp_damage(source);
    }
    return std::nullopt;
}

std::optional<library_damage> find_tga_library_damage(const byte_source& source, std::vector<std::uint8_t>* held) {
    std::uint8_t raw[k_tga_header_bytes] = {};
    if (!source.read_exact(0, raw))
        return std::nullopt;
    const tga_header h = parse_tga_header(raw);
    const unsigned entry_bits = h.map_bits;
    // The library opens colour-mapped pixels only with a map of these entry sizes.
    if (h.map_type != 1 || (h.type != 1 && h.type != 9) ||
        !(entry_bits == 15 || entry_bits == 16 || entry_bits == 24 || entry_bits == 32))
        return std::nullopt;
    const auto damaged = [](std::string why) { return library_damage{"TGA", std::move(why)}; };
    if (h.depth != 8 && h.depth != 16)
        return damaged("its colour-map indices are " + std::to_string(h.depth) + " bits, not 8 or 16");
    if (h.map_first != 0)
        return damaged("its colour map starts at entry " + std::to_string(h.map_first) +
                       ", which the library's reader takes for entry 0");
    // A map of every value its indices can take leaves no pixel outside it: nothing is read.
    if (h.depth == 8 && h.map_length >= 256)
        return std::nullopt;
    const std::uint64_t pixels_at =
        k_tga_header_bytes + std::uint64_t(h.id_length) + std::uint64_t(h.map_length) * ((entry_bits + 7) / 8);
    const std::uint64_t pixels = std::uint64_t(h.width) * h.height;
    const unsigned index_bytes = h.depth == 8 ? 1 : 2;
    // Run-length packets of one pixel each take a byte more a pixel.
    const std::uint64_t most = pixels_at + pixels * (index_bytes + (h.type == 9 ? 1 : 0)) + k_tga_trailer_bytes;
    bool whole = held && source.size() <= most;
    if (whole) {
        held->resize(std::size_t(source.size()));
        whole = source.read_exact(0, *held);
        if (!whole)
            held->clear();
    }
    const memory_source in_memory(whole ? std::span<const std::uint8_t>(*held) : std::span<const std::uint8_t>());
    source_cursor cursor(whole ? static_cast<const byte_source&>(in_memory) : source);
    cursor.seek(pixels_at);
    const auto outside = tga_index_outside(cursor, pixels, index_bytes, h.type == 9, h.map_length);
    if (!outside)
        return std::nullopt;
    return damaged("pixel " + std::to_string(outside->first) + " names colour " + std::to_string(outside->second) +
                   " of a map of " + std::to_string(h.map_length));
}

} // namespace orvo::image
