// Deflate TIFFs of every route a load takes (the project's strips and tiles, padded strips, the
// library's strips, converted types and tiles; 64-bit floats and CMYK of other depths), by libtiff
// here, oiiotool, ImageMagick, tiffcp and PIL, with bytes flipped at several places of one strip or tile: each load shows the file's own
// pixels, or the rows before the damaged block's band and black from it on, marked; never other
// rows unmarked, and the same in every load.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tests/support/log_capture.h"
#include "tiff_files.h"

namespace orvo::image {
namespace {

using namespace test;

// The compressed bytes of one strip or tile as they lie in the file, and the picture row its band
// starts at; the test flips bytes inside this range.
struct stored_block {
    std::uint64_t offset = 0, count = 0;
    std::uint32_t first_row = 0;
};

// An empty block list means the file could not be opened or had no offset tables, and the test
// asserts at least one block before it uses the rest.
struct stored_layout {
    std::uint32_t width = 0, height = 0;
    std::uint64_t per_plane = 0; // blocks of the first plane: the first ones
    std::vector<stored_block> blocks;
};

// Asks libtiff for the block tables instead of decoding anything, so the test knows where each
// block's bytes are and which rows they cover.
stored_layout layout_of(const std::string& path) {
    // The handler is global to the process, so libtiff's warnings stay off after this function
    // returns.
    TIFFSetWarningHandler(nullptr);
    stored_layout l;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return l;
    const bool tiled = TIFFIsTiled(t) != 0;
    std::uint32_t block_w = 0, block_h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &block_w);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &block_h);
    } else {
        block_w = l.width;
        // A file without this tag gets libtiff's default of 2^32-1 rows, meaning one strip for
        // everything. The clamp to the height is needed: otherwise the rounding up below would
        // wrap in 32 bits, give no blocks per plane, and the loop would divide by zero.
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &block_h);
        block_h = std::min(block_h, l.height);
    }
    // Both directions round up, so a partly filled edge tile counts. A 150x100 picture in 32x32
    // tiles has 181/32 = 5 across and 131/32 = 4 down, 20 in the plane.
    const std::uint32_t across = (l.width + block_w - 1) / block_w;
    l.per_plane = std::uint64_t((l.height + block_h - 1) / block_h) * across;
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    // These arrays belong to the open libtiff handle, so their values are copied into the blocks
    // before TIFFClose.
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* counts = nullptr;
    TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    // The remainder folds the blocks of later planes onto the first, then the division by `across`
    // gives the tile row. For 120x90 in separate planes of 32x32 tiles, 4 across and 12 a plane,
    // block 17 becomes 5, in tile row 1, so its band starts at row 32.
    for (std::uint32_t k = 0; k < n && offsets && counts; ++k)
        l.blocks.push_back({offsets[k], counts[k], std::uint32_t(k % l.per_plane / across * block_h)});
    TIFFClose(t);
    return l;
}

// Whether the colour samples of every pixel from byte `from` on are zero, four samples a pixel.
bool black_from(const std::vector<std::uint8_t>& pixels, std::uint64_t from, std::uint64_t sample) {
    // `sample` is the size of a sample in bytes: at 2, a pixel takes 8 bytes and the first 6 must
    // be zero, the fourth sample being free. With no whole pixel left after `from` the answer is
    // true.
    for (std::uint64_t at = from; at + 4 * sample <= pixels.size(); at += 4 * sample)
        for (std::uint64_t k = 0; k < 3 * sample; ++k)
            if (pixels[at + k] != 0)
                return false;
    return true;
}

// A damaged block of the band from `first_row` shows either the file's own pixels (a flip no
// decoder can see, such as one in the unused bits after a stream's last code) or the rows before
// the band and black from it on, marked; a first band may be refused.
void expect_damage_shown(const std::string& path, const loaded& whole, const stored_layout& layout,
                         std::uint32_t first_row, bool every_load) {
    orvo::test::log_capture log;
    const loaded got = load_fresh(path);
    // A refusal is accepted only when the damaged band starts at row 0, where there are no earlier
    // rows to show.
    if (!got.ok) {
        EXPECT_EQ(first_row, 0u) << "refused, the damage past the first band\n" << log.text();
        return;
    }
    if (!got.incomplete) {
        EXPECT_TRUE(got.pixels == whole.pixels) << "other pixels, unmarked\n" << log.text();
    } else {
        // A size mismatch ends the function here, because the comparison below reads both buffers.
        ASSERT_EQ(got.pixels.size(), whole.pixels.size());
        // Rows are taken as packed, four samples a pixel. A 120x90 picture of 43200 bytes has 480
        // a row, and 480 / (120 * 4) gives one byte a sample.
        const std::uint64_t row = got.pixels.size() / layout.height;
        // For a first band the length is zero, so this holds trivially and the black check covers
        // the whole picture.
        EXPECT_EQ(std::memcmp(got.pixels.data(), whole.pixels.data(), first_row * row), 0)
            << "the rows before the damaged band";
        EXPECT_TRUE(black_from(got.pixels, first_row * row, row / (std::uint64_t(layout.width) * 4)))
            << "the rows from the damaged band on\n"
            << log.text();
    }
    // Loads the damaged file once more and wants an equal result, whether the first load was
    // marked or not; a refused file has already returned above.
    if (every_load) {
        EXPECT_TRUE(load_after_noise(path) == got) << "a load after a noise picture differs";
    }
}

struct route_case {
    const char* name;
    std::function<bool(const std::string&)> write; // the whole file
    bool single_bits = false;                      // also flip single bits all over the middle block
};

// Single quotes keep the path one word for the shell, so the path itself must not contain one.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// A smooth picture with some noise, as PNG, 16-bit.
const std::string& source_png() {
    // Made once, on first use, and shared by the cases; the fixed seed keeps the plasma
    // repeatable. EXPECT is used because ASSERT cannot return from a lambda that yields a value.
    static const std::string path = [] {
        const std::string p = fixture("checksum_source.png");
        EXPECT_TRUE(run("convert -size 120x90 -seed 3 plasma: -depth 16 " + quoted(p)));
        return p;
    }();
    return path;
}

// The options stand after the input because ImageMagick applies them in order, to the picture
// already read.
bool convert(const std::string& options, const std::string& path) {
    return run("convert " + quoted(source_png()) + " " + options + " " + quoted(path));
}

TEST(DeflateChecksum, AFlippedBlockIsBlackFromItsBandOnAndMarkedOnEveryRoute) {
    // Size and options are captured by value, since the returned writer runs long after this
    // call's parameters are gone.
    const auto libtiff = [](std::uint32_t w, std::uint32_t h, tiff_options o) {
        return [=](const std::string& path) {
            write_tiff(path, w, h, o);
            return true;
        };
    };
    const route_case cases[] = {
        {"oiiotool 16-bit predictor 2 strips, 1280x960",
         [](const std::string& p) {
             return run("oiiotool --pattern fill:topleft=.1,.2,.3:topright=.9,.6,.1:bottomleft=.2,.8,.5:bottomright="
                        ".7,.3,.9 1280x960 3 --pattern noise:type=gaussian:stddev=0.05 1280x960 3 --add -d uint16 "
                        "--compression zip -o " +
                        quoted(p));
         }},
        {"ImageMagick 8-bit strips",
         [](const std::string& p) { return convert("-depth 8 -compress zip -define tiff:rows-per-strip=16", p); },
         true},
        {"ImageMagick 16-bit predictor 2 tiles in separate planes",
         [](const std::string& p) {
             return convert("-depth 16 -define tiff:predictor=2 -compress zip -interlace plane "
                            "-define tiff:tile-geometry=32x32",
                            p);
         }},
        {"ImageMagick 32-bit float predictor 3 strips",
         [](const std::string& p) {
             return convert("-depth 32 -define quantum:format=floating-point -define tiff:predictor=3 -compress zip "
                            "-define tiff:rows-per-strip=16",
                            p);
         }},
        {"tiffcp 8-bit predictor 2 strips",
         [](const std::string& p) {
             // Made in two steps: ImageMagick writes it uncompressed, then tiffcp packs it anew in
             // strips of 8 rows. If the first step fails the second is not run.
             const std::string none = fixture("checksum_none.tif");
             return convert("-depth 8 -compress none", none) &&
                    run("tiffcp -s -r 8 -c zip:2 " + quoted(none) + " " + quoted(p));
         }},
        {"PIL RGB, one strip",
         [](const std::string& p) {
             // The Python code stands in the shell's double quotes and supplies its own single
             // quotes round the paths, so quoted() is not used here.
             return run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + source_png() +
                        "').convert('RGB').save('" + p + "', compression='tiff_adobe_deflate')\"");
         }},
        {"libtiff 16-bit predictor 2 tiles", libtiff(150, 100, {.type = "uint16", .predictor = 2, .tile = 32}), true},
        {"libtiff 13 rows of 16 bits, predictor 2, in one strip padded to its 64",
         libtiff(200, 13, {.type = "uint16", .predictor = 2, .rows_per_strip = 64, .fill_last_strip = true})},
        {"libtiff last strip padded past the picture",
         libtiff(120, 90, {.rows_per_strip = 16, .fill_last_strip = true})},
        {"library strips: palette",
         [](const std::string& p) { return convert("-type Palette -compress zip -define tiff:rows-per-strip=8", p); },
         true},
        {"library whole read: 64-bit float strips", libtiff(120, 90, {.type = "double", .rows_per_strip = 8}), true},
        {"library tiles: signed 16-bit",
         [](const std::string& p) {
             return run("oiiotool " + quoted(source_png()) + " -d int16 --compression zip --tile 32 32 -o " +
                        quoted(p));
         },
         true},
        {"palette tiles",
         [](const std::string& p) {
             return convert("-type Palette -compress zip -define tiff:tile-geometry=32x32", p);
         },
         true},
        {"4-bit grey tiles",
         [](const std::string& p) {
             return convert("-colorspace Gray -depth 4 -compress zip -define tiff:tile-geometry=32x32", p);
         },
         true},
        {"tiffcp 64-bit float RGB tiles",
         [](const std::string& p) {
             const std::string strips = fixture("checksum_double.tif");
             return run("oiiotool " + quoted(source_png()) + " -d double --compression none -o " + quoted(strips)) &&
                    run("tiffcp -t -w 32 -l 32 -c zip " + quoted(strips) + " " + quoted(p));
         },
         true},
        {"libtiff 64-bit float CMYK tiles",
         libtiff(150, 100, {.type = "double", .samples = 4, .tile = 32, .cmyk = true}), true},
        {"12-bit CMYK strips",
         [](const std::string& p) {
             return convert("-colorspace CMYK -depth 12 -compress zip -define tiff:rows-per-strip=16", p);
         },
         true},
    };
    for (const route_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share these two names, each overwriting the files of the one before.
        const std::string whole_path = fixture("checksum_whole.tif"), path = fixture("checksum_flipped.tif");
        ASSERT_TRUE(c.write(whole_path));
        const loaded whole = load_fresh(whole_path);
        ASSERT_TRUE(whole.ok);
        ASSERT_FALSE(whole.incomplete);
        const stored_layout layout = layout_of(whole_path);
        ASSERT_GE(layout.blocks.size(), 1u);
        // Kept unchanged: each flip starts from a fresh copy, so damage never adds up.
        const bytes_t bytes = read_bytes(whole_path);
        // The first, the middle and the last block of the first plane, and the last of all.
        const std::uint64_t picked[] = {0, layout.per_plane / 2, layout.per_plane - 1, layout.blocks.size() - 1};
        // The indices may coincide: a file of one strip gives 0 four times. With 12 tiles in each
        // of three planes they are 0, 6, 11 and 35, the last one lying in the third plane.
        for (const std::uint64_t k : picked) {
            const stored_block& b = layout.blocks[k];
            SCOPED_TRACE("block " + std::to_string(k) + " of " + std::to_string(layout.blocks.size()));
            // Leaves room for the 16 flipped bytes, so the subtraction below cannot go before the
            // block's start.
            ASSERT_GT(b.count, 24u);
            for (const double at : {0.2, 0.5, 0.65, 0.8}) {
                SCOPED_TRACE("16 bytes flipped at " + std::to_string(at));
                bytes_t flipped = bytes;
                // The clamp keeps the flips inside this block, or a neighbour with another first
                // row would be hit. A block of 40 bytes at 0.8 would start at 32; it starts at 24
                // instead.
                const std::uint64_t from =
                    std::min<std::uint64_t>(b.offset + std::uint64_t(b.count * at), b.offset + b.count - 16);
                for (std::uint64_t i = from; i < from + 16; ++i)
                    flipped[i] ^= 0xff;
                write_bytes(path, flipped);
                // The extra load is done for one of the four places only; the comparison is exact
                // because both sides are the same literal.
                expect_damage_shown(path, whole, layout, b.first_row, at == 0.65);
            }
        }
        if (!c.single_bits)
            continue;
        const stored_block& b = layout.blocks[layout.per_plane / 2];
        for (std::uint64_t i = 0; i < 40; ++i) {
            // Steps over the two-byte zlib header and spreads 40 places evenly over the rest. In a
            // block of 402 bytes they are 2, 12, 22 and so on to 392, and the bit number cycles
            // through 0 to 7.
            const std::uint64_t at = b.offset + 2 + (b.count - 2) * i / 40;
            SCOPED_TRACE("bit " + std::to_string(i % 8) + " of byte " + std::to_string(at - b.offset));
            bytes_t flipped = bytes;
            flipped[at] ^= std::uint8_t(1u << (i % 8));
            write_bytes(path, flipped);
            expect_damage_shown(path, whole, layout, b.first_row, false);
        }
    }
}

} // namespace
} // namespace orvo::image
