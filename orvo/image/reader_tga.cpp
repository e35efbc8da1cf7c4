// TGA reader: uncompressed (type 2) and run-length (type 10) true colour, 24 or 32 bits,
// bottom-left origin.
#include "orvo/image/image.h"

#include <algorithm>
#include <limits>

#include "orvo/core/logger.h"
#include "orvo/image/reader_headers.h"

namespace orvo::image {

void image::decode_rle(ByteReader& r, std::uint32_t size, std::uint8_t b) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const std::uint8_t h = r.read_byte();
        const std::uint64_t n = (h & 0x7Fu) + 1;
        // A packet that runs past `size` is cut there.
        if (h & 0x80) {
            const std::uint8_t* px = r.require(b);
            r.pos += b;
            for (std::uint64_t i = 0; i < n && out.size() < size; ++i)
                out.insert(out.end(), px, px + std::min<std::uint64_t>(b, size - out.size()));
        } else {
            const std::uint8_t* px = r.require(n * b);
            r.pos += std::uint32_t(n * b);
            out.insert(out.end(), px, px + std::min<std::uint64_t>(n * b, size - out.size()));
        }
    }
    r.replace(std::move(out));
}

const char* parse_tga_header(ByteReader& r, tga_layout& out) {
    out.id_length = r.read_byte();
    const std::uint8_t colour_map = r.read_byte();
    out.type = r.read_byte();
    r.skip(9);
    out.width = r.read_ushort();
    out.height = r.read_ushort();
    const std::uint8_t depth = r.read_byte();
    const std::uint8_t descriptor = r.read_byte();
    if (colour_map != 0 || (out.type != 2 && out.type != 10))
        return "not true colour without a colour map";
    if (!((depth == 24 && descriptor == 0) || (depth == 32 && descriptor == 8)))
        return "not 24 or 32 bits with a bottom-left origin";
    out.bytes_per_pixel = depth / 8;
    // A run packet of one pixel takes one byte more than the pixel.
    const std::uint64_t pixels = std::uint64_t(out.width) * out.height;
    out.extent = 18 + std::uint64_t(out.id_length) + pixels * (out.bytes_per_pixel + (out.type == 10 ? 1 : 0));
    return nullptr;
}

bool image::load_tga(ByteReader& r) {
    tga_layout l;
    if (const char* refusal = parse_tga_header(r, l)) {
        core::log()->error("load_tga: {} ({} bytes)", refusal, r.size);
        return false;
    }
    const std::uint16_t w = l.width, h = l.height;
    r.pos = 18 + std::uint32_t(l.id_length);

    const std::uint8_t b = l.bytes_per_pixel;
    const std::uint64_t bytes = std::uint64_t(w) * h * b;
    const std::uint64_t available = r.remaining();
    if (l.type == 10) {
        // A run packet covers at most 128 pixels in 1 + b bytes.
        const std::uint64_t packets = (std::uint64_t(w) * h + 127) / 128;
        if (bytes > std::numeric_limits<std::uint32_t>::max() || packets * (1 + b) > available) {
            core::log()->error("load_tga: run-length data too short for {}x{} ({} bytes)", w, h, available);
            return false;
        }
        decode_rle(r, std::uint32_t(bytes), b);
    } else if (bytes > available) {
        core::log()->error("load_tga: pixel data shorter than the header claims ({}x{}, {} of {} bytes)", w, h,
                           available, bytes);
        return false;
    }

    channels = b;
    std::uint8_t* out = allocate_pixels(bytes);
    const std::uint64_t row_bytes = std::uint64_t(w) * b;
    for (std::uint64_t row = 0; row < h; ++row) {
        const std::uint8_t* src = r.require(row_bytes);
        r.skip(row_bytes);
        std::uint8_t* dst = out + (h - 1 - row) * row_bytes;
        for (std::uint64_t x = 0; x < w; ++x, src += b, dst += b) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (b == 4)
                dst[3] = src[3];
        }
    }
    width = w;
    height = h;
    format = ImageFileFormat::tga;
    return true;
}

} // namespace orvo::image
