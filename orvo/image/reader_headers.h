// The header rules of the built-in BMP and TGA readers, shared by the readers and by the loader,
// which reads no more of a file than the picture its header describes needs. Any thread.
#pragma once

#include <cstdint>

#include "orvo/image/byte_io.h"

namespace orvo::image {

struct bmp_layout {
    std::uint32_t data_offset = 0;
    std::uint32_t width = 0;
    std::int32_t height = 0; // negative: rows top first
    std::uint64_t rows = 0;
    // Bytes of the file from its start to the end of the last row's pixels.
    std::uint64_t extent = 0;
};

struct tga_layout {
    std::uint8_t id_length = 0;
    std::uint8_t type = 0; // 2 raw, 10 run-length
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t bytes_per_pixel = 0;
    // Bytes of the file from its start that the pixels can take at most.
    std::uint64_t extent = 0;
};

// Read the header from the reader's position; null when the reader takes the file, else the
// reason it does not. Throw std::out_of_range when the header is cut short.
const char* parse_bmp_header(ByteReader& r, bmp_layout& out);
const char* parse_tga_header(ByteReader& r, tga_layout& out);

} // namespace orvo::image
