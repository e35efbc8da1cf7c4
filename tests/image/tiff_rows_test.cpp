// TIFFs whose rows the image library would not write, or would read past their strip, made with
// ImageMagick, oiiotool, PIL and tiffcp: each loads as its twin of a layout the library reads,
// fresh, after a noise picture and in five loads in a row. Unassociated alpha arrives as stored in
// strips and tiles alike, and a damaged tile of such a file is black from its row on in every load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tests/support/log_capture.h"
#include "tiff_files.h"

namespace orvo::image {
namespace {

using namespace test;

// An RGBA picture of smooth colours whose alpha runs from 0.1 to 0.9 across it, as PNG.
const std::string& source_rgba() {
    static const std::string path = [] {
        const std::string p = fixture("rows_source.png");
        EXPECT_TRUE(run("convert -size 96x64 -seed 7 plasma: \\( -size 64x96 gradient:'#1a1a1a'-'#e6e6e6' -rotate 90 "
                        "\\) -alpha off -compose CopyOpacity -composite -depth 16 '" +
                        p + "'"));
        return p;
    }();
    return path;
}

// `c` with each %o replaced by `out`.
std::string command(std::string c, const std::string& out) {
    for (std::size_t at; (at = c.find("%o")) != std::string::npos;)
        c.replace(at, 2, out);
    return c;
}

// Loads `path` fresh, after a noise picture and five times in a row; every load must give `want`.
void expect_every_load(const std::string& path, const loaded& want) {
    const loaded fresh = load_fresh(path);
    EXPECT_TRUE(fresh.ok);
    EXPECT_TRUE(fresh == want) << "fresh: not the twin's pixels";
    EXPECT_TRUE(load_after_noise(path) == want) << "after a noise picture: not the twin's pixels";
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE(load_after_noise(path) == fresh) << "load " << k << " differs from the first";
}

TEST(TiffRows, FilesWhoseRowsTheLibraryWouldNotWriteLoadAsTheirTwins) {
    struct row_case {
        const char* name;
        std::string make;      // writes the file to %o
        std::string make_twin; // writes its twin to %o
    };
    const std::string src = "'" + source_rgba() + "'";
    const std::string im_double =
        "convert " + src + " -type TrueColorAlpha -depth 64 -define quantum:format=floating-point -compress zip";
    const std::string pil = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + source_rgba() +
                            "').convert('L').point(lambda v: 255 * (v > 110)); ";
    const row_case cases[] = {
        {"ImageMagick's tiled 64-bit float RGBA, unassociated alpha",
         im_double + " -define tiff:tile-geometry=16x16 %o", im_double + " %o"},
        {"the same without alpha", im_double + " -alpha off -define tiff:tile-geometry=32x32 %o",
         im_double + " -alpha off %o"},
        {"oiiotool's one-channel tiled double in separate planes",
         "oiiotool " + src + " --ch R -d double --tile 16 16 --planarconfig separate -o %o",
         "oiiotool " + src + " --ch R -d double -o %o"},
        {"oiiotool's RGB tiled double in separate planes",
         "oiiotool " + src + " --ch R,G,B -d double --tile 16 16 --planarconfig separate -o %o",
         "oiiotool " + src + " --ch R,G,B -d double -o %o"},
        {"PIL's uncompressed bilevel strip, without its bits per sample",
         pil + "im.convert('1').save('%o', compression='raw')\"", pil + "im.save('%o', compression='raw')\""},
        {"PIL's bilevel strip in PackBits", pil + "im.convert('1').save('%o', compression='packbits')\"",
         pil + "im.save('%o', compression='raw')\""},
        {"PIL's bilevel strip in CCITT group 4", pil + "im.convert('1').save('%o', compression='group4')\"",
         pil + "im.save('%o', compression='raw')\""},
        {"tiffcp's bilevel tiles",
         pil + "im.convert('1').save('%o.strip.tif', compression='raw')\" && tiffcp -t -w 16 -l 16 '%o.strip.tif' %o",
         pil + "im.save('%o', compression='raw')\""},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("rows.tif"), twin = fixture("rows_twin.tif");
        ASSERT_TRUE(run(command(c.make, path)));
        ASSERT_TRUE(run(command(c.make_twin, twin)));
        orvo::test::log_capture log;
        const loaded want = load_fresh(twin);
        ASSERT_TRUE(want.ok) << log.text();
        EXPECT_FALSE(want.incomplete) << log.text();
        expect_every_load(path, want);
    }
}

TEST(TiffRows, UnassociatedAlphaArrivesAsStoredInStripsAndTilesAlike) {
    struct alpha_case {
        const char* name;
        std::string options; // ImageMagick's, for both twins
    };
    const alpha_case cases[] = {
        {"8-bit deflate", "-depth 8 -compress zip"},
        {"16-bit deflate, predictor 2", "-depth 16 -compress zip -define tiff:predictor=2"},
        {"16-bit LZW", "-depth 16 -compress lzw"},
        {"8-bit uncompressed", "-depth 8 -compress none"},
        {"32-bit float deflate", "-depth 32 -define quantum:format=floating-point -compress zip"},
    };
    for (const alpha_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string strips = fixture("alpha_strips.tif"), tiles = fixture("alpha_tiles.tif");
        ASSERT_TRUE(run("convert '" + source_rgba() + "' " + c.options + " '" + strips + "'"));
        ASSERT_TRUE(
            run("convert '" + source_rgba() + "' " + c.options + " -define tiff:tile-geometry=32x32 '" + tiles + "'"));
        const loaded want = load_fresh(strips);
        ASSERT_TRUE(want.ok);
        expect_every_load(tiles, want);
    }
    // libtiff's own files: associated alpha stays as stored too, and so does a twin in separate
    // planes.
    for (const bool unassociated : {true, false})
        for (const char* type : {"uint8", "uint16", "float"}) {
            SCOPED_TRACE(std::string(type) + (unassociated ? ", unassociated" : ", associated"));
            const std::string strips = fixture("alpha_strips.tif"), tiles = fixture("alpha_tiles.tif");
            const tiff_options o{
                .type = type, .compression = COMPRESSION_LZW, .samples = 4, .unassociated = unassociated};
            write_tiff(strips, 100, 70, o);
            tiff_options tiled = o;
            tiled.tile = 32;
            write_tiff(tiles, 100, 70, tiled);
            const loaded want = load_fresh(strips);
            ASSERT_TRUE(want.ok);
            expect_every_load(tiles, want);
            tiled.separate = true;
            tiled.compression = COMPRESSION_ADOBE_DEFLATE;
            write_tiff(tiles, 100, 70, tiled);
            expect_every_load(tiles, want);
        }
}

TEST(TiffRows, ADamagedTileIsBlackFromItsRowOnInEveryLoad) {
    struct damage_case {
        const char* name;
        std::string options; // ImageMagick's
    };
    const damage_case cases[] = {
        {"16-bit RGBA, unassociated alpha, predictor 2", "-depth 16 -define tiff:predictor=2 -compress zip"},
        {"palette", "-alpha off -type Palette -compress zip"},
        {"4-bit grey", "-alpha off -colorspace Gray -depth 4 -compress zip"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = fixture("damaged_tiles_whole.tif");
        ASSERT_TRUE(
            run("convert '" + source_rgba() + "' " + c.options + " -define tiff:tile-geometry=16x16 '" + whole + "'"));
        const loaded want = load_fresh(whole);
        ASSERT_TRUE(want.ok);
        EXPECT_FALSE(want.incomplete);
        bytes_t bytes = read_bytes(whole);
        const std::vector<block_entry> blocks = blocks_of(bytes);
        ASSERT_GT(blocks.size(), 8u);
        const block_entry& middle = blocks[blocks.size() / 2];
        std::fill_n(bytes.begin() + middle.offset, middle.count, 0);
        const std::string path = fixture("damaged_tiles.tif");
        write_bytes(path, bytes);

        orvo::test::log_capture log;
        const loaded first = load_fresh(path);
        ASSERT_TRUE(first.ok) << log.text();
        EXPECT_TRUE(first.incomplete);
        const std::size_t row = first.pixels.size() / 64;
        EXPECT_EQ(std::memcmp(first.pixels.data(), want.pixels.data(), middle.first_row * row), 0)
            << "the rows before the damaged tile";
        image img;
        ASSERT_TRUE(img.load(path));
        EXPECT_TRUE(black_rows(img, middle.first_row)) << "the rows from the damaged tile on";
        EXPECT_TRUE(log.contains("tiles from row " + std::to_string(middle.first_row) + " on do not")) << log.text();
        for (int k = 0; k < 5; ++k)
            EXPECT_TRUE(load_after_noise(path) == first) << "load " << k << " differs from the first";
    }
}

// `rows` rows of 16 bilevel pixels, stripes that shift by a pixel each row, in group 4.
bytes_t group4_rows(std::uint32_t rows) {
    const std::string path = fixture("group4_rows.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    bytes_t bits(2 * rows);
    for (std::uint32_t y = 0; y < rows; ++y)
        bits[2 * y] = bits[2 * y + 1] = std::uint8_t(0x33 << (y % 2));
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, bits.data(), tmsize_t(bits.size())), tmsize_t(bits.size()));
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    bytes_t coded(1024);
    const tmsize_t n = TIFFReadRawStrip(t, 0, coded.data(), tmsize_t(coded.size()));
    TIFFClose(t);
    coded.resize(std::size_t(std::max<tmsize_t>(n, 0)));
    return coded;
}

TEST(TiffRows, AGroup4StripThatEndsEarlyShowsNoOtherStripsRows) {
    // 16 x 16 in two strips of 8 rows; the second one's code ends after 2 rows, which libtiff
    // takes as a whole strip. The rows it does not write are what the library's read leaves
    // (zeros) whether or not the file states its bits per sample, in every load.
    const bytes_t whole = group4_rows(8), ends_early = group4_rows(2);
    const auto write = [&](const std::string& path, bool bits_stated) {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16u);
        if (bits_stated)
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8u);
        TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(whole.data()), tmsize_t(whole.size()));
        TIFFWriteRawStrip(t, 1, const_cast<std::uint8_t*>(ends_early.data()), tmsize_t(ends_early.size()));
        TIFFClose(t);
    };
    const std::string path = fixture("group4_ends_early.tif"), twin = fixture("group4_ends_early_twin.tif");
    write(path, false);
    write(twin, true);
    ASSERT_EQ(read_bytes(path).size() + 12, read_bytes(twin).size()) << "one file states its bits per sample";
    const loaded want = load_fresh(twin);
    ASSERT_TRUE(want.ok);
    expect_every_load(path, want);
}

// Deflate data whose bytes are stored last bit first (FillOrder 2, as tiffcp -f lsb2msb writes it):
// every deflate route takes the bits in the file's order, as libtiff does, and loads the file as
// its uncompressed twin.
TEST(TiffRows, DeflateStoredLastBitFirstLoadsAsItsTwinOnEveryRoute) {
    struct fill_case {
        const char* name;
        std::string twin;   // writes the uncompressed twin to %o
        const char* layout; // tiffcp options of the deflate copy
    };
    const std::string src = "'" + source_rgba() + "'";
    const fill_case cases[] = {
        {"8-bit RGBA strips, inflated here", "convert " + src + " -depth 8 -compress none %o", "-r 16"},
        {"16-bit RGBA tiles, inflated here", "convert " + src + " -depth 16 -compress none %o", "-t -w 16 -l 16"},
        {"palette tiles, inflated here", "convert " + src + " -alpha off -type Palette -compress none %o",
         "-t -w 16 -l 16"},
        {"64-bit float strips, read by the library and inflated beside it",
         "oiiotool " + src + " -d double --compression none -o %o", "-r 16"},
    };
    for (const fill_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("fill_order.tif"), twin = fixture("fill_order_twin.tif");
        ASSERT_TRUE(run(command(c.twin, twin)));
        ASSERT_TRUE(run(std::string("tiffcp -c zip -f lsb2msb ") + c.layout + " '" + twin + "' '" + path + "'"));
        orvo::test::log_capture log;
        const loaded want = load_fresh(twin);
        ASSERT_TRUE(want.ok) << log.text();
        EXPECT_FALSE(want.incomplete) << log.text();
        const loaded got = load_fresh(path);
        EXPECT_FALSE(got.incomplete) << log.text();
        expect_every_load(path, want);
    }
}

} // namespace
} // namespace orvo::image
