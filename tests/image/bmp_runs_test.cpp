// Run-length BMP files (8- and 4-bit indices) through the program's loads: the palette files
// ImageMagick writes, and hand-made runs of every kind; a run or move past the picture's edge, or
// data that ends early, marks the picture and leaves the rest black.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "orvo/image/image.h"
#include "tests/support/log_capture.h"

namespace orvo::image {
namespace {

using bytes_t = std::vector<std::uint8_t>;

constexpr int k_w = 6, k_h = 3;

// Palette entry i is (i * 10, i * 20 % 256, 255 - i) as R, G, B.
std::uint8_t channel(std::uint32_t i, int c) {
    return std::uint8_t(c == 0 ? i * 10 : (c == 1 ? i * 20 % 256 : 255 - i));
}

// A 6 x 3 BMP of run-length data `runs`: 8-bit indices (compression 1) or 4-bit ones (2), with a
// full colour table.
bytes_t rle_bmp(unsigned bits, const bytes_t& runs) {
    const std::uint32_t colours = 1u << bits;
    bytes_t b(54 + colours * 4, 0);
    const auto le = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    le(2, std::uint32_t(b.size() + runs.size()), 4);
    le(10, std::uint32_t(b.size()), 4);
    le(14, 40, 4);
    le(18, k_w, 4);
    le(22, k_h, 4);
    le(26, 1, 2);
    le(28, bits, 2);
    le(30, bits == 8 ? 1 : 2, 4);
    le(34, std::uint32_t(runs.size()), 4);
    for (std::uint32_t i = 0; i < colours; ++i)
        for (int c = 0; c < 3; ++c)
            b[54 + i * 4 + std::uint32_t(2 - c)] = channel(i, c);
    b.insert(b.end(), runs.begin(), runs.end());
    return b;
}

// The picture's indices, top row first; -1 for a black pixel.
using indices = std::vector<std::vector<int>>;

void expect_pixels(const image& img, const indices& want) {
    ASSERT_EQ(img.get_width(), k_w);
    ASSERT_EQ(img.get_height(), k_h);
    const std::uint8_t* p = img.get_pixels();
    for (int y = 0; y < k_h; ++y)
        for (int x = 0; x < k_w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int i = want[std::size_t(y)][std::size_t(x)];
                EXPECT_EQ(p[(y * k_w + x) * img.channels + c], i < 0 ? 0 : channel(std::uint32_t(i), c))
                    << "pixel " << x << "," << y << " channel " << c;
            }
}

TEST(BmpRuns, EveryKindOfRunDecodesAndARunPastTheEdgeMarksAndBlacksTheRest) {
    struct run_case {
        const char* name;
        unsigned bits;
        bytes_t runs;
        indices want;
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
        {"a run past the width",
         8,
         {6, 1, 0, 0, 7, 2, 0, 0, 6, 3, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, 1, 1}},
         false},
        {"an absolute run past the width",
         8,
         {4, 1, 0, 4, 1, 2, 3, 4, 0, 1},
         {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, -1, -1}},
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
        orvo::test::log_capture log;
        image img;
        ASSERT_TRUE(img.load(path, ImageFileFormat::bmp)) << log.text();
        EXPECT_EQ(img.incomplete, !c.whole) << log.text();
        expect_pixels(img, c.want);
        EXPECT_EQ(log.contains("load_bmp: run-length data leaves the picture"), !c.whole) << log.text();
    }
}

TEST(BmpRuns, APaletteBmpImageMagickWritesLoadsWithItsPixels) {
    struct tool_case {
        const char* name;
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
        ASSERT_TRUE(test::run("convert '" + path + "' -type truecolor 'png24:" + twin + "'"));
        const std::vector<std::uint8_t> bytes = test::read_bytes(path);
        ASSERT_GT(bytes.size(), 34u);
        ASSERT_EQ(bytes[30], 1) << "ImageMagick wrote 8-bit runs";
        orvo::test::log_capture log;
        image img, want;
        ASSERT_TRUE(img.load(path)) << log.text();
        ASSERT_TRUE(want.load(twin)) << log.text();
        EXPECT_FALSE(img.incomplete) << log.text();
        ASSERT_EQ(img.get_width(), want.get_width());
        ASSERT_EQ(img.get_height(), want.get_height());
        int wrong = 0;
        for (std::uint64_t i = 0; i < std::uint64_t(img.get_width()) * img.get_height(); ++i)
            for (int ch = 0; ch < 3; ++ch)
                wrong += img.get_pixels()[i * img.channels + std::uint64_t(ch)] !=
                         want.get_pixels()[i * want.channels + std::uint64_t(ch)];
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
} // namespace orvo::image
