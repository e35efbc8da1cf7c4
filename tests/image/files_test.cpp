// Files made by ImageMagick, oiiotool and ffmpeg, read through the image library and through each
// built-in reader, checked against the reference picture they were made from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>

#include "fixtures.h"
#include "tests/support/log_capture.h"
#include "orvo/image/image.h"

namespace orvo::image {
namespace {

using orvo::test::log_capture;
using test::fixture;
using test::ref_alpha;
using test::ref_sample;
using test::ref_sample16;
using F = ImageFileFormat::image_file_format_t;

// What the reference sample (x, y, k) becomes in a decoded record.
enum class source { rgb8, rgb16_png_rule, rgb16_exact, rgb16_rounded, rgb16_float, grey8 };
// What expect_reference wants of the fourth sample: full value, the reference alpha, 0 at pixel
// (0, 0) and 255 elsewhere, or no check at all.
enum class alpha { opaque, graded, binary, ignore };

// Gives the value in the units sample() returns: 0 to 255, 0 to 65535, or a float where 1.0 is
// full.
double expected(source s, int x, int y, int k) {
    switch (s) {
    case source::rgb8: return ref_sample(x, y, k);
    // Scales and cuts off instead of rounding: 1000 gives 3.9 and so 3, while the rounded rule
    // below gives 1000 / 257 = 3.89 and so 4. Full 65535 gives 255.59 and so 255.
    case source::rgb16_png_rule: return std::trunc(float(ref_sample16(x, y, k)) * 0.0039f);
    case source::rgb16_exact: return ref_sample16(x, y, k);
    case source::rgb16_rounded: return std::round(ref_sample16(x, y, k) / 257.0);
    case source::rgb16_float: return ref_sample16(x, y, k) / 65535.0;
    // This value is never compared: expect_reference puts the pixel's own first sample in its
    // place.
    case source::grey8: return -1; // checked as equal colour samples
    }
    return 0;
}

// The index counts samples, not bytes, because the pointer is cast before indexing. Depths other
// than 16 and 32 are read as bytes, so the caller checks the depth first.
double sample(const image& img, std::uint64_t index) {
    if (img.bits_per_channel == 16)
        return reinterpret_cast<const std::uint16_t*>(img.pixels)[index];
    if (img.bits_per_channel == 32)
        return reinterpret_cast<const float*>(img.pixels)[index];
    return img.pixels[index];
}

// What one reader should deliver for a file. Both tolerances are in the units of the delivered
// samples, so 1 is a single step at 8 or 16 bits but the whole range at 32.
struct layout {
    std::uint8_t channels;
    std::uint8_t bits;
    bool bgr;
    source src;
    alpha a;
    double tolerance;      // largest difference of one sample
    double mean_tolerance; // of the mean difference (lossy files)
};

// Compares every pixel of `img` with the reference picture (upside down when `flipped`).
void expect_reference(const image& img, const layout& l, const std::string& what, bool flipped = false) {
    // These four come first because the index arithmetic and sample() rely on them. A failed
    // ASSERT leaves only this function, and the caller goes on with its next file.
    ASSERT_EQ(img.get_width(), test::k_ref_width) << what;
    ASSERT_EQ(img.get_height(), test::k_ref_height) << what;
    ASSERT_EQ(img.channels, l.channels) << what;
    ASSERT_EQ(img.bits_per_channel, l.bits) << what;
    const double opaque = l.bits == 32 ? 1.0 : (l.bits == 16 ? 65535.0 : 255.0);
    double worst = 0, total = 0;
    int count = 0;
    for (int y = 0; y < test::k_ref_height; ++y)
        for (int x = 0; x < test::k_ref_width; ++x) {
            // In a flipped record, reference row 0 is looked up in the last stored row.
            const std::uint64_t row = flipped ? test::k_ref_height - 1 - y : y;
            // Index of the pixel's first sample: in a record 24 wide with 4 channels, pixel (3, 2)
            // starts at (2 * 24 + 3) * 4 = 204.
            const std::uint64_t base = (row * img.width + x) * img.channels;
            for (int k = 0; k < 3; ++k) {
                // In BGR order k = 0, red, is found at position 2 and k = 2 at position 0, so the
                // expected value stays in RGB order.
                const double got = sample(img, base + (l.bgr ? 2 - k : k));
                double want = expected(l.src, x, y, k);
                // Grey has no reference value here: the samples are compared with the first one of
                // the same pixel, and a tolerance of 0 demands that all three are equal.
                if (l.src == source::grey8)
                    want = sample(img, base);
                const double d = std::fabs(got - want);
                worst = std::max(worst, d);
                total += d;
                ++count;
            }
            // Alpha stays out of the worst and mean differences and must match exactly, even in
            // lossy files.
            if (l.channels == 4 && l.a != alpha::ignore) {
                double want = opaque;
                if (l.a == alpha::graded)
                    want = ref_alpha(x, y);
                else if (l.a == alpha::binary)
                    want = x == 0 && y == 0 ? 0 : 255;
                ASSERT_EQ(sample(img, base + 3), want) << what << " alpha at " << x << "," << y;
            }
        }
    // Two limits because one is not enough for JPEG: a single sample may be off by 40 at a sharp
    // edge, but an average above 4 means the picture as a whole is wrong.
    EXPECT_LE(worst, l.tolerance) << what;
    EXPECT_LE(total / count, l.mean_tolerance) << what;
}

// One file and what both roads make of it: `fallback` for the built-in reader named by its format,
// `library` for a load without a format. `flipped` holds for both.
struct file_case {
    const char* name;
    F fallback_format;
    bool fallback_reads;
    bool signature_known; // load(memory) finds the reader
    layout fallback;
    layout library;
    // ImageMagick stores TGA rows top first under a bottom-left origin: both roads show the
    // picture upside down, as the file says.
    bool flipped = false;
};

// The shared layouts. For plain RGB the built-in readers mostly deliver three channels while the
// library road delivers four with opaque alpha; the built-in TIFF and EXR layouts have four as
// well.
constexpr layout lossless_rgb{3, 8, false, source::rgb8, alpha::opaque, 0, 0};
constexpr layout library_rgb{4, 8, false, source::rgb8, alpha::opaque, 0, 0};
constexpr layout jpeg_rgb{3, 8, false, source::rgb8, alpha::opaque, 40, 4};
constexpr layout library_jpeg{4, 8, false, source::rgb8, alpha::opaque, 40, 4};
constexpr layout tiff_rgba8{4, 8, false, source::rgb8, alpha::opaque, 0, 0};
// The built-in reader delivers 16-bit TIFF in BGR order and the library road in RGB, so the two
// layouts differ only in that flag.
constexpr layout tiff_rgb16{4, 16, true, source::rgb16_exact, alpha::opaque, 0, 0};
constexpr layout library_rgb16{4, 16, false, source::rgb16_exact, alpha::opaque, 0, 0};
// oiiotool rounds some 16-bit samples by one on the way through its float buffers.
constexpr layout tiff_rgb16_oiiotool{4, 16, true, source::rgb16_exact, alpha::opaque, 1, 1};
constexpr layout library_rgb16_oiiotool{4, 16, false, source::rgb16_exact, alpha::opaque, 1, 1};
// Half floats just below 1.0 lie about 0.0005 apart, so rounding costs at most half of that, well
// within 1e-3.
constexpr layout exr_bgra{4, 32, true, source::rgb16_float, alpha::opaque, 1e-3, 1e-3};
constexpr layout library_exr{4, 32, false, source::rgb16_float, alpha::opaque, 1e-3, 1e-3};
// Stands in the rows whose built-in reader refuses the file; the test moves on before it would be
// compared.
constexpr layout none{};

// A tolerance of 255 or 65535 spans the whole sample range, so such a row accepts other colours
// and checks only size, depth, channels and, unless ignored, alpha. Where fallback_reads is false,
// signature_known has no effect, since the memory test needs both to be true.
const file_case k_files[] = {
    {"bmp24.bmp", ImageFileFormat::bmp, true, true, lossless_rgb, library_rgb},
    {"ff.bmp", ImageFileFormat::bmp, true, true, lossless_rgb, library_rgb},
    {"rle.tga", ImageFileFormat::tga, true, false, lossless_rgb, library_rgb, true},
    {"raw.tga", ImageFileFormat::tga, true, false, lossless_rgb, library_rgb, true},
    {"rgba_rle.tga",
     ImageFileFormat::tga,
     true,
     false,
     {4, 8, false, source::rgb8, alpha::graded, 0, 0},
     {4, 8, false, source::rgb8, alpha::ignore, 255, 255},
     true},
    {"ff.tga", ImageFileFormat::tga, false, true, none, library_rgb}, // top-left origin
    {"rgb.jpg", ImageFileFormat::jpeg, true, true, jpeg_rgb, library_jpeg},
    {"ff.jpg", ImageFileFormat::jpeg, true, true, jpeg_rgb, library_jpeg},
    {"grey.jpg", ImageFileFormat::jpeg, false, true, none, {4, 8, false, source::grey8, alpha::opaque, 0, 0}},
    {"rgb8.png", ImageFileFormat::png, true, true, lossless_rgb, library_rgb},
    {"ff.png", ImageFileFormat::png, true, true, lossless_rgb, library_rgb},
    {"interlaced.png", ImageFileFormat::png, true, true, lossless_rgb, library_rgb},
    {"rgba8.png",
     ImageFileFormat::png,
     true,
     true,
     {4, 8, false, source::rgb8, alpha::graded, 0, 0},
     {4, 8, false, source::rgb8, alpha::graded, 255, 255}},
    {"rgb16.png",
     ImageFileFormat::png,
     true,
     true,
     {3, 8, false, source::rgb16_png_rule, alpha::opaque, 0, 0},
     library_rgb16},
    {"interlaced16.png",
     ImageFileFormat::png,
     true,
     true,
     {3, 8, false, source::rgb16_png_rule, alpha::opaque, 0, 0},
     library_rgb16},
    {"rgba16.png",
     ImageFileFormat::png,
     true,
     true,
     {4, 8, false, source::rgb16_png_rule, alpha::opaque, 0, 0},
     {4, 16, false, source::rgb16_exact, alpha::ignore, 65535, 65535}},
    {"grey.png", ImageFileFormat::png, false, true, none, {4, 8, false, source::grey8, alpha::opaque, 0, 0}},
    {"palette.png", ImageFileFormat::png, false, true, none, library_rgb},
    {"palette_trns.png",
     ImageFileFormat::png,
     true,
     true,
     {4, 8, false, source::rgb8, alpha::binary, 0, 0},
     {4, 8, false, source::rgb8, alpha::binary, 255, 255}},
    {"rgb8.tif", ImageFileFormat::tiff, true, true, tiff_rgba8, library_rgb},
    {"lzw8.tif", ImageFileFormat::tiff, true, true, tiff_rgba8, library_rgb},
    {"mm8.tif", ImageFileFormat::tiff, true, true, tiff_rgba8, library_rgb},
    {"tiled8.tif", ImageFileFormat::tiff, true, true, tiff_rgba8, library_rgb},
    {"planar8.tif", ImageFileFormat::tiff, true, true, tiff_rgba8, library_rgb},
    {"ff.tif", ImageFileFormat::tiff, true, true, tiff_rgba8, library_rgb},
    {"rgb16.tif", ImageFileFormat::tiff, true, true, tiff_rgb16, library_rgb16},
    {"planar16.tif", ImageFileFormat::tiff, true, true, tiff_rgb16_oiiotool, library_rgb16_oiiotool},
    {"tiled16.tif",
     ImageFileFormat::tiff,
     true,
     true,
     {4, 8, false, source::rgb16_rounded, alpha::opaque, 1, 1},
     library_rgb16_oiiotool},
    {"half.exr", ImageFileFormat::exr, true, true, exr_bgra, library_exr},
    {"float.exr", ImageFileFormat::exr, true, true, exr_bgra, library_exr},
    {"neg.exr", ImageFileFormat::exr, true, true, exr_bgra, library_exr},
    // Half and float channels in one file: converted by the library instead of read as stored.
    {"mixed.exr", ImageFileFormat::exr, true, true, exr_bgra, library_exr},
};

// Loads without naming a format, then compares with the `library` column.
TEST(ToolFiles, TheImageLibraryDeliversFourChannelsOfTheReferencePicture) {
    for (const file_case& c : k_files) {
        image img;
        ASSERT_TRUE(img.load(fixture(c.name))) << c.name;
        // Shows which road was taken; without it a built-in reader stepping in could pass for the
        // library wherever the two layouts agree.
        EXPECT_EQ(img.format, ImageFileFormat::oiio) << c.name;
        expect_reference(img, c.library, std::string("library ") + c.name, c.flipped);
    }
}

TEST(ToolFiles, EachBuiltInReaderReadsItsFormatOrRefusesIt) {
    for (const file_case& c : k_files) {
        image img;
        const bool ok = img.load(fixture(c.name), c.fallback_format);
        // Refusals are checked too: a reader that starts to accept one of the refused files fails
        // here until its row gets a real layout.
        ASSERT_EQ(ok, c.fallback_reads) << c.name;
        if (!ok)
            continue;
        EXPECT_EQ(img.format, c.fallback_format) << c.name;
        expect_reference(img, c.fallback, std::string("fallback ") + c.name, c.flipped);
    }
}

TEST(ToolFiles, MemoryInputFindsTheReaderBySignature) {
    for (const file_case& c : k_files) {
        std::vector<std::uint8_t> bytes = test::read_bytes(fixture(c.name));
        image img;
        const bool ok = img.load(bytes.data(), std::uint32_t(bytes.size()), 0);
        // From memory neither a name nor a format is given, so success needs both a recognisable
        // signature and a reader that can handle the file.
        ASSERT_EQ(ok, c.fallback_reads && c.signature_known) << c.name;
        if (ok) {
            EXPECT_EQ(img.format, c.fallback_format) << c.name;
        }
    }
}

TEST(ToolFiles, TruncatedCopiesAreRefusedByTheBuiltInReaders) {
    for (const file_case& c : k_files) {
        // A reader that refuses the whole file would refuse the cut one as well, which would prove
        // nothing.
        if (!c.fallback_reads)
            continue;
        for (double fraction : {0.3, 0.6}) {
            const std::string path = test::truncated_copy(c.name, fraction);
            image img;
            EXPECT_FALSE(img.load(path, c.fallback_format)) << c.name << " cut to " << fraction;
            image through_library;
            // Either outcome is accepted here, but a picture that does load must keep the full
            // width of the reference.
            if (through_library.load(path)) { // the library may show what it could decode
                EXPECT_EQ(through_library.get_width(), test::k_ref_width) << c.name;
            }
        }
    }
}

TEST(ToolFiles, PngCutInsideItsImageDataFailsAsTruncated) {
    for (const char* name : {"rgb8.png", "interlaced16.png"}) {
        auto bytes = test::read_bytes(fixture(name));
        // The array has a fifth byte, the terminator, which is why the search below ends at idat +
        // 4.
        const char idat[] = "IDAT";
        const auto at = std::search(bytes.begin(), bytes.end(), idat, idat + 4);
        ASSERT_NE(at, bytes.end());
        // A PNG chunk stores its length, big-endian, in the four bytes before its type: 00 00 01
        // F4 is 500.
        const std::size_t length =
            std::size_t(at[-4]) << 24 | std::size_t(at[-3]) << 16 | std::size_t(at[-2]) << 8 | at[-1];
        // Keeps everything up to and including the type, then half of the chunk's data. With the
        // type at offset 37 and a length of 500, 37 + 4 + 250 = 291 bytes remain.
        bytes.resize(std::size_t(at - bytes.begin()) + 4 + length / 2);
        log_capture log;
        image img;
        EXPECT_FALSE(img.load(bytes.data(), std::uint32_t(bytes.size()), 0)) << name;
        // The message matters as much as the refusal: it shows that the missing data was noticed,
        // not some other fault of the file.
        EXPECT_TRUE(log.contains("load_png: Truncated PNG data")) << name << ": " << log.text();
    }
}

TEST(ToolFiles, ImageLibraryKeepsFourOfFiveChannelsAndCopiesTwoAndOne) {
    struct Case {
        const char* name;
        int file_channels;
        int bits;
        double tolerance; // oiiotool rounds some 16-bit samples by one step
        std::function<double(int, int, int)> want;
    };
    // Returns double so that the divisions by 65535 below are not done in integers.
    const auto ref16 = [](int x, int y, int k) { return double(ref_sample16(x, y, k)); };
    // Each `want` spells out the four delivered samples. From two channels they are file channels
    // 0, 1, 0 and full alpha, by k % 2; from one channel, that channel three times and full alpha.
    // The five-channel files expect the values of channel 0 again as the fourth sample.
    const Case cases[] = {
        {"five.tif", 5, 8, 0, [](int x, int y, int k) { return k < 3 ? ref_sample(x, y, k) : ref_sample(x, y, 0); }},
        {"two.tif", 2, 8, 0, [](int x, int y, int k) { return k == 3 ? 255 : ref_sample(x, y, k % 2); }},
        {"one.exr", 1, 32, 1.5 / 65535,
         [](int x, int y, int k) { return k == 3 ? 1.0 : ref_sample16(x, y, 0) / 65535.0; }},
        {"five16.tif", 5, 16, 1, [&](int x, int y, int k) { return k < 3 ? ref16(x, y, k) : ref16(x, y, 0); }},
        {"two16.tif", 2, 16, 1, [&](int x, int y, int k) { return k == 3 ? 65535 : ref16(x, y, k % 2); }},
        {"grey16.png", 1, 16, 1, [&](int x, int y, int k) { return k == 3 ? 65535 : ref16(x, y, 0); }},
        {"rgba_half.exr", 4, 32, 1e-3, [&](int x, int y, int k) { return k == 3 ? 0.5 : ref16(x, y, k) / 65535; }},
    };
    for (const Case& c : cases) {
        log_capture log;
        image img;
        ASSERT_TRUE(img.load(fixture(c.name))) << c.name;
        EXPECT_EQ(img.channels, 4);
        EXPECT_EQ(img.bits_per_channel, c.bits) << c.name;
        // The record has four channels whatever the file had, so the file's own count is looked up
        // in the log. The commas and the space keep 5 from matching 15.
        EXPECT_TRUE(log.contains(", " + std::to_string(c.file_channels) + " channels,")) << log.text();
        // The index below uses a literal width of 24, which has to agree with the reference
        // picture: sample 3 of pixel (1, 2) is (2 * 24 + 1) * 4 + 3 = 199.
        for (int y = 0; y < test::k_ref_height; ++y)
            for (int x = 0; x < test::k_ref_width; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(sample(img, (std::uint64_t(y) * 24 + x) * 4 + k), c.want(x, y, k), c.tolerance)
                        << c.name << " pixel " << x << "," << y << " sample " << k;
    }
}

TEST(ToolFiles, ACutFileTheLibraryFillsUpLoadsWithOneWarningThatItIsIncomplete) {
    struct cut_case {
        const char* name;
        bool loads; // the library decodes a GIF while opening it: a cut one is refused
    };
    for (const cut_case c : {cut_case{"big.jpg", true}, cut_case{"big_float.tif", true}, cut_case{"big.gif", false}}) {
        SCOPED_TRACE(c.name);
        {
            // The whole file is loaded first and must give no warning, so the one counted below
            // comes from the cut. The block ends this capture before the next one starts.
            log_capture log;
            image whole;
            ASSERT_TRUE(whole.load(fixture(c.name)));
            EXPECT_FALSE(whole.incomplete);
            EXPECT_TRUE(log.at("warning").empty()) << log.text();
        }
        const std::string path = test::truncated_copy(c.name, 0.5);
        log_capture log;
        image img;
        ASSERT_EQ(img.load(path), c.loads) << log.text();
        if (!c.loads)
            continue;
        EXPECT_TRUE(img.incomplete);
        // The picture keeps the size the header states although half of the file is gone.
        EXPECT_EQ(img.get_width(), 320);
        EXPECT_EQ(img.get_height(), 240);
        const auto warnings = log.at("warning");
        // Has to be an ASSERT, since the first warning is read right after.
        ASSERT_EQ(warnings.size(), 1u) << log.text();
        EXPECT_TRUE(warnings[0].starts_with("load_oiio: " + path +
                                            " is incomplete; the picture shows only what could be decoded ("))
            << warnings[0];
    }
}

TEST(ToolFiles, ARefusalForSizeAloneKeepsTheStatedSize) {
    struct size_case {
        const char* name;
        std::uint64_t w, h;
    };
    for (const size_case c : {size_case{"wide.png", 70000, 1}, size_case{"rgb8.png", 0, 0}}) {
        image img;
        // The result is left unchecked on purpose: one file is refused and the other loads, and
        // only the recorded size counts. A load that succeeds leaves 0 by 0.
        img.load(fixture(c.name));
        EXPECT_EQ(img.refused_width, c.w) << c.name;
        EXPECT_EQ(img.refused_height, c.h) << c.name;
    }
    // The same object is used for both loads, because a stale size could only show in a reused
    // one.
    image img;
    ASSERT_FALSE(img.load(fixture("wide.png")));
    ASSERT_TRUE(img.load(fixture("rgb8.png")));
    EXPECT_EQ(img.refused_width, 0u) << "the next load forgets the refusal";
}

TEST(ToolFiles, TooWideForTheRecordIsRefusedByBothRoads) {
    log_capture log;
    image img;
    // One load without a format has to leave both messages below: the library's refusal, and the
    // one drawn from the PNG header.
    EXPECT_FALSE(img.load(fixture("wide.png")));
    EXPECT_TRUE(log.contains("load_oiio: image dimensions too large: 70000x1")) << log.text();
    EXPECT_TRUE(log.contains("refused: PNG header states 70000x1")) << log.text();
}

TEST(ToolFiles, UnreadableFilesFailWithTheDocumentedMessages) {
    const std::string empty = fixture("empty.png");
    test::write_bytes(empty, {});
    const std::string one_b = fixture("one_b.bin");
    // The first letter of the BMP signature "BM" with nothing after it, so a reader that looks for
    // more runs off the end of the buffer.
    test::write_bytes(one_b, {'B'});
    const std::string junk = fixture("junk.bin");
    test::write_bytes(junk, std::vector<std::uint8_t>(100, 'z'));
    {
        log_capture log;
        image img;
        EXPECT_FALSE(img.load(empty));
        // No format claims an empty file: the library is not asked.
        EXPECT_FALSE(log.contains("OpenImageIO failed")) << log.text();
        EXPECT_FALSE(log.contains("load: error loading")) << log.text();
    }
    {
        log_capture log;
        image img;
        EXPECT_FALSE(img.load(one_b));
        // The reader's error has to end up as a logged message with the path and a false result,
        // not as an exception out of load().
        EXPECT_TRUE(log.contains("load: error loading file " + one_b + ": ByteReader read past end of buffer"))
            << log.text();
    }
    {
        log_capture log;
        image img;
        EXPECT_FALSE(img.load(junk));
        // Bytes of no known format are turned down without an error from any reader, unlike the
        // single letter above.
        EXPECT_FALSE(log.contains("load: error loading")) << log.text();
    }
}

TEST(ToolFiles, ALoadReplacesTheWholeDescription) {
    image img;
    ASSERT_TRUE(img.load(fixture("half.exr")));
    // Filled by hand so that leftovers would show. Depth and channels differ between the two files
    // as well, 32 bits and four channels against 8 and three, so each check below can fail.
    img.icc_bytes = {1, 2, 3};
    img.icc_name = "old";
    ASSERT_TRUE(img.load(fixture("rgb8.png"), ImageFileFormat::png));
    EXPECT_TRUE(img.icc_bytes.empty());
    EXPECT_TRUE(img.icc_name.empty());
    EXPECT_EQ(img.bits_per_channel, 8);
    EXPECT_EQ(img.channels, 3);
}

// --- Hostile headers on real files: claims of huge sizes over the original small payload.

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    // The CRC that PNG chunks carry: it starts from all ones, takes the lowest bit first and is
    // inverted at the end. Empty input gives 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // Subtracting the low bit from zero makes a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out was set.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Writes exactly four bytes, highest first, as PNG wants them: 70000 becomes 00 01 11 70.
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

// In a PNG the IHDR type starts at byte 12, width at 16, height at 20 and the checksum at 29. The
// checksum covers the 4 type bytes and 13 data bytes, hence 17, and must be computed after both
// sizes are written, or the file could be refused for a bad checksum instead of its size.
std::vector<std::uint8_t> huge_png() {
    auto b = test::read_bytes(fixture("rgb8.png"));
    put_be32(&b[16], 65535);
    put_be32(&b[20], 65535);
    put_be32(&b[29], crc32(&b[12], 17));
    return b;
}

// Looks for the baseline frame header, FF C0, whose height is at +5 and width at +7, high byte
// first; 60000 is written as EA 60. The search starts after the two-byte start marker and stays
// clear of the end. A file without that marker comes back unchanged.
std::vector<std::uint8_t> huge_jpeg(std::uint16_t size) {
    auto b = test::read_bytes(fixture("rgb.jpg"));
    for (std::size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = b[i + 7] = std::uint8_t(size >> 8);
            b[i + 6] = b[i + 8] = std::uint8_t(size);
            break;
        }
    return b;
}

std::vector<std::uint8_t> huge_tiff(const char* name) {
    auto b = test::read_bytes(fixture(name));
    // The offsets and tags below are put together low byte first, which is right only for a
    // little-endian TIFF.
    EXPECT_EQ(b[0], 'I');
    std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24;
    // The directory is a two-byte count followed by entries of 12 bytes: tag, type, count and
    // value.
    const std::uint16_t entries = std::uint16_t(b[ifd] | b[ifd + 1] << 8);
    for (std::uint32_t e = 0; e < entries; ++e) {
        std::uint8_t* entry = &b[ifd + 2 + e * 12];
        const std::uint16_t tag = std::uint16_t(entry[0] | entry[1] << 8);
        // Tags 256 and 257 are the width and length of the picture. The strip tables stay as they
        // were, so the data is far too small for the claim.
        if (tag == 256 || tag == 257) {
            // The type is set along with the value: as LONG all four value bytes count, and FF FF
            // 00 00 reads as 65535 whatever type was stored before.
            entry[2] = 4, entry[3] = 0; // LONG
            entry[8] = 0xFF, entry[9] = 0xFF, entry[10] = 0, entry[11] = 0;
        }
    }
    return b;
}

std::vector<std::uint8_t> huge_exr() {
    auto b = test::read_bytes(fixture("half.exr"));
    // The key has a zero inside, between attribute name and type, and its own terminator belongs
    // to the match too. That is why the search uses sizeof, 17 bytes; a string length would stop
    // after 10.
    const char key[] = "dataWindow\0box2i";
    auto at = std::search(b.begin(), b.end(), key, key + sizeof(key));
    EXPECT_NE(at, b.end());
    // After the type name come four bytes of attribute size, then the box itself.
    std::uint8_t* box = &*(at + sizeof(key) + 4);
    // The box holds the smallest x and y, then the largest, inclusive: 0 to 65534 is 65535 pixels
    // each way. The values are copied in the machine's byte order, which must be little-endian as
    // in the file.
    const std::int32_t values[4] = {0, 0, 65534, 65534};
    std::memcpy(box, values, sizeof(values));
    return b;
}

TEST(HostileHeaders, CompressedFormatsClaimingHugeSizesAreRefusedBeforeDecoding) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        F format;
        const char* log_text;
        bool through_library = true; // a claim within the budget is the library's to decode
    };
    // The two JPEG rows lie on either side of the budget: 60000 squared is 3.6 billion pixels,
    // 10000 squared 100 million. The smaller claim gets as far as decoding and fails there, when
    // the data runs out.
    const Case cases[] = {
        {"png", huge_png(), ImageFileFormat::png, "load_png:"},
        {"jpeg over the budget", huge_jpeg(60000), ImageFileFormat::jpeg, "load_jpeg:"},
        {"jpeg within the budget", huge_jpeg(10000), ImageFileFormat::jpeg, "load_jpeg: premature end", false},
        {"tiff uncompressed", huge_tiff("rgb8.tif"), ImageFileFormat::tiff, "load_tiff:"},
        {"tiff lzw", huge_tiff("lzw8.tif"), ImageFileFormat::tiff, "load_tiff:"},
        {"exr", huge_exr(), ImageFileFormat::exr, "load_exr:"},
    };
    for (const Case& c : cases) {
        const std::string path = fixture(std::string("huge_") + c.name);
        test::write_bytes(path, c.file);
        {
            log_capture log;
            image img;
            EXPECT_FALSE(img.load(path, c.format)) << c.name;
            // The text begins with the name of the reader, so the refusal is known to come from
            // the one under test.
            EXPECT_TRUE(log.contains(c.log_text)) << c.name << ": " << log.text();
        }
        image img;
        if (c.through_library) {
            EXPECT_FALSE(img.load(path)) << c.name;
        }
        std::vector<std::uint8_t> bytes = c.file;
        // Memory loads must refuse all of these, including the JPEG within the budget, whose load
        // through the library is skipped above.
        EXPECT_FALSE(img.load(bytes.data(), std::uint32_t(bytes.size()), 0)) << c.name;
    }
}

} // namespace
} // namespace orvo::image
