// Picture pixels as the tool uploads them: four channels at the record's own sample width, and the
// texture format each depth of file reaches through load_from_file on the null back end.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/core/string_utils.h"
#include "orvo/image/image.h"
#include "orvo/system/resource_system.h"
#include "standalone/app.h"
#include "standalone/picture_pixels.h"
#include "tests/core/test_folder.h"
#include "tests/system/system_services.h"

namespace hyc::test {
namespace {

namespace sys = orvo::system;
using orvo::image::image;
using pf = sys::texture::pixel_format;
namespace file_format = orvo::image::ImageFileFormat;

// Copies the samples as they lie in memory, so input and expected bytes share the machine's byte
// order and the 16-bit and float rows do not depend on it.
template <typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& samples) {
    std::vector<std::uint8_t> out(samples.size() * sizeof(T));
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// A record over `bytes` of the given layout (owned copy, 2 x 1 pixels unless stated).
image record(std::uint8_t channels, std::uint8_t bits, const std::vector<std::uint8_t>& bytes,
             file_format::image_file_format_t from = file_format::oiio, std::uint16_t w = 2, std::uint16_t h = 1) {
    image img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.bits_per_channel = bits;
    img.format = from;
    // The buffer is sized by the given bytes, not worked out from width, height, channels and
    // depth. Callers have to pass a matching amount; the refused layouts below pass a plain 64
    // bytes.
    std::memcpy(img.allocate_pixels(bytes.size()), bytes.data(), bytes.size());
    return img;
}

// Owns its record, so an upload that points into the record's pixels stays valid while the case is
// being checked.
struct pixels_case {
    const char* name;
    image img;
    pf format;
    std::vector<std::uint8_t> rgba; // expected bytes of the 2 pixels
};

TEST(picture_pixels, every_layout_reaches_the_upload_as_four_channels_of_its_own_depth) {
    // Missing alpha is filled with the full value of the depth, 255, 65535 or 1.0, and a single
    // grey sample is repeated into red, green and blue. Channel order depends on both reader and
    // depth: TIFF records are blue first at 16 bits but red first at 8, and OpenEXR float records
    // are blue first. Samples such as 257 and 514 would lose their low byte on a detour through 8
    // bits.
    pixels_case cases[] = {
        {"8-bit RGB", record(3, 8, {10, 20, 30, 40, 50, 60}), pf::rgba8_unorm, {10, 20, 30, 255, 40, 50, 60, 255}},
        {"8-bit grey", record(1, 8, {7, 200}), pf::rgba8_unorm, {7, 7, 7, 255, 200, 200, 200, 255}},
        {"8-bit grey + alpha", record(2, 8, {7, 100, 200, 0}), pf::rgba8_unorm, {7, 7, 7, 100, 200, 200, 200, 0}},
        {"8-bit RGBA from the TIFF reader stays red first",
         record(4, 8, {1, 2, 3, 4, 5, 6, 7, 8}, file_format::tiff),
         pf::rgba8_unorm,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"16-bit RGB keeps its low bits", record(3, 16, bytes_of<std::uint16_t>({0, 65535, 32897, 257, 514, 1})),
         pf::rgba16_unorm, bytes_of<std::uint16_t>({0, 65535, 32897, 65535, 257, 514, 1, 65535})},
        {"16-bit grey + alpha", record(2, 16, bytes_of<std::uint16_t>({1000, 2, 40000, 65535})), pf::rgba16_unorm,
         bytes_of<std::uint16_t>({1000, 1000, 1000, 2, 40000, 40000, 40000, 65535})},
        {"16-bit blue-first TIFF record",
         record(4, 16, bytes_of<std::uint16_t>({3, 2, 1, 65535, 6, 5, 4, 65535}), file_format::tiff), pf::rgba16_unorm,
         bytes_of<std::uint16_t>({1, 2, 3, 65535, 4, 5, 6, 65535})},
        {"float RGB keeps values outside 0..1", record(3, 32, bytes_of<float>({0.5f, 1.5f, -0.25f, 0.0f, 1.0f, 0.2f})),
         pf::rgba32_float, bytes_of<float>({0.5f, 1.5f, -0.25f, 1.0f, 0.0f, 1.0f, 0.2f, 1.0f})},
        {"float grey", record(1, 32, bytes_of<float>({0.0f, 0.75f})), pf::rgba32_float,
         bytes_of<float>({0.0f, 0.0f, 0.0f, 1.0f, 0.75f, 0.75f, 0.75f, 1.0f})},
        {"blue-first OpenEXR record",
         record(4, 32, bytes_of<float>({0.3f, 0.2f, 0.1f, 0.5f, 1, 2, 3, 4}), file_format::exr), pf::rgba32_float,
         bytes_of<float>({0.1f, 0.2f, 0.3f, 0.5f, 3, 2, 1, 4})},
    };
    for (const pixels_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> scratch;
        const picture_upload out = picture_rgba(c.img, scratch);
        EXPECT_EQ(out.format, c.format);
        // The view is copied into a vector because the comparison needs the bytes themselves and
        // not their address.
        EXPECT_EQ(std::vector<std::uint8_t>(out.bytes.begin(), out.bytes.end()), c.rgba);
    }
}

TEST(picture_pixels, a_red_first_rgba_record_of_any_depth_is_uploaded_from_its_own_buffer) {
    for (const std::uint8_t bits : {8, 16, 32}) {
        SCOPED_TRACE(int(bits));
        // Two pixels of four channels make eight samples, so the buffer holds 8, 16 or 32 bytes.
        const image img = record(4, bits, std::vector<std::uint8_t>(8u * bits / 8, 1));
        std::vector<std::uint8_t> scratch;
        const picture_upload out = picture_rgba(img, scratch);
        // Equal addresses prove that nothing was copied. The upload is then a view into the
        // record, which has to outlive it.
        EXPECT_EQ(out.bytes.data(), img.get_pixels());
        EXPECT_EQ(out.bytes.size(), 8u * bits / 8);
        // The scratch buffer is for layouts that need converting, so it must stay unused here.
        EXPECT_TRUE(scratch.empty());
    }
}

TEST(picture_pixels, layouts_it_cannot_hold_give_nothing) {
    struct bad {
        const char* name;
        std::uint8_t channels;
        std::uint8_t bits;
    };
    // Only one property is wrong in each case: the channel count in the first two, the sample
    // depth in the last. The 64 bytes are more than any of these layouts needs for two pixels, so
    // a short buffer cannot be the reason for the refusal.
    for (const bad& c : {bad{"five channels", 5, 8}, bad{"no channels", 0, 8}, bad{"12-bit samples", 3, 12}}) {
        SCOPED_TRACE(c.name);
        const image img = record(c.channels, c.bits, std::vector<std::uint8_t>(64, 1));
        std::vector<std::uint8_t> scratch;
        const picture_upload out = picture_rgba(img, scratch);
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_EQ(out.format, pf::none);
    }
    // A record that was never given pixels also yields no bytes.
    const image empty;
    std::vector<std::uint8_t> scratch;
    EXPECT_TRUE(picture_rgba(empty, scratch).bytes.empty());
}

// Netpbm files written by hand: 16-bit PPM (big-endian samples) and PFM (little-endian floats, rows
// bottom first), both read through the image library.
std::string ppm16(const std::string& path) {
    // A top value above 255 in the header makes every sample two bytes wide, which is what turns
    // this into a 16-bit file.
    std::string bytes = "P6\n2 1\n65535\n";
    for (const std::uint16_t v : {1, 2, 3, 65534, 32769, 0}) {
        // The high byte goes first, as the format asks: 65534 is written as FF FE.
        bytes.push_back(static_cast<char>(v >> 8));
        bytes.push_back(static_cast<char>(v & 0xFF));
    }
    // A failed write is recorded here but the path is still returned, so the load that follows
    // will fail too.
    EXPECT_TRUE(orvo::core::string_utils::save_file(bytes, path));
    return path;
}

std::string pfm(const std::string& path) {
    // PF stands for three colour channels, and the negative scale declares little-endian floats.
    // The copy below uses the machine's own order, so the two agree on a little-endian machine.
    // With a single row, the bottom-first order makes no difference.
    std::string bytes = "PF\n2 1\n-1.0\n";
    for (const float v : {0.25f, 2.0f, 0.001f, 1.0f, 0.5f, 0.0f}) {
        char b[4];
        std::memcpy(b, &v, 4);
        bytes.append(b, 4);
    }
    EXPECT_TRUE(orvo::core::string_utils::save_file(bytes, path));
    return path;
}

TEST(picture_pixels, a_loaded_picture_keeps_its_depth_in_the_texture) {
    // Declared first and so destroyed last, which keeps the services alive until the objects below
    // are gone.
    sys::testing::system_services services;
    orvo::test::temp_folder dir;
    const std::string png = dir / "eight.png";
    image(2, 1, 3, glm::vec3(40.0f, 120.0f, 200.0f)).save(png, file_format::png, false, false);
    struct load_case {
        std::string path;
        pf format;
    };
    // The same object takes all three files in turn, so the second and third load also cover a
    // change from one texture format to another.
    a app;
    for (const load_case& c : {load_case{png, pf::rgba8_unorm}, load_case{ppm16(dir / "sixteen.ppm"), pf::rgba16_unorm},
                               load_case{pfm(dir / "float.pfm"), pf::rgba32_float}}) {
        SCOPED_TRACE(c.path);
        app.load_from_file(c.path);
        // These two checks stop the test at once, because the texture data is dereferenced just
        // below.
        ASSERT_EQ(app.current_path, c.path);
        ASSERT_TRUE(app.image_texture);
        const sys::texture_data* picture = sys::resource_system::ptr->get_texture_data(app.image_texture);
        EXPECT_EQ(picture->desc.format, c.format);
        EXPECT_EQ(picture->desc.width, 2);
        // The result texture stays at 8 bits whatever the depth of the picture, so it must not
        // follow the format checked above.
        const sys::texture_data* target = sys::resource_system::ptr->get_texture_data(app.result_texture);
        EXPECT_EQ(target->desc.format, pf::rgba8_unorm) << "the pass writes an 8-bit target";
    }
}

} // namespace
} // namespace hyc::test
