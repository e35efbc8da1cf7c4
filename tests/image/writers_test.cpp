// Writers' byte layouts, run-length packets, read-back through the built-in readers, and resizing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixtures.h"
#include "orvo/image/image.h"

namespace orvo::image {
namespace {

using bytes_t = std::vector<std::uint8_t>;
namespace F = ImageFileFormat;

// Builds a picture whose neighbouring pixels and channels differ, so that shifted rows or swapped
// channels show up in comparisons. Sums past 255 wrap in the cast: x = 199, y = 49, k = 2 gives
// 922, stored as 154.
image gradient(std::uint16_t w, std::uint16_t h, std::uint8_t c) {
    image img(w, h, c, glm::vec3(0));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t k = 0; k < c; ++k)
                img.pixels[(y * w + x) * c + k] = std::uint8_t(x * 3 + y * 5 + k * 40);
    return img;
}

// The sizes are 54 plus 3 * w rounded up to a multiple of four: 3 becomes 4 (58 bytes), 6 becomes
// 8 (62), and 12 needs no padding (66).
TEST(BmpWriter, RowsArePaddedToFourBytesAfterA54ByteHeader) {
    for (auto [w, size] : {std::pair{1, 58}, {2, 62}, {4, 66}}) {
        image img(std::uint16_t(w), 1, 3, glm::vec3(1, 2, 3));
        const std::string path = test::fixture("w.bmp");
        img.save(path, F::bmp, false, false);
        const bytes_t b = test::read_bytes(path);
        // Must be fatal: the slice and the loop below index into b on the strength of this size.
        ASSERT_EQ(b.size(), std::size_t(size)) << w;
        EXPECT_EQ(bytes_t(b.begin() + 54, b.begin() + 57), (bytes_t{3, 2, 1})) << w; // B, G, R
        // Padding starts right after the last pixel, at byte 57 for w = 1; for w = 4 the loop has
        // nothing to check.
        for (std::size_t i = 54 + 3 * w; i < b.size(); ++i)
            EXPECT_EQ(b[i], 0) << w;
    }
}

// Saves img as TGA and returns just the packet bytes, cutting off the 18-byte header and the
// 26-byte footer.
bytes_t tga_packets(const image& img) {
    const std::string path = test::fixture("w.tga");
    const_cast<image&>(img).save(path, F::tga, false, false);
    const bytes_t b = test::read_bytes(path);
    EXPECT_GE(b.size(), 18u + 26u);
    // Compares the 17 characters of the signature; the file's final byte follows them and is left
    // out.
    EXPECT_EQ(std::string(b.end() - 18, b.end() - 1), "TRUEVISION-XFILE.");
    return bytes_t(b.begin() + 18, b.end() - 26);
}

// A packet's first byte holds the pixel count minus one in its low seven bits. With the high bit
// set, one B, G, R colour follows for the whole run, so 0x83 means four equal pixels; without it,
// the pixels follow one by one. A lone black pixel is expected as a run of one, 0x80, whereas a
// lone coloured one is 0x00.
TEST(TgaWriter, PacketsFollowTheRunLengthRules) {
    struct Case {
        const char* name;
        std::vector<glm::vec3> row;
        bytes_t packets;
    };
    const glm::vec3 A(1, 2, 3), B(4, 5, 6), black(0);
    const Case cases[] = {
        {"one colour pixel", {A}, {0x00, 3, 2, 1}},
        {"one black pixel", {black}, {0x80, 0, 0, 0}},
        {"four equal", {A, A, A, A}, {0x83, 3, 2, 1}},
        {"A A B", {A, A, B}, {0x81, 3, 2, 1, 0x00, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        image img(std::uint16_t(c.row.size()), 1, 3, glm::vec3(0));
        for (std::size_t x = 0; x < c.row.size(); ++x)
            img.set_pixel(std::uint32_t(x), 0, c.row[x]);
        EXPECT_EQ(tga_packets(img), c.packets) << c.name;
    }
}

// Seven bits could count to 128, but the writer is held to 127, so 300 equal pixels need at least
// three packets.
TEST(TgaWriter, NoPacketCoversMoreThan127Pixels) {
    const image img(300, 1, 3, glm::vec3(9, 9, 9));
    const bytes_t p = tga_packets(img);
    std::size_t pixels = 0;
    for (std::size_t i = 0; i < p.size();) {
        const std::size_t n = (p[i] & 0x7F) + 1;
        EXPECT_LE(n, 127u);
        pixels += n;
        // Skips the count byte plus one colour for a run, or plus n colours for a raw packet.
        i += 1 + ((p[i] & 0x80) ? 3 : 3 * n);
    }
    // Catches pixels lost or repeated where one packet ends and the next begins.
    EXPECT_EQ(pixels, 300u);
}

TEST(Writers, FilesReadBackWithTheSameSamples) {
    struct Case {
        F::image_file_format_t format;
        std::uint8_t channels;
        bool best;
        // Differs from channels where alpha does not come back: four-channel BMP and TGA are
        // expected to read as three, PNG keeps four.
        std::uint8_t read_channels;
        // Largest allowed difference per sample; only JPEG, being lossy, gets more than 0.
        int tolerance;
    };
    const Case cases[] = {
        {F::bmp, 3, false, 3, 0}, {F::bmp, 4, false, 3, 0}, {F::tga, 3, false, 3, 0}, {F::tga, 4, false, 3, 0},
        {F::png, 3, false, 3, 0}, {F::png, 4, false, 4, 0}, {F::png, 4, true, 4, 0},  {F::jpeg, 3, false, 3, 12},
    };
    for (const Case& c : cases) {
        for (bool bgr : {false, true}) {
            // A row of 37 RGB pixels is 111 bytes, not a multiple of four, so the BMP cases
            // exercise row padding as well.
            image src = gradient(37, 11, c.channels);
            const std::string path = test::fixture("roundtrip");
            src.save(path, c.format, bgr, c.best);
            image back;
            ASSERT_TRUE(back.load(path, c.format)) << int(c.format);
            ASSERT_EQ(back.channels, c.read_channels);
            ASSERT_EQ(back.get_width(), 37);
            ASSERT_EQ(back.get_height(), 11);
            int worst = 0;
            for (std::uint32_t p = 0; p < 37u * 11u; ++p)
                for (int k = 0; k < c.read_channels; ++k) {
                    // With bgr set, the first and third channels are expected swapped (k = 0
                    // compares with 2, 1 with itself) while alpha, k = 3, stays in place.
                    const int from = k < 3 && bgr ? 2 - k : k;
                    // The two pictures have their own strides, since back may hold fewer channels
                    // than src.
                    worst = std::max(worst, std::abs(int(back.pixels[p * c.read_channels + k]) -
                                                     int(src.pixels[p * c.channels + from])));
                }
            EXPECT_LE(worst, c.tolerance)
                << "format " << int(c.format) << " channels " << int(c.channels) << " bgr " << bgr;
        }
    }
}

TEST(Writers, NothingIsWrittenForOtherFormatsOrAnEmptyRecord) {
    const image img(2, 2, 3, glm::vec3(1));
    for (std::int32_t code : {4, 5, 6, 15}) {
        const std::string path = test::fixture("none" + std::to_string(code));
        const_cast<image&>(img).save(path, F::image_file_format_t{code}, false, false);
        EXPECT_TRUE(test::read_bytes(path).empty()) << code;
    }
    // A default-constructed image must be passed over quietly; an exception here would fail the
    // test.
    image empty;
    empty.save(test::fixture("none_empty"), F::bmp, false, false);
    EXPECT_TRUE(test::read_bytes(test::fixture("none_empty")).empty());
}

TEST(Writers, AnUnwritableTargetThrowsAndKeepsTheOldFile) {
    image img(2, 2, 3, glm::vec3(1));
    EXPECT_THROW(img.save(test::fixture("no-such-folder/x.png"), F::png, false, false), FileException);
    const std::string dir = test::fixture("readonly");
    ::mkdir(dir.c_str(), 0755);
    const std::string old = dir + "/old.jpg";
    // Has to be written before the folder loses its write permission below.
    test::write_bytes(old, {1, 2, 3});
    ::chmod(dir.c_str(), 0555);
    // The old file itself keeps its mode, so merely overwriting it in place would succeed; the
    // expected exception requires save to depend on write access to the folder.
    if (::access(dir.c_str(), W_OK) != 0) { // root writes anyway
        // These checks are non-fatal so that the test goes on to restore the folder's permissions.
        for (auto f : {F::bmp, F::tga, F::jpeg, F::png})
            EXPECT_THROW(img.save(old, f, false, false), FileException) << int(f);
        EXPECT_EQ(test::read_bytes(old), (bytes_t{1, 2, 3}));
    }
    ::chmod(dir.c_str(), 0755);
}

TEST(Resize, BilinearKeepsCornersAndAveragesTheCentre) {
    image img(2, 2, 3, glm::vec3(0));
    img.set_pixel(0, 0, glm::vec3(0, 10, 200));
    img.set_pixel(1, 0, glm::vec3(100, 20, 201));
    img.set_pixel(0, 1, glm::vec3(50, 30, 202));
    img.set_pixel(1, 1, glm::vec3(255, 41, 204));
    img.resize(3, 3);
    ASSERT_EQ(img.get_width(), 3);
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(0, 10, 200));
    EXPECT_EQ(img.get_pixel(2, 0), glm::vec3(100, 20, 201));
    EXPECT_EQ(img.get_pixel(0, 2), glm::vec3(50, 30, 202));
    EXPECT_EQ(img.get_pixel(2, 2), glm::vec3(255, 41, 204));
    // The four corners sum to 405, 101 and 807; a quarter of each is 101.25, 25.25 and 201.75, so
    // rounding to nearest would give 202 in the last channel.
    EXPECT_EQ(img.get_pixel(1, 1), glm::vec3(101, 25, 201)); // truncated means
}

TEST(Resize, OnePixelTargetsAndSourcesAndBadSizesAreHandled) {
    image img = gradient(5, 4, 4);
    img.resize(1, 1);
    ASSERT_EQ(img.get_width(), 1);
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(0, 40, 80));
    // The gradient stored 120 in this fourth channel, yet resize is expected to leave it at 255.
    EXPECT_EQ(img.pixels[3], 255);
    img.resize(3, 2); // from a single pixel
    EXPECT_EQ(img.get_pixel(2, 1), glm::vec3(0, 40, 80));
    // Zero, negative and over-65535 sizes must leave the 3 x 2 picture as it was; 70000 cut to 16
    // bits would show as a width of 4464.
    img.resize(0, 5);
    img.resize(-1, 5);
    img.resize(70000, 1);
    EXPECT_EQ(img.get_width(), 3);
    EXPECT_EQ(img.get_height(), 2);
}

// A height of 0 is derived from the width: 50 * 100 / 200 = 25. At half size, target pixel (7, 3)
// must equal source pixel (14, 6) exactly, without blending.
TEST(Resize, NearestNeighbourKeepsTheAspectRatioForHeightZero) {
    image img = gradient(200, 50, 3);
    img.resize_old(100, 0);
    ASSERT_EQ(img.get_width(), 100);
    ASSERT_EQ(img.get_height(), 25);
    EXPECT_EQ(img.get_pixel(7, 3), gradient(200, 50, 3).get_pixel(14, 6));
}

} // namespace
} // namespace orvo::image
