// Built-in readers on files built byte by byte: layouts, refusals, hostile headers and the
// signature dispatch of memory input.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"
#include "orvo/image/image.h"

namespace orvo::image {
namespace {

using orvo::test::log_capture;
using bytes_t = std::vector<std::uint8_t>;

// Low byte first, as BMP, TGA and OpenEXR store their numbers: 0x1234 becomes 34 12. Bits above
// the sixteenth are dropped.
void put16(bytes_t& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(bytes_t& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A 24-bit BMP; `pixel_rows` are the file's rows as they are stored (fill bytes included).
bytes_t bmp(std::uint32_t w, std::int32_t h, const bytes_t& pixel_rows, std::uint32_t info = 40,
            std::uint16_t bits = 24) {
    bytes_t b = {'B', 'M'};
    // The 54 bytes are the 14-byte file header and the 40-byte information header, and the same
    // number is written below as the offset of the pixels.
    put32(b, 54 + std::uint32_t(pixel_rows.size()));
    put32(b, 0);
    put32(b, 54);
    // `info` changes only the size the header states. The bytes written stay 40, so a case with
    // 108 or 124 claims a longer header than the file holds.
    put32(b, info);
    put32(b, w);
    // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF.
    put32(b, std::uint32_t(h));
    put16(b, 1);
    put16(b, bits);
    // Six zero fields complete the 40 bytes: the fields from the header size to the bit depth take
    // 16, and these take 24. The first of them, compression, is therefore none.
    for (int i = 0; i < 6; ++i)
        put32(b, 0);
    b.insert(b.end(), pixel_rows.begin(), pixel_rows.end());
    return b;
}

// Builds the 18 fixed header bytes, then `id_length` bytes of filler. The tests use type 2 for
// plain true-colour pixels and 10 for run-length packets; in `desc` the low four bits count alpha
// bits and 0x20 marks a top origin.
bytes_t tga_header(std::uint8_t type, std::uint16_t w, std::uint16_t h, std::uint8_t depth, std::uint8_t desc,
                   std::uint8_t id_length = 0) {
    bytes_t b = {id_length, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16(b, w);
    put16(b, h);
    b.push_back(depth);
    b.push_back(desc);
    b.resize(b.size() + id_length, 0xAA);
    return b;
}

// Appends the 26-byte footer: two zero offsets of 4 bytes each, then 17 characters and the
// literal's terminating zero. It has to be added last, because readers look for it at the end of
// the file.
void add_tga_footer(bytes_t& b) {
    b.resize(b.size() + 8, 0);
    const char footer[] = "TRUEVISION-XFILE.";
    b.insert(b.end(), footer, footer + 18);
}

// The bytes are taken by value, so const test data can be passed and a load cannot alter the
// caller's copy. The buffer is gone when this returns, so the pixel checks afterwards also need
// the image to keep pixels of its own.
bool load_memory(image& img, bytes_t b) { return img.load(b.data(), std::uint32_t(b.size()), 0); }

TEST(BmpReader, BottomUpRowsArriveTopFirstAndFillBytesAreSkipped) {
    // 1x2: the file's first row is the image's last.
    image img;
    // A row of one 24-bit pixel is 3 bytes, filled up to 4. The second stored row, 4 5 6 in blue,
    // green, red order, must therefore arrive as (6, 5, 4) at y = 0.
    ASSERT_TRUE(load_memory(img, bmp(1, 2, {1, 2, 3, 0, 4, 5, 6, 0})));
    EXPECT_EQ(img.format, ImageFileFormat::bmp);
    EXPECT_EQ(img.channels, 3);
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(6, 5, 4));
    EXPECT_EQ(img.get_pixel(0, 1), glm::vec3(3, 2, 1));
}

TEST(BmpReader, NegativeHeightKeepsTheFileRowOrder) {
    image img;
    // Two rows of 4 bytes would be 8, but the file holds 7. The missing byte is only fill, so the
    // reader has to accept the file; the height is reported as 2, without its sign.
    ASSERT_TRUE(load_memory(img, bmp(1, -2, {1, 2, 3, 0, 4, 5, 6}))); // last fill byte absent
    EXPECT_EQ(img.get_height(), 2);
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(3, 2, 1));
    EXPECT_EQ(img.get_pixel(0, 1), glm::vec3(6, 5, 4));
}

// Each case changes one header property and keeps a valid pixel row, so the refusal comes from the
// header; the last combines two extremes. Width 65536 is one past the largest accepted side, and
// -5 is stored as 4294967291.
TEST(BmpReader, UnsupportedHeadersAreRefused) {
    struct Case {
        const char* name;
        bytes_t file;
    };
    const bytes_t row = {1, 2, 3, 0};
    const Case cases[] = {
        {"info header 108", bmp(1, 1, row, 108)},
        {"info header 124", bmp(1, 1, row, 124)},
        {"32 bits", bmp(1, 1, row, 40, 32)},
        {"zero width", bmp(0, 1, row)},
        {"width 65536", bmp(65536, 1, row)},
        {"negative width", bmp(std::uint32_t(-5), 1, row)},
        {"negative width, height -2^31", bmp(std::uint32_t(-5), std::int32_t(0x80000000u), row)},
    };
    for (const Case& c : cases) {
        image img;
        EXPECT_FALSE(load_memory(img, c.file)) << c.name;
        // The extra check is chosen by the case's name, so a renamed case would silently lose it.
        if (std::string_view(c.name).starts_with("negative")) {
            EXPECT_EQ(img.refused_width, 0u) << c.name << ": a damaged header states no size";
        }
    }
}

TEST(TgaReader, UncompressedPixelsStartAfterTheIdField) {
    bytes_t b = tga_header(2, 2, 1, 24, 0, 5);
    // 18 header bytes and 5 of ID field give 23, where the pixels start. The ID bytes are 0xAA, so
    // a reader that does not skip them would show 170 in the first pixel.
    ASSERT_EQ(b.size(), 23u);
    b.insert(b.end(), {1, 2, 3, 4, 5, 6});
    add_tga_footer(b);
    image img;
    ASSERT_TRUE(load_memory(img, b));
    EXPECT_EQ(img.format, ImageFileFormat::tga);
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(3, 2, 1));
    EXPECT_EQ(img.get_pixel(1, 0), glm::vec3(6, 5, 4));
}

TEST(TgaReader, RunPacketRepeatsOnePixelAndRowsAreStoredBottomUp) {
    bytes_t b = tga_header(10, 2, 3, 24, 0);
    // The high bit of a packet byte marks a run and the low seven bits hold the count less one:
    // 0x83 is a run of 4, 0x01 is 2 raw pixels. With a width of 2 the run crosses from file row 0
    // into row 1, which are y = 2 and y = 1, and the raw pixels become y = 0.
    b.insert(b.end(), {0x83, 10, 20, 30, 0x01, 1, 2, 3, 4, 5, 6}); // 4 equal pixels, then 2 raw
    add_tga_footer(b);
    image img;
    ASSERT_TRUE(load_memory(img, b));
    EXPECT_EQ(img.get_pixel(0, 2), glm::vec3(30, 20, 10));
    EXPECT_EQ(img.get_pixel(1, 1), glm::vec3(30, 20, 10));
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(3, 2, 1));
    EXPECT_EQ(img.get_pixel(1, 0), glm::vec3(6, 5, 4));
}

TEST(TgaReader, ThirtyTwoBitsKeepAlphaAndTopLeftOriginIsRefused) {
    bytes_t ok = tga_header(2, 1, 1, 32, 8);
    ok.insert(ok.end(), {1, 2, 3, 4});
    image img;
    // The footer goes onto a copy made in the lambda, so `ok` itself stays without one.
    ASSERT_TRUE(load_memory(img, [&] {
        auto c = ok;
        add_tga_footer(c);
        return c;
    }()));
    EXPECT_EQ(img.channels, 4);
    // The stored bytes are compared directly because the `get_pixel` checks look at three
    // components and would miss the alpha value 4.
    EXPECT_EQ(bytes_t(img.pixels, img.pixels + 4), (bytes_t{3, 2, 1, 4}));

    // 0x28 is the 8 alpha bits of the accepted file with the top-origin bit 0x20 added; nothing
    // else in the header or the pixel differs.
    bytes_t top_left = tga_header(2, 1, 1, 32, 0x28);
    top_left.insert(top_left.end(), {1, 2, 3, 4});
    add_tga_footer(top_left);
    EXPECT_FALSE(load_memory(img, top_left));
}

TEST(TgaReader, PacketStreamThatStopsEarlyFailsWithTheByteReaderError) {
    bytes_t b = tga_header(10, 4, 4, 24, 0);
    // 0x81 repeats one pixel twice and is complete. 0x85 announces 6 raw pixels, 18 bytes at 24
    // bits, but one byte follows, so the decoder runs out in the middle of a packet.
    b.insert(b.end(), {0x81, 1, 2, 3, 0x85, 9}); // the raw packet's pixels are missing
    const std::string path = test::fixture("short_rle.tga");
    test::write_bytes(path, b);
    log_capture log;
    image img;
    // The format is named explicitly, so the outcome does not depend on recognising a file that
    // has no footer.
    EXPECT_FALSE(img.load(path, ImageFileFormat::tga));
    EXPECT_TRUE(log.contains("ByteReader read past end of buffer")) << log.text();
}

TEST(TgaReader, TallImageDecodesEveryRow) {
    // More than 32767, so a row index or height held in a signed 16-bit number would go wrong
    // here.
    const std::uint16_t h = 40000;
    bytes_t b = tga_header(2, 1, h, 24, 0);
    for (std::uint32_t r = 0; r < h; ++r)
        b.insert(b.end(), {std::uint8_t(r), std::uint8_t(r >> 8), 7});
    add_tga_footer(b);
    image img;
    ASSERT_TRUE(load_memory(img, b));
    // Each file row stores its own number in its first two bytes. Row 39999 is 0x9C3F, stored as
    // 3F 9C 07, which reads back as (7, 0x9C, 0x3F) at the top because rows are stored bottom-up.
    EXPECT_EQ(img.get_pixel(0, h - 1), glm::vec3(7, 0, 0));   // file row 0
    EXPECT_EQ(img.get_pixel(0, 0), glm::vec3(7, 0x9C, 0x3F)); // file row 39999
}

// Headers that claim 65535x65535 pixels over a few bytes of data.
TEST(HostileHeaders, HugeClaimsWithTinyPayloadsAreRefusedWithAnErrorLine) {
    struct Case {
        const char* name;
        bytes_t file;
        const char* log_text;
    };
    // The header claims 65535 x 65535 pixels of 4 bytes, about 17 GB, over 64 bytes of data. The
    // product no longer fits in 32 bits, so the size has to be worked out in a wider type before
    // it is compared.
    bytes_t tga_raw = tga_header(2, 65535, 65535, 32, 8);
    tga_raw.insert(tga_raw.end(), 64, 1);
    add_tga_footer(tga_raw);
    bytes_t tga_rle = tga_header(10, 65535, 65535, 32, 8);
    // 0xFF is a run of 128 pixels in 5 bytes. Packed data may rightly be much smaller than the
    // picture, yet this is still far short of the four billion pixels claimed.
    tga_rle.insert(tga_rle.end(), {0xFF, 1, 2, 3, 4});
    add_tga_footer(tga_rle);
    const Case cases[] = {
        {"bmp", bmp(65535, -65535, bytes_t(64, 1)), "load_bmp:"},
        {"tga raw", tga_raw, "load_tga:"},
        {"tga rle", tga_rle, "load_tga:"},
    };
    for (const Case& c : cases) {
        log_capture log;
        image img;
        EXPECT_FALSE(load_memory(img, c.file)) << c.name;
        EXPECT_TRUE(log.contains(c.log_text)) << c.name << ": " << log.text();
    }
}

// An OpenEXR header of one part: `channels` half channels, the given data window, and a tile
// description when `tile` is non-zero; then a one-entry offset table and nothing else.
bytes_t exr_header(int channels, std::int32_t max_x, std::int32_t max_y, std::uint32_t tile) {
    // The first four bytes are the OpenEXR magic number, then version 2. The value 2 in the next
    // byte sets the flag for a single tiled part, which has to agree with the "tiles" attribute
    // written below.
    bytes_t b = {0x76, 0x2F, 0x31, 0x01, 2, std::uint8_t(tile ? 2 : 0), 0, 0};
    // An attribute is its name and its type, each closed by a zero byte, then a 32-bit length and
    // the value. The `+ 1` after `strlen` copies that zero.
    const auto attribute = [&b](const char* name, const char* type, const bytes_t& value) {
        b.insert(b.end(), name, name + std::strlen(name) + 1);
        b.insert(b.end(), type, type + std::strlen(type) + 1);
        put32(b, std::uint32_t(value.size()));
        b.insert(b.end(), value.begin(), value.end());
    };
    bytes_t list;
    for (int c = 0; c < channels; ++c) {
        const std::string name = std::to_string(c);
        list.insert(list.end(), name.begin(), name.end() + 1);
        put32(list, 1); // half
        put32(list, 0);
        put32(list, 1);
        put32(list, 1);
    }
    // An empty name ends the channel list.
    list.push_back(0);
    bytes_t box;
    // The window's corners are inclusive, so a `max_x` of 65535 means 65536 columns.
    for (std::uint32_t v : {0u, 0u, std::uint32_t(max_x), std::uint32_t(max_y)})
        put32(box, v);
    bytes_t one_float;
    put32(one_float, 0x3F800000);
    attribute("channels", "chlist", list);
    attribute("compression", "compression", {0});
    attribute("dataWindow", "box2i", box);
    attribute("displayWindow", "box2i", box);
    attribute("lineOrder", "lineOrder", {0});
    attribute("pixelAspectRatio", "float", one_float);
    attribute("screenWindowCenter", "v2f", bytes_t(8, 0));
    attribute("screenWindowWidth", "float", one_float);
    // The tile description is width, height and a mode byte, where 0 stands for a single level.
    if (tile) {
        bytes_t t;
        put32(t, tile);
        put32(t, tile);
        t.push_back(0);
        attribute("tiles", "tiledesc", t);
    }
    // An empty attribute name closes the header; the 8 zero bytes after it are the single entry of
    // the offset table.
    b.push_back(0);
    b.resize(b.size() + 8, 0);
    return b;
}

// The EXR library sizes attributes, line buffers and tiles from the header before it reads any
// value: a claim far beyond the file must be refused by the header check, on the memory path and
// on the path load, before the library allocates.
TEST(HostileHeaders, ExrClaimsBeyondTheLimitsAreRefusedBeforeTheLibraryAllocates) {
    // 8 bytes of magic and version, two short names of 2 bytes each, a length and a 4-byte value
    // make 20 bytes in all, while the length claims 2147483632.
    bytes_t huge_attribute = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0, 'a', 0, 'b', 0};
    put32(huge_attribute, 0x7FFFFFF0);
    put32(huge_attribute, 0);
    struct Case {
        const char* name;
        bytes_t bytes;
    };
    // Each case breaks one limit. With 4096 half channels on 4096 x 4096 pixels, the window alone
    // would pass and only the product, 128 GiB, is too much; the last has a window of 16 x 16 but
    // tiles of 32768 x 32768.
    const Case cases[] = {
        {"a 2 GiB attribute in 20 bytes", huge_attribute},
        {"a 65536-pixel-wide data window", exr_header(3, 65535, 0, 0)},
        {"a data window beyond the pixel budget", exr_header(3, 65534, 65534, 0)},
        {"4096 channels on a budget-sized window", exr_header(4096, 4095, 4095, 0)},
        {"a tile beyond the pixel budget", exr_header(3, 15, 15, 1u << 15)},
    };
    for (const Case& c : cases) {
        {
            // Memory input is refused by `load_exr` and the path load by `load_oiio`, so the two
            // halves expect different prefixes. The block ends this capture before the second one
            // is made.
            log_capture log;
            image img;
            EXPECT_FALSE(load_memory(img, c.bytes)) << c.name;
            EXPECT_TRUE(log.contains("load_exr: damaged header (" + std::to_string(c.bytes.size()) + " bytes)"))
                << c.name << "\n"
                << log.text();
        }
        const std::string path = test::fixture("hostile.exr");
        test::write_bytes(path, c.bytes);
        log_capture log;
        image img;
        EXPECT_FALSE(img.load(path)) << c.name;
        EXPECT_TRUE(log.contains("load_oiio: damaged OpenEXR header")) << c.name << "\n" << log.text();
    }
    // The same header within the limits passes the check.
    const bytes_t fits = exr_header(3, 15, 15, 16);
    log_capture log;
    image img;
    load_memory(img, fits);
    EXPECT_FALSE(log.contains("damaged header")) << log.text();
}

// Claims the image library would act on while opening or reading, refused before it allocates: its
// WebP reader decodes the whole picture while opening, its GIF reader fills a canvas of the logical screen's size (a 20-byte GIF of 65535 x 65535), and the
// read buffer holds every channel (an SGI header of 4096 x 4096 pixels with 100 channels).
TEST(HostileHeaders, LibraryPathClaimsBeyondThePixelBudgetAreRefusedBeforeAllocating) {
    bytes_t gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    gif.resize(20, 0);
    // SGI numbers are big-endian: 0x1000 is 4096 for each side, and the last two bytes give 100
    // channels. The sides alone are acceptable; one byte a sample makes 1677721600 bytes with all
    // the channels.
    bytes_t sgi = {0x01, 0xDA, 0, 1, 0, 3, 0x10, 0x00, 0x10, 0x00, 0, 100};
    sgi.resize(512, 0);
    sgi.resize(600, 7);
    // The library's WebP reader decodes while opening: lossy, lossless and extended headers.
    const auto webp = [](const char* chunk, bytes_t body) {
        // The stated RIFF size of 64 leaves out the first 8 bytes, which matches the 72 bytes the
        // file is padded to.
        bytes_t b = {'R', 'I', 'F', 'F', 64, 0, 0, 0, 'W', 'E', 'B', 'P'};
        b.insert(b.end(), chunk, chunk + 4);
        b.insert(b.end(), {44, 0, 0, 0});
        b.insert(b.end(), body.begin(), body.end());
        b.resize(72, 0);
        return b;
    };
    // A lossy header keeps each side in the low 14 bits of a 16-bit number: 0xFF53 gives 16211 and
    // 0xFFFF gives 16383, the size in the expected error.
    const bytes_t lossy = webp("VP8 ", {0xf0, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x53, 0xff, 0xff, 0xff});
    // Lossless headers store each side less one in 14 bits, so all ones mean 16384.
    const bytes_t lossless = webp("VP8L", {0x2f, 0xff, 0xff, 0xff, 0x0f});
    // Extended headers use 24 bits a side, again less one: 0x4E1F is 19999, hence 20000.
    const bytes_t extended = webp("VP8X", {0, 0, 0, 0, 0x1f, 0x4e, 0x00, 0x1f, 0x4e, 0x00});
    struct Case {
        const char* file;
        bytes_t bytes;
        const char* error;
    };
    const Case cases[] = {
        {"huge_lossy.webp", lossy, "load_oiio: image size outside the pixel budget: 16211x16383"},
        {"huge_lossless.webp", lossless, "load_oiio: image size outside the pixel budget: 16384x16384"},
        {"huge_extended.webp", extended, "load_oiio: image size outside the pixel budget: 20000x20000"},
        {"huge_screen.gif", gif, "load_oiio: image size outside the pixel budget: 65535x65535"},
        {"many_channels.sgi", sgi, "load_oiio: 100 channels of 4096x4096 outside the pixel budget"},
    };
    for (const Case& c : cases) {
        const std::string path = test::fixture(c.file);
        test::write_bytes(path, c.bytes);
        log_capture log;
        image img;
        EXPECT_FALSE(img.load(path)) << c.file;
        EXPECT_TRUE(log.contains(c.error)) << c.file << "\n" << log.text();
    }
}

TEST(MemoryDispatch, ShortOrUnknownInputIsRefused) {
    struct Case {
        const char* name;
        bytes_t data;
        bool logs_past_end;
    };
    // A single byte that could begin a signature makes the check read past the end, which is
    // logged. The GIF start and the bare footer are long enough to be examined, so they are
    // refused without that line.
    const Case cases[] = {
        {"empty", {}, true},
        {"one B", {'B'}, true},
        {"one FF", {0xFF}, true},
        {"one M", {'M'}, true},
        {"one I", {'I'}, true},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a'}, false},
        {"footer only",
         [] {
             bytes_t b(8, 0);
             const char f[] = "TRUEVISION-XFILE.";
             b.insert(b.end(), f, f + 18);
             return b;
         }(),
         false},
    };
    for (const Case& c : cases) {
        log_capture log;
        image img;
        // The case is const, so the load gets a copy it may write to.
        bytes_t data = c.data;
        EXPECT_FALSE(img.load(data.data(), std::uint32_t(data.size()), 0)) << c.name;
        EXPECT_EQ(log.contains("load(memory): error loading image from memory: ByteReader read past end of buffer"),
                  c.logs_past_end)
            << c.name << ": " << log.text();
    }
}

TEST(RawFrame, NeedsAFullFrameAndKeepsItsFirstBytesWithAZeroTail) {
    const std::string shorter = test::fixture("short.yuv");
    // One byte less than a frame has to be refused, which fixes the limit exactly.
    test::write_bytes(shorter, bytes_t(k_yuv_bytes - 1, 9));
    image img;
    EXPECT_FALSE(img.load(shorter, ImageFileFormat::yuv));

    bytes_t frame(6'000'000);
    // Neighbouring bytes differ by 31 modulo 256, so a frame copied from the wrong offset by a
    // byte or so would not compare equal.
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = std::uint8_t(i * 31 + 7);
    const std::string longer = test::fixture("long.yuv");
    test::write_bytes(longer, frame);
    ASSERT_TRUE(img.load(longer, ImageFileFormat::yuv));
    EXPECT_EQ(img.format, ImageFileFormat::yuv);
    EXPECT_EQ(img.get_width(), 1920);
    EXPECT_EQ(img.get_height(), 1080);
    EXPECT_EQ(img.channels, 3);
    EXPECT_EQ(std::memcmp(img.pixels, frame.data(), k_yuv_bytes), 0);
    // The record describes 1920x1080x3 bytes; all of them are readable.
    const std::uint64_t declared = 1920ull * 1080 * 3;
    EXPECT_EQ(img.pixels[declared - 1], 0);
    EXPECT_EQ(img.pixels[k_yuv_bytes], 0);
}

TEST(ExplicitFormat, CodesWithoutABuiltInReaderReadNothing) {
    const std::string path = test::fixture("rgb8.png");
    // The file is a valid picture, so the refusal can only come from the code; there is no falling
    // back to recognising the contents.
    for (std::int32_t code : {7, 15, -1}) {
        image img;
        EXPECT_FALSE(img.load(path, ImageFileFormat::image_file_format_t{code})) << code;
    }
    image img;
    EXPECT_FALSE(img.load(test::fixture("does-not-exist.png"), ImageFileFormat::png));
}

// A BMP whose pixels start 1 GiB into the file: the reader reads its header and its rows, not the
// bytes between.
TEST(ExplicitFormat, ABmpReaderReadsItsHeaderAndItsRowsOnly) {
    constexpr std::uint32_t offset = 1u << 30;
    // The header is built with no rows and its pixel offset, stored at bytes 10 to 13, is then
    // changed from 54 to 1 GiB, written low byte first as 00 00 00 40.
    bytes_t head = bmp(16, 16, {});
    for (int i = 0; i < 4; ++i)
        head[10 + i] = std::uint8_t(offset >> (8 * i));
    const std::string path = test::fixture("far_rows.bmp");
    // A row of 16 pixels is 48 bytes, already a multiple of 4, so 16 rows need 768 bytes after the
    // offset. They are left as a hole in the file, which reads as zero and makes the last pixel
    // black.
    ASSERT_TRUE(orvo::test::make_sparse_file(path, off_t(offset) + 16 * 48, std::string(head.begin(), head.end())));
    image img;
    const std::uint64_t before = orvo::test::bytes_read_by_process();
    ASSERT_TRUE(img.load(path, ImageFileFormat::bmp));
    const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
    EXPECT_LT(read, std::uint64_t(1) << 20) << "the load read " << read << " bytes";
    EXPECT_EQ(img.get_width(), 16);
    EXPECT_EQ(img.get_pixel(15, 15), glm::vec3(0.0f));
}

} // namespace
} // namespace orvo::image
