// JPEG files that libjpeg warns about, through the image library (load(path)) and through the
// built-in reader (load(path, jpeg)): a file whose warnings lose no data decodes to the clean
// file's pixels and is not marked incomplete; one with damaged entropy data is marked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "fixtures.h"
#include "orvo/image/image.h"

namespace orvo::image {
namespace {

using bytes = std::vector<std::uint8_t>;
using test::fixture;

constexpr int k_w = 64, k_h = 48;

// A noise picture as JPEG (quality 90, 4:2:0), with a restart marker after every `restart` MCUs
// when it is not 0.
bytes encoded(unsigned restart) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = k_w;
    c.image_height = k_h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.restart_interval = restart;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(k_w * 3);
    std::uint32_t noise = 12345;
    while (c.next_scanline < c.image_height) {
        for (JSAMPLE& v : row) {
            noise = noise * 1103515245u + 12345u;
            v = JSAMPLE(noise >> 24);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bytes b(out, out + size);
    std::free(out);
    return b;
}

// Where each marker segment before the scan starts (at its FF), the scan's own segment last.
std::vector<std::size_t> segments(const bytes& b) {
    std::vector<std::size_t> at;
    for (std::size_t i = 2; i + 4 <= b.size();) {
        at.push_back(i);
        if (b[i + 1] == 0xDA)
            break;
        i += 2 + (std::size_t(b[i + 2]) << 8 | b[i + 3]);
    }
    return at;
}

bytes stray_bytes(bytes b) {
    const std::size_t second = segments(b).at(1);
    b.insert(b.begin() + std::ptrdiff_t(second), {0x01, 0x02, 0x03});
    return b;
}

// Ss (first = true) or Se of the scan header set to `value`.
bytes scan_parameter(bytes b, bool first, std::uint8_t value) {
    const std::size_t sos = segments(b).back();
    b.at(sos + 5 + 2 * std::size_t(b.at(sos + 4)) + (first ? 0 : 1)) = value;
    return b;
}

bytes zeros_before_eoi(bytes b) {
    b.insert(b.end() - 2, 32, 0);
    return b;
}

bytes trailing_junk(bytes b) {
    for (const char ch : std::string("trailing junk after the picture"))
        b.push_back(std::uint8_t(ch));
    return b;
}

// 8 bytes in the middle of the entropy-coded data replaced by stuffed FF bytes: a run of ones that
// is no Huffman code.
bytes damaged_entropy(bytes b) {
    const std::size_t sos = segments(b).back();
    const std::size_t mid = (sos + b.size()) / 2;
    for (std::size_t k = 0; k < 8; ++k)
        b.at(mid + k) = k % 2 ? 0x00 : 0xFF;
    return b;
}

std::vector<std::uint8_t> pixels_of(const image& img) {
    const std::uint64_t n = std::uint64_t(img.get_width()) * img.get_height() * img.channels;
    return {img.get_pixels(), img.get_pixels() + n};
}

TEST(JpegWarnings, OnlyWarningsThatLoseDataMarkAPictureOnBothPaths) {
    const bytes clean = encoded(0);
    struct jpeg_case {
        const char* name;
        bytes file;
        bool whole;
    };
    const jpeg_case cases[] = {
        {"clean.jpg", clean, true},
        {"stray_bytes.jpg", stray_bytes(clean), true},
        {"scan_end_0.jpg", scan_parameter(clean, false, 0), true},
        {"scan_start_1.jpg", scan_parameter(clean, true, 1), true},
        {"zeros_before_eoi.jpg", zeros_before_eoi(clean), true},
        {"trailing_junk.jpg", trailing_junk(clean), true},
        {"restart_markers.jpg", encoded(1), true},
        {"damaged_entropy.jpg", damaged_entropy(clean), false},
    };
    const std::string clean_path = fixture("clean_reference.jpg");
    test::write_bytes(clean_path, clean);
    struct path_kind {
        const char* what;
        std::function<bool(image&, const std::string&)> load;
    };
    const path_kind paths[] = {
        {"through the image library", [](image& img, const std::string& p) { return img.load(p); }},
        {"through the built-in reader",
         [](image& img, const std::string& p) { return img.load(p, ImageFileFormat::jpeg); }},
    };
    for (const path_kind& kind : paths) {
        SCOPED_TRACE(kind.what);
        image reference;
        ASSERT_TRUE(kind.load(reference, clean_path));
        ASSERT_EQ(reference.get_width(), k_w);
        for (const jpeg_case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string path = fixture(c.name);
            test::write_bytes(path, c.file);
            image img;
            ASSERT_TRUE(kind.load(img, path));
            EXPECT_EQ(img.incomplete, !c.whole);
            if (c.whole) {
                EXPECT_TRUE(pixels_of(img) == pixels_of(reference)) << "not the clean file's pixels";
            }
        }
    }
}

} // namespace
} // namespace orvo::image
