// The layouts the built-in TIFF reader shows as the file means: libtiff's RGBA decoder and the
// 16-bit RGB strip reader, with alpha as stored. Anything else is refused before it is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tiffio.h>

namespace orvo::image {

// The tags of a TIFF's first image that decide whether the built-in reader reads it, with
// libtiff's defaults for those it leaves out.
struct tiff_layout {
    std::uint32_t width = 0, tile_width = 0;
    std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT, samples = 1, planar = PLANARCONFIG_CONTIG,
                  photometric = PHOTOMETRIC_MINISWHITE, inkset = INKSET_CMYK;
    std::uint16_t extra = 0;
    std::uint16_t first_extra = EXTRASAMPLE_UNSPECIFIED; // the kind of the first extra sample
    bool tiled = false;

    bool separate() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
    bool grey() const { return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE; }
    // The first extra sample is alpha, associated or not: it is shown as stored.
    bool alpha() const {
        return extra > 0 && (first_extra == EXTRASAMPLE_ASSOCALPHA || first_extra == EXTRASAMPLE_UNASSALPHA);
    }
};

tiff_layout read_tiff_layout(TIFF* tif);

// Why the built-in reader does not read this layout, as a line to log; nothing when it reads it.
std::optional<std::string> builtin_tiff_refusal(const tiff_layout& l);

} // namespace orvo::image
