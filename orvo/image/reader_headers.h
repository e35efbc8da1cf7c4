// The header rules of BMP and TGA files, one per format: what the header states and whether it
// holds together, for the checks that decide whether the image library is asked
// (picture_header.cpp, image_library_probe.cpp), and the narrower set of kinds the built-in
// readers take (the `*_builtin_refusal` rules), from which the loader knows how much of a file
// the picture needs. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "orvo/image/byte_io.h"

namespace orvo::image {

// The TGA 2.0 footer that ends a file: the text and its terminating zero.
inline constexpr std::string_view k_tga_footer{"TRUEVISION-XFILE.\0", 18};

// The file header and the information header up to the colour counts of its 40-byte form.
inline constexpr std::size_t k_bmp_header_bytes = 54;

struct bmp_header {
    std::uint32_t data_offset = 0;
    std::uint32_t info_size = 0;
    std::int64_t width = 0;  // as stated; negative widths are refused
    std::int64_t height = 0; // negative: rows top first
    std::uint64_t rows = 0;  // |height|
    std::uint16_t planes = 0;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::uint32_t colours_important = 0;
    // Bytes of the file from its start to the end of the last row's pixels, for 24-bit rows
    // (rows occupy a multiple of four bytes; the last row's fill may be missing from the file);
    // for run-length data, to the most that the picture's runs can take, within the file.
    std::uint64_t extent = 0;
};

// Decodes the BMP header at the start of `head`, the first bytes of a file of `file_size` bytes.
// Null when it holds together for a BMP of any kind (a known information header within the file,
// a size of at least one pixel with a positive width, a known bit count), else the reason.
// Throws std::out_of_range when `head` ends inside the fields the header's kind has.
const char* parse_bmp_header(std::span<const std::uint8_t> head, std::uint64_t file_size, bmp_header& out);
// Null when the built-in reader reads a header parse_bmp_header took: a 40-byte information header
// and one plane of uncompressed 24-bit pixels without a colour table, or an information header of
// 40 bytes or more and one plane of bottom-up run-length 8- or 4-bit indices with a table before
// the pixels; within 65535 a side and the pixel budget. Else the reason. A size beyond those limits is the last test, so that it is the reason
// only for a picture the reader would read.
const char* bmp_builtin_refusal(const bmp_header& h);
bool bmp_size_refused(const bmp_header& h);
// True when `head`, a file's first bytes, is a BMP whose information header names run-length
// compression (8- or 4-bit indices), whatever its bit count: the built-in reader's files alone.
bool bmp_names_runs(std::span<const std::uint8_t> head);

inline constexpr std::size_t k_tga_header_bytes = 18;

struct tga_header {
    std::uint8_t id_length = 0;
    std::uint8_t map_type = 0;
    std::uint8_t type = 0;       // 1-3 raw, 9-11 run-length: colour-mapped, true colour, grey
    std::uint16_t map_first = 0; // the index of the map's first entry
    std::uint16_t map_length = 0;
    std::uint8_t map_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t descriptor = 0;
    // Bytes of the file from its start that the built-in reader's pixels can take at most.
    std::uint64_t extent = 0;
};

// Decodes the 18-byte TGA header at the start of `head`; throws std::out_of_range when it is
// shorter.
tga_header parse_tga_header(std::span<const std::uint8_t> head);
// True when the header is of a kind the image library reads (colour-mapped, true colour or grey,
// raw or run-length, at least one pixel, a pixel depth of its type) and the file of `file_size`
// bytes has room for its fields.
bool tga_header_holds(const tga_header& h, std::uint64_t file_size);
// Null when the built-in reader reads the header, a narrower set: true colour without a colour
// map, raw or run-length, 24 bits with descriptor 0 or 32 bits with descriptor 8 (bottom-left
// origin); any size, 0 included. Else the reason.
const char* tga_builtin_refusal(const tga_header& h);

} // namespace orvo::image
