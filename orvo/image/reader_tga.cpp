// TGA reader: uncompressed (type 2) and run-length (type 10) true colour, 24 or 32 bits,
// bottom-left origin.
#include "orvo/image/image.h"

#include <algorithm>
#include <limits>

#include "orvo/core/logger.h"
#include "orvo/image/reader_headers.h"

namespace orvo::image {

// Reads a TGA in stages: parse_tga_header decodes the fixed fields, tga_builtin_refusal narrows
// them to the kinds load_tga handles, and load_tga checks the data length before it allocates. For
// run-length files decode_rle swaps the reader's content for the unpacked pixels, so one row loop
// serves both kinds, flipping the rows and reordering the colours. tga_header_holds is a separate,
// wider test that load_tga does not use.
void image::decode_rle(ByteReader& r, std::uint32_t size, std::uint8_t b) {
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const std::uint8_t h = r.read_byte();
        // The low seven bits hold the count less one, the high bit marks a run: 0x82 repeats one
        // pixel 3 times, 0x02 is followed by 3 literal pixels.
        const std::uint64_t n = (h & 0x7Fu) + 1;
        // A packet that runs past `size` is cut there.
        if (h & 0x80) {
            const std::uint8_t* px = r.require(b);
            r.pos += b;
            for (std::uint64_t i = 0; i < n && out.size() < size; ++i)
                out.insert(out.end(), px, px + std::min<std::uint64_t>(b, size - out.size()));
        } else {
            // The whole literal packet is required even when only part of it still fits in the
            // output.
            const std::uint8_t* px = r.require(n * b);
            r.pos += std::uint32_t(n * b);
            out.insert(out.end(), px, px + std::min<std::uint64_t>(n * b, size - out.size()));
        }
    }
    r.replace(std::move(out));
}

tga_header parse_tga_header(std::span<const std::uint8_t> b) {
    if (b.size() < k_tga_header_bytes)
        ByteReader::throw_past_end();
    tga_header h;
    h.id_length = b[0];
    h.map_type = b[1];
    h.type = b[2];
    h.map_first = load_u16(&b[3], true);
    h.map_length = load_u16(&b[5], true);
    h.map_bits = b[7];
    h.width = load_u16(&b[12], true);
    h.height = load_u16(&b[14], true);
    h.depth = b[16];
    h.descriptor = b[17];
    // A run packet of one pixel takes one byte more than the pixel.
    const std::uint64_t pixels = std::uint64_t(h.width) * h.height;
    // The most a file can need: 10x10 at 24 bits without an id gives 18 + 100 * 3 = 318 bytes raw,
    // or 18 + 100 * 4 = 418 as run-length.
    h.extent = k_tga_header_bytes + std::uint64_t(h.id_length) + pixels * (h.depth / 8 + (h.type == 10 ? 1 : 0));
    return h;
}

bool tga_header_holds(const tga_header& h, std::uint64_t file_size) {
    // Run-length types are the raw ones plus 8, so the mask maps 9, 10 and 11 to 1, 2 and 3.
    const std::uint8_t base = h.type & 7;
    if (!(h.type == 1 || h.type == 2 || h.type == 3 || h.type == 9 || h.type == 10 || h.type == 11) || h.map_type > 1)
        return false;
    // A colour map must be present exactly when the type is colour-mapped.
    if ((base == 1) != (h.map_type == 1) || h.width == 0 || h.height == 0 || (h.descriptor & 0xC0) != 0)
        return false;
    const std::uint8_t mb = h.map_bits;
    if (h.map_type == 1 && (h.map_length == 0 || !(mb == 15 || mb == 16 || mb == 24 || mb == 32)))
        return false;
    const std::uint8_t d = h.depth;
    const bool depth_ok = base == 2 ? (d == 15 || d == 16 || d == 24 || d == 32) : (d == 8 || d == 16);
    // The descriptor's low four bits count the alpha bits, which cannot outnumber the pixel's own.
    if (!depth_ok || (h.descriptor & 0x0F) > d)
        return false;
    // Entry sizes round up to whole bytes: 15 bits take 2.
    const std::uint64_t map_bytes = h.map_type == 1 ? std::uint64_t(h.map_length) * ((mb + 7) / 8) : 0;
    const std::uint64_t data = k_tga_header_bytes + std::uint64_t(h.id_length) + map_bytes;
    const std::uint64_t raw = std::uint64_t(h.width) * h.height * ((d + 7) / 8);
    // Raw pixels must fit in the file completely. The packed length is not in the header, so
    // run-length data only has to begin before the file's end.
    return h.type < 9 ? data + raw <= file_size : data < file_size;
}

const char* tga_builtin_refusal(const tga_header& h) {
    if (h.map_type != 0 || (h.type != 2 && h.type != 10))
        return "not true colour without a colour map";
    if (!((h.depth == 24 && h.descriptor == 0) || (h.depth == 32 && h.descriptor == 8)))
        return "not 24 or 32 bits with a bottom-left origin";
    return nullptr;
}

bool image::load_tga(ByteReader& r) {
    const tga_header l = parse_tga_header({r.data + r.pos, std::size_t(r.remaining())});
    if (const char* refusal = tga_builtin_refusal(l)) {
        core::log()->error("load_tga: {} ({} bytes)", refusal, r.size);
        return false;
    }
    const std::uint16_t w = l.width, h = l.height;
    r.pos = std::uint32_t(k_tga_header_bytes) + l.id_length;

    const std::uint8_t b = l.depth / 8;
    const std::uint64_t bytes = std::uint64_t(w) * h * b;
    const std::uint64_t available = r.remaining();
    if (l.type == 10) {
        // A run packet covers at most 128 pixels in 1 + b bytes.
        const std::uint64_t packets = (std::uint64_t(w) * h + 127) / 128;
        // The smallest possible encoding is all full runs: 300 pixels at 24 bits need 3 packets of
        // 4 bytes, so fewer than 12 bytes cannot hold them. The 32-bit limit is there because
        // decode_rle takes its size as a std::uint32_t.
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
        // The file's first row is the bottom one: with h = 3, row 0 is written to row 2.
        std::uint8_t* dst = out + (h - 1 - row) * row_bytes;
        for (std::uint64_t x = 0; x < w; ++x, src += b, dst += b) {
            // Pixels are stored B, G, R; the record gets R, G, B, with alpha copied unchanged for
            // 32 bits.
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
