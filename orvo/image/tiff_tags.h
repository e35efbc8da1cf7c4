// The tags of a TIFF's first image that choose how it is read and decoded, and the sample type its
// blocks arrive as when they are decoded here. Used by the image-library step only.
#pragma once

#include <cstdint>
#include <optional>

#include <tiffio.h>

#include "orvo/image/rgba_widen.h"

namespace orvo::image {

// libtiff's defaults stand for the tags a file leaves out (BitsPerSample aside, whose absence is
// noted).
struct tiff_tags {
    bool tiled = false;
    bool bits_stated = false;
    std::uint16_t compression = COMPRESSION_NONE, bits = 1, format = SAMPLEFORMAT_UINT, samples = 1, extra = 0,
                  planar = PLANARCONFIG_CONTIG, photometric = 0, predictor = PREDICTOR_NONE, inkset = INKSET_CMYK;
    bool photometric_stated = false;

    bool deflate() const { return compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE; }
    bool cmyk() const { return photometric == PHOTOMETRIC_SEPARATED; }
    bool min_is_white() const { return photometric == PHOTOMETRIC_MINISWHITE; }
    bool integer() const { return format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT; }
    // Integers of 1 to 32 bits, signed or not.
    bool unpacked_integer() const { return integer() && bits >= 1 && bits <= 32; }
    // Indices of 1 to 16 bits into a colour map, one sample a pixel.
    bool palette() const {
        return photometric == PHOTOMETRIC_PALETTE && samples == 1 && format == SAMPLEFORMAT_UINT && bits >= 1 &&
               bits <= 16;
    }
    // The colour samples of a pixel, before its extra samples.
    unsigned colour_samples() const { return cmyk() ? 4u : photometric == PHOTOMETRIC_RGB ? 3u : 1u; }
};

std::optional<tiff_tags> read_tiff_tags(TIFF* tif);

// The type the samples arrive as when the blocks are decoded here: integers of up to 8 bits as
// bytes and of 9 to 32 bits as 16-bit values, scaled to their range; 16- and 32-bit floats as they
// are and 64-bit floats narrowed to 32 bits. Nothing for other samples.
std::optional<sample_type> blocks_sample_type(const tiff_tags& t);

} // namespace orvo::image
