// BMP reader: uncompressed 24-bit files with a 40-byte information header, bottom-up or top-down.
#include "orvo/image/image.h"

#include <cstdlib>

#include "orvo/core/logger.h"
#include "orvo/image/reader_headers.h"

namespace orvo::image {

const char* parse_bmp_header(ByteReader& r, bmp_layout& out) {
    r.skip(10);
    out.data_offset = r.read_uint();
    if (r.read_uint() != 40)
        return "information header is not 40 bytes";
    out.width = r.read_uint();
    out.height = static_cast<std::int32_t>(r.read_uint());
    out.rows = out.height < 0 ? std::uint64_t(-std::int64_t(out.height)) : std::uint64_t(out.height);
    if (out.width == 0 || out.height == 0 || out.width >= 65536 || out.rows >= 65536)
        return "size outside 1..65535";
    if (r.read_ushort() != 1 || r.read_ushort() != 24 || r.read_uint() != 0)
        return "not one plane of uncompressed 24-bit pixels";
    r.skip(12);
    if (r.read_uint() != 0 || r.read_uint() != 0)
        return "colour table present";
    if (std::uint64_t(out.width) * out.rows > k_max_decoded_pixels)
        return "size outside the pixel budget";
    // Rows occupy a multiple of four bytes; the last row's fill may be missing from the file.
    const std::uint64_t row_bytes = std::uint64_t(out.width) * 3;
    const std::uint64_t stride = (row_bytes + 3) / 4 * 4;
    out.extent = std::uint64_t(out.data_offset) + stride * (out.rows - 1) + row_bytes;
    return nullptr;
}

bool image::load_bmp(ByteReader& r) {
    bmp_layout l;
    if (const char* refusal = parse_bmp_header(r, l)) {
        if (l.width != 0 && l.rows != 0 && (l.width >= 65536 || l.rows >= 65536 ||
                                            std::uint64_t(l.width) * l.rows > k_max_decoded_pixels))
            note_size_refusal(l.width, l.rows);
        core::log()->error("load_bmp: {} ({}x{}, {} bytes)", refusal, l.width, l.rows, r.size);
        return false;
    }
    const std::uint64_t w = l.width, rows = l.rows;
    const std::uint64_t row_bytes = w * 3;
    const std::uint64_t stride = (row_bytes + 3) / 4 * 4;
    if (l.extent > r.size) {
        core::log()->error("load_bmp: pixel data shorter than the header claims ({}x{}, {} bytes of {})", w, rows,
                           l.extent - l.data_offset, r.size > l.data_offset ? r.size - l.data_offset : 0);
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
