#include "orvo/image/tiff_route.h"

#include <iterator>
#include <utility>

#include "orvo/image/tiff_quiet.h"
#include "orvo/image/tiff_tile_bound.h"

namespace orvo::image {

namespace {

bool grey_or_rgb(const tiff_tags& t) {
    return t.photometric == PHOTOMETRIC_MINISBLACK || t.photometric == PHOTOMETRIC_RGB;
}

// Deflate data of a sample type decoded here, with a predictor it undoes: horizontal differences of
// 8-, 16-, 32- or 64-bit samples, or the floating-point predictor of floats.
bool inflatable(const tiff_tags& t) {
    const bool whole_bytes = t.bits == 8 || t.bits == 16 || t.bits == 32 || t.bits == 64;
    const bool predictor_fits = t.predictor == PREDICTOR_NONE || (t.predictor == PREDICTOR_HORIZONTAL && whole_bytes) ||
                                (t.predictor == PREDICTOR_FLOATINGPOINT && t.format == SAMPLEFORMAT_IEEEFP);
    return t.deflate() && blocks_sample_type(t) && predictor_fits;
}

// A file that leaves out BitsPerSample: one bit, which the library would read as bytes.
bool bilevel_unstated(const tiff_tags& t) {
    return !t.bits_stated && t.samples == 1 && t.planar == PLANARCONFIG_CONTIG &&
           (t.photometric == PHOTOMETRIC_MINISBLACK || t.photometric == PHOTOMETRIC_MINISWHITE);
}

// Colour samples, then any extra samples, of a sample type decoded here.
bool colour_then_extra(const tiff_tags& t) {
    return t.samples >= t.colour_samples() && unsigned(t.samples - t.extra) == t.colour_samples() &&
           blocks_sample_type(t).has_value();
}

// CMYK inks: the library converts some of them past its buffers and delivers others as inks.
bool cmyk_converted(const tiff_tags& t) { return t.cmyk() && t.inkset == INKSET_CMYK && colour_then_extra(t); }

// Grey with white at 0: the library turns over only some of its depths, and reads some past its
// buffers.
bool min_is_white_converted(const tiff_tags& t) { return t.min_is_white() && t.integer() && colour_then_extra(t); }

// Integers of a depth the library does not scale to their range: unsigned ones of 17 to 31 bits,
// signed ones of other depths than 8, 16 and 32 bits.
bool depth_unscaled(const tiff_tags& t) {
    const bool library_depth = t.bits == 8 || t.bits == 16 || t.bits == 32;
    return t.unpacked_integer() && !library_depth && (t.format == SAMPLEFORMAT_INT || t.bits > 16);
}

bool lab(const tiff_tags& t) {
    return t.photometric == PHOTOMETRIC_CIELAB || t.photometric == PHOTOMETRIC_ICCLAB ||
           t.photometric == PHOTOMETRIC_ITULAB;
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
// every load. A layout decoded here because the library reads it wrong is refused when its blocks
// cannot be decoded here: it never reaches the library. Every tiled file, whatever its route, is
// held to stated_tile_refusal first.
constexpr route_row k_routes[] = {
    // Bilevel strips or tiles, 0/255 bytes; CCITT holds a row to at least one bit.
    {"bilevel blocks without BitsPerSample", true, [](const tiff_tags& t, bool) { return bilevel_unstated(t); },
     tiff_reader::own_libtiff},
    // CMYK of any depth decoded here, strips and tiles, converted to RGB as the library converts
    // 8- and 16-bit CMYK strips ((1 - C)(1 - K), rounded), extra samples kept as stored. Deflate is
    // inflated once, with its checksum.
    {"deflate CMYK blocks", true, [](const tiff_tags& t, bool) { return cmyk_converted(t) && inflatable(t); },
     tiff_reader::own_inflate},
    {"CMYK blocks in other codings", true, [](const tiff_tags& t, bool) { return cmyk_converted(t); },
     tiff_reader::own_libtiff},
    {"CMYK blocks of a layout not converted here", false, [](const tiff_tags& t, bool) { return t.cmyk(); },
     tiff_reader::refused},
    // Integer grey with white at 0, of any depth, with any extra samples: turned over here.
    {"deflate min-is-white blocks", true,
     [](const tiff_tags& t, bool) { return min_is_white_converted(t) && inflatable(t); }, tiff_reader::own_inflate},
    {"min-is-white blocks in other codings", true, [](const tiff_tags& t, bool) { return min_is_white_converted(t); },
     tiff_reader::own_libtiff},
    {"min-is-white blocks of a layout not turned over here", false,
     [](const tiff_tags& t, bool) { return t.min_is_white(); }, tiff_reader::refused},
    // Grey or RGB with any extra samples, contiguous or separate, either byte order, BigTIFF;
    // unassociated alpha as stored. Inflated here, bands on the core workers.
    {"deflate grey or RGB blocks", true, [](const tiff_tags& t, bool) { return grey_or_rgb(t) && inflatable(t); },
     tiff_reader::own_inflate},
    // Every other coding libtiff decodes.
    {"grey or RGB tiles in other codings", true,
     [](const tiff_tags& t, bool) { return grey_or_rgb(t) && t.tiled && blocks_sample_type(t).has_value(); },
     tiff_reader::own_libtiff},
    {"grey or RGB strips of a depth the library does not scale", true,
     [](const tiff_tags& t, bool) { return grey_or_rgb(t) && depth_unscaled(t); }, tiff_reader::own_libtiff},
    {"integer blocks of a depth the library does not scale", false,
     [](const tiff_tags& t, bool) { return depth_unscaled(t); }, tiff_reader::refused},
    // Palette strips and tiles of any depth, expanded through the colour map as the library expands
    // palette strips: each 16-bit entry divided by 257, rounded down, to 8-bit red, green and blue;
    // the map holds an entry for every index of the bits stored. The library drops extra samples
    // beside the indices, and expands only some depths.
    {"deflate palette blocks", true, [](const tiff_tags& t, bool) { return t.palette() && inflatable(t); },
     tiff_reader::own_inflate},
    {"palette blocks in other codings", true, [](const tiff_tags& t, bool) { return t.palette(); },
     tiff_reader::own_libtiff},
    {"palette blocks with extra samples or of a layout not expanded here", false,
     [](const tiff_tags& t, bool) { return t.photometric == PHOTOMETRIC_PALETTE; }, tiff_reader::refused},
    // The library delivers L*, a* and b* as they are stored, not as colours.
    {"CIELab blocks", false, [](const tiff_tags& t, bool) { return lab(t); }, tiff_reader::refused},
    // Size and budget checks; an error is read again once into zeros and marks; deflate strips
    // inflated beside the read, black from the first bad one.
    {"strips the library delivers as stored", false, [](const tiff_tags& t, bool stored) { return !t.tiled && stored; },
     tiff_reader::library_strips},
    // Zeroed before the read; the same deflate check; an error reads again into zeros and marks.
    {"strips of converted types", false, [](const tiff_tags& t, bool) { return !t.tiled; }, tiff_reader::library_whole},
    // Budget; black and marked from the first failing row of tiles; a first row failing refuses.
    {"tiles the library reads", false, [](const tiff_tags&, bool) { return true; }, tiff_reader::library_tile_rows},
};

} // namespace

tiff_route choose_tiff_route(const tiff_tags& t, bool library_stored, bool own) {
    // A file without its photometric interpretation, or without samples, is the library's to judge.
    const bool judged_here = t.photometric_stated && t.samples > 0;
    for (const route_row& row : k_routes) {
        // The rows decoded here, and the refusals of what they do not decode, judge the tags.
        if ((row.own || row.reader == tiff_reader::refused) && !judged_here)
            continue;
        if ((!row.own || own) && row.fits(t, library_stored))
            return {row.reader, row.layout};
    }
    const route_row& last = std::end(k_routes)[-1];
    return {last.reader, last.layout};
}

tiff_reader own_tiff_reader(const tiff_tags& t) {
    const bool decoded = t.photometric_stated && t.samples > 0 &&
                         (bilevel_unstated(t) || (grey_or_rgb(t) && blocks_sample_type(t)) || cmyk_converted(t) ||
                          min_is_white_converted(t) || t.palette());
    if (!decoded)
        return tiff_reader::refused;
    return inflatable(t) && !bilevel_unstated(t) ? tiff_reader::own_inflate : tiff_reader::own_libtiff;
}

tiff_read_plan plan_tiff_read(const std::string& path, const tiff_read_request& want) {
    std::optional<tiff_tags> tags;
    tiff_read_plan plan;
    if (const tiff_handle tif = open_tiff_quietly(path)) {
        tags = read_tiff_tags(tif.get());
        if (std::optional<std::string> why = stated_tile_refusal(tif.get())) {
            plan.refusal = std::move(*why);
            return plan;
        }
    }
    if (!tags) {
        // Tags libtiff does not read: the library's routes, as it opened the file.
        const tiff_reader reader = want.library_tiled    ? tiff_reader::library_tile_rows
                                   : want.library_stored ? tiff_reader::library_strips
                                                         : tiff_reader::library_whole;
        plan.route = {reader, "a TIFF whose tags libtiff does not read"};
        return plan;
    }
    plan.route = choose_tiff_route(*tags, want.library_stored, want.uniform);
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
    return plan;
}

} // namespace orvo::image
