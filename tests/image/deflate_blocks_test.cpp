// Deflate TIFFs of every layout, written here with libtiff, loaded through load(path) as the program
// does: a whole file reads as the image library reads its uncompressed twin; a file with one damaged
// strip or tile is black from that block's first row on, marked, and the same after a noise picture.
// Tiled 64-bit float files, which the library does not deliver, read with their own pixels.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "orvo/core/task_manager.h"
#include "orvo/image/byte_io.h"
#include "orvo/image/image.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"

namespace orvo::image {
namespace {

using test::fixture;
using bytes_t = std::vector<std::uint8_t>;

struct tiff_options {
    const char* type = "uint8"; // uint8, uint16, half, float, double
    std::uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint16_t samples = 3;
    bool separate = false;
    std::uint32_t tile = 0; // tiles of tile x tile, else strips
    std::uint32_t rows_per_strip = 16;
    bool big_endian = false, big_tiff = false;
    bool fill_last_strip = false; // written with all its stated rows, past the picture's last
};

std::uint16_t bits_of(const std::string& type) {
    return type == "uint8" ? 8 : (type == "uint16" || type == "half" ? 16 : (type == "float" ? 32 : 64));
}

// Sample c of pixel (x, y): noise with some smooth parts, so that the predictors matter.
double sample_value(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    std::uint32_t h = x * 73856093u ^ y * 19349663u ^ (c + 1) * 83492791u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return (y % 4 == 0 ? double(x + c) / 512.0 : double(h >> 8) / double(1 << 24));
}

// The sample's stored bits, in the machine's order.
void store_sample(std::uint8_t* at, const std::string& type, double v) {
    if (type == "uint8") {
        *at = std::uint8_t(v * 255.0);
    } else if (type == "uint16") {
        const auto s = std::uint16_t(v * 65535.0);
        std::memcpy(at, &s, 2);
    } else if (type == "half") {
        // Values in [0, 1) as halves: exponent and ten bits of mantissa, truncated.
        std::uint16_t s = 0;
        if (v > 0.0) {
            int e = 0;
            const double m = std::frexp(v, &e); // v = m * 2^e, m in [0.5, 1)
            if (e - 1 + 15 > 0)
                s = std::uint16_t((e - 1 + 15) << 10 | (std::uint32_t((m * 2.0 - 1.0) * 1024.0) & 0x3ff));
        }
        std::memcpy(at, &s, 2);
    } else if (type == "float") {
        const auto f = float(v);
        std::memcpy(at, &f, 4);
    } else {
        std::memcpy(at, &v, 8);
    }
}

// Writes a w x h TIFF with libtiff; each block's samples come from sample_value.
void write_tiff(const std::string& path, std::uint32_t w, std::uint32_t h, const tiff_options& o) {
    std::string mode = "w";
    mode += o.big_endian ? "b" : "l";
    if (o.big_tiff)
        mode += "8";
    TIFF* t = TIFFOpen(path.c_str(), mode.c_str());
    ASSERT_NE(t, nullptr) << path;
    const std::string type = o.type;
    const std::uint16_t bits = bits_of(type);
    const std::uint32_t bytes = bits / 8;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, o.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                 type == "uint8" || type == "uint16" ? SAMPLEFORMAT_UINT : SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    if (const std::uint16_t colours = o.samples >= 3 ? 3 : 1; o.samples > colours) {
        std::vector<std::uint16_t> kinds(o.samples - colours, EXTRASAMPLE_UNSPECIFIED);
        kinds[0] = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(kinds.size()), kinds.data());
    }
    if (o.predictor != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, o.predictor);
    const std::uint32_t bw = o.tile ? o.tile : w, bh = o.tile ? o.tile : o.rows_per_strip;
    if (o.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, o.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, o.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rows_per_strip);
    }
    const std::uint32_t planes = o.separate ? o.samples : 1, in_block = o.separate ? 1 : o.samples;
    for (std::uint32_t p = 0; p < planes; ++p)
        for (std::uint32_t y0 = 0; y0 < h; y0 += bh)
            for (std::uint32_t x0 = 0; x0 < w; x0 += bw) {
                const std::uint32_t rows = o.tile || o.fill_last_strip ? bh : std::min(bh, h - y0);
                bytes_t block(std::size_t(bw) * rows * in_block * bytes, 0);
                for (std::uint32_t y = 0; y < rows && y0 + y < h; ++y)
                    for (std::uint32_t x = 0; x < bw && x0 + x < w; ++x)
                        for (std::uint32_t c = 0; c < in_block; ++c)
                            store_sample(&block[((std::size_t(y) * bw + x) * in_block + c) * bytes], type,
                                         sample_value(x0 + x, y0 + y, o.separate ? p : c));
                const tmsize_t n = tmsize_t(block.size());
                if (o.tile)
                    ASSERT_EQ(TIFFWriteTile(t, block.data(), x0, y0, 0, std::uint16_t(p)), n);
                else
                    ASSERT_EQ(TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y0, std::uint16_t(p)), block.data(), n), n);
            }
    TIFFClose(t);
}

std::vector<std::uint8_t> pixels_of(const image& img) {
    const std::uint64_t bytes =
        std::uint64_t(img.get_width()) * img.get_height() * img.channels * (img.bits_per_channel / 8);
    return {img.get_pixels(), img.get_pixels() + bytes};
}

bool black_rows(const image& img, std::uint32_t from) {
    const std::uint64_t sample = img.bits_per_channel / 8, pixel = sample * img.channels;
    const std::uint8_t* p = img.get_pixels();
    for (std::uint64_t at = std::uint64_t(from) * img.get_width() * pixel;
         at < std::uint64_t(img.get_height()) * img.get_width() * pixel; at += pixel)
        for (std::uint64_t k = 0; k < 3 * sample; ++k)
            if (p[at + k] != 0)
                return false;
    return true;
}

TEST(DeflateBlocks, EveryLayoutReadsAsTheLibraryReadsItsUncompressedTwin) {
    struct layout_case {
        const char* name;
        tiff_options options;
    };
    const layout_case cases[] = {
        {"strips", {}},
        {"one strip", {.rows_per_strip = 150}},
        {"strips past the height", {.rows_per_strip = 1000}},
        {"last strip filled past the height", {.fill_last_strip = true}},
        {"tiles", {.tile = 64}},
        {"separate planes", {.separate = true}},
        {"separate tiles", {.separate = true, .tile = 32}},
        {"big-endian 16-bit", {.type = "uint16", .big_endian = true}},
        {"big-endian 16-bit, predictor 2", {.type = "uint16", .predictor = PREDICTOR_HORIZONTAL, .big_endian = true}},
        {"BigTIFF", {.big_tiff = true}},
        {"predictor 2", {.predictor = PREDICTOR_HORIZONTAL}},
        {"16-bit predictor 2 tiles", {.type = "uint16", .predictor = PREDICTOR_HORIZONTAL, .tile = 48}},
        {"float predictor 3", {.type = "float", .predictor = PREDICTOR_FLOATINGPOINT}},
        {"float big-endian tiles", {.type = "float", .tile = 64, .big_endian = true}},
        {"float predictor 3 tiles", {.type = "float", .predictor = PREDICTOR_FLOATINGPOINT, .tile = 64}},
        {"float predictor 2 big-endian tiles",
         {.type = "float", .predictor = PREDICTOR_HORIZONTAL, .tile = 64, .big_endian = true}},
        {"float predictor 2 separate", {.type = "float", .predictor = PREDICTOR_HORIZONTAL, .separate = true}},
        {"half predictor 3", {.type = "half", .predictor = PREDICTOR_FLOATINGPOINT}},
        {"grey", {.samples = 1}},
        {"RGBA predictor 2", {.predictor = PREDICTOR_HORIZONTAL, .samples = 4}},
        {"five samples", {.type = "uint16", .samples = 5}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("layout.tif"), twin = fixture("layout_none.tif");
        write_tiff(path, 200, 150, c.options);
        tiff_options none = c.options;
        none.compression = COMPRESSION_NONE;
        none.predictor = PREDICTOR_NONE;
        write_tiff(twin, 200, 150, none);
        orvo::test::log_capture log;
        image got, want;
        ASSERT_TRUE(want.load(twin)) << log.text();
        ASSERT_TRUE(got.load(path)) << log.text();
        EXPECT_FALSE(got.incomplete) << log.text();
        EXPECT_EQ(got.bits_per_channel, want.bits_per_channel);
        EXPECT_TRUE(pixels_of(got) == pixels_of(want)) << "not the library's pixels";
    }
}

TEST(DeflateBlocks, EachBlocksBytesAreReadOnce) {
    for (const std::uint32_t tile : {0u, 64u}) {
        SCOPED_TRACE(tile ? "tiles" : "strips");
        const std::string path = fixture("read_once.tif");
        write_tiff(path, 640, 480, {.type = "uint16", .predictor = PREDICTOR_HORIZONTAL, .tile = tile});
        const std::uint64_t size = test::read_bytes(path).size();
        image img;
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        ASSERT_TRUE(img.load(path));
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        EXPECT_LT(read, size + size / 4) << "the load read " << read << " bytes of a file of " << size;
    }
}

// Where each block's offset and byte count are stored in a little-endian classic TIFF written by
// write_tiff, and the block's first picture row.
struct block_entry {
    std::size_t offset_at, count_at;
    unsigned offset_size; // 2 for SHORT values, 4 for LONG ones
    std::uint32_t offset, count, first_row;
};

std::vector<block_entry> blocks_of(const bytes_t& b) {
    const std::uint32_t ifd = load_u32(&b[4], true);
    const std::uint16_t n = load_u16(&b[ifd], true);
    // Where a tag's values lie (inline when they fit in four bytes) and their size.
    struct values {
        std::size_t at = 0;
        unsigned size = 4;
        std::uint32_t count = 0;
        std::uint32_t get(const bytes_t& b, std::uint32_t k) const {
            return size == 2 ? load_u16(&b[at + 2 * k], true) : load_u32(&b[at + 4 * k], true);
        }
    };
    values offsets, counts;
    std::uint32_t width = 0, block_w = 0, block_h = 0;
    for (std::uint16_t i = 0; i < n; ++i) {
        const std::uint8_t* e = &b[ifd + 2 + 12 * std::size_t(i)];
        const std::uint16_t tag = load_u16(e, true);
        values v;
        v.size = load_u16(e + 2, true) == 3 ? 2 : 4;
        v.count = load_u32(e + 4, true);
        v.at = v.count * v.size <= 4 ? std::size_t(e + 8 - b.data()) : load_u32(e + 8, true);
        if (tag == 273 || tag == 324)
            offsets = v;
        if (tag == 279 || tag == 325)
            counts = v;
        if (tag == 256)
            width = v.get(b, 0);
        if (tag == 322)
            block_w = v.get(b, 0);
        if (tag == 278 || tag == 323)
            block_h = v.get(b, 0);
    }
    const std::uint32_t across = block_w ? (width + block_w - 1) / block_w : 1;
    std::vector<block_entry> blocks;
    for (std::uint32_t k = 0; k < offsets.count; ++k)
        blocks.push_back({offsets.at + offsets.size * k, counts.at + counts.size * k, offsets.size, offsets.get(b, k),
                          counts.get(b, k), k / across * block_h});
    return blocks;
}

// Sets the `size`-byte little-endian value at `at`.
void put_le(bytes_t& b, std::size_t at, unsigned size, std::uint32_t v) {
    for (unsigned i = 0; i < size; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

TEST(DeflateBlocks, ADamagedStripOrTileIsBlackFromItsFirstRowOnAndTheSameAfterANoisePicture) {
    enum damage { flipped, zeros, past_the_end };
    const char* damage_names[] = {"16 bytes flipped in the middle", "zeros", "past the end"};
    const std::string other = fixture("noise_after.tif");
    write_tiff(other, 320, 240, {.compression = COMPRESSION_NONE});
    for (const char* type : {"uint8", "uint16", "float"})
        for (const bool tiled : {false, true})
            for (const damage d : {flipped, zeros, past_the_end}) {
                SCOPED_TRACE(std::string(type) + (tiled ? " tiles, " : " strips, ") + damage_names[d]);
                const std::string whole_path = fixture("whole_blocks.tif");
                write_tiff(whole_path, 320, 240,
                           {.type = type, .predictor = PREDICTOR_HORIZONTAL, .tile = tiled ? 64u : 0u});
                image whole;
                ASSERT_TRUE(whole.load(whole_path));
                const std::vector<std::uint8_t> whole_pixels = pixels_of(whole);

                bytes_t bytes = test::read_bytes(whole_path);
                const std::vector<block_entry> blocks = blocks_of(bytes);
                ASSERT_GT(blocks.size(), 4u);
                const block_entry& middle = blocks[blocks.size() / 2];
                if (d == flipped)
                    for (std::uint32_t i = 0; i < 16; ++i)
                        bytes[middle.offset + middle.count / 2 + i] ^= 0xff;
                if (d == zeros)
                    std::fill_n(bytes.begin() + middle.offset, middle.count, 0);
                if (d == past_the_end)
                    put_le(bytes, middle.offset_at, middle.offset_size,
                           std::min<std::uint32_t>(std::uint32_t(bytes.size() + 4096),
                                                   middle.offset_size == 2 ? 0xffff : 0xffffffffu));
                const std::string path = fixture("damaged_blocks.tif");
                test::write_bytes(path, bytes);

                image img[2];
                orvo::test::log_capture log;
                pixel_storage::drop_spare();
                const bool alone = img[0].load(path);
                {
                    image filler;
                    ASSERT_TRUE(filler.load(other));
                }
                const bool after = img[1].load(path);
                for (int k = 0; k < 2; ++k) {
                    SCOPED_TRACE(k == 0 ? "alone" : "after a noise picture");
                    ASSERT_TRUE(k == 0 ? alone : after) << log.text();
                    EXPECT_TRUE(img[k].incomplete);
                    const std::vector<std::uint8_t> pixels = pixels_of(img[k]);
                    ASSERT_EQ(pixels.size(), whole_pixels.size());
                    const std::uint64_t row = pixels.size() / 240;
                    EXPECT_EQ(std::memcmp(pixels.data(), whole_pixels.data(), middle.first_row * row), 0)
                        << "the rows before the damaged block";
                    EXPECT_TRUE(black_rows(img[k], middle.first_row)) << "the rows from the damaged block on";
                }
                EXPECT_TRUE(log.contains(std::string("its deflate ") + (tiled ? "tiles" : "strips") + " from row " +
                                         std::to_string(middle.first_row) + " on do not inflate whole"))
                    << log.text();
                EXPECT_TRUE(pixels_of(img[0]) == pixels_of(img[1])) << "the two loads differ";
            }
}

TEST(DeflateBlocks, TiledDoubleSamplesTheLibraryDoesNotDeliverReadWithTheirOwnPixels) {
    const std::string other = fixture("noise_before_double.tif");
    write_tiff(other, 200, 150, {.type = "float", .compression = COMPRESSION_NONE});
    for (const std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE})
        for (const std::uint16_t predictor : {PREDICTOR_NONE, PREDICTOR_FLOATINGPOINT}) {
            SCOPED_TRACE("compression " + std::to_string(compression) + ", predictor " + std::to_string(predictor));
            if (compression == COMPRESSION_NONE && predictor != PREDICTOR_NONE)
                continue;
            const std::string path = fixture("tiled_double.tif"), twin = fixture("strips_float.tif");
            write_tiff(path, 200, 150,
                       {.type = "double", .compression = compression, .predictor = predictor, .tile = 64});
            write_tiff(twin, 200, 150, {.type = "float", .compression = COMPRESSION_NONE});
            image want;
            ASSERT_TRUE(want.load(twin));
            for (const bool after_other : {false, true}) {
                SCOPED_TRACE(after_other ? "after another picture" : "alone");
                if (after_other) {
                    image filler;
                    ASSERT_TRUE(filler.load(other));
                }
                orvo::test::log_capture log;
                image got;
                ASSERT_TRUE(got.load(path)) << log.text();
                EXPECT_FALSE(got.incomplete) << log.text();
                EXPECT_EQ(got.bits_per_channel, 32);
                EXPECT_TRUE(pixels_of(got) == pixels_of(want)) << "not the file's own pixels";
            }
        }
}

TEST(DeflateBlocks, BandsOnTheTaskManagersWorkersGiveTheSamePixelsAndTheSameDamage) {
    struct workers {
        workers() { orvo::core::task_manager::start(4); }
        ~workers() { orvo::core::task_manager::stop(); }
    };
    const std::string path = fixture("workers.tif"), twin = fixture("workers_none.tif");
    write_tiff(path, 640, 480, {.type = "uint16", .predictor = PREDICTOR_HORIZONTAL, .tile = 32});
    write_tiff(twin, 640, 480, {.type = "uint16", .compression = COMPRESSION_NONE});
    image want, got;
    ASSERT_TRUE(want.load(twin));
    bytes_t cut = test::read_bytes(path);
    const std::vector<block_entry> blocks = blocks_of(cut);
    ASSERT_GT(blocks.size(), 4u);
    const block_entry& middle = blocks[blocks.size() / 2];
    std::fill_n(cut.begin() + middle.offset, middle.count, 0);
    const std::string cut_path = fixture("workers_damaged.tif");
    test::write_bytes(cut_path, cut);
    image alone;
    ASSERT_TRUE(alone.load(cut_path));
    const workers running;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(got.load(path));
        EXPECT_FALSE(got.incomplete);
        EXPECT_TRUE(pixels_of(got) == pixels_of(want)) << "round " << round;
        image damaged;
        ASSERT_TRUE(damaged.load(cut_path));
        EXPECT_TRUE(damaged.incomplete);
        EXPECT_TRUE(black_rows(damaged, middle.first_row));
        EXPECT_TRUE(pixels_of(damaged) == pixels_of(alone)) << "not the pixels the caller alone decodes";
    }
}

} // namespace
} // namespace orvo::image
