#include "orvo/image/tiff_builtin_layout.h"

#include <fmt/format.h>

namespace orvo::image {

namespace {

unsigned colour_samples(std::uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: return 1;
    case PHOTOMETRIC_SEPARATED: return 4;
    default: return 3;
    }
}

std::string photometric_name(std::uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: return "min-is-white grey";
    case PHOTOMETRIC_MINISBLACK: return "min-is-black grey";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIELab";
    case PHOTOMETRIC_ICCLAB: return "ICCLab";
    case PHOTOMETRIC_ITULAB: return "ITULab";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return fmt::format("photometric {}", photometric);
    }
}

// "signed 16-bit RGB with unassociated alpha in separate planes, tiles"
std::string describe(const tiff_layout& l) {
    std::string kind;
    if (l.format == SAMPLEFORMAT_INT)
        kind = "signed ";
    else if (l.format == SAMPLEFORMAT_IEEEFP)
        kind = "floating-point ";
    else if (l.format != SAMPLEFORMAT_UINT && l.format != SAMPLEFORMAT_VOID)
        kind = fmt::format("sample format {} ", l.format);
    std::string extra;
    if (l.extra > 0) {
        extra = l.first_extra == EXTRASAMPLE_ASSOCALPHA   ? " with associated alpha"
                : l.first_extra == EXTRASAMPLE_UNASSALPHA ? " with unassociated alpha"
                                                          : " with an extra sample";
        if (l.extra > 1)
            extra += fmt::format(" ({} extra samples)", l.extra);
    }
    const char* planes = l.separate() ? " in separate planes," : "";
    return fmt::format("{}{}-bit {}{}{} {}", kind, l.bits, photometric_name(l.photometric), extra, planes,
                       l.tiled ? "tiles" : "strips");
}

bool integers(const tiff_layout& l) { return l.format == SAMPLEFORMAT_UINT || l.format == SAMPLEFORMAT_VOID; }

// The layouts read as the file means: libtiff's RGBA decoder for all but 16-bit RGB strips, with
// unassociated alpha taken as stored and an extra sample that is not alpha shown opaque.
bool read_here(const tiff_layout& l) {
    if (!integers(l) || l.samples < colour_samples(l.photometric))
        return false;
    const bool small = l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8;
    switch (l.photometric) {
    case PHOTOMETRIC_RGB: return l.bits == 8 || l.bits == 16;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        if (l.extra == 0)
            return small || l.bits == 16;
        // With extra samples: interleaved 8-bit grey with any extra sample, 16-bit with one that
        // is not alpha; in separate planes, black at 0 alone (the planes are not turned over).
        if (!l.separate())
            return l.bits == 8 || (l.bits == 16 && !l.alpha());
        return l.photometric == PHOTOMETRIC_MINISBLACK && (l.bits == 8 || l.bits == 16);
    case PHOTOMETRIC_PALETTE:
        // The decoder shows no alpha beside an index.
        return l.extra == 0 ? small : l.bits == 8 && !l.separate() && !l.alpha();
    case PHOTOMETRIC_SEPARATED:
        // Four inks; the decoder shows no alpha beside them.
        return l.bits == 8 && l.inkset == INKSET_CMYK && (l.extra == 0 || (!l.separate() && !l.alpha()));
    case PHOTOMETRIC_YCBCR: return l.bits == 8 && l.extra == 0;
    default: return false;
    }
}

// Grey and palette tiles whose pixels take more than a byte are placed wrongly by the decoder in
// a last column of tiles that sticks out of the picture: the picture must be whole tiles wide.
bool needs_whole_tile_columns(const tiff_layout& l) {
    const bool one_plane = l.samples == 1 || !l.separate();
    return l.tiled && (l.grey() || l.photometric == PHOTOMETRIC_PALETTE) && one_plane &&
           unsigned(l.bits) * l.samples > 8;
}

} // namespace

tiff_layout read_tiff_layout(TIFF* tif) {
    tiff_layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled)
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tile_width);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &l.inkset);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = PHOTOMETRIC_RGB;
    // Samples beyond the colour ones are extra, of the kind the file states for the first.
    const unsigned colours = colour_samples(l.photometric);
    l.extra = l.samples > colours ? std::uint16_t(l.samples - colours) : 0;
    std::uint16_t stated = 0;
    const std::uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &stated, &kinds) && stated > 0 && kinds)
        l.first_extra = kinds[0];
    return l;
}

std::optional<std::string> builtin_tiff_refusal(const tiff_layout& l) {
    if (!read_here(l))
        return fmt::format("{} are not read here", describe(l));
    if (needs_whole_tile_columns(l) && l.tile_width > 0 && l.width % l.tile_width != 0)
        return fmt::format("{} are read here only in whole columns of tiles ({} pixels wide, tiles {} wide)",
                           describe(l), l.width, l.tile_width);
    return std::nullopt;
}

} // namespace orvo::image
