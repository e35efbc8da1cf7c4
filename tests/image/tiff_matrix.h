// The TIFF layout matrix: small pictures of every photometric interpretation, bit depth, sample
// format and extra sample, in every plane layout, block shape and coding, written with libtiff from
// samples packed here, and the colours each file means, computed from the same samples without any
// reader of the program. Used by the matrix test and the fuzz seed maker; no test framework inside.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::image::test {

enum class tiff_colour : std::uint8_t { min_is_white, min_is_black, rgb, palette, cmyk, ycbcr, cielab };
enum class tiff_number : std::uint8_t { uint, sint, ieee };
enum class tiff_extra : std::uint8_t { none, associated, unassociated };

// One row of the matrix: what a pixel's samples are.
struct matrix_layout {
    tiff_colour colour = tiff_colour::min_is_black;
    std::uint16_t bits = 8;
    tiff_number number = tiff_number::uint;
    tiff_extra extra = tiff_extra::none;
};

// How a row's file lays its samples out: planes, blocks and coding (a libtiff COMPRESSION_ value).
struct matrix_blocks {
    bool separate = false;
    bool tiled = false;
    std::uint16_t compression = 1;
};

// 37 x 29: a width that is no multiple of 8 or of the tile; 16 x 16 tiles and strips of 6 rows give
// several blocks each way and a partial last one.
inline constexpr std::uint32_t k_matrix_width = 37;
inline constexpr std::uint32_t k_matrix_height = 29;
inline constexpr std::uint32_t k_matrix_tile = 16;
inline constexpr std::uint32_t k_matrix_rows_per_strip = 6;

// Every row, grouped by colour and sample format.
std::vector<matrix_layout> matrix_layouts();
// The block layouts of every row: contiguous and separate, strips and tiles, none, LZW, deflate, ZSTD.
std::vector<matrix_blocks> matrix_block_layouts();

std::string colour_name(tiff_colour c);
std::string number_name(tiff_number n);
// "CMYK 10-bit uint, unassociated alpha".
std::string layout_name(const matrix_layout& l);
// "separate tiles, LZW".
std::string blocks_name(const matrix_blocks& b);
// A file name of both, without spaces.
std::string matrix_file_name(const matrix_layout& l, const matrix_blocks& b);

unsigned colour_samples(tiff_colour c);
unsigned samples_per_pixel(const matrix_layout& l);

// The stored bits of sample `c` of pixel (x, y), in its low `bits` bits: signed values in two's
// complement, floats as their IEEE bits. Each sample runs through 0 and its largest value (for
// signed ones also the most negative, for floats 1.0) and noise between.
std::uint64_t stored_sample(const matrix_layout& l, std::uint32_t x, std::uint32_t y, unsigned c);

// Colour-map entry `index` of a palette row, 16-bit red, green and blue.
std::array<std::uint16_t, 3> colormap_entry(std::uint32_t index);

// Writes the row's file with libtiff, every block packed here (samples of 8 bits or less and of
// odd sizes most significant bit first, rows padded to a byte; 16, 24, 32 and 64 bits in the
// file's byte order, which libtiff takes them in). Returns "" when written, else libtiff's reason
// for refusing the layout (the file then does not exist).
std::string write_matrix_tiff(const std::string& path, const matrix_layout& l, const matrix_blocks& b);

// What pixel (x, y) of the row means, as red, green, blue and alpha in [0, 1]: unsigned n-bit
// samples v / (2^n - 1), signed ones max(0, v) / (2^(n-1) - 1), floats as they are; white at 0
// turned over (the colour, never the alpha); palette indices through the colour map; CMYK as
// (1 - C)(1 - K)...; YCbCr by the coefficients and reference black and white the file states;
// CIELab (white D50) to sRGB. Alpha, associated or not, as stored; opaque without an extra sample.
std::array<double, 4> expected_rgba(const matrix_layout& l, std::uint32_t x, std::uint32_t y);

} // namespace orvo::image::test
