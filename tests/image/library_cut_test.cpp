// TIFF files whose strips the image library cannot decode, loaded through load(path) as the program
// does: alone, in memory never used before, and after a noise picture whose pixels are left in the
// memory the load gets. Every row the file does not give is black, the same on every load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "orvo/image/byte_io.h"
#include "orvo/image/image.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"

namespace orvo::image {
namespace {

using test::fixture;

std::vector<std::uint8_t> pixels_of(const image& img) {
    const std::uint64_t bytes =
        std::uint64_t(img.get_width()) * img.get_height() * img.channels * (img.bits_per_channel / 8);
    return {img.get_pixels(), img.get_pixels() + bytes};
}

// Makes `name` in the fixture folder with `command` (oiiotool's options before "-o"), once.
std::string made(const std::string& name, const std::string& command) {
    const std::string path = fixture(name);
    if (test::read_bytes(path).empty()) {
        EXPECT_TRUE(test::run("cd '" + test::fixture_dir() + "' && oiiotool " + command + " -o " + name)) << command;
    }
    return path;
}

// Every pixel of `bytes` has zero colour samples (its alpha, if any, is not looked at).
bool black(const image& img, const std::uint8_t* p, std::uint64_t bytes) {
    const std::uint64_t sample = img.bits_per_channel / 8, pixel = sample * img.channels;
    for (std::uint64_t at = 0; at < bytes; at += pixel)
        if (std::any_of(p + at, p + at + 3 * sample, [](std::uint8_t v) { return v != 0; }))
            return false;
    return true;
}

std::string size_of(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Uniform noise of w x h, three channels of `type`; `seed` picks the noise.
std::string noise_file(int w, int h, const std::string& type, int seed, const std::string& options,
                       const std::string& ext) {
    std::string tag;
    for (const char ch : options)
        tag += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return made("noise" + std::to_string(seed) + "_" + size_of(w, h) + "_" + type + "_" + tag + "." + ext,
                "--pattern noise:type=uniform:min=0:max=1:seed=" + std::to_string(seed) + " " + size_of(w, h) +
                    " 3 -d " + type + " " + options);
}

// The strips of a single-image TIFF: first row, row count, and where its bytes lie in the file.
struct tiff_strip {
    std::uint32_t first_row, rows;
    std::uint64_t offset, bytes;
};

struct tiff_layout {
    std::uint64_t directory_end = 0; // end of the directory and of the arrays it points to
    std::vector<tiff_strip> strips;
};

tiff_layout layout_of(const std::vector<std::uint8_t>& b) {
    tiff_layout t;
    if (b.size() < 8 || (b[0] != 'I' && b[0] != 'M'))
        return t;
    const bool le = b[0] == 'I';
    const std::uint32_t ifd = load_u32(&b[4], le);
    const std::uint16_t n = load_u16(&b[ifd], le);
    t.directory_end = ifd + 2 + 12 * std::uint64_t(n) + 4;
    std::uint32_t height = 0, rows_per_strip = 0xffffffffu;
    std::vector<std::uint64_t> offsets, counts;
    for (std::uint16_t i = 0; i < n; ++i) {
        const std::uint8_t* e = &b[ifd + 2 + 12 * std::size_t(i)];
        const std::uint16_t tag = load_u16(e, le), type = load_u16(e + 2, le);
        const std::uint32_t count = load_u32(e + 4, le);
        const std::uint64_t size = type == 3 ? 2 : 4;
        const std::uint8_t* values = count * size <= 4 ? e + 8 : &b[load_u32(e + 8, le)];
        if (count * size > 4)
            t.directory_end = std::max<std::uint64_t>(t.directory_end, load_u32(e + 8, le) + count * size);
        const auto value = [&](std::uint32_t k) -> std::uint64_t {
            return type == 3 ? load_u16(values + 2 * k, le) : load_u32(values + 4 * k, le);
        };
        for (std::uint32_t k = 0; k < count; ++k) {
            if (tag == 273)
                offsets.push_back(value(k));
            if (tag == 279)
                counts.push_back(value(k));
        }
        if (tag == 257)
            height = std::uint32_t(value(0));
        if (tag == 278)
            rows_per_strip = std::uint32_t(value(0));
    }
    for (std::size_t s = 0; s < offsets.size() && s < counts.size(); ++s) {
        const std::uint64_t first = std::uint64_t(s) * rows_per_strip;
        if (first >= height)
            break;
        t.strips.push_back({std::uint32_t(first),
                            std::uint32_t(std::min<std::uint64_t>(rows_per_strip, height - first)), offsets[s],
                            counts[s]});
    }
    return t;
}

// The file loaded alone (no kept buffer, a fresh mapping) and after `other`, whose pixels fill the
// memory the load reuses.
struct two_loads {
    bool loaded[2] = {false, false};
    image img[2];
};

two_loads load_alone_and_after(const std::string& path, const std::string& other) {
    two_loads r;
    pixel_storage::drop_spare();
    r.loaded[0] = r.img[0].load(path);
    {
        image filler;
        EXPECT_TRUE(filler.load(other)) << other;
    }
    r.loaded[1] = r.img[1].load(path);
    return r;
}

// LZW, uncompressed and deflate strips (deflate with the predictor the library's own tools write),
// of three sample types, in strips of the file's default height and in one strip, cut at three
// places; 8-bit LZW and uncompressed strips of three sizes cut at four places, and a float picture
// cut at half. Each row the cut file holds whole
// (in a compressed strip: each row of a strip it holds whole) is the whole file's row, every other
// row is black, the load is marked incomplete, and both loads give the same pixels.
TEST(LibraryCut, ACutStripTiffIsBlackPastItsWholeStripsAndTheSameAfterANoisePicture) {
    struct cut_case {
        int w, h;
        const char* type;
        const char* compression;
        bool one_strip;
        double fraction;
    };
    std::vector<cut_case> cases;
    for (const char* compression : {"lzw", "none", "zip"})
        for (const char* type : {"uint8", "uint16", "float"})
            for (const bool one_strip : {false, true})
                for (const double fraction : {0.1, 0.5, 0.99})
                    cases.push_back({320, 240, type, compression, one_strip, fraction});
    // Strips the load reads in more than one step.
    cases.push_back({1280, 960, "uint16", "zip", false, 0.5});
    for (const char* compression : {"lzw", "none"})
        for (const auto& [w, h] : {std::pair(64, 48), std::pair(640, 480), std::pair(1280, 960)})
            for (const double fraction : {0.2, 0.45, 0.7, 0.9})
                cases.push_back({w, h, "uint8", compression, false, fraction});
    cases.push_back({1920, 1080, "float", "lzw", false, 0.5});

    for (const cut_case& c : cases) {
        const std::string options = std::string("--compression ") + c.compression +
                                    (c.one_strip ? " --attrib tiff:RowsPerStrip " + std::to_string(c.h) : "");
        const std::string whole_path = noise_file(c.w, c.h, c.type, 1, options, "tif");
        SCOPED_TRACE(whole_path + " (" + options + ") cut to " + std::to_string(c.fraction));
        const bool is_float = std::string(c.type) == "float";
        const std::string other = noise_file(c.w, c.h, c.type, 2, "", is_float ? "exr" : "png");
        image whole;
        ASSERT_TRUE(whole.load(whole_path));
        ASSERT_FALSE(whole.incomplete);
        const std::vector<std::uint8_t> whole_pixels = pixels_of(whole);
        const std::uint64_t row = whole_pixels.size() / std::uint64_t(c.h);

        const std::vector<std::uint8_t> bytes = test::read_bytes(whole_path);
        const std::size_t cut = std::size_t(double(bytes.size()) * c.fraction);
        const tiff_layout layout = layout_of(bytes);
        ASSERT_LE(layout.directory_end, cut) << "the cut must keep the directory";
        ASSERT_EQ(layout.strips.size() == 1, c.one_strip);
        const std::string path = fixture("cut_strips.tif");
        test::write_bytes(path, {bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)});

        const bool raw = std::string(c.compression) == "none";
        const std::uint64_t sample = is_float ? 4 : (std::string(c.type) == "uint16" ? 2 : 1);
        const std::uint64_t file_row = std::uint64_t(c.w) * 3 * sample;
        two_loads loads = load_alone_and_after(path, other);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "alone" : "after a noise picture");
            EXPECT_TRUE(loads.loaded[k]);
            EXPECT_TRUE(loads.img[k].incomplete);
            const std::vector<std::uint8_t> pixels = pixels_of(loads.img[k]);
            EXPECT_EQ(pixels.size(), whole_pixels.size());
            if (pixels.size() != whole_pixels.size())
                continue;
            std::uint32_t wrong_rows = 0, first_wrong = 0;
            for (const tiff_strip& s : layout.strips) {
                for (std::uint32_t y = s.first_row; y < s.first_row + s.rows; ++y) {
                    // A compressed strip gives its rows only whole; an uncompressed one every row
                    // the file holds, and part of the row it cuts (not looked at).
                    const std::uint64_t start = raw ? s.offset + (y - s.first_row) * file_row : s.offset;
                    const std::uint64_t end = raw ? start + file_row : s.offset + s.bytes;
                    if (raw && start < cut && end > cut)
                        continue;
                    const std::uint8_t* p = pixels.data() + y * row;
                    const bool right = end <= cut ? std::memcmp(p, whole_pixels.data() + y * row, row) == 0
                                                  : black(loads.img[k], p, row);
                    if (!right && wrong_rows++ == 0)
                        first_wrong = y;
                }
            }
            EXPECT_EQ(wrong_rows, 0u) << "rows neither the file's nor black, the first " << first_wrong;
        }
        EXPECT_TRUE(pixels_of(loads.img[0]) == pixels_of(loads.img[1])) << "the two loads differ";
    }
}

// Strips that hold no valid data: deflate strips of random bytes or of zeros, and LZW strips of
// zeros. The file is refused, or marked incomplete and black, the same on every load.
TEST(LibraryCut, ATiffWhoseStripsHoldNoValidDataIsRefusedOrMarkedAndTheSameEveryLoad) {
    struct junk_case {
        int w, h;
        const char* compression;
        bool random_bytes; // else zeros
        bool reported;
    };
    const junk_case cases[] = {
        {16, 16, "zip", true, true},
        {1280, 960, "lzw", false, true},
        {640, 480, "zip", true, true},
        {640, 480, "zip", false, true},
    };
    for (const junk_case& c : cases) {
        const std::string whole_path =
            noise_file(c.w, c.h, "uint8", 3, std::string("--compression ") + c.compression, "tif");
        SCOPED_TRACE(whole_path);
        std::vector<std::uint8_t> bytes = test::read_bytes(whole_path);
        const tiff_layout layout = layout_of(bytes);
        ASSERT_FALSE(layout.strips.empty());
        std::mt19937 random(5);
        for (const tiff_strip& s : layout.strips)
            for (std::uint64_t i = s.offset; i < s.offset + s.bytes && i < bytes.size(); ++i)
                bytes[i] = c.random_bytes ? std::uint8_t(random()) : 0;
        const std::string path = fixture("junk_strips.tif");
        test::write_bytes(path, bytes);

        two_loads loads = load_alone_and_after(path, noise_file(c.w, c.h, "uint8", 4, "", "png"));
        EXPECT_EQ(loads.loaded[0], loads.loaded[1]) << "one load refused, the other not";
        for (int k = 0; k < 2; ++k) {
            if (!loads.loaded[k])
                continue;
            SCOPED_TRACE(k == 0 ? "alone" : "after a noise picture");
            EXPECT_TRUE(loads.img[k].incomplete || !c.reported);
            const std::vector<std::uint8_t> pixels = pixels_of(loads.img[k]);
            if (loads.img[k].format == ImageFileFormat::oiio) {
                EXPECT_TRUE(black(loads.img[k], pixels.data(), pixels.size())) << "pixels the file does not give";
            }
        }
        if (loads.loaded[0] && loads.loaded[1]) {
            EXPECT_TRUE(pixels_of(loads.img[0]) == pixels_of(loads.img[1])) << "the two loads differ";
        }
    }
}

// The one-strip deflate TIFF of `w` x `h` with its strip moved to the end of a file of `size` bytes,
// `strip_bytes` of zeros there.
void write_with_zero_strip(const std::string& whole_path, const std::string& path, std::uint64_t strip_bytes,
                           off_t size) {
    std::vector<std::uint8_t> bytes = test::read_bytes(whole_path);
    ASSERT_EQ(layout_of(bytes).strips.size(), 1u);
    const std::uint32_t ifd = load_u32(&bytes[4], true);
    const std::uint16_t n = load_u16(&bytes[ifd], true);
    const std::uint64_t offset = std::uint64_t(size) - strip_bytes;
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint8_t* e = &bytes[ifd + 2 + 12 * std::size_t(i)];
        const std::uint16_t tag = load_u16(e, true);
        if (tag != 273 && tag != 279)
            continue;
        const std::uint32_t value = std::uint32_t(tag == 273 ? offset : strip_bytes);
        const std::uint8_t entry[10] = {4,
                                        0,
                                        1,
                                        0,
                                        0,
                                        0,
                                        std::uint8_t(value),
                                        std::uint8_t(value >> 8),
                                        std::uint8_t(value >> 16),
                                        std::uint8_t(value >> 24)};
        std::memcpy(e + 2, entry, sizeof entry);
    }
    ASSERT_TRUE(orvo::test::make_sparse_file(path, size, std::string(bytes.begin(), bytes.end())));
}

// A deflate strip that holds only zeros inflates to nothing: small, and 1 and 5 GiB long in a sparse
// file. The load is refused, or marked incomplete with black pixels and said so, and reads only
// the start of the strip.
TEST(LibraryCut, ADeflateStripOfZerosIsNotAWholePicture) {
    const std::string whole_path = noise_file(16, 16, "uint8", 6, "--compression zip", "tif");
    struct zero_case {
        const char* what;
        std::uint64_t strip_bytes;
        off_t size;
    };
    const zero_case cases[] = {{"4096 bytes", 4096, 8192},
                               {"1 GiB", std::uint64_t(1) << 30, (off_t(1) << 30) + 8192},
                               {"5 GiB", std::uint64_t(0xffff0000u), off_t(5) << 30}};
    for (const zero_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = fixture("zero_strip.tif");
        write_with_zero_strip(whole_path, path, c.strip_bytes, c.size);
        orvo::test::log_capture log;
        image img;
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        const bool loaded = img.load(path);
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        EXPECT_LT(read, std::uint64_t(16) << 20) << "the load read " << read << " bytes";
        if (loaded) {
            EXPECT_TRUE(img.incomplete) << log.text();
            EXPECT_TRUE(log.contains("is incomplete")) << log.text();
            const std::vector<std::uint8_t> pixels = pixels_of(img);
            EXPECT_TRUE(black(img, pixels.data(), pixels.size()));
        }
        ::unlink(path.c_str());
    }
}

// Deflate strips in separate planes, one plane after the other in the file: whole, the file reads
// as its contiguous twin; cut in its last plane, the rows before the first cut strip are the
// file's and the load is marked.
TEST(LibraryCut, ADeflateTiffInSeparatePlanesIsCheckedPlaneByPlane) {
    const std::string contig = noise_file(320, 240, "uint8", 7, "--compression zip", "tif");
    const std::string planes = noise_file(320, 240, "uint8", 7, "--compression zip --planarconfig separate", "tif");
    image a, b;
    ASSERT_TRUE(a.load(contig));
    ASSERT_TRUE(b.load(planes));
    EXPECT_FALSE(b.incomplete);
    EXPECT_TRUE(pixels_of(a) == pixels_of(b)) << "the planes read apart from the contiguous file";

    const std::vector<std::uint8_t> bytes = test::read_bytes(planes);
    const std::string path = fixture("cut_planes.tif");
    test::write_bytes(path, {bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 9 / 10)});
    image cut;
    if (cut.load(path)) {
        EXPECT_TRUE(cut.incomplete);
        const std::vector<std::uint8_t> whole = pixels_of(a), got = pixels_of(cut);
        const std::uint64_t row = whole.size() / 240;
        ASSERT_EQ(got.size(), whole.size());
        EXPECT_EQ(std::memcmp(got.data(), whole.data(), row), 0) << "the first row, which the file holds";
        EXPECT_TRUE(black(cut, got.data() + 239 * row, row)) << "the last row, whose blue strip is cut";
    }
}

} // namespace
} // namespace orvo::image
