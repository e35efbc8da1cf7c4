// BMP reader: uncompressed 24-bit files with a 40-byte information header, bottom-up or top-down.
#include "orvo/image/image.h"

#include <cstdlib>

#include "orvo/core/logger.h"

namespace orvo::image {

bool image::load_bmp(ByteReader& r) {
    r.skip(10);
    const std::uint32_t data_offset = r.read_uint();
    if (r.read_uint() != 40)
        return false;
    const std::uint32_t w = r.read_uint();
    const auto h = static_cast<std::int32_t>(r.read_uint());
    const std::uint64_t rows = h < 0 ? std::uint64_t(-std::int64_t(h)) : std::uint64_t(h);
    if (w == 0 || h == 0 || w >= 65536 || rows >= 65536)
        return false;
    if (r.read_ushort() != 1 || r.read_ushort() != 24 || r.read_uint() != 0)
        return false;
    r.skip(12);
    if (r.read_uint() != 0 || r.read_uint() != 0)
        return false;

    // Rows occupy a multiple of four bytes; the last row's fill may be missing from the file.
    const std::uint64_t row_bytes = std::uint64_t(w) * 3;
    const std::uint64_t stride = (row_bytes + 3) / 4 * 4;
    const std::uint64_t needed = stride * (rows - 1) + row_bytes;
    if (data_offset > r.size || needed > std::uint64_t(r.size) - data_offset) {
        core::log()->error("load_bmp: pixel data shorter than the header claims ({}x{}, {} bytes of {})", w, rows,
                           needed, r.size > data_offset ? r.size - data_offset : 0);
        return false;
    }

    r.pos = data_offset;
    channels = 3;
    std::uint8_t* out = allocate_pixels(row_bytes * rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        const std::uint64_t dst_row = h > 0 ? rows - 1 - i : i;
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
