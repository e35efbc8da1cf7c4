// BMP header rule, and the BMP reader: uncompressed 24-bit files with a 40-byte information
// header, bottom-up or top-down.
#include "orvo/image/image.h"

#include <algorithm>

#include "orvo/core/logger.h"
#include "orvo/image/reader_headers.h"

namespace orvo::image {

namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return load_u32(b.data() + at, true); }
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) { return load_u16(b.data() + at, true); }

bool known_info_size(std::uint32_t info) {
    return info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 ||
           info == 124;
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
    if (out.width <= 65535 && out.rows <= 65535) {
        const std::uint64_t row_bytes = std::uint64_t(out.width) * 3;
        out.extent = std::uint64_t(out.data_offset) + (row_bytes + 3) / 4 * 4 * (out.rows - 1) + row_bytes;
    }
    return nullptr;
}

bool bmp_size_refused(const bmp_header& h) {
    return h.width > 65535 || h.rows > 65535 || std::uint64_t(h.width) * h.rows > k_max_decoded_pixels;
}

const char* bmp_builtin_refusal(const bmp_header& h) {
    if (h.info_size != 40)
        return "information header is not 40 bytes";
    if (h.planes != 1 || h.bits != 24 || h.compression != 0)
        return "not one plane of uncompressed 24-bit pixels";
    if (h.colours_used != 0 || h.colours_important != 0)
        return "colour table present";
    if (h.width > 65535 || h.rows > 65535)
        return "size outside 1..65535";
    return bmp_size_refused(h) ? "size outside the pixel budget" : nullptr;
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
