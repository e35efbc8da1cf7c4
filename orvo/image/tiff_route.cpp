#include "orvo/image/tiff_route.h"

#include <iterator>

#include "orvo/image/tiff_quiet.h"

namespace orvo::image {

namespace {

bool grey_or_rgb(const tiff_tags& t) {
    return t.photometric == PHOTOMETRIC_MINISBLACK || t.photometric == PHOTOMETRIC_RGB;
}

// The 8- and 16-bit integers and 16- and 32-bit floats the inflating decoder takes, with a
// predictor it undoes.
bool inflatable(const tiff_tags& t) {
    const std::optional<sample_type> type = blocks_sample_type(t);
    const bool predictor_fits = t.predictor == PREDICTOR_NONE || t.predictor == PREDICTOR_HORIZONTAL ||
                                (t.predictor == PREDICTOR_FLOATINGPOINT && t.format == SAMPLEFORMAT_IEEEFP);
    return t.deflate() && type && t.bits != 64 && predictor_fits;
}

// A file that leaves out BitsPerSample: one bit, which the library would read as bytes.
bool bilevel_unstated(const tiff_tags& t) {
    return !t.bits_stated && t.samples == 1 && t.planar == PLANARCONFIG_CONTIG &&
           (t.photometric == PHOTOMETRIC_MINISBLACK || t.photometric == PHOTOMETRIC_MINISWHITE);
}

// CMYK inks, any extra samples after them, of a sample type decoded here.
bool cmyk_converted(const tiff_tags& t) {
    return t.cmyk() && t.inkset == INKSET_CMYK && t.samples >= 4 && t.samples - t.extra == 4 &&
           blocks_sample_type(t).has_value();
}

// CMYK the library converts itself: four inks of 8 or 16 bits in strips. It delivers the inks as
// they are when the file has extra samples, and fails on floats.
bool cmyk_library_converts(const tiff_tags& t) {
    return !t.tiled && t.samples == 4 && t.format == SAMPLEFORMAT_UINT && (t.bits == 8 || t.bits == 16);
}

// Palette indices or scaled grey: samples looked up in a table of every value of their bits.
bool looked_up(const tiff_tags& t) { return t.palette() || t.grey_scaled(); }

// Those in deflate data: no predictor, or differences of 8-bit samples.
bool looked_up_inflatable(const tiff_tags& t) {
    return looked_up(t) && t.deflate() &&
           (t.predictor == PREDICTOR_NONE || (t.predictor == PREDICTOR_HORIZONTAL && t.bits == 8));
}

struct route_row {
    const char* layout;
    bool own; // the blocks are decoded here
    bool (*fits)(const tiff_tags&, bool library_stored);
    tiff_reader reader;
};

// The first row whose layout fits the tags chooses the route; the guards of each reader are beside
// its rows. Every block decoded here (own_*) is read within the file's size into a buffer of at
// most its rows inside the picture and what its stored bytes can decode to (decoded_reach), and
// the picture is black and marked from the first band that does not decode whole, the same in
// every load.
constexpr route_row k_routes[] = {
    // Bilevel strips or tiles, 0/255 bytes; CCITT holds a row to at least one bit.
    {"bilevel blocks without BitsPerSample", true, [](const tiff_tags& t, bool) { return bilevel_unstated(t); },
     tiff_reader::own_libtiff},
    // Converted from CMYK as the library converts 8- and 16-bit CMYK strips, extra samples kept:
    // tiles, which the library converts past its own tile buffer, and the strips it does not
    // convert. Deflate: buffer at most 1032 bytes per byte, a tile inflates whole with its checksum.
    {"deflate CMYK blocks", true,
     [](const tiff_tags& t, bool) { return cmyk_converted(t) && !cmyk_library_converts(t) && inflatable(t); },
     tiff_reader::own_inflate},
    {"CMYK blocks in other codings", true,
     [](const tiff_tags& t, bool) { return cmyk_converted(t) && !cmyk_library_converts(t); }, tiff_reader::own_libtiff},
    // Never handed to the library, whose CMYK tile read overruns its buffer.
    {"CMYK tiles of a layout not converted here", false, [](const tiff_tags& t, bool) { return t.cmyk() && t.tiled; },
     tiff_reader::refused},
    // Grey or RGB with any extra samples, contiguous or separate, either byte order, BigTIFF;
    // unassociated alpha as stored. Inflated here, bands on the core workers.
    {"deflate grey or RGB blocks", true, [](const tiff_tags& t, bool) { return grey_or_rgb(t) && inflatable(t); },
     tiff_reader::own_inflate},
    // Every other coding libtiff decodes, 64-bit floats narrowed to float.
    {"grey or RGB tiles in other codings", true,
     [](const tiff_tags& t, bool) { return grey_or_rgb(t) && t.tiled && blocks_sample_type(t).has_value(); },
     tiff_reader::own_libtiff},
    // Palette tiles, expanded through the colour map as the library expands palette strips: each
    // 16-bit entry divided by 257, rounded down, to 8-bit red, green and blue; the map holds an
    // entry for every index of the bits stored. Grey tiles of 1, 2 or 4 bits, or of 8 with white
    // at 0, scaled to bytes as the library scales grey strips. Deflate: buffer at most 1032 bytes
    // per byte, a tile inflates whole with its checksum.
    {"deflate palette or scaled grey tiles", true,
     [](const tiff_tags& t, bool) { return t.tiled && looked_up_inflatable(t); }, tiff_reader::own_inflate},
    {"palette or scaled grey tiles in other codings", true,
     [](const tiff_tags& t, bool) { return t.tiled && looked_up(t); }, tiff_reader::own_libtiff},
    // Size and budget checks; read into zeros; an error is read again once and marks; deflate
    // strips inflated beside the read, black from the first bad one.
    {"strips the library delivers as stored", false, [](const tiff_tags& t, bool stored) { return !t.tiled && stored; },
     tiff_reader::library_strips},
    // Zeroed before the read; the same deflate check; an error reads again into zeros and marks.
    {"strips of converted types", false, [](const tiff_tags& t, bool) { return !t.tiled; }, tiff_reader::library_whole},
    // The stated tile against what the largest tile's bytes decode to (tiles_fit_their_bytes);
    // budget; zeroed; black and marked from the first failing row of tiles; a first row failing
    // refuses.
    {"tiles the library reads", false, [](const tiff_tags&, bool) { return true; }, tiff_reader::library_tile_rows},
};

} // namespace

std::optional<tiff_tags> read_tiff_tags(TIFF* tif) {
    if (!tif)
        return std::nullopt;
    tiff_tags t;
    t.tiled = TIFFIsTiled(tif) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t.compression);
    t.bits_stated = TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &t.predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &t.inkset);
    std::uint16_t extra = 0;
    const std::uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds))
        t.extra = extra;
    t.photometric_stated = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric) != 0;
    return t;
}

std::optional<sample_type> blocks_sample_type(const tiff_tags& t) {
    if (t.format == SAMPLEFORMAT_UINT && t.bits == 8)
        return sample_type::u8;
    if (t.format == SAMPLEFORMAT_UINT && t.bits == 16)
        return sample_type::u16;
    if (t.format == SAMPLEFORMAT_IEEEFP && t.bits == 16)
        return sample_type::f16;
    if (t.format == SAMPLEFORMAT_IEEEFP && (t.bits == 32 || (t.bits == 64 && t.tiled)))
        return sample_type::f32;
    if (t.format == SAMPLEFORMAT_IEEEFP && t.bits == 64 && t.cmyk())
        return sample_type::f32;
    return std::nullopt;
}

tiff_route choose_tiff_route(const tiff_tags& t, bool library_stored, bool own) {
    // A file without its photometric interpretation, or without samples, is the library's to judge.
    const bool judged_here = t.photometric_stated && t.samples > 0;
    for (const route_row& row : k_routes)
        if ((!row.own || (own && judged_here)) && row.fits(t, library_stored))
            return {row.reader, row.layout};
    const route_row& last = std::end(k_routes)[-1];
    return {last.reader, last.layout};
}

tiff_read_plan plan_tiff_read(const std::string& path, const tiff_read_request& want) {
    std::optional<tiff_tags> tags;
    if (const tiff_handle tif = open_tiff_quietly(path))
        tags = read_tiff_tags(tif.get());
    if (!tags) {
        // Tags libtiff does not read: the library's routes, as it opened the file.
        const tiff_reader reader = want.library_tiled    ? tiff_reader::library_tile_rows
                                   : want.library_stored ? tiff_reader::library_strips
                                                         : tiff_reader::library_whole;
        return {{reader, "a TIFF whose tags libtiff does not read"}, {}, {}};
    }
    tiff_read_plan plan{choose_tiff_route(*tags, want.library_stored, want.uniform), {}, {}};
    const auto own = [](tiff_reader r) { return r == tiff_reader::own_inflate || r == tiff_reader::own_libtiff; };
    if (own(plan.route.reader)) {
        // The blocks must give the picture the library opened, at least the samples it reads.
        plan.blocks = tiff_blocks::open(path, plan.route.reader == tiff_reader::own_inflate);
        const bool fits = plan.blocks && plan.blocks->width() == want.width && plan.blocks->height() == want.height &&
                          plan.blocks->delivered_type() == want.in && plan.blocks->samples_per_pixel() >= want.channels;
        if (!fits) {
            plan.blocks.reset();
            plan.route = choose_tiff_route(*tags, want.library_stored, false);
        }
    }
    if (plan.route.reader == tiff_reader::refused)
        plan.refusal = std::string(plan.route.layout) + " are not read";
    else if (plan.route.reader == tiff_reader::library_tile_rows && !tiles_fit_their_bytes(path))
        plan.refusal = "tiles larger than their bytes decode to";
    return plan;
}

} // namespace orvo::image
