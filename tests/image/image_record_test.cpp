// The record: constructors, ownership, pixel accessors and channel conversion.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "orvo/image/image.h"

namespace orvo::image {
namespace {

// Components are cut, not rounded: 255.9 gives 255 and 0.5 gives 0. One channel takes the first
// component only, and channels from the fourth on are filled with 255.
TEST(ImageRecord, FillConstructorTruncatesComponentsAndAddsOpaqueAlpha) {
    struct Case {
        std::uint8_t channels;
        std::array<std::uint8_t, 6> expected;
    };
    const Case cases[] = {
        {1, {255}},
        {3, {255, 0, 128}},
        {4, {255, 0, 128, 255}},
        {6, {255, 0, 128, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        const image img(3, 2, c.channels, glm::vec3(255.9f, 0.5f, 128.0f));
        ASSERT_NE(img.get_pixels(), nullptr);
        // Six is the 3 x 2 pixel count; each is checked, but only up to `channels`, as the rest of
        // `expected` is zero filler.
        for (int p = 0; p < 6; ++p)
            for (int k = 0; k < c.channels; ++k)
                EXPECT_EQ(img.pixels[p * c.channels + k], c.expected[k]) << "channels " << int(c.channels);
    }
}

TEST(ImageRecord, FillConstructorStoresLowByteOfLargeAndNegativeComponents) {
    // 263.5 is cut to 263, whose low byte is 263 - 256 = 7.
    const image img(1, 1, 3, glm::vec3(256.0f + 7.5f, -1.0f, 1e30f));
    EXPECT_EQ(img.pixels[0], 7);
    EXPECT_EQ(img.pixels[1], 255); // -1 truncated, low byte
    EXPECT_EQ(img.pixels[2], 0);   // no integer meaning
}

// The last constructor argument decides ownership: true uses the caller's buffer in place, false
// copies it.
TEST(ImageRecord, WrapBorrowsTheBufferAndALoadReplacesItWithAnOwnedOne) {
    std::vector<std::uint8_t> mine(2 * 2 * 3, 42);
    {
        // The inner scope ends before `mine` is checked, so that check covers the destructor as
        // well as the load: neither may write to the borrowed buffer.
        image img(2, 2, 3, mine.data(), true);
        EXPECT_EQ(img.get_pixels(), mine.data());
        EXPECT_FALSE(img.owns_pixels);
        // A 1x1 TGA 2.0 from memory.
        std::vector<std::uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 3, 2, 1};
        // A TGA 2.0 footer is 26 bytes: two four-byte offsets, zero when the areas they point to
        // are absent, then the 17-character signature and a closing zero.
        tga.resize(tga.size() + 8, 0);
        const std::string footer = "TRUEVISION-XFILE.";
        tga.insert(tga.end(), footer.begin(), footer.end());
        tga.push_back(0);
        ASSERT_TRUE(img.load(tga.data(), std::uint32_t(tga.size()), 0));
        // TGA stores blue first, so the bytes 3, 2, 1 read back as (1, 2, 3).
        EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(1, 2, 3));
        EXPECT_NE(img.get_pixels(), mine.data());
        EXPECT_TRUE(img.owns_pixels);
    }
    EXPECT_EQ(mine, std::vector<std::uint8_t>(12, 42));

    const image copy(2, 2, 3, mine.data(), false);
    EXPECT_NE(copy.get_pixels(), mine.data());
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), copy.get_pixels()));
}

TEST(ImageRecord, PixelAccessorsIgnoreCoordinatesOutsideTheImage) {
    image img(4, 3, 4, glm::vec3(10, 20, 30));
    // Same conversion as the fill constructor: 1.9 is cut to 1, and 300 keeps its low byte, 300 -
    // 256 = 44.
    img.set_pixel(1, 2, glm::vec3(1.9f, 2.0f, 300.0f));
    EXPECT_EQ(img.get_pixel(1, 2), glm::vec3(1, 2, 44));
    EXPECT_EQ(img.pixels[(2 * 4 + 1) * 4 + 3], 255); // alpha untouched
    // (4, 0) lies one past the row, where an unchecked index would hit pixel (0, 1); (0, 3) is the
    // first place past the buffer.
    for (auto [x, y] : {std::pair{4u, 0u}, {0u, 3u}, {100000u, 100000u}}) {
        img.set_pixel(x, y, glm::vec3(0));
        EXPECT_EQ(img.get_pixel(x, y), glm::vec3(0)) << x << "," << y;
    }
    EXPECT_EQ(img.get_pixel(3, 2), glm::vec3(10, 20, 30));
}

// The pixel buffer changes hands without a copy, so the pointer stays the same and the source ends
// with no pixels and zero width.
TEST(ImageRecord, MoveLeavesTheSourceEmpty) {
    image a(2, 2, 3, glm::vec3(5));
    const std::uint8_t* p = a.get_pixels();
    image b(std::move(a));
    EXPECT_EQ(b.get_pixels(), p);
    EXPECT_EQ(a.get_pixels(), nullptr);
    EXPECT_EQ(a.get_width(), 0);
}

TEST(ImageRecord, MovesCarryTheIncompleteMarkAndTheRefusedSize) {
    image a(2, 2, 3, glm::vec3(5));
    a.incomplete = true;
    // 70000 does not fit in 16 bits, so a narrower field would show up here.
    a.note_size_refusal(70000, 3);
    image b(std::move(a));
    EXPECT_TRUE(b.incomplete);
    EXPECT_EQ(b.refused_width, 70000u);
    EXPECT_EQ(b.refused_height, 3u);
    EXPECT_FALSE(a.incomplete) << "the source is left empty";
    EXPECT_EQ(a.refused_width, 0u);
    image c;
    // `c` already exists, so this runs move assignment where `b` ran the move constructor; both
    // must carry the marks and clear the source.
    c = std::move(b);
    EXPECT_TRUE(c.incomplete);
    EXPECT_EQ(c.refused_width, 70000u);
    EXPECT_EQ(c.refused_height, 3u);
    EXPECT_FALSE(b.incomplete);
    EXPECT_EQ(b.refused_height, 0u);
}

TEST(ImageConvert, ChannelsOrderAndFlipFollowTheOptions) {
    // 2x2 source pixels numbered by their first sample: rows (10, 20) and (30, 40).
    const std::uint8_t rgba[] = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 43};
    // The same pixels as `rgba` without their fourth samples, so the expected values can be read
    // from either array.
    const std::uint8_t rgb[] = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    struct Case {
        const char* name;
        const std::uint8_t* src;
        std::uint8_t sc, dc;
        bool flip, reverse;
        std::vector<std::uint8_t> first_two_pixels;
    };
    // Reversing four channels moves alpha to the front, while going from 3 to 4 reverses the
    // colours only and still puts 255 last. A flip makes the source's second row, 30 and 40, come
    // out first.
    const Case cases[] = {
        {"3->4", rgb, 3, 4, false, false, {10, 11, 12, 255, 20, 21, 22, 255}},
        {"4->3", rgba, 4, 3, false, false, {10, 11, 12, 20, 21, 22}},
        {"4->4 reversed", rgba, 4, 4, false, true, {13, 12, 11, 10, 23, 22, 21, 20}},
        {"3->4 reversed", rgb, 3, 4, false, true, {12, 11, 10, 255, 22, 21, 20, 255}},
        {"3->3 flipped", rgb, 3, 3, true, false, {30, 31, 32, 40, 41, 42}},
        {"4->4 flipped", rgba, 4, 4, true, false, {30, 31, 32, 33, 40, 41, 42, 43}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> dst(4 * c.dc, 0);
        // The extra parentheses keep the macro from splitting its argument at the comma between
        // the template arguments.
        EXPECT_TRUE(
            (image::convert<unsigned char, unsigned char>(2, 2, c.src, c.sc, dst.data(), c.dc, c.flip, c.reverse)));
        EXPECT_EQ(std::vector<std::uint8_t>(dst.begin(), dst.begin() + 2 * c.dc), c.first_two_pixels) << c.name;
    }
}

TEST(ImageConvert, EveryPixelOfAnOddSizedImageIsConverted) {
    for (auto [w, h] : {std::pair{1u, 1u}, {7u, 3u}, {1001u, 13u}}) {
        std::vector<std::uint8_t> src(w * h * 4);
        // The values wrap every 256 bytes, but neighbouring samples always differ.
        std::iota(src.begin(), src.end(), 0);
        // A skipped pixel would keep three equal 0xEE bytes, which no source pixel contains.
        std::vector<std::uint8_t> dst(w * h * 3, 0xEE);
        image::convert<unsigned char, unsigned char>(w, h, src.data(), 4, dst.data(), 3, false, false);
        for (std::size_t p = 0; p < w * h; ++p)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(dst[p * 3 + k], src[p * 4 + k]) << w << "x" << h << " pixel " << p;
    }
}

TEST(ImageConvert, RgbToRgbaKeepsSamplesAndSetsAlpha) {
    const std::uint8_t src[] = {1, 2, 3, 4, 5, 6};
    std::uint8_t dst[8] = {};
    apple_convert_rgb_to_rgba_8(src, dst, 2, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(dst, dst + 8), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(ImageConvert, CopyPixelScalesAndClampsBetweenBytesAndFloats) {
    struct Case {
        float in;
        std::uint8_t out;
    };
    // Scaling to bytes rounds: 0.5 * 255 = 127.5 gives 128, and 1/255 comes back as 1. Values
    // outside 0 to 1 are clamped, not wrapped as in the fill constructor.
    for (const Case& c : {Case{-0.5f, 0}, {0.0f, 0}, {0.5f, 128}, {1.0f, 255}, {2.0f, 255}, {1.0f / 255.0f, 1}}) {
        // 7 is none of the expected results, so a call that writes nothing fails the check.
        std::uint8_t out = 7;
        image::copy_pixel(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
    float f = 0;
    // The other direction divides by 255: 51 / 255 = 0.2.
    image::copy_pixel(f, std::uint8_t(51));
    EXPECT_FLOAT_EQ(f, 0.2f);
}

} // namespace
} // namespace orvo::image
