// What a TIFF's blocks can decode to, and the stated tiles no sound file holds: every reader sizes
// a tile's buffer from the header, before a byte of it is decoded. Header-only: the built-in
// reader and the image-library step both check it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include <tiffio.h>

#include "orvo/image/inflate_block.h"

namespace orvo::image {

// The most bytes `count` stored bytes of a block in this coding can decode to, for a block whose
// rows are `row_bytes` long: deflate reaches at most deflate_reach; an LZW code of at least 9 bits at most
// 4096 bytes; a PackBits run 128 bytes from 2; and a CCITT coded row takes at least one bit.
// Other codings have no such bound (an arithmetic-coded JPEG, ZSTD, LZMA, WebP, ...): nothing.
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

// A stated tile of a coding without a bound may hold at most the picture's grid of 16-pixel units
// (tile sides are multiples of 16), or a tile of this many pixels when that is smaller.
inline constexpr std::uint64_t k_unbounded_tile_pixels = std::uint64_t(1024) * 1024;

// False when the first image of `tif` is tiled and its stated tile is larger than its largest
// tile's stored bytes can decode to, in a coding that bounds that; in a coding that does not, than
// the picture's grid of 16-pixel units or k_unbounded_tile_pixels, whichever is larger. Reads
// nothing past the directory.
inline bool tiles_fit_their_bytes(TIFF* tif) {
    if (!tif || !TIFFIsTiled(tif))
        return true;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &counts) || !counts)
        return true;
    const std::uint32_t tiles = TIFFNumberOfTiles(tif);
    const std::uint64_t largest = tiles == 0 ? 0 : *std::max_element(counts, counts + tiles);
    if (const std::optional<std::uint64_t> reach = decoded_reach(compression, largest, TIFFTileRowSize64(tif)))
        return TIFFTileSize64(tif) <= *reach;
    std::uint32_t w = 0, h = 0, tile_w = 0, tile_h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
    const auto grid = [](std::uint64_t side) { return (side + 15) / 16 * 16; };
    return std::uint64_t(tile_w) * tile_h <= std::max(grid(w) * grid(h), k_unbounded_tile_pixels);
}

} // namespace orvo::image
