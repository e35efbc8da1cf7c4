// How the image-library step reads the first image of a TIFF, chosen in one place from the file's
// tags (tiff_route.cpp holds the table of layouts, each with its reader and that reader's guards).
// Used by the image-library step only.
#pragma once

#include <cstdint>
#include <string>

#include "orvo/image/rgba_widen.h"
#include "orvo/image/tiff_blocks.h"
#include "orvo/image/tiff_tags.h"

namespace orvo::image {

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

// The reader here of a TIFF with these tags whatever the library would do with it: own_inflate or
// own_libtiff for a layout the blocks decode, else refused.
tiff_reader own_tiff_reader(const tiff_tags& t);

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
