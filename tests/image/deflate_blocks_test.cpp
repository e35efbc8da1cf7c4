// Deflate TIFFs of every layout, written here with libtiff, loaded through load(path) as the program
// does: a whole file reads as the image library reads its uncompressed twin; a file with one damaged
// strip or tile is black from that block's first row on, marked, and the same after a noise picture.
// Tiled 64-bit float files, which the library does not deliver, read with their own pixels.
#include <gtest/gtest.h>

#include <sched.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tiff_files.h"
#include "orvo/core/task_manager.h"
#include "orvo/image/byte_io.h"
#include "orvo/image/image.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"

namespace orvo::image {
namespace {

using test::fixture;
using namespace test;

// Writes each layout twice with the same picture size and sample type, once deflated and once
// uncompressed, and compares the loaded pixels byte for byte. The twin is the reference, so a
// layout both loads got wrong in the same way would not show here.
TEST(DeflateBlocks, EveryLayoutReadsAsTheLibraryReadsItsUncompressedTwin) {
    struct layout_case {
        const char* name;
        tiff_options options;
        std::uint32_t height = 150;
    };
    // The 200 by 150 picture does not divide evenly into the tile sizes used: 200 is 3 * 64 + 8
    // and 150 is 2 * 64 + 22, so the right and bottom tiles carry samples outside the picture that
    // must be dropped. The 13-row cases do the same to a lone strip: padded to 16 rows, its last 3
    // must not reach the pixels.
    const layout_case cases[] = {
        {"strips", {}},
        {"one strip", {.rows_per_strip = 150}},
        {"strips past the height", {.rows_per_strip = 1000}},
        {"last strip filled past the height", {.fill_last_strip = true}},
        {"13 rows in one strip padded to its 16", {.fill_last_strip = true}, 13},
        {"13 rows of floats in one strip padded to its 64",
         {.type = "float", .rows_per_strip = 64, .fill_last_strip = true},
         13},
        {"13 rows of 16 bits, predictor 2, in one strip padded to its 64",
         {.type = "uint16", .predictor = PREDICTOR_HORIZONTAL, .rows_per_strip = 64, .fill_last_strip = true},
         13},
        {"tiles", {.tile = 64}},
        {"separate planes", {.separate = true}},
        {"separate tiles", {.separate = true, .tile = 32}},
        {"big-endian 16-bit", {.type = "uint16", .big_endian = true}},
        {"big-endian 16-bit, predictor 2", {.type = "uint16", .predictor = PREDICTOR_HORIZONTAL, .big_endian = true}},
        {"BigTIFF", {.big_tiff = true}},
        {"predictor 2", {.predictor = PREDICTOR_HORIZONTAL}},
        {"16-bit predictor 2 tiles", {.type = "uint16", .predictor = PREDICTOR_HORIZONTAL, .tile = 48}},
        {"float predictor 3", {.type = "float", .predictor = PREDICTOR_FLOATINGPOINT}},
        {"float big-endian tiles", {.type = "float", .tile = 64, .big_endian = true}},
        {"float predictor 3 tiles", {.type = "float", .predictor = PREDICTOR_FLOATINGPOINT, .tile = 64}},
        {"float predictor 2 big-endian tiles",
         {.type = "float", .predictor = PREDICTOR_HORIZONTAL, .tile = 64, .big_endian = true}},
        {"float predictor 2 separate", {.type = "float", .predictor = PREDICTOR_HORIZONTAL, .separate = true}},
        {"half predictor 3", {.type = "half", .predictor = PREDICTOR_FLOATINGPOINT}},
        {"grey", {.samples = 1}},
        {"RGBA predictor 2", {.predictor = PREDICTOR_HORIZONTAL, .samples = 4}},
        {"five samples", {.type = "uint16", .samples = 5}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("layout.tif"), twin = fixture("layout_none.tif");
        write_tiff(path, 200, c.height, c.options);
        // The twin keeps the sample type, planes, tiles and byte order, so a difference in the
        // pixels points at inflating, undoing the predictor or dropping padding rows. The
        // predictor goes because it belongs to the compressing codecs.
        tiff_options none = c.options;
        none.compression = COMPRESSION_NONE;
        none.predictor = PREDICTOR_NONE;
        none.fill_last_strip = false;
        write_tiff(twin, 200, c.height, none);
        orvo::test::log_capture log;
        image got, want;
        ASSERT_TRUE(want.load(twin)) << log.text();
        ASSERT_TRUE(got.load(path)) << log.text();
        EXPECT_FALSE(got.incomplete) << log.text();
        EXPECT_EQ(got.bits_per_channel, want.bits_per_channel);
        EXPECT_TRUE(pixels_of(got) == pixels_of(want)) << "not the library's pixels";
    }
}

TEST(DeflateBlocks, EachBlocksBytesAreReadOnce) {
    // RGB, and CMYK inks of the two depths the library converts in strips.
    struct read_case {
        const char* type;
        bool cmyk;
    };
    for (const read_case c : {read_case{"uint16", false}, read_case{"uint8", true}, read_case{"uint16", true}})
        for (const std::uint32_t tile : {0u, 64u}) {
            SCOPED_TRACE(std::string(c.type) + (c.cmyk ? " CMYK " : " RGB ") + (tile ? "tiles" : "strips"));
            const std::string path = fixture("read_once.tif");
            write_tiff(path, 640, 480,
                       {.type = c.type,
                        .predictor = PREDICTOR_HORIZONTAL,
                        .samples = std::uint16_t(c.cmyk ? 4 : 3),
                        .tile = tile,
                        .cmyk = c.cmyk});
            const std::uint64_t size = test::read_bytes(path).size();
            image img;
            // The counter covers the whole process, so it is sampled after the file has been
            // written and after read_bytes has fetched it for its size; either one later would be
            // charged to the load.
            const std::uint64_t before = orvo::test::bytes_read_by_process();
            ASSERT_TRUE(img.load(path));
            const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
            // The spare quarter leaves room for the header and directory. For a file of 400,000
            // bytes the limit is 500,000, while fetching the blocks twice would come near 800,000.
            EXPECT_LT(read, size + size / 4) << "the load read " << read << " bytes of a file of " << size;
        }
}

TEST(DeflateBlocks, ADamagedStripOrTileIsBlackFromItsFirstRowOnAndTheSameAfterANoisePicture) {
    // The values index damage_names, so the two lists must keep the same order.
    enum damage { flipped, zeros, past_the_end };
    const char* damage_names[] = {"16 bytes flipped in the middle", "zeros", "past the end"};
    const std::string other = fixture("noise_after.tif");
    write_tiff(other, 320, 240, {.compression = COMPRESSION_NONE});
    for (const char* type : {"uint8", "uint16", "float", "double"})
        for (const bool tiled : {false, true})
            for (const damage d : {flipped, zeros, past_the_end}) {
                SCOPED_TRACE(std::string(type) + (tiled ? " tiles, " : " strips, ") + damage_names[d]);
                const std::string whole_path = fixture("whole_blocks.tif");
                write_tiff(whole_path, 320, 240,
                           {.type = type, .predictor = PREDICTOR_HORIZONTAL, .tile = tiled ? 64u : 0u});
                image whole;
                ASSERT_TRUE(whole.load(whole_path));
                const std::vector<std::uint8_t> whole_pixels = pixels_of(whole);

                bytes_t bytes = test::read_bytes(whole_path);
                const std::vector<block_entry> blocks = blocks_of(bytes);
                // With at least five blocks the middle index is 2 or more, which leaves sound
                // blocks on both sides of the damaged one.
                ASSERT_GT(blocks.size(), 4u);
                const block_entry& middle = blocks[blocks.size() / 2];
                // The stream starts out valid and goes wrong partway, so some of the block may
                // already be inflated when the error appears. XOR with 0xff changes every byte it
                // touches, whatever its value. The block needs at least 32 bytes, or the run would
                // spill into its neighbour.
                if (d == flipped)
                    for (std::uint32_t i = 0; i < 16; ++i)
                        bytes[middle.offset + middle.count / 2 + i] ^= 0xff;
                // The length stays the same, so the other blocks' offsets still hold. A zlib
                // stream cannot begin with a zero byte, so this block fails at its header.
                if (d == zeros)
                    std::fill_n(bytes.begin() + middle.offset, middle.count, 0);
                // Here the compressed data is left alone and the directory's offset entry is
                // rewritten in place to point 4096 bytes beyond the end. The value is capped at
                // what the entry can hold, 0xffff for a two-byte one.
                if (d == past_the_end)
                    put_le(bytes, middle.offset_at, middle.offset_size,
                           std::min<std::uint32_t>(std::uint32_t(bytes.size() + 4096),
                                                   middle.offset_size == 2 ? 0xffff : 0xffffffffu));
                const std::string path = fixture("damaged_blocks.tif");
                test::write_bytes(path, bytes);

                image img[2];
                orvo::test::log_capture log;
                // Without a kept buffer the first load cannot pick up an earlier picture's memory,
                // which makes it the reference for the second.
                pixel_storage::drop_spare();
                const bool alone = img[0].load(path);
                {
                    // The inner scope ends filler before the second load, so its released memory
                    // is there to be reused. Any byte the loader then leaves unwritten would hold
                    // filler's picture instead of black. img[0] stays alive, so its pixels can
                    // still be compared at the end.
                    image filler;
                    ASSERT_TRUE(filler.load(other));
                }
                const bool after = img[1].load(path);
                for (int k = 0; k < 2; ++k) {
                    SCOPED_TRACE(k == 0 ? "alone" : "after a noise picture");
                    // Damage in one block is no refusal: the load succeeds and reports the loss
                    // through incomplete.
                    ASSERT_TRUE(k == 0 ? alone : after) << log.text();
                    EXPECT_TRUE(img[k].incomplete);
                    const std::vector<std::uint8_t> pixels = pixels_of(img[k]);
                    ASSERT_EQ(pixels.size(), whole_pixels.size());
                    // Taking the row size from the loaded pixels avoids assuming a depth, which
                    // need not be the file's own: tiled doubles arrive as 32-bit samples.
                    const std::uint64_t row = pixels.size() / 240;
                    EXPECT_EQ(std::memcmp(pixels.data(), whole_pixels.data(), middle.first_row * row), 0)
                        << "the rows before the damaged block";
                    // Blocks after the damaged one are intact in the file, yet their rows must be
                    // black too: the picture stops at the first block that fails, with no later
                    // rows resuming below a gap.
                    EXPECT_TRUE(black_rows(img[k], middle.first_row)) << "the rows from the damaged block on";
                }
                EXPECT_TRUE(log.contains(std::string("its deflate ") + (tiled ? "tiles" : "strips") + " from row " +
                                         std::to_string(middle.first_row) + " on do not inflate whole"))
                    << log.text();
                EXPECT_TRUE(pixels_of(img[0]) == pixels_of(img[1])) << "the two loads differ";
            }
}

TEST(DeflateBlocks, TiledDoubleSamplesTheLibraryDoesNotDeliverReadWithTheirOwnPixels) {
    const std::string other = fixture("noise_before_double.tif");
    write_tiff(other, 200, 150, {.type = "float", .compression = COMPRESSION_NONE});
    for (const std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE})
        for (const std::uint16_t predictor : {PREDICTOR_NONE, PREDICTOR_FLOATINGPOINT}) {
            SCOPED_TRACE("compression " + std::to_string(compression) + ", predictor " + std::to_string(predictor));
            // An uncompressed file takes no predictor, so five of the six combinations are run.
            if (compression == COMPRESSION_NONE && predictor != PREDICTOR_NONE)
                continue;
            const std::string path = fixture("tiled_double.tif"), twin = fixture("strips_float.tif");
            write_tiff(path, 200, 150,
                       {.type = "double", .compression = compression, .predictor = predictor, .tile = 64});
            // The loader delivers 32 bits a sample for these files, so the reference is the same
            // picture written as floats, in strips the library can read.
            write_tiff(twin, 200, 150, {.type = "float", .compression = COMPRESSION_NONE});
            image want;
            ASSERT_TRUE(want.load(twin));
            for (const bool after_other : {false, true}) {
                SCOPED_TRACE(after_other ? "after another picture" : "alone");
                if (after_other) {
                    image filler;
                    ASSERT_TRUE(filler.load(other));
                }
                orvo::test::log_capture log;
                image got;
                ASSERT_TRUE(got.load(path)) << log.text();
                EXPECT_FALSE(got.incomplete) << log.text();
                EXPECT_EQ(got.bits_per_channel, 32);
                EXPECT_TRUE(pixels_of(got) == pixels_of(want)) << "not the file's own pixels";
            }
        }
}

TEST(DeflateBlocks, BandsOnTheTaskManagersWorkersGiveTheSamePixelsAndTheSameDamage) {
    struct workers {
        // Tying start and stop to an object's lifetime stops the pool even when an ASSERT returns
        // from the test early.
        workers() { orvo::core::task_manager::start(4); }
        ~workers() { orvo::core::task_manager::stop(); }
    };
    const std::string path = fixture("workers.tif"), twin = fixture("workers_none.tif");
    write_tiff(path, 640, 480, {.type = "uint16", .predictor = PREDICTOR_HORIZONTAL, .tile = 32});
    write_tiff(twin, 640, 480, {.type = "uint16", .compression = COMPRESSION_NONE});
    image want, got;
    ASSERT_TRUE(want.load(twin));
    bytes_t cut = test::read_bytes(path);
    const std::vector<block_entry> blocks = blocks_of(cut);
    ASSERT_GT(blocks.size(), 4u);
    // Tiles of 32 make 20 across and 15 down, 300 in all. Index 150 is 7 * 20 + 10, the eleventh
    // tile of the row that starts at pixel row 224. The ten sound tiles to its left must go black
    // as well, because damage is cut at whole rows.
    const block_entry& middle = blocks[blocks.size() / 2];
    std::fill_n(cut.begin() + middle.offset, middle.count, 0);
    const std::string cut_path = fixture("workers_damaged.tif");
    test::write_bytes(cut_path, cut);
    // Loaded before the pool starts, so the calling thread decodes it by itself; the rounds below
    // must match it whichever worker takes which band.
    image alone;
    ASSERT_TRUE(alone.load(cut_path));
    const workers running;
    // Scheduling differs from run to run, so several rounds give an ordering mistake more chances
    // to show. got is loaded over its previous picture each time, while damaged starts as a fresh
    // record.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(got.load(path));
        EXPECT_FALSE(got.incomplete);
        EXPECT_TRUE(pixels_of(got) == pixels_of(want)) << "round " << round;
        image damaged;
        ASSERT_TRUE(damaged.load(cut_path));
        EXPECT_TRUE(damaged.incomplete);
        EXPECT_TRUE(black_rows(damaged, middle.first_row));
        EXPECT_TRUE(pixels_of(damaged) == pixels_of(alone)) << "not the pixels the caller alone decodes";
    }
}

TEST(DeflateBlocks, ALoadAsksForHelpersOnlyUpToTheProcessorsTheProcessMayUse) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    // With only two processors to begin with, the mask would not narrow and the count below would
    // prove nothing about it.
    if (CPU_COUNT(&all) < 3)
        GTEST_SKIP() << "needs three processors to narrow to two";
    cpu_set_t two;
    CPU_ZERO(&two);
    // Picks the first two processors from the mask the process really has; numbers 0 and 1 may not
    // be among them, and asking for processors outside it can fail.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    const std::string path = fixture("two_processors.tif");
    write_tiff(path, 640, 480, {.type = "uint16", .predictor = PREDICTOR_HORIZONTAL});
    struct narrowed {
        const cpu_set_t& all;
        // Runs on early returns too, so later tests in this process get neither a leftover pool
        // nor the narrowed mask. It holds a reference to the saved mask, which must therefore be
        // declared before it.
        ~narrowed() {
            orvo::core::task_manager::stop();
            sched_setaffinity(0, sizeof(all), &all);
        }
    };
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    const narrowed restore{all};
    // More workers than the processors: a pool sized before the mask narrowed.
    orvo::core::task_manager::start(4);
    // Reads the task ring's write position under the workers' mutex, as the pool's threads may be
    // using the ring. The difference between two readings counts tasks handed over, whether or not
    // they have finished.
    const auto enqueued = [] {
        std::lock_guard lock(orvo::core::task_manager::m_context->workers_mutex);
        return orvo::core::task_manager::m_context->ring.write_index;
    };
    const std::uint32_t before = enqueued();
    image img;
    ASSERT_TRUE(img.load(path));
    EXPECT_FALSE(img.incomplete);
    // One run of 30 strips: the loading thread and one helper.
    EXPECT_EQ(enqueued() - before, 1u) << "helpers asked for on two processors";
}

} // namespace
} // namespace orvo::image
