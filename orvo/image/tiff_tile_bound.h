// The bound on the tile a TIFF states, from its directory alone: a tile is held to the picture's
// tile grid, so that no stated tile costs more than its picture before a byte of it is decoded.
// Every reader sizes a tile's buffer from the header. Header-only: the built-in reader and the
// image-library step both check it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <tiffio.h>

#include "orvo/image/image.h"
#include "orvo/image/inflate_block.h"

namespace orvo::image {

// The most bytes `count` stored bytes of a block in this coding can decode to, for a block whose
// rows are `row_bytes` long: deflate at most deflate_reach, an LZW code of at least 9 bits at most
// 4096 bytes, a PackBits run 128 bytes from 2, and a CCITT coded row takes at least one bit. Other
// codings (ZSTD, LZMA, WebP, JPEG, JBIG, LERC, ...) have no such bound: nothing.
inline std::optional<std::uint64_t> decoded_reach(std::uint16_t compression, std::uint64_t count,
                                                  std::uint64_t row_bytes) {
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

// A stated tile of a coding without a bound may hold the picture rounded up to whole 16-pixel
// sides (tile sides are multiples of 16), or this many pixels when that is more.
inline constexpr std::uint64_t k_unbounded_tile_pixels = std::uint64_t(1024) * 1024;

// Why the stated tile of `tif` cannot be one of a sound file, as a line to log; nothing for strips
// and for tiles within the bound. A tile of a coding whose bytes bound what they decode to must be
// no larger than its largest tile's stored bytes decode to; one of a coding without such a bound
// may hold at most k_unbounded_tile_pixels or the picture's grid. Every tile is held to the pixel
// budget too.
inline std::optional<std::string> stated_tile_refusal(TIFF* tif) {
    if (!tif || !TIFFIsTiled(tif))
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
    const auto grid = [](std::uint32_t side) { return (std::uint64_t(side) + 15) / 16 * 16; };
    if (tile_pixels > std::max(grid(w) * grid(h), k_unbounded_tile_pixels))
        return fmt::format("a stated tile of {}x{} pixels is larger than the {}x{} picture's tile grid", tile_w, tile_h,
                           w, h);
    return std::nullopt;
}

} // namespace orvo::image
