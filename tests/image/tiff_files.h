// TIFF files for the TIFF tests, written with libtiff block by block, and what the tests read of
// them and of the loaded pictures.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/image/image.h"

namespace orvo::image::test {

using bytes_t = std::vector<std::uint8_t>;

struct tiff_options {
    const char* type = "uint8"; // uint8, uint16, half, float, double
    std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint16_t samples = 3;
    bool separate = false;
    std::uint32_t tile = 0; // tiles of tile x tile, else strips
    std::uint32_t rows_per_strip = 16;
    bool big_endian = false, big_tiff = false;
    bool fill_last_strip = false; // written with all its stated rows, past the picture's last
    bool unassociated = false;    // the first extra sample is unassociated alpha, not associated
    bool cmyk = false;            // CMYK inks in the first four samples
};

// Sample c of pixel (x, y) in [0, 1): noise with some smooth parts, so that the predictors matter.
double sample_value(std::uint32_t x, std::uint32_t y, std::uint32_t c);

// Writes a w x h TIFF with libtiff; each block's samples come from sample_value.
void write_tiff(const std::string& path, std::uint32_t w, std::uint32_t h, const tiff_options& o);

// The loaded picture's samples, and whether its colour samples from row `from` on are all zero.
std::vector<std::uint8_t> pixels_of(const image& img);
bool black_rows(const image& img, std::uint32_t from);

// Where each block's offset and byte count are stored in a little-endian classic TIFF written by
// write_tiff, and the block's first picture row.
struct block_entry {
    std::size_t offset_at, count_at;
    unsigned offset_size; // 2 for SHORT values, 4 for LONG ones
    std::uint32_t offset, count, first_row;
};

std::vector<block_entry> blocks_of(const bytes_t& b);

// Sets the `size`-byte little-endian value at `at`.
void put_le(bytes_t& b, std::size_t at, unsigned size, std::uint32_t v);

// Leaves the loader's kept buffer, and the heap's last large block, full of noise without a zero
// byte: a record of noise larger than any picture of the TIFF tests, released.
void fill_buffers_with_noise();

// A record loaded from `path`: whether it loaded, was marked incomplete, and its samples.
struct loaded {
    bool ok = false, incomplete = false;
    std::vector<std::uint8_t> pixels;
    bool operator==(const loaded&) const = default;
};
loaded load_fresh(const std::string& path);
loaded load_after_noise(const std::string& path);

// A little-endian classic TIFF of one w x h picture stored as one `tile` x `tile` tile of
// `data`; tags in order, every value inline (grey, or RGB for three samples).
bytes_t one_tile_tiff(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint16_t samples, std::uint16_t format,
                      std::uint16_t compression, std::uint32_t tile, const bytes_t& data);

// `raw` deflated with zlib.
bytes_t zipped(const bytes_t& raw);

// `raw` as libtiff codes one 16 x 16 tile of these samples in `compression`.
bytes_t coded_by_libtiff(const bytes_t& raw, std::uint16_t bits, std::uint16_t samples, std::uint16_t format,
                         std::uint16_t compression);

} // namespace orvo::image::test
