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
#include "tests/support/log_capture.h"
#include "orvo/image/image.h"

namespace orvo::image {
namespace {

using bytes = std::vector<std::uint8_t>;
using orvo::test::log_capture;
using test::fixture;

constexpr int k_w = 64, k_h = 48;

enum class coding { sequential, progressive, arithmetic, progressive_arithmetic };

// A noise picture as JPEG (quality 90, 4:2:0), with a restart marker after every `restart` MCUs
// when it is not 0.
bytes encoded(unsigned restart, coding how = coding::sequential) {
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
    if (how == coding::progressive || how == coding::progressive_arithmetic)
        jpeg_simple_progression(&c);
    c.arith_code = how == coding::arithmetic || how == coding::progressive_arithmetic;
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

// 24 bytes in the middle of the first scan's entropy-coded data set to 0x55.
bytes damaged_first_scan(bytes b) {
    const std::size_t sos = segments(b).back();
    const std::size_t start = sos + 2 + (std::size_t(b.at(sos + 2)) << 8 | b.at(sos + 3));
    std::size_t end = start;
    while (end + 1 < b.size() && !(b[end] == 0xFF && b[end + 1] != 0 && (b[end + 1] < 0xD0 || b[end + 1] > 0xD7)))
        ++end;
    EXPECT_GE(end - start, 48u) << "a first scan long enough to damage";
    const std::size_t mid = (start + end) / 2 - 12;
    for (std::size_t k = 0; k < 24; ++k)
        b.at(mid + k) = 0x55;
    return b;
}

// Three stray bytes just before the first scan's marker.
bytes stray_bytes_before_scan(bytes b) {
    const std::size_t sos = segments(b).back();
    b.insert(b.begin() + std::ptrdiff_t(sos), {0x01, 0x02, 0x03});
    return b;
}

std::vector<std::uint8_t> pixels_of(const image& img) {
    const std::uint64_t n = std::uint64_t(img.get_width()) * img.get_height() * img.channels;
    return {img.get_pixels(), img.get_pixels() + n};
}

TEST(JpegWarnings, OnlyWarningsThatLoseDataMarkAPictureOnBothPaths) {
    const bytes clean = encoded(0);
    // A damaged file is marked; the built-in reader may refuse it when its data ends early. A
    // file that may be marked is either, with the clean file's pixels.
    enum expect { whole, damaged, either };
    struct jpeg_case {
        const char* name;
        bytes file;
        expect result;
    };
    const jpeg_case cases[] = {
        {"clean.jpg", clean, whole},
        {"stray_bytes.jpg", stray_bytes(clean), whole},
        {"scan_end_0.jpg", scan_parameter(clean, false, 0), whole},
        {"scan_start_1.jpg", scan_parameter(clean, true, 1), whole},
        // Bytes the decoder did not take after its scan, which the image library does not read to.
        {"zeros_before_eoi.jpg", zeros_before_eoi(clean), either},
        {"trailing_junk.jpg", trailing_junk(clean), whole},
        {"restart_markers.jpg", encoded(1), whole},
        {"damaged_entropy.jpg", damaged_entropy(clean), damaged},
        {"progressive.jpg", encoded(0, coding::progressive), whole},
        {"progressive_stray_bytes.jpg", stray_bytes(encoded(0, coding::progressive)), whole},
        {"progressive_stray_bytes_before_scan.jpg", stray_bytes_before_scan(encoded(0, coding::progressive)), whole},
        {"progressive_trailing_junk.jpg", trailing_junk(encoded(0, coding::progressive)), whole},
        {"progressive_damaged_scan.jpg", damaged_first_scan(encoded(0, coding::progressive)), damaged},
        {"arithmetic.jpg", encoded(0, coding::arithmetic), whole},
        {"arithmetic_stray_bytes.jpg", stray_bytes(encoded(0, coding::arithmetic)), whole},
        {"progressive_arithmetic_stray_bytes_before_scan.jpg",
         stray_bytes_before_scan(encoded(0, coding::progressive_arithmetic)), whole},
        {"progressive_arithmetic_damaged_scan.jpg", damaged_first_scan(encoded(0, coding::progressive_arithmetic)),
         damaged},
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
            log_capture log;
            const bool loaded = kind.load(img, path);
            if (c.result == damaged && !loaded && &kind != paths) {
                EXPECT_TRUE(log.contains("load_jpeg: premature end of data")) << log.text();
                continue;
            }
            ASSERT_TRUE(loaded) << log.text();
            if (c.result != either) {
                EXPECT_EQ(img.incomplete, c.result == damaged) << log.text();
            }
            if (c.result != damaged) {
                EXPECT_TRUE(pixels_of(img) == pixels_of(reference)) << "not the clean file's pixels";
            }
        }
    }
}

} // namespace
} // namespace orvo::image
