// Tiled TIFFs of CMYK and of codings whose output has no bound in their bytes: CMYK tiles show the
// colours of their strip twins, fresh, after a noise picture and again, at every depth; CMYK
// layouts not converted here are refused; ZSTD, LZMA and WebP tiles load whole,
// and so do flat tiles at the bounds of the codings that have one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A loaded picture's samples on a scale of 0 to 255, whatever their type.
struct scaled {
    bool ok = false, incomplete = false;
    std::uint32_t width = 0, height = 0;
    std::vector<double> samples;
};

scaled load_scaled(const std::string& path, bool after_noise) {
    if (after_noise)
        fill_buffers_with_noise();
    else
        pixel_storage::drop_spare();
    image img;
    scaled s;
    s.ok = img.load(path);
    s.incomplete = img.incomplete;
    if (!s.ok)
        return s;
    s.width = img.get_width();
    s.height = img.get_height();
    const std::uint64_t n = std::uint64_t(s.width) * s.height * img.channels;
    s.samples.resize(n);
    const std::uint8_t* p = img.get_pixels();
    for (std::uint64_t i = 0; i < n; ++i) {
        if (img.bits_per_channel == 8) {
            s.samples[i] = p[i];
        } else if (img.bits_per_channel == 16) {
            std::uint16_t v = 0;
            std::memcpy(&v, p + 2 * i, 2);
            s.samples[i] = v / 257.0;
        } else {
            float v = 0;
            std::memcpy(&v, p + 4 * i, 4);
            s.samples[i] = v * 255.0;
        }
    }
    return s;
}

// The largest difference between the two pictures' samples; channel 3 (alpha) compared only when
// `alpha` is set.
double largest_difference(const scaled& a, const scaled& b, bool alpha = true) {
    if (a.width != b.width || a.height != b.height || a.samples.size() != b.samples.size())
        return 1e9;
    double d = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        if (alpha || i % 4 != 3)
            d = std::max(d, std::abs(a.samples[i] - b.samples[i]));
    return d;
}

// Loads `path` fresh, after a noise picture and once more: each load within `tolerance` of `want`,
// and the three the same.
void expect_loads_as(const std::string& path, const scaled& want, double tolerance, bool alpha = true) {
    orvo::test::log_capture log;
    const scaled fresh = load_scaled(path, false);
    ASSERT_TRUE(fresh.ok) << log.text();
    EXPECT_FALSE(fresh.incomplete) << log.text();
    EXPECT_LE(largest_difference(fresh, want, alpha), tolerance) << "fresh";
    for (int k = 0; k < 2; ++k) {
        const scaled again = load_scaled(path, true);
        EXPECT_EQ(again.samples, fresh.samples) << "load " << k << " after a noise picture differs from the first";
    }
}

std::string command(std::string c, const std::string& out) {
    for (std::size_t at; (at = c.find("%o")) != std::string::npos;)
        c.replace(at, 2, "'" + out + "'");
    return c;
}

// 67 x 45 pixels of smooth colours, so that neither the tile grid nor JPEG's blocks fit it.
const std::string& cmyk_source() {
    static const std::string path = [] {
        const std::string p = fixture("cmyk_source.png");
        EXPECT_TRUE(run("convert -size 67x45 -seed 5 plasma: -blur 0x2 -depth 16 '" + p + "'"));
        return p;
    }();
    return path;
}

TEST(TiffCmyk, TiledFilesShowTheColoursOfTheirStripTwins) {
    struct cmyk_case {
        const char* name;
        std::string make, twin; // commands writing the tiled file and its strip twin to %o
        double tolerance = 1;   // on a scale of 255
    };
    const std::string im = "convert '" + cmyk_source() + "' -colorspace CMYK ";
    const std::string d8 = "-depth 8 ", d16 = "-depth 16 ", half = "-depth 16 -define quantum:format=floating-point ",
                      f32 = "-depth 32 -define quantum:format=floating-point ";
    const std::string tiles = "-define tiff:tile-geometry=16x16 ";
    std::vector<cmyk_case> cases;
    for (const char* coding : {"none", "lzw", "zip"}) {
        const std::string c = std::string("-compress ") + coding + " ";
        cases.push_back({"ImageMagick 8-bit", im + d8 + c + tiles + "%o", im + d8 + c + "%o"});
        cases.push_back({"ImageMagick 16-bit", im + d16 + c + tiles + "%o", im + d16 + c + "%o"});
        // ImageMagick writes no uncompressed floating-point CMYK; libtiff's files below are.
        if (std::string(coding) != "none") {
            cases.push_back({"ImageMagick half", im + half + c + tiles + "%o", im + d16 + c + "%o"});
            cases.push_back({"ImageMagick float", im + f32 + c + tiles + "%o", im + d16 + c + "%o"});
        }
        // tiffcp writes 8-bit separate planes only.
        cases.push_back({"tiffcp's 8-bit separate planes",
                         im + d8 + c + "%o.strips.tif && tiffcp -p separate -t -w 16 -l 16 -c " +
                             (std::string(coding) == "zip" ? "zip" : coding) + " %o.strips.tif %o",
                         im + d8 + c + "%o"});
        cases.push_back({"tiffcp's 32 x 16 tiles of 16 bits",
                         im + d16 + c + "%o.strips.tif && tiffcp -t -w 32 -l 16 %o.strips.tif %o",
                         im + d16 + c + "%o"});
    }
    // JPEG's loss differs between tiles and strips; the twin is uncompressed.
    cases.push_back({"ImageMagick 8-bit JPEG", im + d8 + "-compress jpeg -quality 95 " + tiles + "%o",
                     im + d8 + "-compress none %o", 8});
    cases.push_back({"tiffcp's 8-bit JPEG in separate planes",
                     im + d8 +
                         "-compress none %o.strips.tif && tiffcp -p separate -t -w 16 -l 16 -c jpeg:95 "
                         "%o.strips.tif %o",
                     im + d8 + "-compress none %o", 8});
    for (const cmyk_case& c : cases) {
        SCOPED_TRACE(c.name + (" " + c.make));
        const std::string path = fixture("cmyk_tiles.tif"), twin = fixture("cmyk_strips.tif");
        ASSERT_TRUE(run(command(c.make, path)));
        ASSERT_TRUE(run(command(c.twin, twin)));
        const scaled want = load_scaled(twin, false);
        ASSERT_TRUE(want.ok);
        expect_loads_as(path, want, c.tolerance);
    }
    // libtiff's own files, 100 x 70 in tiles of 32, uncompressed and in separate deflate planes:
    // 16-bit, half, float and 64-bit inks against the library's conversion of 16-bit strips.
    const std::string twin = fixture("cmyk_strips.tif");
    write_tiff(twin, 100, 70, {.type = "uint16", .samples = 4, .cmyk = true});
    const scaled want = load_scaled(twin, false);
    ASSERT_TRUE(want.ok);
    for (const char* type : {"uint16", "half", "float", "double"})
        for (const bool separate : {false, true}) {
            SCOPED_TRACE(std::string("libtiff's ") + type + (separate ? " tiles in separate planes" : " tiles"));
            const std::string path = fixture("cmyk_tiles.tif");
            write_tiff(path, 100, 70,
                       {.type = type,
                        .compression = std::uint16_t(separate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE),
                        .samples = 4,
                        .separate = separate,
                        .tile = 32,
                        .cmyk = true});
            // Halves keep 11 bits of the inks.
            expect_loads_as(path, want, std::string(type) == "half" ? 1.5 : 1);
        }
}

TEST(TiffCmyk, ExtraSamplesArriveAfterTheConvertedColoursInStripsAndTiles) {
    const std::string im = "convert '" + cmyk_source() + "' -colorspace CMYK ";
    const std::string alpha = "-alpha set -channel A -evaluate set 60% +channel ";
    for (const char* depth : {"-depth 8 ", "-depth 16 "}) {
        SCOPED_TRACE(depth);
        const std::string twin = fixture("cmyk_strips.tif");
        ASSERT_TRUE(run(im + depth + "-compress zip '" + twin + "'"));
        scaled want = load_scaled(twin, false);
        ASSERT_TRUE(want.ok);
        for (std::size_t i = 3; i < want.samples.size(); i += 4)
            want.samples[i] = 153;
        for (const char* layout : {"", "-define tiff:tile-geometry=16x16 "}) {
            SCOPED_TRACE(*layout ? "tiles" : "strips");
            const std::string path = fixture("cmyka.tif");
            ASSERT_TRUE(run(im + alpha + depth + "-compress zip " + layout + "'" + path + "'"));
            expect_loads_as(path, want, 1);
        }
    }
}

TEST(TiffCmyk, InksOfEveryDepthInStripsAndTilesShowTheColoursOfTheirSixteenBitTwins) {
    // ImageMagick's files of inks of other depths than 8 and 16 bits, with and without alpha, against
    // 16-bit strips of the same inks as ImageMagick reads the file back. (Its 24- and 32-bit inks
    // are not those of its 16-bit ones: the layout matrix checks those depths.)
    const std::string im = "convert '" + cmyk_source() + "' -colorspace CMYK ";
    const std::string alpha = "-alpha set -channel A -evaluate set 60% +channel ";
    const std::string cases[] = {
        "-depth 4 -compress zip -define tiff:tile-geometry=16x16",
        "-depth 2 -compress lzw -define tiff:tile-geometry=16x16",
        "-depth 4 -compress none",
        "-depth 12 -compress zip",
        "-depth 6 -compress lzw",
        alpha + "-depth 4 -compress zip",
        alpha + "-depth 10 -compress lzw -define tiff:tile-geometry=16x16",
    };
    for (const std::string& options : cases) {
        SCOPED_TRACE(options);
        const std::string path = fixture("cmyk_depth.tif"), twin = fixture("cmyk_depth_twin.tif");
        ASSERT_TRUE(run(im + options + " '" + path + "'"));
        ASSERT_TRUE(run("convert '" + path + "' -alpha off -depth 16 -compress none '" + twin + "'"));
        const scaled want = load_scaled(twin, false);
        ASSERT_TRUE(want.ok);
        expect_loads_as(path, want, 1, false);
    }
}

TEST(TiffCmyk, LayoutsNotConvertedHereAreRefusedWithoutTheLibraryInStripsAndTiles) {
    // Three inks and no extra samples: no CMYK layout the conversion takes.
    for (const std::uint32_t tile : {0u, 16u}) {
        SCOPED_TRACE(tile ? "tiles" : "strips");
        const std::string path = fixture("cmyk_refused.tif");
        write_tiff(path, 37, 29, {.samples = 3, .tile = tile, .cmyk = true});
        orvo::test::log_capture log;
        image img;
        EXPECT_FALSE(img.load(path));
        EXPECT_TRUE(log.contains("CMYK blocks of a layout not converted here are not read")) << log.text();
    }
}

TEST(TiffTiles, CodingsWithoutABoundAndFlatTilesAtTheBoundsOfTheOthersLoadWhole) {
    struct coding_case {
        const char* name;
        std::string make, twin; // commands writing the file and its uncompressed twin to %o
        double tolerance = 0;   // WebP's loss, on a scale of 255
    };
    const std::string flat = "convert -size 512x512 xc:'#336699' ";
    const std::string busy = "convert -size 300x200 -seed 3 plasma: ";
    const std::string flat_1k = "convert -size 1024x1024 xc:'#336699' ";
    const std::string flat_bilevel = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                     "Image.new('1', (1024, 1024), 1).save(sys.argv[1])\" ";
    const std::string flat_palette = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                     "im = Image.new('P', (512, 512), 7); im.putpalette(list(range(256)) * 3); "
                                     "im.save(sys.argv[1])\" ";
    const coding_case cases[] = {
        {"flat 8-bit ZSTD, 256 x 256 tiles", flat + "-depth 8 -compress Zstd -define tiff:tile-geometry=256x256 %o",
         flat + "-depth 8 -compress none %o"},
        {"flat 16-bit ZSTD, 128 x 128 tiles", flat + "-depth 16 -compress Zstd -define tiff:tile-geometry=128x128 %o",
         flat + "-depth 16 -compress none %o"},
        {"flat 16-bit LZMA, 512 x 512 tiles", flat + "-depth 16 -compress LZMA -define tiff:tile-geometry=512x512 %o",
         flat + "-depth 16 -compress none %o"},
        {"flat 8-bit LZMA, 256 x 256 tiles", flat + "-depth 8 -compress LZMA -define tiff:tile-geometry=256x256 %o",
         flat + "-depth 8 -compress none %o"},
        {"flat 8-bit WebP, 256 x 256 tiles", flat + "-depth 8 -compress WebP -define tiff:tile-geometry=256x256 %o",
         flat + "-depth 8 -compress none %o", 8},
        {"busy 8-bit ZSTD, 64 x 64 tiles", busy + "-depth 8 -compress Zstd -define tiff:tile-geometry=64x64 %o",
         busy + "-depth 8 -compress none %o"},
        {"busy 16-bit LZMA, 64 x 64 tiles", busy + "-depth 16 -compress LZMA -define tiff:tile-geometry=64x64 %o",
         busy + "-depth 16 -compress none %o"},
        {"busy 8-bit WebP, 64 x 64 tiles", busy + "-depth 8 -compress WebP -define tiff:tile-geometry=64x64 %o",
         busy + "-depth 8 -compress none %o", 48},
        // 8-bit palette tiles, flat, in ZSTD.
        {"flat 8-bit palette ZSTD, 256 x 256 tiles",
         flat_palette + "%o.strips.tif && tiffcp -c zstd -t -w 256 -l 256 %o.strips.tif %o", flat_palette + "%o"},
        // One flat 1024 x 1024 tile in each coding with a bound.
        {"flat grey deflate",
         flat_1k + "-colorspace Gray -depth 8 -compress zip -define tiff:tile-geometry=1024x1024 %o",
         flat_1k + "-colorspace Gray -depth 8 -compress none %o"},
        {"flat grey LZW", flat_1k + "-colorspace Gray -depth 8 -compress lzw -define tiff:tile-geometry=1024x1024 %o",
         flat_1k + "-colorspace Gray -depth 8 -compress none %o"},
        {"flat 16-bit RGB PackBits", flat_1k + "-depth 16 -compress RLE -define tiff:tile-geometry=1024x1024 %o",
         flat_1k + "-depth 16 -compress none %o"},
        {"flat palette LZW",
         flat_1k + "-type Palette -depth 8 %o.strips.tif && tiffcp -c lzw -t -w 1024 -l 1024 %o.strips.tif %o",
         flat_1k + "-type Palette -depth 8 -compress none %o"},
        {"flat palette PackBits",
         flat_1k + "-type Palette -depth 8 %o.strips.tif && tiffcp -c packbits -t -w 1024 -l 1024 %o.strips.tif %o",
         flat_1k + "-type Palette -depth 8 -compress none %o"},
        {"flat palette deflate",
         flat_1k + "-type Palette -depth 8 %o.strips.tif && tiffcp -c zip -t -w 1024 -l 1024 %o.strips.tif %o",
         flat_1k + "-type Palette -depth 8 -compress none %o"},
        {"flat bilevel group 4", flat_bilevel + "%o.strips.tif && tiffcp -c g4 -t -w 1024 -l 1024 %o.strips.tif %o",
         flat_bilevel + "%o"},
    };
    for (const coding_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("coded_tiles.tif"), twin = fixture("coded_twin.tif");
        ASSERT_TRUE(run(command(c.make, path)));
        ASSERT_TRUE(run(command(c.twin, twin)));
        const scaled want = load_scaled(twin, false);
        ASSERT_TRUE(want.ok);
        expect_loads_as(path, want, c.tolerance);
    }
}

} // namespace
} // namespace orvo::image
