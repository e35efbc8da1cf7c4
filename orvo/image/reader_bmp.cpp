// BMP header rule, and the BMP reader: uncompressed 24-bit files with a 40-byte information
// header, bottom-up or top-down, and run-length 8- and 4-bit palette files, bottom-up, with any
// information header that has a compression field.
#include "orvo/image/image.h"

#include <algorithm>
#include <cstring>

#include "orvo/core/logger.h"
#include "orvo/image/reader_headers.h"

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

// Run-length data of a w x rows picture in which every pixel is a run of its own, each row ends
// with an end of line and the data with its end, twice over: the most the reader takes of a file.
std::uint64_t most_run_bytes(std::uint64_t w, std::uint64_t rows) { return 2 * (2 * w * rows + 2 * rows + 2); }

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
        out.extent = out.width <= 65535 && out.rows <= 65535
                         ? std::min(file_size, out.data_offset + most_run_bytes(std::uint64_t(out.width), out.rows))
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

// Run-length pixels from `data` into the zeroed RGB rows at `out`, top row first: the file's rows
// are bottom first, each pair of bytes a run of one index, an end of line, the end, a delta move
// or an absolute run of indices padded to a 16-bit word. Pixels no run names stay black. False
// when a run or move leaves the picture or the data ends before the picture does: what follows
// is black.
bool decode_bmp_runs(std::span<const std::uint8_t> data, unsigned bits, const std::uint8_t (*palette)[3],
                     std::uint32_t colours, std::uint64_t w, std::uint64_t rows, std::uint8_t* out) {
    std::uint64_t x = 0, y = 0, at = 0;
    const auto put = [&](std::uint32_t index) {
        if (index < colours)
            std::memcpy(out + ((rows - 1 - y) * w + x) * 3, palette[index], 3);
        ++x;
    };
    while (at + 2 <= data.size()) {
        const std::uint32_t count = data[at], code = data[at + 1];
        at += 2;
        if (count > 0) {
            if (y >= rows || count > w - x)
                return false;
            for (std::uint32_t i = 0; i < count; ++i)
                put(bits == 8 ? code : (i % 2 == 0 ? code >> 4 : code & 0x0f));
        } else if (code == 0) {
            // An end of line after the last row ends nothing more.
            x = 0;
            y = std::min(y + 1, rows);
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            if (at + 2 > data.size())
                return false;
            x += data[at];
            y += data[at + 1];
            at += 2;
            if (x > w || y > rows || (y == rows && x > 0))
                return false;
        } else {
            const std::uint64_t bytes = bits == 8 ? code : (code + 1) / 2;
            if (y >= rows || code > w - x || at + bytes > data.size())
                return false;
            for (std::uint32_t i = 0; i < code; ++i)
                put(bits == 8 ? data[at + i] : (i % 2 == 0 ? data[at + i / 2] >> 4 : data[at + i / 2] & 0x0f));
            at += bytes + bytes % 2;
        }
    }
    // Data that ends without its end marker is whole only when every row has ended.
    return y >= rows;
}

bool load_bmp_runs(image& img, const ByteReader& r, const bmp_header& l) {
    const std::uint64_t w = std::uint64_t(l.width), rows = l.rows;
    const std::uint32_t colours = l.colours_used ? l.colours_used : 1u << l.bits;
    std::uint8_t palette[256][3] = {};
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t* e = r.data + 14 + l.info_size + 4 * i;
        palette[i][0] = e[2];
        palette[i][1] = e[1];
        palette[i][2] = e[0];
    }
    img.channels = 3;
    std::uint8_t* out = img.allocate_pixels(w * 3 * rows);
    std::memset(out, 0, w * 3 * rows);
    // Data past what the picture's runs can take is not looked at.
    const std::uint64_t end = std::min<std::uint64_t>(r.size, l.extent);
    if (!decode_bmp_runs({r.data + l.data_offset, std::size_t(end - l.data_offset)}, l.bits, palette, colours, w, rows,
                         out)) {
        img.incomplete = true;
        core::log()->warn("load_bmp: run-length data leaves the picture or ends early; the picture shows only what "
                          "could be decoded ({}x{}, {} bytes)",
                          w, rows, r.size);
    }
    img.width = static_cast<std::uint16_t>(w);
    img.height = static_cast<std::uint16_t>(rows);
    img.format = ImageFileFormat::bmp;
    return true;
}

} // namespace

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
        return load_bmp_runs(*this, r, l);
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
