#include "orvo/image/tiff_tile_bound.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "orvo/image/image.h"
#include "orvo/image/inflate_block.h"

namespace orvo::image {

namespace {

// The most bytes `count` stored bytes of a block in this coding decode to, for a block whose rows
// are `row_bytes` long: deflate reaches at most 1032 to 1, an LZW code of at least 9 bits at most
// 4096 bytes, a PackBits run 128 bytes from 2, and a CCITT coded row takes at least one bit. Other
// codings (ZSTD, LZMA, WebP, JPEG, JBIG, LERC, ...) have no such bound: nothing.
std::optional<std::uint64_t> decoded_reach(std::uint16_t compression, std::uint64_t count, std::uint64_t row_bytes) {
    switch (compression) {
    case COMPRESSION_NONE: return count;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return deflate_reach(count);
    case COMPRESSION_LZW: return (count + 1) * 4096;
    case COMPRESSION_PACKBITS: return count * 64 + 128;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return (count * 8 + 1) * row_bytes;
    default: return std::nullopt;
    }
}

// Tile sides are multiples of 16: the smallest grid of tiles holding the picture.
std::uint64_t rounded_to_16(std::uint32_t side) { return (std::uint64_t(side) + 15) / 16 * 16; }

// A stated tile of a coding without a bound may hold this many pixels when the picture is smaller.
constexpr std::uint64_t k_unbounded_tile_pixels = std::uint64_t(1024) * 1024;

} // namespace

std::optional<std::string> stated_tile_refusal(TIFF* tif) {
    if (!TIFFIsTiled(tif))
        return std::nullopt;
    std::uint32_t w = 0, h = 0, tile_w = 0, tile_h = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t tile_pixels = std::uint64_t(tile_w) * tile_h;
    if (tile_pixels > k_max_decoded_pixels)
        return fmt::format("a stated tile of {}x{} pixels is beyond the pixel budget", tile_w, tile_h);

    const std::uint64_t* counts = nullptr;
    const std::uint32_t tiles = TIFFNumberOfTiles(tif);
    if (tiles == 0 || !TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &counts) || !counts)
        return fmt::format("tiles of {}x{} pixels without their byte counts", tile_w, tile_h);
    const std::uint64_t largest = *std::max_element(counts, counts + tiles);
    if (const std::optional<std::uint64_t> reach = decoded_reach(compression, largest, TIFFTileRowSize64(tif))) {
        const std::uint64_t tile_bytes = TIFFTileSize64(tif);
        if (tile_bytes > *reach)
            return fmt::format("a stated tile of {}x{} pixels ({} bytes) is larger than its largest tile's {} bytes "
                               "decode to",
                               tile_w, tile_h, tile_bytes, largest);
        return std::nullopt;
    }
    const std::uint64_t grid = rounded_to_16(w) * rounded_to_16(h);
    if (tile_pixels > std::max(grid, k_unbounded_tile_pixels))
        return fmt::format("a stated tile of {}x{} pixels is larger than the {}x{} picture's tile grid", tile_w, tile_h,
                           w, h);
    return std::nullopt;
}

} // namespace orvo::image
