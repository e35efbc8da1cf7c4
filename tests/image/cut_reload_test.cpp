// Files cut short, loaded once into fresh memory and once after a noise picture filled the buffer
// the loader keeps for the next picture: the same outcome and the same pixels both times, and a
// record that describes no picture after a refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "orvo/image/image.h"

namespace orvo::image {
namespace {

using test::fixture;
using F = ImageFileFormat::image_file_format_t;

// Large enough that even an 8-bit RGB record is a mapping of its own, the kind the loader keeps.
constexpr int k_w = 1440;
constexpr int k_h = 1000;

// Makes `name` in the fixture folder with `command` ("<tool> ... {src} ... {out}"), once per process.
std::string made(const std::string& name, const std::string& command) {
    const std::string path = fixture(name);
    if (test::read_bytes(path).empty()) {
        std::string c = command;
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{src}", "cut_src.ppm"}, {"{out}", name}})
            for (std::size_t at; (at = c.find(key)) != std::string::npos;)
                c.replace(at, key.size(), value);
        const std::string dir = test::fixture_dir();
        EXPECT_TRUE(
            test::run("cd '" + dir +
                      "' && { [ -s cut_src.ppm ] || oiiotool --pattern "
                      "fill:topleft=0.9,0.2,0.1:topright=0.1,0.9,0.2:bottomleft=0.2,0.1,0.9:bottomright=1,1,1 " +
                      std::to_string(k_w) + "x" + std::to_string(k_h) + " 3 -d uint8 -o cut_src.ppm; } && " + c))
            << c;
    }
    return path;
}

// A copy of `path` holding its first `fraction` of bytes.
std::string cut(const std::string& path, double fraction) {
    std::vector<std::uint8_t> bytes = test::read_bytes(path);
    bytes.resize(std::size_t(double(bytes.size()) * fraction));
    const std::string out = path + ".cut" + std::to_string(int(fraction * 1000));
    test::write_bytes(out, bytes);
    return out;
}

// Leaves the loader's kept buffer full of noise: a record of noise larger than any picture here,
// released.
void fill_kept_buffer_with_noise() {
    static const std::vector<std::uint8_t> noise = [] {
        std::vector<std::uint8_t> bytes(std::size_t(k_w) * k_h * 16 + (std::size_t(4) << 20));
        std::mt19937 rng(1);
        for (auto& b : bytes)
            b = std::uint8_t(rng() | 1); // no zero byte, so that a byte left unwritten shows
        return bytes;
    }();
    image n(std::uint16_t(noise.size() / 4 / 1024), 1024, 4, noise.data());
    ASSERT_NE(n.get_pixels(), nullptr);
}

struct outcome {
    bool loaded = false;
    bool incomplete = false;
    std::uint16_t width = 0, height = 0;
    std::uint8_t channels = 0, bits = 0;
    std::uint64_t refused_width = 0, refused_height = 0;
    std::vector<std::uint8_t> pixels;
    bool holds_pixels = false;
};

template <typename Load>
outcome load_with(Load&& load) {
    image img;
    outcome o;
    o.loaded = load(img);
    o.incomplete = img.incomplete;
    o.width = img.get_width();
    o.height = img.get_height();
    o.channels = img.channels;
    o.bits = img.bits_per_channel;
    o.refused_width = img.refused_width;
    o.refused_height = img.refused_height;
    o.holds_pixels = img.get_pixels() != nullptr;
    if (o.loaded)
        o.pixels.assign(img.get_pixels(),
                        img.get_pixels() + std::uint64_t(o.width) * o.height * o.channels * o.bits / 8);
    return o;
}

// Loads once into fresh memory and once after noise; both loads must agree, and a refused one must
// leave a record that describes no picture.
template <typename Load>
void expect_same_whatever_came_before(const std::string& what, Load&& load) {
    SCOPED_TRACE(what);
    pixel_storage::drop_spare();
    const outcome fresh = load_with(load);
    fill_kept_buffer_with_noise();
    const outcome after_noise = load_with(load);
    EXPECT_EQ(fresh.loaded, after_noise.loaded);
    EXPECT_EQ(fresh.incomplete, after_noise.incomplete);
    EXPECT_EQ(fresh.width, after_noise.width);
    EXPECT_EQ(fresh.height, after_noise.height);
    EXPECT_TRUE(fresh.pixels == after_noise.pixels) << "pixels differ after a noise picture";
    for (const outcome* o : {&fresh, &after_noise}) {
        if (o->loaded)
            continue;
        EXPECT_EQ(o->width, 0) << "a refused load keeps no size";
        EXPECT_EQ(o->height, 0) << "a refused load keeps no size";
        EXPECT_EQ(o->channels, 0);
        EXPECT_FALSE(o->holds_pixels);
        EXPECT_FALSE(o->incomplete);
        EXPECT_EQ(o->refused_width, 0u) << "a cut file is no size refusal";
    }
}

struct reader_case {
    const char* name;
    F format;
    const char* command;
};

const reader_case k_reader_cases[] = {
    {"cut_big.bmp", ImageFileFormat::bmp, "convert {src} BMP3:{out}"},
    {"cut_big.tga", ImageFileFormat::tga, "convert {src} -compress None {out}"},
    {"cut_big_rle.tga", ImageFileFormat::tga, "convert {src} -compress RLE {out}"},
    {"cut_big.jpg", ImageFileFormat::jpeg, "convert {src} -quality 92 {out}"},
    {"cut_big_progressive.jpg", ImageFileFormat::jpeg, "convert {src} -interlace Plane -quality 92 {out}"},
    {"cut_big.png", ImageFileFormat::png, "convert {src} PNG24:{out}"},
    {"cut_big16.png", ImageFileFormat::png, "convert {src} -depth 16 PNG48:{out}"},
    {"cut_big_interlaced.png", ImageFileFormat::png, "convert {src} -interlace PNG PNG24:{out}"},
    {"cut_big.tif", ImageFileFormat::tiff, "convert {src} -compress None {out}"},
    {"cut_big_lzw.tif", ImageFileFormat::tiff, "convert {src} -compress LZW {out}"},
    {"cut_big16.tif", ImageFileFormat::tiff, "convert {src} -depth 16 -compress LZW {out}"},
    {"cut_big_tiled.tif", ImageFileFormat::tiff, "oiiotool {src} --tile 64 64 --compression zip -o {out}"},
    {"cut_big_half.exr", ImageFileFormat::exr, "oiiotool {src} -d half -o {out}"},
    {"cut_big_tiled.exr", ImageFileFormat::exr, "oiiotool {src} -d half --tile 64 64 -o {out}"},
    {"cut_big.yuv", ImageFileFormat::yuv, "head -c 5529600 /dev/urandom > {out}"},
};

TEST(CutFiles, EachBuiltInReaderGivesTheSamePixelsAfterANoisePictureAndKeepsNoSizeWhenItRefuses) {
    for (const reader_case& c : k_reader_cases) {
        const std::string whole = made(c.name, c.command);
        expect_same_whatever_came_before(std::string(c.name) + " whole",
                                         [&](image& img) { return img.load(whole, c.format); });
        for (const double fraction : {0.02, 0.5, 0.999}) {
            const std::string path = cut(whole, fraction);
            expect_same_whatever_came_before(std::string(c.name) + " cut at " + std::to_string(fraction),
                                             [&](image& img) { return img.load(path, c.format); });
            if (fraction != 0.5)
                continue;
            // The same bytes in memory, chosen by signature.
            std::vector<std::uint8_t> bytes = test::read_bytes(path);
            expect_same_whatever_came_before(
                std::string(c.name) + " in memory, cut at " + std::to_string(fraction),
                [&](image& img) { return img.load(bytes.data(), std::uint32_t(bytes.size()), 0); });
        }
    }
}

// The program's own load: the library first. A cut file it refuses leaves no size in the record.
TEST(CutFiles, ARefusedCutFileLeavesNoSizeThroughTheProgramsLoad) {
    const reader_case cases[] = {
        {"cut_big.hdr", ImageFileFormat::oiio, "oiiotool {src} -d float -o {out}"},
        {"cut_big.sgi", ImageFileFormat::oiio, "oiiotool {src} -o {out}"},
        {"cut_big16.dpx", ImageFileFormat::oiio, "oiiotool {src} -d uint16 -o {out}"},
        {"cut_big.tga", ImageFileFormat::tga, "convert {src} -compress None {out}"},
        {"cut_big_rle.tga", ImageFileFormat::tga, "convert {src} -compress RLE {out}"},
        {"cut_big_tiled.tif", ImageFileFormat::tiff, "oiiotool {src} --tile 64 64 --compression zip -o {out}"},
    };
    int refused = 0;
    for (const reader_case& c : cases) {
        const std::string whole = made(c.name, c.command);
        for (const double fraction : {0.02, 0.4, 0.9}) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(fraction));
            const std::string path = cut(whole, fraction);
            image img;
            if (img.load(path))
                continue;
            ++refused;
            EXPECT_EQ(img.get_width(), 0);
            EXPECT_EQ(img.get_height(), 0);
            EXPECT_EQ(img.channels, 0);
            EXPECT_EQ(img.get_pixels(), nullptr);
        }
    }
    EXPECT_GT(refused, 0) << "no cut file was refused: the case shows nothing";
}

} // namespace
} // namespace orvo::image
