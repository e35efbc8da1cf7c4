// BMP header rule, and the BMP reader: uncompressed 24-bit files with a 40-byte information
// header, bottom-up or top-down, and run-length 8- and 4-bit palette files, bottom-up, with any
// information header that has a compression field.
#include "orvo/image/image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "orvo/core/logger.h"
#include "orvo/image/reader_headers.h"
#include "orvo/image/reader_sources.h"

namespace orvo::image {

namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return load_u32(b.data() + at, true); }
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) { return load_u16(b.data() + at, true); }

// Run-length data: 8-bit indices (compression 1) or 4-bit ones (2), in pixels of that size.
bool run_length(std::uint16_t bits, std::uint32_t compression) {
    return (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
}

bool known_info_size(std::uint32_t info) {
    return info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 ||
           info == 124;
}

// The information headers whose compression field names run-length data: the 40-byte one and
// those that extend it (masks, the OS/2 2.x fields, colour space, profile).
bool runs_info_size(std::uint32_t info) { return info >= 40 && known_info_size(info); }

// Pixels a stored row holds: rows are padded to 32 bits, and run-length writers may code the
// padding pixels too.
std::uint64_t padded_width(std::uint64_t w, unsigned bits) { return (w * bits + 31) / 32 * 32 / bits; }

// Run-length data of a w x rows picture in which every stored pixel, padding included, is a run of
// its own, each row ends with an end of line and the data with its end, twice over (a move of one
// pixel takes four bytes): the most the reader takes of a file.
std::uint64_t most_run_bytes(std::uint64_t w, unsigned bits, std::uint64_t rows) {
    return 2 * (2 * padded_width(w, bits) * rows + 2 * rows + 2);
}

} // namespace

const char* parse_bmp_header(std::span<const std::uint8_t> head, std::uint64_t file_size, bmp_header& out) {
    if (head.size() < 18)
        ByteReader::throw_past_end();
    out.data_offset = le32(head, 10);
    out.info_size = le32(head, 14);
    if (!known_info_size(out.info_size))
        return "information header of unknown size";
    if (14 + std::uint64_t(out.info_size) > file_size || out.data_offset > file_size)
        return "header points past the file";
    const std::size_t fields = out.info_size == 12 ? 26 : std::min<std::size_t>(14 + out.info_size, k_bmp_header_bytes);
    if (head.size() < fields)
        ByteReader::throw_past_end();
    if (out.info_size == 12) {
        out.width = le16(head, 18);
        out.height = le16(head, 20);
        out.planes = le16(head, 22);
        out.bits = le16(head, 24);
    } else {
        out.width = static_cast<std::int32_t>(le32(head, 18));
        out.height = static_cast<std::int32_t>(le32(head, 22));
        out.planes = le16(head, 26);
        out.bits = le16(head, 28);
        if (fields >= k_bmp_header_bytes) {
            out.compression = le32(head, 30);
            out.colours_used = le32(head, 46);
            out.colours_important = le32(head, 50);
        }
    }
    out.rows = std::uint64_t(out.height < 0 ? -out.height : out.height);
    if (out.width < 0)
        return "negative width";
    if (out.width == 0 || out.rows == 0)
        return "size of no pixels";
    const std::uint16_t b = out.bits;
    if (!(b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32 || b == 64))
        return "unknown bit count";
    if (run_length(out.bits, out.compression)) {
        out.extent =
            out.width <= 65535 && out.rows <= 65535
                ? std::min(file_size, out.data_offset + most_run_bytes(std::uint64_t(out.width), out.bits, out.rows))
                : file_size;
    } else if (out.width <= 65535 && out.rows <= 65535) {
        const std::uint64_t row_bytes = std::uint64_t(out.width) * 3;
        out.extent = std::uint64_t(out.data_offset) + (row_bytes + 3) / 4 * 4 * (out.rows - 1) + row_bytes;
    }
    return nullptr;
}

bool bmp_size_refused(const bmp_header& h) {
    return h.width > 65535 || h.rows > 65535 || std::uint64_t(h.width) * h.rows > k_max_decoded_pixels;
}

bool bmp_names_runs(std::span<const std::uint8_t> head) {
    return head.size() >= 34 && head[0] == 'B' && head[1] == 'M' && runs_info_size(le32(head, 14)) &&
           (le32(head, 30) == 1 || le32(head, 30) == 2);
}

const char* bmp_builtin_refusal(const bmp_header& h) {
    if (run_length(h.bits, h.compression)) {
        if (!runs_info_size(h.info_size))
            return "information header without a compression field";
        if (h.planes != 1)
            return "not one plane of run-length pixels";
        if (h.height < 0)
            return "run-length rows top first";
        if (h.colours_used > (1u << h.bits))
            return "colour table larger than its indices reach";
        if (14 + std::uint64_t(h.info_size) + 4 * std::uint64_t(h.colours_used ? h.colours_used : 1u << h.bits) >
            h.data_offset)
            return "colour table overlaps the pixels";
    } else {
        if (h.info_size != 40)
            return "information header is not 40 bytes";
        if (h.planes != 1 || h.bits != 24 || h.compression != 0)
            return "not one plane of uncompressed 24-bit pixels";
        if (h.colours_used != 0 || h.colours_important != 0)
            return "colour table present";
    }
    if (h.width > 65535 || h.rows > 65535)
        return "size outside 1..65535";
    return bmp_size_refused(h) ? "size outside the pixel budget" : nullptr;
}

namespace {

// Run-length bytes from `from` up to `end` of a source, read a block at a time.
class run_bytes {
public:
    run_bytes(const byte_source& source, std::uint64_t from, std::uint64_t end)
        : source_(source), next_(from), end_(std::max(from, end)) {}
    // The bytes held from `from` on, which lies in the last span this returned (null at first),
    // after reading more behind them when fewer than `n` are held.
    std::span<const std::uint8_t> refill(const std::uint8_t* from, std::size_t n) {
        const std::size_t at = from ? std::size_t(from - block_.data()) : 0, left = held_ - at;
        if (left < n) {
            block_.resize(k_block);
            std::memmove(block_.data(), block_.data() + at, left);
            held_ = left;
            const std::size_t want = std::size_t(std::min<std::uint64_t>(k_block - left, end_ - next_));
            const std::int64_t got = want ? source_.read_at(next_, {block_.data() + left, want}) : 0;
            if (got > 0) {
                held_ += std::size_t(got);
                next_ += std::uint64_t(got);
            }
            return {block_.data(), held_};
        }
        return {from, left};
    }

private:
    static constexpr std::size_t k_block = 1 << 20;

    const byte_source& source_;
    std::uint64_t next_, end_;
    std::vector<std::uint8_t> block_;
    std::size_t held_ = 0;
};

// Run-length pixels from `in` into the zeroed RGB rows at `out`, top row first: the file's rows
// are bottom first, each pair of bytes a run of one index, an end of line, the end, a delta move
// or an absolute run of indices padded to a 16-bit word. Pixels no run names stay black; those a
// run names past the row's width but within its padding to 32 bits (writers code them) are
// dropped. Once every row has ended only the next code is read: the end, an end of line or the end
// of the data leave the picture whole. Null when it is whole, else what went wrong: a run or move
// that leaves the picture or its row's padding, an index past the colour table, or data that ends
// before the picture does; what follows is black.
template <unsigned bits>
const char* decode_bmp_runs(run_bytes& in, const std::uint8_t (*palette)[3], std::uint32_t colours, std::uint64_t w,
                            std::uint64_t rows, std::uint8_t* out) {
    static constexpr const char* k_leaves = "leaves the picture or ends early";
    static constexpr const char* k_index = "indexes past its colour table";
    const std::uint64_t stride = padded_width(w, bits);
    // The bytes held, from the next one on, kept here so that the pixel stores leave them in
    // registers.
    const std::uint8_t *next = nullptr, *held_end = nullptr;
    const auto take = [&](std::size_t n) -> const std::uint8_t* {
        if (std::size_t(held_end - next) < n) {
            const std::span<const std::uint8_t> held = in.refill(next, n);
            next = held.data();
            held_end = held.data() + held.size();
            if (held.size() < n)
                return nullptr;
        }
        const std::uint8_t* p = next;
        next += n;
        return p;
    };
    std::uint64_t x = 0, y = 0;
    const auto at = [&] { return out + ((rows - 1 - y) * w + std::min(x, w)) * 3; };
    // Of `count` pixels from x, those within the width.
    const auto within = [&](std::uint64_t count) { return x < w ? std::min(count, w - x) : 0; };
    for (;;) {
        const std::uint8_t* p = take(2);
        if (!p)
            return y >= rows ? nullptr : k_leaves;
        const std::uint32_t count = p[0], code = p[1];
        if (y >= rows)
            return count == 0 && code <= 1 ? nullptr : k_leaves;
        if (count > 0) {
            if (count > stride - x)
                return k_leaves;
            const std::uint64_t shown = within(count);
            const std::uint32_t first = bits == 8 ? code : code >> 4, second = bits == 8 ? code : code & 0x0f;
            if ((shown > 0 && first >= colours) || (shown > 1 && second >= colours))
                return k_index;
            std::uint8_t* o = at();
            if constexpr (bits == 8) {
                for (std::uint64_t i = 0; i < shown; ++i)
                    std::memcpy(o + 3 * i, palette[first], 3);
            } else {
                for (std::uint64_t i = 0; i < shown; ++i)
                    std::memcpy(o + 3 * i, palette[i % 2 == 0 ? first : second], 3);
            }
            x += count;
        } else if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            return nullptr;
        } else if (code == 2) {
            if (!(p = take(2)))
                return k_leaves;
            x += p[0];
            y += p[1];
            if (x > stride || y > rows || (y == rows && x > 0))
                return k_leaves;
        } else {
            const std::size_t bytes = bits == 8 ? code : (code + 1) / 2;
            if (code > stride - x || !(p = take(bytes)))
                return k_leaves;
            const std::uint64_t shown = within(code);
            std::uint8_t* o = at();
            for (std::uint64_t i = 0; i < shown; ++i) {
                const std::uint32_t index = bits == 8 ? p[i] : (i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 0x0f);
                if (index >= colours)
                    return k_index;
                std::memcpy(o + 3 * i, palette[index], 3);
            }
            x += code;
            // The pad byte; data that ends without it ends at the next code.
            if (bytes % 2)
                take(1);
        }
    }
}

} // namespace

bool read_bmp_runs(image& img, const byte_source& source, const bmp_header& l) {
    const std::uint64_t w = std::uint64_t(l.width), rows = l.rows;
    const std::uint32_t colours = l.colours_used ? l.colours_used : 1u << l.bits;
    std::uint8_t table[256 * 4];
    if (!source.read_exact(14 + std::uint64_t(l.info_size), {table, std::size_t(colours) * 4})) {
        core::log()->error("load_bmp: colour table unreadable ({} bytes)", source.size());
        return false;
    }
    std::uint8_t palette[256][3] = {};
    for (std::uint32_t i = 0; i < colours; ++i) {
        palette[i][0] = table[4 * i + 2];
        palette[i][1] = table[4 * i + 1];
        palette[i][2] = table[4 * i];
    }
    img.channels = 3;
    std::uint8_t* out = img.allocate_pixels(w * 3 * rows);
    std::memset(out, 0, w * 3 * rows);
    // Data past what the picture's runs can take is not looked at.
    run_bytes in(source, l.data_offset, std::min(source.size(), l.extent));
    const char* damage = l.bits == 8 ? decode_bmp_runs<8>(in, palette, colours, w, rows, out)
                                     : decode_bmp_runs<4>(in, palette, colours, w, rows, out);
    if (damage) {
        img.incomplete = true;
        core::log()->warn("load_bmp: run-length data {}; the picture shows only what could be decoded ({}x{}, {} "
                          "bytes)",
                          damage, w, rows, source.size());
    }
    img.width = static_cast<std::uint16_t>(w);
    img.height = static_cast<std::uint16_t>(rows);
    img.format = ImageFileFormat::bmp;
    return true;
}

bool image::load_bmp(ByteReader& r) {
    bmp_header l;
    const char* refusal = parse_bmp_header({r.data + r.pos, std::size_t(r.remaining())}, r.size, l);
    if (!refusal && (refusal = bmp_builtin_refusal(l)) && bmp_size_refused(l))
        note_size_refusal(std::uint64_t(l.width), l.rows);
    if (refusal) {
        core::log()->error("load_bmp: {} ({}x{}, {} bytes)", refusal, l.width, l.height, r.size);
        return false;
    }
    if (run_length(l.bits, l.compression))
        return read_bmp_runs(*this, memory_source({r.data, r.size}), l);
    const std::uint64_t w = std::uint64_t(l.width), rows = l.rows;
    const std::uint64_t row_bytes = w * 3;
    const std::uint64_t stride = (row_bytes + 3) / 4 * 4;
    if (l.extent > r.size) {
        core::log()->error("load_bmp: pixel data shorter than the header claims ({}x{}, {} bytes of {})", w, rows,
                           r.size > l.data_offset ? r.size - l.data_offset : 0, l.extent - l.data_offset);
        return false;
    }

    r.pos = l.data_offset;
    channels = 3;
    std::uint8_t* out = allocate_pixels(row_bytes * rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        const std::uint64_t dst_row = l.height > 0 ? rows - 1 - i : i;
        const std::uint8_t* src = r.require(row_bytes);
        std::uint8_t* dst = out + dst_row * row_bytes;
        for (std::uint64_t x = 0; x < w; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        r.skip(stride);
    }
    width = static_cast<std::uint16_t>(w);
    height = static_cast<std::uint16_t>(rows);
    format = ImageFileFormat::bmp;
    return true;
}

} // namespace orvo::image
