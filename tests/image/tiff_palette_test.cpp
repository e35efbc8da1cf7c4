// Palette TIFFs in tiles, of 1, 2, 4 and 8-bit indices, written by ImageMagick, tiffcp and libtiff,
// and grey tiles of 1, 2 and 4 bits or with white at 0: each loads as its strip twin, which the
// image library expands through the colour map or scales to bytes, fresh, after a noise picture
// and twice in a row; a damaged tile is black from its row of tiles on and marked, the same in
// every load, even in the first row.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tests/support/log_capture.h"
#include "tiff_files.h"

namespace orvo::image {
namespace {

using namespace test;

// 67 x 45 pixels of plasma in 200 colours, so that no tile grid fits it.
const std::string& palette_source() {
    static const std::string path = [] {
        const std::string p = fixture("palette_source.png");
        EXPECT_TRUE(run("convert -size 67x45 -seed 3 plasma: -colors 200 '" + p + "'"));
        return p;
    }();
    return path;
}

struct palette_options {
    unsigned bits = 8;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint32_t tile = 0; // tiles of tile x tile, else strips of 8 rows
    std::uint16_t photometric = PHOTOMETRIC_PALETTE;
};

// Index of pixel (x, y) for indices of `bits` bits.
unsigned palette_index(std::uint32_t x, std::uint32_t y, unsigned bits) {
    return ((x * 13 + y * 7) ^ (x * y)) & ((1u << bits) - 1);
}

// A w x h palette (or grey) TIFF written with libtiff. Its colour map's entries are not multiples
// of 257, so that their rounding to 8 bits shows.
void write_palette_tiff(const std::string& path, std::uint32_t w, std::uint32_t h, const palette_options& o) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, o.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    if (o.predictor != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, o.predictor);
    const unsigned n = 1u << o.bits;
    std::vector<std::uint16_t> red(n), green(n), blue(n);
    for (unsigned i = 0; i < n; ++i) {
        red[i] = std::uint16_t(i * 7919 + 1);
        green[i] = std::uint16_t(i * 104729 + 128);
        blue[i] = std::uint16_t(65535 - i * 31 * 257 - 256);
    }
    if (o.photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    const std::uint32_t bw = o.tile ? o.tile : w, bh = o.tile ? o.tile : 8;
    if (o.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, o.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, o.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, bh);
    }
    const std::uint32_t row_bytes = (bw * o.bits + 7) / 8;
    std::uint32_t index = 0;
    for (std::uint32_t y0 = 0; y0 < h; y0 += bh)
        for (std::uint32_t x0 = 0; x0 < w; x0 += bw, ++index) {
            const std::uint32_t rows = o.tile ? bh : std::min(bh, h - y0);
            std::vector<std::uint8_t> block(std::size_t(row_bytes) * rows);
            for (std::uint32_t y = 0; y < rows; ++y)
                for (std::uint32_t x = 0; x < bw; ++x) {
                    const unsigned bit = x * o.bits;
                    block[y * row_bytes + bit / 8] |=
                        std::uint8_t(palette_index(x0 + x, y0 + y, o.bits) << (8 - o.bits - bit % 8));
                }
            const tmsize_t size = tmsize_t(block.size());
            ASSERT_EQ(o.tile ? TIFFWriteEncodedTile(t, index, block.data(), size)
                             : TIFFWriteEncodedStrip(t, index, block.data(), size),
                      size);
        }
    TIFFClose(t);
}

// Loads `path` fresh, after a noise picture and twice more: each load `want`.
void expect_every_load(const std::string& path, const loaded& want) {
    orvo::test::log_capture log;
    const loaded fresh = load_fresh(path);
    ASSERT_TRUE(fresh.ok) << log.text();
    EXPECT_TRUE(fresh == want) << "fresh: not the twin's pixels " << log.text();
    EXPECT_TRUE(load_after_noise(path) == want) << "after a noise picture: not the twin's pixels";
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(load_after_noise(path) == fresh) << "load " << k << " differs from the first";
}

std::string command(std::string c, const std::string& out) {
    for (std::size_t at; (at = c.find("%o")) != std::string::npos;)
        c.replace(at, 2, "'" + out + "'");
    return c;
}

TEST(TiffPalette, ToolsTilesLoadAsTheirStripTwins) {
    struct tool_case {
        std::string name, make, twin; // commands writing the tiled file and its strip twin to %o
    };
    const std::string im = "convert '" + palette_source() + "' -type Palette ";
    std::vector<tool_case> cases;
    for (const char* coding : {"zip", "lzw", "none", "rle"}) {
        const std::string c = std::string("-compress ") + coding + " ";
        cases.push_back({std::string("ImageMagick 16x16 ") + coding, im + c + "-define tiff:tile-geometry=16x16 %o",
                         im + c + "%o"});
    }
    cases.push_back({"ImageMagick 32x48 deflate, predictor 2",
                     im + "-compress zip -define tiff:predictor=2 -define tiff:tile-geometry=32x48 %o",
                     im + "-compress zip %o"});
    // ImageMagick's own 4-bit tiles are not its strips' pixels (it reads them back so itself):
    // tiffcp makes the 4-bit tiles.
    cases.push_back({"tiffcp -t 16x16 zip, 16 colours",
                     im + "-colors 16 -compress none %o.strips.tif && tiffcp -c zip -t -w 16 -l 16 %o.strips.tif %o",
                     im + "-colors 16 -compress none %o"});
    for (const char* coding : {"zip", "lzw", "packbits", "none"})
        cases.push_back(
            {std::string("tiffcp -t 16x32 ") + coding,
             im + "-compress none %o.strips.tif && tiffcp -c " + coding + " -t -w 16 -l 32 %o.strips.tif %o",
             im + "-compress none %o"});
    for (const tool_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tiles = fixture("palette_tiles.tif"), twin = fixture("palette_twin.tif");
        ASSERT_TRUE(run(command(c.make, tiles)));
        ASSERT_TRUE(run(command(c.twin, twin)));
        const loaded want = load_fresh(twin);
        ASSERT_TRUE(want.ok);
        EXPECT_FALSE(want.incomplete);
        expect_every_load(tiles, want);
    }
}

TEST(TiffPalette, IndicesOfEveryWidthLoadAsTheirStripTwins) {
    struct width_case {
        std::uint16_t compression, predictor = PREDICTOR_NONE;
    };
    const width_case codings[] = {
        {COMPRESSION_NONE}, {COMPRESSION_ADOBE_DEFLATE}, {COMPRESSION_LZW}, {COMPRESSION_PACKBITS}};
    for (const unsigned bits : {1u, 2u, 4u, 8u})
        for (const width_case& c : codings) {
            SCOPED_TRACE(std::to_string(bits) + "-bit indices, coding " + std::to_string(c.compression));
            const std::string tiles = fixture("palette_bits_tiles.tif"), twin = fixture("palette_bits_twin.tif");
            // 37 pixels: a tile's last row of indices ends inside a byte, and so does the picture.
            write_palette_tiff(tiles, 37, 21, {bits, c.compression, c.predictor, 16});
            write_palette_tiff(twin, 37, 21, {bits, c.compression, c.predictor, 0});
            const loaded want = load_fresh(twin);
            ASSERT_TRUE(want.ok);
            expect_every_load(tiles, want);
        }
    const std::string tiles = fixture("palette_p2_tiles.tif"), twin = fixture("palette_p2_twin.tif");
    write_palette_tiff(tiles, 37, 21, {8, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 16});
    write_palette_tiff(twin, 37, 21, {8, COMPRESSION_NONE, PREDICTOR_NONE, 0});
    const loaded want = load_fresh(twin);
    ASSERT_TRUE(want.ok);
    expect_every_load(tiles, want);
}

// States `entries` colours in the colour map of the little-endian classic TIFF at `path`, in place
// of all its indices' entries.
void shorten_colour_map(const std::string& path, std::uint32_t entries) {
    bytes_t b = read_bytes(path);
    ASSERT_GT(b.size(), 8u);
    const auto le = [&](std::size_t at, unsigned size) {
        std::uint32_t v = 0;
        for (unsigned k = 0; k < size; ++k)
            v |= std::uint32_t(b[at + k]) << (8 * k);
        return v;
    };
    const std::uint32_t ifd = le(4, 4);
    bool found = false;
    for (std::uint32_t i = 0; i < le(ifd, 2); ++i) {
        const std::size_t entry = ifd + 2 + 12 * std::size_t(i);
        if (le(entry, 2) == TIFFTAG_COLORMAP) {
            put_le(b, entry + 4, 4, 3 * entries);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    write_bytes(path, b);
}

TEST(TiffPalette, AColourMapShortOfItsIndicesIsTakenAsTheLibraryTakesIt) {
    // libtiff drops a colour map that does not hold every index: 8-bit indices are then grey, as
    // in the library's strips, and smaller ones leave the file without the map it needs.
    const std::string tiles = fixture("short_map_tiles.tif"), twin = fixture("short_map_twin.tif");
    write_palette_tiff(tiles, 37, 21, {8, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 16});
    write_palette_tiff(twin, 37, 21, {8, COMPRESSION_NONE, PREDICTOR_NONE, 0});
    shorten_colour_map(tiles, 16);
    shorten_colour_map(twin, 16);
    const loaded want = load_fresh(twin);
    ASSERT_TRUE(want.ok);
    expect_every_load(tiles, want);

    write_palette_tiff(tiles, 37, 21, {4, COMPRESSION_LZW, PREDICTOR_NONE, 16});
    shorten_colour_map(tiles, 8);
    EXPECT_FALSE(load_fresh(tiles).ok);
    EXPECT_FALSE(load_after_noise(tiles).ok);
}

TEST(TiffPalette, GreyScaledToBytesLoadsAsItsStripTwins) {
    struct grey_case {
        const char* name;
        unsigned bits;
        std::uint16_t photometric, compression;
    };
    const grey_case cases[] = {
        {"2-bit, black at 0, deflate", 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE},
        {"4-bit, black at 0, LZW", 4, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
        {"4-bit, white at 0, none", 4, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
        {"1-bit, black at 0, PackBits", 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS},
        {"1-bit, white at 0, group 4", 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
        {"2-bit, white at 0, deflate", 2, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE},
        {"8-bit, white at 0, deflate", 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE},
        {"8-bit, white at 0, PackBits", 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS},
    };
    for (const grey_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tiles = fixture("grey_bits_tiles.tif"), twin = fixture("grey_bits_twin.tif");
        write_palette_tiff(tiles, 37, 21, {c.bits, c.compression, PREDICTOR_NONE, 16, c.photometric});
        write_palette_tiff(twin, 37, 21, {c.bits, COMPRESSION_NONE, PREDICTOR_NONE, 0, c.photometric});
        const loaded want = load_fresh(twin);
        ASSERT_TRUE(want.ok);
        expect_every_load(tiles, want);
    }
}

TEST(TiffPalette, ADamagedTileIsBlackFromItsRowOfTilesInEveryLoad) {
    struct damage_case {
        const char* name;
        const char* coding;
        bool first_row; // the damaged tile is in the first row of tiles, else the middle one
    };
    const damage_case cases[] = {
        {"deflate, middle tile", "zip", false},
        {"deflate, first row", "zip", true},
        {"LZW, first row", "lzw", true},
        {"PackBits, middle tile", "rle", false},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = fixture("palette_damaged_whole.tif");
        ASSERT_TRUE(run("convert '" + palette_source() + "' -type Palette -compress " + c.coding +
                        " -define tiff:tile-geometry=16x16 '" + whole + "'"));
        const loaded want = load_fresh(whole);
        ASSERT_TRUE(want.ok);
        bytes_t bytes = read_bytes(whole);
        const std::vector<block_entry> blocks = blocks_of(bytes);
        ASSERT_EQ(blocks.size(), 15u); // 5 x 3 tiles
        const block_entry& hit = blocks[c.first_row ? 2 : 7];
        std::fill_n(bytes.begin() + hit.offset, hit.count, 0);
        const std::string path = fixture("palette_damaged.tif");
        write_bytes(path, bytes);

        orvo::test::log_capture log;
        const loaded first = load_fresh(path);
        ASSERT_TRUE(first.ok) << log.text();
        EXPECT_TRUE(first.incomplete);
        const std::size_t row = first.pixels.size() / 45;
        ASSERT_EQ(first.pixels.size(), want.pixels.size());
        EXPECT_TRUE(std::equal(first.pixels.begin(), first.pixels.begin() + hit.first_row * row, want.pixels.begin()))
            << "the rows before the damaged tile";
        image img;
        ASSERT_TRUE(img.load(path));
        EXPECT_TRUE(black_rows(img, hit.first_row)) << "the rows from the damaged tile's row of tiles on";
        EXPECT_TRUE(log.contains("tiles from row " + std::to_string(hit.first_row) + " on do not")) << log.text();
        for (int k = 0; k < 2; ++k)
            EXPECT_TRUE(load_after_noise(path) == first) << "load " << k << " differs from the first";
    }
}

} // namespace
} // namespace orvo::image
