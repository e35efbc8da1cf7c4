/*
 * Copies the tags of the TIFF's current directory into a plain struct, so that choosing a sample
 * type from them needs no further libtiff calls.
 */
#include "orvo/image/tiff_tags.h"

namespace orvo::image {

std::optional<tiff_tags> read_tiff_tags(TIFF* tif) {
    if (!tif)
        return std::nullopt;
    tiff_tags t;
    t.tiled = TIFFIsTiled(tif) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t.compression);
    // Read without the default: if the tag is absent, bits keeps its initial 1 and bits_stated
    // tells that from a stated 1.
    t.bits_stated = TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &t.predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &t.inkset);
    std::uint16_t extra = 0;
    // libtiff returns this tag as a count and an array, so both pointers are passed though just
    // the count is kept.
    const std::uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds))
        t.extra = extra;
    t.photometric_stated = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric) != 0;
    return t;
}

std::optional<sample_type> blocks_sample_type(const tiff_tags& t) {
    if (t.unpacked_integer())
        return t.bits <= 8 ? sample_type::u8 : sample_type::u16;
    if (t.format == SAMPLEFORMAT_IEEEFP && t.bits == 16)
        return sample_type::f16;
    if (t.format == SAMPLEFORMAT_IEEEFP && (t.bits == 32 || t.bits == 64))
        return sample_type::f32;
    return std::nullopt;
}

} // namespace orvo::image
