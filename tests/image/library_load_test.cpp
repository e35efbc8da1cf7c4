// Loading through the image library as the program does, load(path): files cut short, and large
// pictures one after another (their pixel buffers reused, trimmed and grown).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "orvo/image/image.h"

namespace orvo::image {
namespace {

using test::fixture;

std::uint64_t record_bytes(const image& img) {
    return std::uint64_t(img.get_width()) * img.get_height() * img.channels * (img.bits_per_channel / 8);
}

std::vector<std::uint8_t> pixels_of(const image& img) {
    return {img.get_pixels(), img.get_pixels() + record_bytes(img)};
}

// Makes `name` in the fixture folder with oiiotool, once per process.
std::string made(const std::string& name, const std::string& command) {
    const std::string path = fixture(name);
    if (test::read_bytes(path).empty()) {
        EXPECT_TRUE(test::run("cd '" + test::fixture_dir() + "' && " + command + " -o " + name)) << command;
    }
    return path;
}

std::string noise(int w, int h, const char* type, const std::string& ext) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return made(std::string("noise_") + size + "_" + type + "." + ext,
                "oiiotool --pattern noise:type=uniform:min=0:max=1 " + size + " 3 -d " + type);
}

std::string gradient(int w, int h, const char* type, const std::string& ext) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return made(std::string("fill_") + size + "_" + type + "." + ext,
                "oiiotool --pattern fill:top=0.2,0.4,0.6:bottom=0.9,0.1,0.3 " + size + " 3 -d " + type);
}

// The offset of a DPX file's pixels, in the byte order its magic number gives.
std::uint64_t dpx_data_offset(const std::vector<std::uint8_t>& b) {
    EXPECT_GE(b.size(), 8u);
    const bool big = std::memcmp(b.data(), "SDPX", 4) == 0;
    EXPECT_TRUE(big || std::memcmp(b.data(), "XPDS", 4) == 0);
    return big ? std::uint32_t(b[4]) << 24 | std::uint32_t(b[5]) << 16 | std::uint32_t(b[6]) << 8 | b[7]
               : std::uint32_t(b[7]) << 24 | std::uint32_t(b[6]) << 16 | std::uint32_t(b[5]) << 8 | b[4];
}

void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

// A big-endian 10-bit RGB Cineon file made by hand (the library has no writer for it): 2048 header
// bytes, then rows of three samples a 32-bit word. `seed` varies the pixels.
std::string cineon(int w, int h, std::uint32_t seed) {
    const std::string path =
        fixture("hand_" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(seed) + ".cin");
    std::vector<std::uint8_t> b(2048);
    put_be32(b, 0, 0x802A5FD7u);
    put_be32(b, 4, 2048);
    put_be32(b, 8, 1024);
    put_be32(b, 12, 1024);
    put_be32(b, 20, std::uint32_t(2048 + w * h * 4));
    std::memcpy(&b[24], "V4.5", 4);
    b[193] = 3;
    for (int c = 0; c < 3; ++c) {
        const std::size_t at = 196 + 28 * std::size_t(c);
        b[at + 1] = std::uint8_t(c + 1);
        b[at + 2] = 10;
        put_be32(b, at + 4, std::uint32_t(w));
        put_be32(b, at + 8, std::uint32_t(h));
    }
    b[681] = 5;
    std::uint32_t state = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t r = seed ? state >> 22 : std::uint32_t(x * 16) & 1023;
            const std::uint32_t g = seed ? (state >> 12) & 1023 : std::uint32_t(y * 20 + 1) & 1023;
            b.resize(b.size() + 4);
            put_be32(b, b.size() - 4, r << 22 | g << 12 | 512u << 2);
        }
    test::write_bytes(path, b);
    return path;
}

// A DPX or Cineon file cut short, loaded twice with another picture of its size loaded in between
// (its pixels left in the memory the second load gets): both loads are the same picture, marked
// incomplete, its rows before the cut those of the whole file and every row from the cut on zero.
// Small and large pictures take different memory; the library refuses 8- and 16-bit DPX files
// when cut.
TEST(LibraryLoad, ACutDpxOrCineonIsIncompleteTheSameEveryTimeAndZeroPastTheCut) {
    struct cut_case {
        std::string whole, other;
        int h;
        std::uint64_t row_bytes; // RGB rows as the writer lays them out
        bool may_refuse;
    };
    const cut_case cases[] = {
        {gradient(128, 96, "uint10", "dpx"), noise(128, 96, "uint10", "dpx"), 96, 128 * 4, false},
        {gradient(128, 96, "uint16", "dpx"), noise(128, 96, "uint16", "dpx"), 96, 128 * 6, true},
        {gradient(128, 96, "uint8", "dpx"), noise(128, 96, "uint8", "dpx"), 96, 128 * 3, true},
        {gradient(1024, 768, "uint10", "dpx"), noise(1024, 768, "uint10", "dpx"), 768, 1024 * 4, false},
        {cineon(128, 96, 0), cineon(128, 96, 7), 96, 128 * 4, false},
        {cineon(1024, 768, 0), cineon(1024, 768, 7), 768, 1024 * 4, false},
    };
    for (const cut_case& c : cases) {
        image whole;
        ASSERT_TRUE(whole.load(c.whole)) << c.whole;
        ASSERT_FALSE(whole.incomplete);
        const std::vector<std::uint8_t> whole_pixels = pixels_of(whole);
        const std::vector<std::uint8_t> bytes = test::read_bytes(c.whole);
        const bool is_dpx = c.whole.ends_with(".dpx");
        const std::uint64_t offset = is_dpx ? dpx_data_offset(bytes) : 2048;
        for (const double fraction : {0.1, 0.5, 0.9}) {
            SCOPED_TRACE(c.whole + " cut to " + std::to_string(fraction));
            const std::size_t cut = std::size_t(double(bytes.size()) * fraction);
            const std::string path = fixture("cut_" + std::to_string(fraction) + (is_dpx ? ".dpx" : ".cin"));
            test::write_bytes(path, {bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)});

            std::vector<std::uint8_t> first;
            for (int round = 0; round < 2; ++round) {
                {
                    image other(c.other);
                    ASSERT_GT(other.get_width(), 0);
                }
                image img;
                if (!img.load(path)) {
                    EXPECT_TRUE(c.may_refuse) << "refused";
                    break;
                }
                EXPECT_TRUE(img.incomplete);
                ASSERT_EQ(record_bytes(img), whole_pixels.size());
                std::vector<std::uint8_t> pixels = pixels_of(img);
                if (round == 0) {
                    first = pixels;
                } else {
                    EXPECT_TRUE(pixels == first) << "two loads differ";
                }
                const std::uint64_t held = cut > offset ? (cut - offset) / c.row_bytes : 0;
                ASSERT_LT(held, std::uint64_t(c.h));
                const std::uint64_t out_row = whole_pixels.size() / std::uint64_t(c.h);
                EXPECT_EQ(std::memcmp(pixels.data(), whole_pixels.data(), held * out_row), 0) << "rows before the cut";
                std::uint64_t non_zero = 0;
                for (std::uint64_t i = held * out_row; i < pixels.size(); ++i)
                    non_zero += pixels[i] != 0;
                EXPECT_EQ(non_zero, 0u) << "samples past row " << held;
            }
        }
    }
}

// Other formats whose header states the picture's size: a copy cut short is refused or marked
// incomplete, never shown as whole.
TEST(LibraryLoad, CutCopiesOfSizedFormatsAreNeverWhole) {
    for (const char* ext : {"sgi", "fits", "hdr", "iff", "rla", "ppm", "tif", "exr"}) {
        const std::string whole = gradient(128, 96, std::string(ext) == "hdr" ? "float" : "uint8", ext);
        const std::vector<std::uint8_t> bytes = test::read_bytes(whole);
        ASSERT_FALSE(bytes.empty()) << whole;
        for (const double fraction : {0.1, 0.5, 0.9}) {
            const std::string path = fixture(std::string("cut_") + std::to_string(fraction) + "." + ext);
            test::write_bytes(path, {bytes.begin(), bytes.begin() + std::ptrdiff_t(double(bytes.size()) * fraction)});
            image img;
            if (img.load(path)) {
                EXPECT_TRUE(img.incomplete) << path;
            }
        }
    }
}

// Large pictures in a row, each larger or smaller than the one before, read strip by strip through
// the library: each matches the built-in reader's decoding of the same file (RGB and BGR orders of
// their own, an opaque fourth sample).
TEST(LibraryLoad, LargePicturesOneAfterAnotherMatchTheBuiltInReaders) {
    struct big_case {
        int w, h;
        const char* type;
        const char* ext;
        ImageFileFormat::image_file_format_t builtin;
    };
    const big_case cases[] = {
        {2048, 1536, "uint8", "png", ImageFileFormat::png},   {1024, 700, "uint8", "png", ImageFileFormat::png},
        {2600, 1800, "uint16", "tif", ImageFileFormat::tiff}, {1200, 900, "half", "exr", ImageFileFormat::exr},
        {2100, 1500, "half", "exr", ImageFileFormat::exr},    {1900, 1100, "uint16", "tif", ImageFileFormat::tiff},
    };
    for (const big_case& c : cases) {
        const std::string path = noise(c.w, c.h, c.type, c.ext);
        SCOPED_TRACE(path);
        image ours;
        ASSERT_TRUE(ours.load(path));
        ASSERT_EQ(ours.format, ImageFileFormat::oiio);
        ASSERT_EQ(ours.channels, 4);
        image builtin;
        ASSERT_TRUE(builtin.load(path, c.builtin));
        ASSERT_EQ(builtin.get_width(), ours.get_width());
        ASSERT_EQ(builtin.get_height(), ours.get_height());
        const std::uint64_t count = std::uint64_t(c.w) * c.h;
        std::uint64_t differ = 0;
        if (c.builtin == ImageFileFormat::png) {
            ASSERT_EQ(builtin.channels, 3);
            for (std::uint64_t i = 0; i < count; ++i)
                differ +=
                    std::memcmp(ours.pixels + i * 4, builtin.pixels + i * 3, 3) != 0 || ours.pixels[i * 4 + 3] != 255;
        } else if (c.builtin == ImageFileFormat::tiff) {
            const auto* o = reinterpret_cast<const std::uint16_t*>(ours.pixels);
            const auto* b = reinterpret_cast<const std::uint16_t*>(builtin.pixels);
            for (std::uint64_t i = 0; i < count; ++i)
                differ += o[i * 4] != b[i * 4 + 2] || o[i * 4 + 1] != b[i * 4 + 1] || o[i * 4 + 2] != b[i * 4] ||
                          o[i * 4 + 3] != 65535;
        } else {
            const auto* o = reinterpret_cast<const float*>(ours.pixels);
            const auto* b = reinterpret_cast<const float*>(builtin.pixels);
            for (std::uint64_t i = 0; i < count; ++i)
                differ += o[i * 4] != b[i * 4 + 2] || o[i * 4 + 1] != b[i * 4 + 1] || o[i * 4 + 2] != b[i * 4] ||
                          o[i * 4 + 3] != 1.0f;
        }
        EXPECT_EQ(differ, 0u) << "pixels differ";
    }
}

} // namespace
} // namespace orvo::image
