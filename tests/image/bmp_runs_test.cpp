// Run-length BMP files (8- and 4-bit indices) through the program's loads: the palette files
// ImageMagick writes, and hand-made runs of every kind; runs into a row's padding are clipped at its
// width, while a run or move past the picture's edge or its row's padding, an index past the
// colour table, or data that ends early, marks the picture and leaves the rest black.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "fresh_reload.h"
#include "orvo/image/image.h"
#include "tests/support/log_capture.h"

namespace orvo::image {
namespace {

using bytes_t = std::vector<std::uint8_t>;

// A BMP row is padded to a multiple of 32 bits, so six pixels become eight at both index sizes.
// That gives the cases below two padding pixels for runs to reach into.
constexpr int k_w = 6, k_h = 3;

// Palette entry i is (i * 10, i * 20 % 256, 255 - i) as R, G, B.
std::uint8_t channel(std::uint32_t i, int c) {
    // Red wraps at 256 through the cast: entry 30 gives 300, stored as 44. Blue differs for every
    // index, so no two entries look alike. No entry is black either, since blue is 0 only for
    // entry 255, whose red is 246; a black pixel therefore means one that was not drawn.
    return std::uint8_t(c == 0 ? i * 10 : (c == 1 ? i * 20 % 256 : 255 - i));
}

struct bmp_shape {
    int width = k_w, height = k_h;
    std::uint32_t info = 40;   // information header bytes: 40, 52, 56, 64, 108 or 124
    std::uint32_t colours = 0; // the colour table's count as stated; 0: all that the indices reach
};

// A BMP of run-length data `runs`: 8-bit indices (compression 1) or 4-bit ones (2), with a full
// colour table after an information header of `shape.info` bytes. The larger headers carry zero
// masks, and from 108 bytes on the sRGB colour space.
bytes_t rle_bmp(unsigned bits, const bytes_t& runs, bmp_shape shape = {}) {
    // A stated count of 0 still needs a real table of 256 or 16 entries; the header keeps the 0,
    // so that the reader has to work out the size.
    const std::uint32_t colours = shape.colours ? shape.colours : 1u << bits;
    // The colour table follows the 14-byte file header and the information header. With the
    // 40-byte header and 256 entries it starts at 54 and the runs at 54 + 1024 = 1078.
    const std::uint32_t table = 14 + shape.info;
    bytes_t b(table + colours * 4, 0);
    // Writes the low n bytes of v, lowest first, over bytes that exist already: le(22, 3, 4)
    // stores 3, 0, 0, 0.
    const auto le = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    le(2, std::uint32_t(b.size() + runs.size()), 4);
    // b ends where the colour table ends until the runs are appended, so its size is the offset of
    // the data here. Appending the runs earlier would make this field and the file size above
    // wrong.
    le(10, std::uint32_t(b.size()), 4);
    le(14, shape.info, 4);
    le(18, std::uint32_t(shape.width), 4);
    le(22, std::uint32_t(shape.height), 4);
    le(26, 1, 2);
    le(28, bits, 2);
    le(30, bits == 8 ? 1 : 2, 4);
    le(34, std::uint32_t(runs.size()), 4);
    // The count as stated, not the one worked out above, so that the 0 reaches the file.
    le(46, shape.colours, 4);
    // Byte 70 lies inside the larger headers only; after a 40-byte header it would fall in the
    // colour table, which starts at 54.
    if (shape.info >= 108)
        le(70, 0x73524742, 4); // "sRGB"
    // Entries are stored as blue, green, red and an unused byte, so channel 0, red, goes to byte 2
    // - 0 = 2.
    for (std::uint32_t i = 0; i < colours; ++i)
        for (int c = 0; c < 3; ++c)
            b[table + i * 4 + std::uint32_t(2 - c)] = channel(i, c);
    b.insert(b.end(), runs.begin(), runs.end());
    return b;
}

// The picture's indices, top row first; -1 for a black pixel.
using indices = std::vector<std::vector<int>>;

// want must have at least one row, as its first one gives the width. The two ASSERTs end this
// helper on a wrong size, before the loops could read outside the pixels; the calling test goes
// on.
void expect_pixels(const image& img, const indices& want) {
    const int w = int(want[0].size()), h = int(want.size());
    ASSERT_EQ(img.get_width(), w);
    ASSERT_EQ(img.get_height(), h);
    const std::uint8_t* p = img.get_pixels();
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The position in the pixels is counted in img.channels, so a record with a fourth
                // channel works as well; that channel is not compared.
                const int i = want[std::size_t(y)][std::size_t(x)];
                const std::uint8_t got =
                    p[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * img.channels + std::size_t(c)];
                const std::uint8_t expected = i < 0 ? 0 : channel(std::uint32_t(i), c);
                // The count rises only on a mismatch, and only the first five are described. The
                // check after the loops fails once more with the full number.
                if (got != expected && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(got) << " for "
                                  << int(expected);
            }
    EXPECT_EQ(wrong, 0);
}

// The first three samples of every pixel of two 8-bit records are the same.
void expect_same_colours(const image& img, const image& want) {
    // The sizes must agree before the loop, which takes its bounds from img but reads both
    // records. Each is stepped by its own channel count, so three channels can be compared with
    // four.
    ASSERT_EQ(img.get_width(), want.get_width());
    ASSERT_EQ(img.get_height(), want.get_height());
    int wrong = 0;
    for (std::uint64_t i = 0; i < std::uint64_t(img.get_width()) * img.get_height(); ++i)
        for (int ch = 0; ch < 3; ++ch)
            wrong += img.get_pixels()[i * img.channels + std::uint64_t(ch)] !=
                     want.get_pixels()[i * want.channels + std::uint64_t(ch)];
    EXPECT_EQ(wrong, 0);
}

using test::load_fresh_and_after_noise;

TEST(BmpRuns, EveryKindOfRunDecodesAndARunPastTheEdgeMarksAndBlacksTheRest) {
    struct run_case {
        const char* name;
        unsigned bits;
        // Pairs of bytes: {6, 1} draws six pixels of index 1, {0, 0} ends the line, {0, 1} ends
        // the bitmap and {0, 2, x, y} moves. {0, n} with n from 3 up is followed by n indices,
        // filled up to an even number of bytes: {0, 3, 7, 8, 9, 0} is 7, 8, 9 and a filler.
        bytes_t runs;
        // In the delta case {2, 5} fills pixels 0 and 1 of the bottom row, {0, 2, 2, 1} moves from
        // pixel 2 to pixel 4 one row up, and {2, 6} fills 4 and 5 there. What was skipped stays
        // black.
        indices want;
        // False when decoding had to stop. The run that breaks the limit is dropped whole: with
        // six pixels padded to eight, a run of seven and then one of one are clipped, but a run of
        // nine leaves its entire row black, along with the rows after it. Ending the bitmap early
        // does not count as broken.
        bool whole;
    };
    // Rows are stored bottom first: the first row of runs is the picture's last.
    const run_case cases[] = {
        {"8-bit runs with an end of line after each row",
         8,
         {6, 1, 0, 0, 3, 2, 3, 3, 0, 0, 0, 6, 4, 5, 6, 7, 8, 9, 0, 0, 0, 1},
         {{4, 5, 6, 7, 8, 9}, {2, 2, 2, 3, 3, 3}, {1, 1, 1, 1, 1, 1}},
         true},
        {"8-bit absolute run of odd length, padded",
         8,
         {0, 3, 7, 8, 9, 0, 3, 10, 0, 0, 6, 1, 0, 0, 6, 2, 0, 1},
         {{2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1}, {7, 8, 9, 10, 10, 10}},
         true},
        {"8-bit delta past pixels left black, then the end",
         8,
         {2, 5, 0, 2, 2, 1, 2, 6, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, 6, 6}, {5, 5, -1, -1, -1, -1}},
         true},
        {"8-bit end of bitmap early",
         8,
         {6, 3, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {3, 3, 3, 3, 3, 3}},
         true},
        {"4-bit runs alternate their two indices",
         4,
         {6, 0x12, 0, 0, 5, 0x34, 0, 0, 0, 6, 0x56, 0x78, 0x9a, 0, 0, 0, 0, 1},
         {{5, 6, 7, 8, 9, 10}, {3, 4, 3, 4, 3, -1}, {1, 2, 1, 2, 1, 2}},
         true},
        {"4-bit absolute run of odd length, padded",
         4,
         {0, 3, 0xab, 0xc0, 3, 0x11, 0, 0, 6, 0x22, 0, 0, 6, 0x33, 0, 1},
         {{3, 3, 3, 3, 3, 3}, {2, 2, 2, 2, 2, 2}, {10, 11, 12, 1, 1, 1}},
         true},
        {"8-bit runs into the row's padding, clipped at the width",
         8,
         {6, 1, 0, 0, 7, 2, 1, 9, 0, 0, 4, 3, 0, 4, 4, 5, 6, 7, 0, 1},
         {{3, 3, 3, 3, 4, 5}, {2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1}},
         true},
        {"4-bit runs into the row's padding, clipped at the width",
         4,
         {8, 0x12, 0, 0, 0, 8, 0x34, 0x56, 0x78, 0x9a, 0, 0, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {3, 4, 5, 6, 7, 8}, {1, 2, 1, 2, 1, 2}},
         true},
        {"a run past the row's padding",
         8,
         {6, 1, 0, 0, 9, 2, 0, 0, 6, 3, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, 1, 1}},
         false},
        {"an absolute run past the row's padding",
         8,
         {4, 1, 0, 5, 1, 2, 3, 4, 5, 0, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, -1, -1}},
         false},
        {"a 4-bit run past the row's padding",
         4,
         {6, 0x11, 0, 0, 9, 0x22, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, 1, 1}},
         false},
        {"a delta past the last row",
         8,
         {6, 1, 0, 2, 0, 5, 6, 2, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, 1, 1}},
         false},
        {"runs past the last row",
         8,
         {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 0, 6, 4, 0, 1},
         {{3, 3, 3, 3, 3, 3}, {2, 2, 2, 2, 2, 2}, {1, 1, 1, 1, 1, 1}},
         false},
        {"data that ends early",
         8,
         {6, 1, 0, 0, 3},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, 1, 1}},
         false},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::fixture("runs.bmp");
        test::write_bytes(path, rle_bmp(c.bits, c.runs));
        // A new capture for each case, so that a message from the case before cannot satisfy or
        // spoil the check on the log.
        orvo::test::log_capture log;
        image img;
        // Damaged runs still load with success; only incomplete and the log line tell them from a
        // whole picture, so both are checked in both directions.
        ASSERT_TRUE(img.load(path, ImageFileFormat::bmp)) << log.text();
        EXPECT_EQ(img.incomplete, !c.whole) << log.text();
        expect_pixels(img, c.want);
        EXPECT_EQ(log.contains("load_bmp: run-length data leaves the picture"), !c.whole) << log.text();
    }
}

TEST(BmpRuns, APaletteBmpImageMagickWritesLoadsWithItsPixels) {
    struct tool_case {
        const char* name;
        // Ends with the format prefix, since the quoted output path is joined directly to it in
        // the command.
        const char* options;
    };
    const tool_case cases[] = {
        {"p8.bmp", "-type palette -colors 200 bmp3:"},
        {"p8_small.bmp", "-type palette -colors 40 bmp3:"},
    };
    const std::string source = test::fixture("rle_source.png");
    ASSERT_TRUE(test::run("convert -size 120x90 plasma:fractal -seed 3 '" + source + "'"));
    for (const tool_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::fixture(c.name), twin = test::fixture(std::string(c.name) + ".png");
        ASSERT_TRUE(test::run("convert '" + source + "' " + c.options + "'" + path + "'"));
        // The twin is made from the BMP and not from the source, so that both have lost the same
        // colours to the palette.
        ASSERT_TRUE(test::run("convert '" + path + "' -type truecolor 'png24:" + twin + "'"));
        const std::vector<std::uint8_t> bytes = test::read_bytes(path);
        ASSERT_GT(bytes.size(), 34u);
        // Byte 30 is where the header's compression field starts. Without this check, a tool that
        // wrote plain data would let the test pass with no run decoded.
        ASSERT_EQ(bytes[30], 1) << "ImageMagick wrote 8-bit runs";
        orvo::test::log_capture log;
        image img, want;
        ASSERT_TRUE(img.load(path)) << log.text();
        ASSERT_TRUE(want.load(twin)) << log.text();
        EXPECT_FALSE(img.incomplete) << log.text();
        expect_same_colours(img, want);
    }
}

// Files of 16 x 8 pixels. File row r (the picture's row 7 - r) is a run of eight pixels and an
// absolute run of eight indices: for 8 bits one index, then 100 + 8r + k; for 4 bits the two
// indices r and r + 5 alternating, then (r + 3k) mod 16.
constexpr int k_tall_w = 16, k_tall_h = 8;

// For r = 2, 8 bits give {8, 12, 0, 8, 116 to 123} and 4 bits give {8, 0x27, 0, 8, 0x25, 0x8b,
// 0xe1, 0x47}. The absolute part is eight or four bytes, already even, so it needs no filler. The
// highest 8-bit index is 100 + 56 + 7 = 163, within the table of 256.
bytes_t row_runs(unsigned bits, int r) {
    if (bits == 8) {
        bytes_t b{8, std::uint8_t(10 + r), 0, 8};
        for (int k = 0; k < 8; ++k)
            b.push_back(std::uint8_t(100 + 8 * r + k));
        return b;
    }
    bytes_t b{8, std::uint8_t((r % 16) << 4 | (r + 5) % 16), 0, 8};
    for (int k = 0; k < 8; k += 2)
        b.push_back(std::uint8_t((r + 3 * k) % 16 << 4 | (r + 3 * (k + 1)) % 16));
    return b;
}

// The indices that row_runs(bits, r) must decode to. The two repeat the same formulas and have to
// be changed together.
std::vector<int> row_indices(unsigned bits, int r) {
    std::vector<int> row;
    for (int x = 0; x < 8; ++x)
        row.push_back(bits == 8 ? 10 + r : (x % 2 == 0 ? r % 16 : (r + 5) % 16));
    for (int k = 0; k < 8; ++k)
        row.push_back(bits == 8 ? 100 + 8 * r + k : (r + 3 * k) % 16);
    return row;
}

// The first `rows` file rows, each followed by `after_row` (empty: nothing), the last by
// `after_last`; the picture holds those rows and black above them.
struct tall_file {
    bytes_t runs;
    indices want;
};
tall_file tall_runs(unsigned bits, int rows, const bytes_t& after_row, const bytes_t& after_last) {
    // Starts all black, so rows that are not written below are expected to stay that way.
    tall_file f{{}, indices(std::size_t(k_tall_h), std::vector<int>(std::size_t(k_tall_w), -1))};
    for (int r = 0; r < rows; ++r) {
        const bytes_t row = row_runs(bits, r);
        f.runs.insert(f.runs.end(), row.begin(), row.end());
        // With rows = 3, rows 0 and 1 are followed by after_row and row 2 by after_last.
        const bytes_t& end = r + 1 == rows ? after_last : after_row;
        f.runs.insert(f.runs.end(), end.begin(), end.end());
        // File row 0 is the bottom of the picture, so it lands in want[7], and row 2 in want[5].
        f.want[std::size_t(k_tall_h - 1 - r)] = row_indices(bits, r);
    }
    return f;
}

const bytes_t k_end_of_line{0, 0}, k_end{0, 1};

TEST(BmpRuns, FilesThatCrashedTheLibrarysReaderLoadThroughTheBuiltInOne) {
    struct crash_case {
        const char* name;
        tall_file file;
        bool whole;
    };
    // With no end of line the second row's first run starts past the first row's end: the rest
    // is black. An early end of the bitmap leaves the rows after it black, as the format allows.
    const auto then = [](tall_file f, const bytes_t& more) {
        // Adds bytes to a copy and leaves want as it is, so the extra bytes must not change the
        // expected picture.
        f.runs.insert(f.runs.end(), more.begin(), more.end());
        return f;
    };
    // Rows 1 to 7 with no end of line between them. Row 0 already fills its 16 pixels, and 16
    // needs no padding at either index size, so the next run has no room at all and only row 0 is
    // expected.
    bytes_t other_rows;
    for (int r = 1; r < k_tall_h; ++r) {
        const bytes_t row = row_runs(8, r);
        other_rows.insert(other_rows.end(), row.begin(), row.end());
    }
    const crash_case cases[] = {
        {"the last row ends with the end of the bitmap, no end of line", tall_runs(8, 8, k_end_of_line, k_end), true},
        {"no end of line at all", then(then(tall_runs(8, 1, {}, {}), other_rows), k_end), false},
        {"the end of the bitmap after three rows", then(tall_runs(8, 3, k_end_of_line, k_end_of_line), k_end), true},
    };
    for (const crash_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes_t& runs = c.file.runs;
        // The case's position in the table gives each file a name of its own.
        const std::string path = test::fixture("crash_" + std::to_string(&c - cases) + ".bmp");
        test::write_bytes(path, rle_bmp(8, runs, {k_tall_w, k_tall_h, 40}));
        load_fresh_and_after_noise(path, [&](const image& img, bool ok, const std::string& log) {
            // An ASSERT in this callback leaves the callback only, so the remaining cases still
            // run.
            ASSERT_TRUE(ok) << log;
            EXPECT_EQ(img.format, ImageFileFormat::bmp);
            EXPECT_EQ(img.incomplete, !c.whole) << log;
            // The pixels alone would not tell which reader made them; the log shows that the
            // built-in one took the file without trying the other.
            EXPECT_FALSE(log.find("load_oiio") != std::string::npos) << "the library was asked\n" << log;
            expect_pixels(img, c.file.want);
        });
    }
}

TEST(BmpRuns, EveryInformationHeaderWithACompressionFieldLoadsRunsOfBothSizes) {
    // The header's size moves the colour table and the data, so a reader that assumed 40 bytes
    // would take its colours from the wrong place. With two index sizes this makes twelve files.
    for (const std::uint32_t info : {40u, 52u, 56u, 64u, 108u, 124u})
        for (const unsigned bits : {8u, 4u}) {
            SCOPED_TRACE(std::to_string(info) + "-byte header, " + std::to_string(bits) + "-bit runs");
            const tall_file f = tall_runs(bits, k_tall_h, k_end_of_line, k_end);
            const std::string path =
                test::fixture("header_" + std::to_string(info) + "_" + std::to_string(bits) + ".bmp");
            // bits must be the same value that built f.runs, because the file's header and its
            // runs have to agree on the index size.
            test::write_bytes(path, rle_bmp(bits, f.runs, {k_tall_w, k_tall_h, info}));
            load_fresh_and_after_noise(path, [&](const image& img, bool ok, const std::string& log) {
                ASSERT_TRUE(ok) << log;
                EXPECT_EQ(img.format, ImageFileFormat::bmp);
                EXPECT_FALSE(img.incomplete) << log;
                expect_pixels(img, f.want);
            });
        }
}

TEST(BmpRuns, RunsPastTheEdgeMarkThePictureWithEveryHeader) {
    for (const std::uint32_t info : {40u, 124u}) {
        SCOPED_TRACE(std::to_string(info) + "-byte header");
        // Three rows, the third with a run of seventeen past the width.
        tall_file f = tall_runs(8, 2, k_end_of_line, k_end_of_line);
        // The width of 16 leaves no padding, so 17 pixels go too far. want is left alone: the two
        // rows before stay, and the third is black from its first pixel.
        f.runs.insert(f.runs.end(), {17, 1, 0, 0, 0, 1});
        const std::string path = test::fixture("edge_" + std::to_string(info) + ".bmp");
        test::write_bytes(path, rle_bmp(8, f.runs, {k_tall_w, k_tall_h, info}));
        load_fresh_and_after_noise(path, [&](const image& img, bool ok, const std::string& log) {
            ASSERT_TRUE(ok) << log;
            EXPECT_TRUE(img.incomplete) << log;
            EXPECT_NE(log.find("load_bmp: run-length data leaves the picture"), std::string::npos) << log;
            expect_pixels(img, f.want);
        });
    }
}

TEST(BmpRuns, AnIndexPastTheColourTableMarksThePictureFromItsPixel) {
    struct index_case {
        const char* name;
        unsigned bits;
        // Written to the header as given. A 0 there stands for the full table, so index 255, or 15
        // with 4 bits, is still valid.
        std::uint32_t colours;
        bytes_t runs;
        // An absolute run is kept up to the bad index: {0, 4, 1, 3, 9, 2} with a table of 4 leaves
        // 1 and 3. A repeated run is refused whole: {4, 0x15} with a table of 3 draws nothing,
        // although its first index, 1, is valid.
        indices want;
        // Stays true when the bad index falls in the padding only: {6, 3, 2, 200} puts 200 at
        // pixels 6 and 7 of a row six wide, where it is not drawn and must not count as damage.
        bool whole;
    };
    const index_case cases[] = {
        {"8-bit run of index 9, a table of 4",
         8,
         4,
         {6, 1, 0, 0, 3, 2, 3, 9, 0, 0, 6, 3, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {2, 2, 2, -1, -1, -1}, {1, 1, 1, 1, 1, 1}},
         false},
        {"8-bit absolute run holding index 9, a table of 4",
         8,
         4,
         {0, 4, 1, 3, 9, 2, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 3, -1, -1, -1, -1}},
         false},
        {"4-bit run whose second index is 5, a table of 3",
         4,
         3,
         {2, 0x22, 4, 0x15, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {2, 2, -1, -1, -1, -1}},
         false},
        {"indices within a table of 4, the padding's past it",
         8,
         4,
         {6, 3, 2, 200, 0, 0, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {3, 3, 3, 3, 3, 3}},
         true},
        {"a count of 0 gives 256 entries",
         8,
         0,
         {6, 255, 0, 0, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {255, 255, 255, 255, 255, 255}},
         true},
        {"4-bit, a count of 0 gives 16 entries",
         4,
         0,
         {6, 0xfe, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {15, 14, 15, 14, 15, 14}},
         true},
    };
    for (const index_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::fixture("index.bmp");
        test::write_bytes(path, rle_bmp(c.bits, c.runs, {k_w, k_h, 40, c.colours}));
        orvo::test::log_capture log;
        image img;
        ASSERT_TRUE(img.load(path)) << log.text();
        EXPECT_EQ(img.incomplete, !c.whole) << log.text();
        // This text differs from the one for runs that leave the picture, so the check also tells
        // which of the two limits was hit.
        EXPECT_EQ(log.contains("load_bmp: run-length data indexes past its colour table"), !c.whole) << log.text();
        expect_pixels(img, c.want);
    }
}

// A picture of `w` x 3 whose rows are coded as ImageMagick codes them: the row's padding pixels
// too, then an end of line, and the end after the last row. File row r is a run of index r + 1
// over half the padded row, then one index a pixel (an absolute run, or runs of one when fewer
// than three are left).
struct padded_file {
    bytes_t runs;
    indices want;
};
padded_file padded_rows(unsigned bits, int w) {
    constexpr int h = 3;
    // Rounds the width up to whole 32-bit words: 5 pixels become 8 at both index sizes, while 2
    // pixels become 4 with 8 bits and 8 with 4 bits.
    const int per_word = 32 / int(bits), stride = (w + per_word - 1) / per_word * per_word;
    padded_file f{{}, indices(std::size_t(h))};
    // One data byte: a single index for 8 bits, where second is ignored, or two for 4 bits with
    // the first in the high half.
    const auto two = [&](int first, int second) { return std::uint8_t(bits == 8 ? first : first << 4 | second); };
    for (int r = 0; r < h; ++r) {
        std::vector<int> row(static_cast<std::size_t>(stride));
        // For 8 bits and w = 5, file row 1 is 2, 2, 2, 2, 9, 10, 11, 12 and is coded as {4, 2, 0,
        // 4, 9, 10, 11, 12, 0, 0}. The picture keeps the first five, 2, 2, 2, 2, 9.
        const int half = stride / 2;
        for (int x = 0; x < stride; ++x)
            row[std::size_t(x)] = x < half ? r + 1 : (r * 5 + x) % 16;
        f.runs.insert(f.runs.end(), {std::uint8_t(half), two(r + 1, r + 1)});
        const int rest = stride - half;
        // After a 0, the counts 1 and 2 mean the end of the bitmap and a move, so an absolute run
        // needs at least three indices.
        if (rest >= 3) {
            f.runs.insert(f.runs.end(), {0, std::uint8_t(rest)});
            std::size_t bytes = 0;
            for (int x = half; x < stride; x += 8 / int(bits), ++bytes)
                f.runs.push_back(two(row[std::size_t(x)], x + 1 < stride ? row[std::size_t(x + 1)] : 0));
            if (bytes % 2)
                f.runs.push_back(0);
        } else {
            // Reached only by 8-bit rows up to four wide, where two pixels are left: for w = 2,
            // file row 0 is {2, 1, 1, 2, 1, 3}. A 4-bit row has at least eight pixels, so four are
            // left.
            for (int x = half; x < stride; ++x)
                f.runs.insert(f.runs.end(), {1, two(row[std::size_t(x)], 0)});
        }
        f.runs.insert(f.runs.end(), {0, 0});
        // Cuts off the padding, which is in the runs but must not show in the picture.
        f.want[std::size_t(h - 1 - r)].assign(row.begin(), row.begin() + w);
    }
    // Comes after the last row's own end of line, which therefore moves to a row above the
    // picture; that alone must not mark it as damaged.
    f.runs.insert(f.runs.end(), {0, 1});
    return f;
}

// Widths 1 to 41 go through each amount of padding several times at both index sizes; 101 adds a
// wider row.
const int k_widths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 101};

TEST(BmpRuns, RowsOfEveryWidthWithTheirPaddingCodedLoadWholeWithEveryHeader) {
    for (const int w : k_widths)
        for (const unsigned bits : {8u, 4u})
            for (const std::uint32_t info : {40u, 52u, 56u, 64u, 108u, 124u}) {
                SCOPED_TRACE(std::to_string(w) + " wide, " + std::to_string(bits) + "-bit runs, " +
                             std::to_string(info) + "-byte header");
                const padded_file f = padded_rows(bits, w);
                const std::string path = test::fixture("padded.bmp");
                // The height must match the three rows that padded_rows makes. The same path is
                // rewritten for each of the 42 x 2 x 6 = 504 files.
                test::write_bytes(path, rle_bmp(bits, f.runs, {w, 3, info}));
                orvo::test::log_capture log;
                image img;
                ASSERT_TRUE(img.load(path)) << log.text();
                EXPECT_EQ(img.format, ImageFileFormat::bmp);
                EXPECT_FALSE(img.incomplete) << log.text();
                expect_pixels(img, f.want);
            }
}

// Each against ImageMagick's uncompressed file of the same palette picture, which the library reads
// (ImageMagick's own reader misreads its run-length files one and two pixels wide).
TEST(BmpRuns, ImageMagicksRunLengthFilesOfEveryWidthLoadAsTheirUncompressedTwins) {
    const std::string source = test::fixture("widths_source.png");
    ASSERT_TRUE(test::run("convert -size 101x7 plasma:fractal -seed 5 '" + source + "'"));
    struct writer {
        const char* name;
        const char* options; // then the output's name
        // The size of the information header the tool is expected to write; checking it shows that
        // the two writers really cover two kinds of header.
        std::uint32_t info;
    };
    const writer writers[] = {{"default", "", 124}, {"bmp3_rle", "-compress RLE bmp3:", 40}};
    for (const writer& wr : writers) {
        // The path without its ending, shared by the shell command and the loads below: ".bmp" is
        // the run-length file and "_twin.bmp" the plain one.
        const auto name = [&](int w) { return test::fixture("im_" + std::string(wr.name) + std::to_string(w)); };
        // Eight conversions at a time: each takes a while to choose its palette.
        std::string made;
        for (std::size_t i = 0; i < std::size(k_widths); ++i) {
            const int w = k_widths[i];
            const std::string crop =
                "convert '" + source + "' -crop " + std::to_string(w) + "x7+0+0 +repage -type palette -colors 200 ";
            // Each width is one background group that makes the file and then its twin from the
            // same crop and palette options. After positions 7, 15 and so on the shell waits for
            // the batch; the 42 widths give five batches of eight, and the last two are waited for
            // by the "wait" added below.
            made += "(" + crop + wr.options + "'" + name(w) + ".bmp' && " + crop + "-compress None bmp3:'" + name(w) +
                    "_twin.bmp') & " + (i % 8 == 7 ? "wait; " : "");
        }
        ASSERT_TRUE(test::run(made + "wait"));
        for (const int w : k_widths) {
            SCOPED_TRACE(std::string(wr.name) + ", " + std::to_string(w) + " wide");
            const bytes_t bytes = test::read_bytes(name(w) + ".bmp");
            ASSERT_GT(bytes.size(), 34u);
            // Only the lowest byte of the size is compared, which is enough for 40 and 124.
            EXPECT_EQ(bytes[14], wr.info) << "information header ImageMagick wrote";
            // ImageMagick's default file of one or two pixels a row is not run-length coded.
            const bool runs = bytes[30] == 1;
            // Keeps the exception narrow: any other file without runs fails here, as it would not
            // test the run decoder.
            EXPECT_TRUE(runs || (w <= 2 && wr.info == 124)) << "ImageMagick wrote 8-bit runs";
            orvo::test::log_capture log;
            image img, want;
            // The twin has no runs, so its pixels do not depend on the code under test.
            ASSERT_TRUE(want.load(name(w) + "_twin.bmp")) << log.text();
            ASSERT_TRUE(img.load(name(w) + ".bmp")) << log.text();
            // The reader follows from the compression found in the file, so the narrow default
            // files are expected from the image library.
            EXPECT_EQ(img.format, runs ? ImageFileFormat::bmp : ImageFileFormat::oiio);
            EXPECT_FALSE(img.incomplete) << log.text();
            expect_same_colours(img, want);
        }
    }
}

// The BMP files ImageMagick and PIL write: run-length ones go to the built-in reader, the others to
// the image library as before; each gives the pixels its PNG twin gives.
TEST(BmpRuns, BmpFilesOfTheImageToolsLoadWithTheirPixels) {
    struct tool_case {
        const char* name;
        std::string command; // {src} and {out}
        // The reader the load must end up with. Rows of the table with compression 1 expect the
        // built-in one, and those with 0 the image library.
        ImageFileFormat::image_file_format_t reader;
        std::uint32_t info = 0, compression = 0;
    };
    const tool_case cases[] = {
        {"im_palette.bmp", "convert {src} -type palette -colors 200 {out}", ImageFileFormat::bmp, 124, 1},
        {"im_palette_rle.bmp", "convert {src} -type palette -colors 200 -compress RLE bmp:{out}", ImageFileFormat::bmp,
         124, 1},
        {"im_palette_bmp3.bmp", "convert {src} -type palette -colors 100 bmp3:{out}", ImageFileFormat::bmp, 40, 1},
        {"im_palette_none.bmp", "convert {src} -type palette -colors 200 -compress None {out}", ImageFileFormat::oiio,
         124, 0},
        {"im_palette16.bmp", "convert {src} -type palette -colors 16 {out}", ImageFileFormat::oiio, 124, 0},
        {"im_rgb.bmp", "convert {src} {out}", ImageFileFormat::oiio, 124, 0},
        {"im_rgb_bmp3.bmp", "convert {src} bmp3:{out}", ImageFileFormat::oiio, 40, 0},
        {"pil_rgb.bmp", "/usr/bin/python3 -c \"from PIL import Image; Image.open('{src}').save('{out}')\"",
         ImageFileFormat::oiio, 40, 0},
        {"pil_palette.bmp",
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('{src}').quantize(200).save('{out}')\"",
         ImageFileFormat::oiio, 40, 0},
    };
    const std::string source = test::fixture("tools_source.png");
    ASSERT_TRUE(test::run("convert -size 120x90 plasma:fractal -seed 3 '" + source + "'"));
    for (const tool_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::fixture(c.name), twin = test::fixture(std::string(c.name) + ".png");
        // A copy, since the table is const and the replacements change the text.
        std::string command = c.command;
        // Each command holds both marks once, five characters each. A command without one would
        // make find return npos and replace throw.
        command.replace(command.find("{src}"), 5, source);
        command.replace(command.find("{out}"), 5, path);
        ASSERT_TRUE(test::run(command));
        ASSERT_TRUE(test::run("convert '" + path + "' -type truecolor 'png24:" + twin + "'"));
        const bytes_t bytes = test::read_bytes(path);
        ASSERT_GT(bytes.size(), 34u);
        // These two checks pin down what the tool wrote. If it chose another header or
        // compression, the case would test a different path from the one its row describes.
        EXPECT_EQ(bytes[14], c.info) << "information header the tool wrote";
        EXPECT_EQ(bytes[30], c.compression) << "compression the tool wrote";
        image want;
        ASSERT_TRUE(want.load(twin));
        // want is loaded once, outside the callback, from the tool's own conversion of the BMP to
        // PNG, so both loads of the file are held to the same pixels.
        load_fresh_and_after_noise(path, [&](const image& img, bool ok, const std::string& log) {
            ASSERT_TRUE(ok) << log;
            EXPECT_EQ(img.format, c.reader) << log;
            EXPECT_FALSE(img.incomplete) << log;
            expect_same_colours(img, want);
        });
    }
}

} // namespace
} // namespace orvo::image
