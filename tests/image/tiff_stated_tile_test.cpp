// A small TIFF stating one tile far larger than its picture and its bytes: the load sizes nothing
// from the stated tile, and is marked or refused after reading a few MB; a tile that fits its
// picture still loads.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"
#include "tiff_files.h"

namespace orvo::image {
namespace {

using namespace test;

// Each case writes a 16 x 16 picture whose header states one tile, loads it under measurement, and
// checks peak memory and bytes read before looking at the result. A whole tile must load unmarked
// with the right samples. An oversized one may be refused, or load if it is marked incomplete.
TEST(LibraryDamage, ATileStatedFarLargerThanItsBytesIsNotSizedFromItsHeader) {
    struct tile_case {
        const char* name;
        std::uint16_t bits, samples, format, compression;
        std::uint32_t tile;
        // Decides what is expected below: true demands a successful load and checks a sample,
        // false also accepts a refusal.
        bool whole; // the tile holds the picture's rows
    };
    const tile_case cases[] = {
        {"64-bit floats, one 8192 x 8192 tile, uncompressed", 64, 1, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, 8192,
         false},
        {"64-bit floats, one 8192 x 8192 tile, deflate", 64, 1, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE, 8192,
         false},
        {"64-bit float RGB, one 8192 x 8192 tile, deflate", 64, 3, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE, 8192,
         false},
        {"8-bit RGB, one 8192 x 8192 tile, uncompressed", 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 8192, false},
        {"signed 16-bit grey, one 8192 x 8192 tile, deflate", 16, 1, SAMPLEFORMAT_INT, COMPRESSION_ADOBE_DEFLATE, 8192,
         false},
        {"signed 16-bit grey, one 8192 x 8192 tile, uncompressed", 16, 1, SAMPLEFORMAT_INT, COMPRESSION_NONE, 8192,
         false},
        {"signed 16-bit grey, one 16 x 16 tile, deflate", 16, 1, SAMPLEFORMAT_INT, COMPRESSION_ADOBE_DEFLATE, 16, true},
        {"64-bit floats, one 16 x 16 tile, deflate", 64, 1, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE, 16, true},
        {"8-bit RGB, one 16 x 16 tile, uncompressed", 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 16, true},
        // Codings without a bound on what their bytes decode to.
        {"signed 16-bit grey, one 8192 x 8192 tile, ZSTD", 16, 1, SAMPLEFORMAT_INT, COMPRESSION_ZSTD, 8192, false},
        {"signed 16-bit grey, one 8192 x 8192 tile, LZMA", 16, 1, SAMPLEFORMAT_INT, COMPRESSION_LZMA, 8192, false},
        {"8-bit RGB, one 8192 x 8192 tile, ZSTD", 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD, 8192, false},
        {"64-bit floats, one 8192 x 8192 tile, LZMA", 64, 1, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZMA, 8192, false},
        {"signed 16-bit grey, one 16 x 16 tile, ZSTD", 16, 1, SAMPLEFORMAT_INT, COMPRESSION_ZSTD, 16, true},
        {"8-bit RGB, one 16 x 16 tile, LZMA", 8, 3, SAMPLEFORMAT_UINT, COMPRESSION_LZMA, 16, true},
    };
    // The image library is loaded, and its first allocations made, before anything is measured.
    const std::string warm_up = fixture("stated_tile_warm_up.tif");
    write_tiff(warm_up, 16, 16, {.tile = 16});
    ASSERT_TRUE(image().load(warm_up));
    for (const tile_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Samples of 0.5 (or 128) for the tile's first 16 rows of 16 pixels at most.
        const std::uint32_t stored_w = c.whole ? c.tile : 16;
        // Comes to 16 rows of 16 pixels in either kind of case, as the whole tiles are 16 wide
        // too: 16 * 16 * 1 * 8 = 2048 bytes for 64-bit grey, 768 for 8-bit RGB.
        bytes_t raw(std::size_t(stored_w) * 16 * c.samples * (c.bits / 8));
        // Steps by one sample, so i is the sample's first byte; the wider types are copied in with
        // memcpy because raw is a plain byte buffer.
        for (std::size_t i = 0; i < raw.size(); i += c.bits / 8) {
            if (c.bits == 64) {
                const double v = 0.5;
                std::memcpy(&raw[i], &v, 8);
            } else if (c.bits == 16) {
                // About half of the signed maximum, 32767.
                const std::int16_t v = 16384;
                std::memcpy(&raw[i], &v, 2);
            } else {
                raw[i] = 128;
            }
        }
        const bytes_t data = c.compression == COMPRESSION_NONE ? raw
                             : c.compression == COMPRESSION_ADOBE_DEFLATE
                                 ? zipped(raw)
                                 : coded_by_libtiff(raw, c.bits, c.samples, c.format, c.compression);
        const std::string path = fixture("stated_tile.tif");
        // The picture stays 16 x 16 throughout; the stated tile side varies independently of the
        // few bytes in data.
        write_bytes(path, one_tile_tiff(16, 16, c.bits, c.samples, c.format, c.compression, c.tile, data));

        orvo::test::log_capture log;
        image img;
        // img is declared outside the measured lambda so that its pixels and its mark can still be
        // examined afterwards.
        const orvo::test::load_cost cost = orvo::test::measure_load([&] { return img.load(path); });
        const bool loaded = cost.loaded;
        // The smallest oversized tile, 8192 x 8192 in 16-bit grey, would take 128 MiB decoded, and
        // the 64-bit grey one 512 MiB, so a single buffer sized from the header breaks this 48 MiB
        // limit.
        EXPECT_LT(cost.peak, std::uint64_t(48) << 20) << "the load took " << cost.peak << " bytes";
        EXPECT_LT(cost.read, std::uint64_t(4) << 20) << "the load read " << cost.read << " bytes";
        if (c.whole) {
            // Fatal, because the pixel reads below need a loaded picture.
            ASSERT_TRUE(loaded) << log.text();
            EXPECT_FALSE(img.incomplete) << log.text();
            EXPECT_EQ(img.get_width(), 16);
            // Index 16 * 16 * 4 - 2 = 1022 is the third channel of the last pixel in four-channel
            // output, so the tile must have been decoded to its end. 64-bit samples are read back
            // as 32-bit floats; for signed 16-bit ones only a non-zero value is asked, not an
            // exact mapping.
            if (c.bits == 64)
                EXPECT_EQ(reinterpret_cast<const float*>(img.get_pixels())[16 * 16 * 4 - 2], 0.5f);
            else if (c.bits == 8)
                EXPECT_EQ(img.get_pixels()[16 * 16 * 4 - 2], 128);
            else
                EXPECT_NE(reinterpret_cast<const std::uint16_t*>(img.get_pixels())[16 * 16 * 4 - 2], 0);
        } else if (loaded) {
            // Reached only when an oversized tile loads; a refusal has just the two cost limits to
            // meet.
            EXPECT_TRUE(img.incomplete) << log.text();
            EXPECT_TRUE(black_rows(img, 0));
        }
    }
}

} // namespace
} // namespace orvo::image
