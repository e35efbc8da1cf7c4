// Stated tiles against the picture's grid of 16-pixel units: a picture in one tile that rounds it up
// to whole units, or in tiles of a writer's default size, loads as its strip twin; a tile in a
// coding without a bound on its output that no sound file states is refused at once, having read a
// few bytes, on whichever route the file would take.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"
#include "tiff_files.h"

namespace orvo::image {
namespace {

using namespace test;

struct tile_layout {
    std::uint32_t width, height, tile_width, tile_height;
    std::uint16_t bits = 8, format = SAMPLEFORMAT_UINT, compression = COMPRESSION_ZSTD;
};

// A w x h RGB picture of sample_value in tiles of the stated size (or in strips, for a tile width
// of 0), coded by libtiff; `stated_only`: the first tile holds a few coded rows of 16 pixels
// only, and the others nothing, so that the stated tile costs the writer nothing.
void write_tiles(const std::string& path, const tile_layout& l, bool stated_only = false) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    const std::uint32_t bw = l.tile_width ? l.tile_width : l.width, bh = l.tile_width ? l.tile_height : 16;
    if (l.tile_width) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile_width);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile_height);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, bh);
    }
    const unsigned bytes = l.bits / 8;
    const auto value = [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        const double v = sample_value(x, y, c);
        const double top = l.format == SAMPLEFORMAT_INT ? (bytes == 2 ? 32767.0 : 2147483647.0)
                           : bytes == 1                 ? 255.0
                           : bytes == 2                 ? 65535.0
                                                        : 4294967295.0;
        return std::uint32_t(v * top);
    };
    if (stated_only) {
        // A tile's first rows, coded as libtiff codes a whole tile of 16 x 16 pixels.
        const std::string small = path + ".small";
        write_tiles(small, {16, 16, 16, 16, l.bits, l.format, l.compression});
        TIFF* s = TIFFOpen(small.c_str(), "r");
        ASSERT_NE(s, nullptr);
        bytes_t coded(1 << 16);
        const tmsize_t n = TIFFReadRawTile(s, 0, coded.data(), tmsize_t(coded.size()));
        TIFFClose(s);
        ASSERT_GT(n, 0);
        const std::uint32_t tiles = TIFFNumberOfTiles(t);
        for (std::uint32_t i = 0; i < tiles; ++i)
            TIFFWriteRawTile(t, i, coded.data(), i == 0 ? n : 0);
        TIFFClose(t);
        return;
    }
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += bh)
        for (std::uint32_t x0 = 0; x0 < l.width; x0 += bw) {
            const std::uint32_t rows = l.tile_width ? bh : std::min(bh, l.height - y0);
            bytes_t block(std::size_t(bw) * rows * 3 * bytes, 0);
            for (std::uint32_t y = 0; y < rows && y0 + y < l.height; ++y)
                for (std::uint32_t x = 0; x < bw && x0 + x < l.width; ++x)
                    for (std::uint32_t c = 0; c < 3; ++c) {
                        const std::uint32_t v = value(x0 + x, y0 + y, c);
                        std::uint8_t* at = block.data() + ((std::size_t(y) * bw + x) * 3 + c) * bytes;
                        for (unsigned k = 0; k < bytes; ++k)
                            at[k] = std::uint8_t(v >> (8 * k));
                    }
            if (l.tile_width)
                ASSERT_GT(TIFFWriteTile(t, block.data(), x0, y0, 0, 0), 0);
            else
                ASSERT_GT(TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y0, 0), block.data(), tmsize_t(block.size())),
                          0);
        }
    TIFFClose(t);
}

TEST(TiffTileGrid, PicturesInTilesThatRoundThemUpToWholeUnitsLoadAsTheirStripTwins) {
    const tile_layout cases[] = {
        // One tile, the picture rounded up to whole units of 16: as tiffcp -t -w 1504 -l 1008 writes.
        {1500, 1000, 1504, 1008, 16, SAMPLEFORMAT_INT, COMPRESSION_ZSTD},
        {1500, 1000, 1504, 1008, 16, SAMPLEFORMAT_INT, COMPRESSION_LZMA},
        {1500, 1000, 1504, 1008, 32, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD},
        {1500, 1000, 1504, 1008, 8, SAMPLEFORMAT_UINT, COMPRESSION_LZMA},
        {1001, 999, 1008, 1008, 16, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD},
        // A writer's default tiles on a small picture, up to 1024 x 1024 pixels of them.
        {100, 100, 256, 256, 8, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD},
        {16, 16, 1024, 1024, 16, SAMPLEFORMAT_INT, COMPRESSION_LZMA},
        {37, 29, 2048, 512, 8, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD},
    };
    for (const tile_layout& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.tile_width) +
                     "x" + std::to_string(c.tile_height) + " tiles, " + std::to_string(c.bits) + " bits, coding " +
                     std::to_string(c.compression));
        const std::string path = fixture("grid_tiles.tif"), twin = fixture("grid_strips.tif");
        write_tiles(path, c);
        write_tiles(twin, {c.width, c.height, 0, 0, c.bits, c.format, COMPRESSION_NONE});
        const loaded want = load_fresh(twin);
        ASSERT_TRUE(want.ok);
        orvo::test::log_capture log;
        const loaded fresh = load_fresh(path);
        EXPECT_TRUE(fresh.ok) << log.text();
        EXPECT_FALSE(fresh.incomplete) << log.text();
        const auto differs =
            std::mismatch(fresh.pixels.begin(), fresh.pixels.end(), want.pixels.begin(), want.pixels.end());
        EXPECT_TRUE(fresh == want) << "the tiles differ from their strip twin, first at byte "
                                   << (differs.first - fresh.pixels.begin()) << ": "
                                   << (differs.first != fresh.pixels.end() ? int(*differs.first) : -1) << " against "
                                   << (differs.second != want.pixels.end() ? int(*differs.second) : -1);
        EXPECT_TRUE(load_after_noise(path) == fresh) << "the load after a noise picture differs";
    }
}

TEST(TiffTileGrid, AStatedTileNoSoundFileHoldsIsRefusedAtOnceOnEveryRoute) {
    struct stated_case {
        tile_layout layout;
        bool sound; // at the edge of the bound, on its sound side
    };
    const stated_case cases[] = {
        // Wider than the picture's grid and than 1024 x 1024 pixels: 8-bit RGB would go to the
        // blocks decoded here, signed 16-bit to them too, 32-bit integers to the library's tiles.
        {{16, 16, 8388608, 16, 8, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD}, false},
        {{16, 16, 8388608, 16, 16, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD}, false},
        {{16, 16, 8388608, 16, 8, SAMPLEFORMAT_UINT, COMPRESSION_LZMA}, false},
        {{16, 16, 8192, 8192, 16, SAMPLEFORMAT_INT, COMPRESSION_ZSTD}, false},
        {{16, 16, 8192, 8192, 8, SAMPLEFORMAT_UINT, COMPRESSION_LZMA}, false},
        // Both sides of the edges: one unit past the grid, and past 1024 x 1024 on a small picture.
        {{1500, 1000, 1520, 1008, 8, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD}, false},
        {{1500, 1000, 1504, 1008, 8, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD}, true},
        {{16, 16, 1040, 1024, 8, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD}, false},
        {{16, 16, 1024, 1024, 8, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD}, true},
    };
    // The image library is loaded, and its first allocations made, before anything is measured.
    const std::string warm_up = fixture("grid_warm_up.tif");
    write_tiff(warm_up, 16, 16, {.tile = 16});
    ASSERT_TRUE(image().load(warm_up));
    for (const stated_case& c : cases) {
        const tile_layout& l = c.layout;
        SCOPED_TRACE(std::to_string(l.width) + "x" + std::to_string(l.height) + " stating " +
                     std::to_string(l.tile_width) + "x" + std::to_string(l.tile_height) + ", " +
                     std::to_string(l.bits) + " bits, coding " + std::to_string(l.compression));
        const std::string path = fixture("grid_stated.tif");
        write_tiles(path, l, true);
        orvo::test::log_capture log;
        image img;
        const orvo::test::load_cost cost = orvo::test::measure_load([&] { return img.load(path); });
        if (c.sound) {
            // Only a few rows of the first tile are coded: loaded, black from them on, and marked.
            EXPECT_TRUE(cost.loaded) << log.text();
            EXPECT_TRUE(img.incomplete) << log.text();
            continue;
        }
        EXPECT_FALSE(cost.loaded);
        EXPECT_TRUE(log.contains("is larger than the " + std::to_string(l.width) + "x" + std::to_string(l.height) +
                                 " picture's tile grid"))
            << log.text();
        EXPECT_LT(cost.peak, std::uint64_t(16) << 20) << "the load took " << cost.peak << " bytes";
        EXPECT_LT(cost.read, std::uint64_t(1) << 20) << "the load read " << cost.read << " bytes";
    }
}

} // namespace
} // namespace orvo::image
