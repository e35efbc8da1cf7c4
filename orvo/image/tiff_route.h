// How the image-library step reads the first image of a TIFF, chosen in one place from the file's
// tags (tiff_route.cpp holds the table of layouts, each with its reader and that reader's guards).
// Used by the image-library step only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tiffio.h>

#include "orvo/image/rgba_widen.h"
#include "orvo/image/tiff_blocks.h"

namespace orvo::image {

// The tags of a TIFF's first image that choose how it is read, with libtiff's defaults for those it
// leaves out (BitsPerSample aside, whose absence is noted).
struct tiff_tags {
    bool tiled = false;
    bool bits_stated = false;
    std::uint16_t compression = COMPRESSION_NONE, bits = 1, format = SAMPLEFORMAT_UINT, samples = 1, extra = 0,
                  planar = PLANARCONFIG_CONTIG, photometric = 0, predictor = PREDICTOR_NONE, inkset = INKSET_CMYK;
    bool photometric_stated = false;

    bool deflate() const { return compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE; }
    bool cmyk() const { return photometric == PHOTOMETRIC_SEPARATED; }
    // Indices of 1, 2, 4 or 8 bits into a colour map, one sample a pixel.
    bool palette() const {
        return photometric == PHOTOMETRIC_PALETTE && samples == 1 && format == SAMPLEFORMAT_UINT &&
               (bits == 1 || bits == 2 || bits == 4 || bits == 8);
    }
    // Grey of 1, 2 or 4 bits, or of 8 bits with white at 0, one sample a pixel, which the library
    // delivers as bytes scaled to 255 (and turned over for white at 0).
    bool grey_scaled() const {
        const bool small = bits == 1 || bits == 2 || bits == 4;
        return bits_stated && samples == 1 && format == SAMPLEFORMAT_UINT &&
               ((photometric == PHOTOMETRIC_MINISBLACK && small) ||
                (photometric == PHOTOMETRIC_MINISWHITE && (small || bits == 8)));
    }
};

std::optional<tiff_tags> read_tiff_tags(TIFF* tif);

// The type its stored samples arrive as when the blocks are decoded here: 8- and 16-bit integers
// and 16- and 32-bit floats as they are, 64-bit floats narrowed to 32 bits.
std::optional<sample_type> blocks_sample_type(const tiff_tags& t);

enum class tiff_reader : std::uint8_t {
    own_inflate,       // tiff_blocks, the deflate data inflated here
    own_libtiff,       // tiff_blocks, libtiff decoding a block at a time
    library_strips,    // the library, strip by strip, samples as stored
    library_whole,     // the library, one converted read
    library_tile_rows, // the library, a row of tiles at a time
    refused,
};

struct tiff_route {
    tiff_reader reader = tiff_reader::refused;
    const char* layout = ""; // the table's words for the layout, which a refusal logs
};

// The route of a TIFF with these tags. `library_stored`: the library delivers its samples as stored
// (its type is one the widening takes). `own`: the blocks may be decoded here; false when they
// could not be opened, which leaves the library's routes (or a refusal).
tiff_route choose_tiff_route(const tiff_tags& t, bool library_stored, bool own = true);

// What the image-library step has opened of a TIFF: `width` x `height` pixels of `channels` (1..4)
// samples of `in` a pixel; `library_stored` as above; `uniform`: one sample type for every channel;
// `library_tiled`: the library reads it in tiles.
struct tiff_read_request {
    std::uint32_t width = 0, height = 0;
    unsigned channels = 1;
    sample_type in = sample_type::u8;
    bool library_stored = false, uniform = true, library_tiled = false;
};

// How to read `path`, its blocks opened for the routes that decode them here. A refusal carries
// the line to log.
struct tiff_read_plan {
    tiff_route route;
    std::optional<tiff_blocks> blocks;
    std::string refusal;
};

tiff_read_plan plan_tiff_read(const std::string& path, const tiff_read_request& want);

} // namespace orvo::image
