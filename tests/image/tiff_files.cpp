/*
 * Builds TIFF pictures whose samples can be worked out again from their position, and reads back
 * what the tests compare. write_tiff asks sample_value for a number, store_sample turns it into
 * the stored type, and libtiff codes the finished block. blocks_of finds the offset and count
 * fields in such a file's bytes, so that put_le can overwrite them in place. one_tile_tiff lays
 * out a file by hand around data such as zipped or coded_by_libtiff return. load_fresh and
 * load_after_noise differ in the state of the loader's kept buffer: one drops it before loading,
 * the other fills it with nonzero bytes.
 */
#include "tiff_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvo/image/byte_io.h"
#include "fixtures.h"

namespace orvo::image::test {

namespace {

// A name not listed here gives 64 bits, which matches the last branch of store_sample, where the
// double is copied whole.
std::uint16_t bits_of(const std::string& type) {
    return type == "uint8" ? 8 : (type == "uint16" || type == "half" ? 16 : (type == "float" ? 32 : 64));
}

} // namespace

// Sample c of pixel (x, y): noise with some smooth parts, so that the predictors matter.
double sample_value(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    std::uint32_t h = x * 73856093u ^ y * 19349663u ^ (c + 1) * 83492791u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // The noise keeps the top 24 of the 32 bits and divides by 2^24, so it stays below 1. The
    // smooth rows stay below 1 while x + c is under 512: x = 100, c = 1 gives 101 / 512, about
    // 0.197.
    return (y % 4 == 0 ? double(x + c) / 512.0 : double(h >> 8) / double(1 << 24));
}

namespace {

// The sample's stored bits, in the machine's order.
void store_sample(std::uint8_t* at, const std::string& type, double v) {
    // Integer samples are truncated, not rounded: 0.5 becomes 127 in eight bits and 32767 in
    // sixteen. The wider types go through memcpy because `at` points into a byte buffer and need
    // not be aligned for them.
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
            // For v = 0.75, m is 0.75 and e is 0, so the exponent field is 14 and the mantissa
            // 512, together 0x3a00. Values below 2^-14 would need a subnormal half and stay zero.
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

} // namespace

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
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 o.cmyk ? PHOTOMETRIC_SEPARATED : (o.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    // Samples beyond the colour ones must be declared as extra. The first is the alpha and the
    // others are unspecified: five samples without cmyk are RGB, one alpha and one unspecified.
    // libtiff checks the number against SAMPLESPERPIXEL, so that field is set earlier.
    if (const std::uint16_t colours = o.cmyk ? 4 : (o.samples >= 3 ? 3 : 1); o.samples > colours) {
        std::vector<std::uint16_t> kinds(o.samples - colours, EXTRASAMPLE_UNSPECIFIED);
        kinds[0] = o.unassociated ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(kinds.size()), kinds.data());
    }
    // The predictor belongs to the codec, so libtiff knows the field only once COMPRESSION has
    // been set.
    if (o.predictor != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, o.predictor);
    // A strip is handled as a block as wide as the picture. The loops below step by bw and bh, so
    // rows_per_strip must not be zero when there are no tiles.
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
                // With h = 40 and 16 rows per strip, the strip at row 32 gets 8 rows, or all 16
                // with fill_last_strip. Tiles keep their full height.
                const std::uint32_t rows = o.tile || o.fill_last_strip ? bh : std::min(bh, h - y0);
                // Starting from zeros gives the padding its value, since the loops below skip
                // positions past the right and bottom edges.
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
    // Closing also writes the directory, so the file cannot be read before this call.
    TIFFClose(t);
}

std::vector<std::uint8_t> pixels_of(const image& img) {
    // The first factor is widened so that the product is computed in 64 bits. Rows are taken to
    // follow one another without padding.
    const std::uint64_t bytes =
        std::uint64_t(img.get_width()) * img.get_height() * img.channels * (img.bits_per_channel / 8);
    return {img.get_pixels(), img.get_pixels() + bytes};
}

bool black_rows(const image& img, std::uint32_t from) {
    // Compares the first three samples of each pixel and skips a fourth, so an opaque alpha does
    // not count as colour. The picture needs at least three channels. A `from` at or past the
    // height leaves nothing to check and gives true.
    const std::uint64_t sample = img.bits_per_channel / 8, pixel = sample * img.channels;
    const std::uint8_t* p = img.get_pixels();
    for (std::uint64_t at = std::uint64_t(from) * img.get_width() * pixel;
         at < std::uint64_t(img.get_height()) * img.get_width() * pixel; at += pixel)
        for (std::uint64_t k = 0; k < 3 * sample; ++k)
            if (p[at + k] != 0)
                return false;
    return true;
}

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
        // Two SHORT values take 4 bytes and sit in the entry itself; three take 6, so the entry
        // holds their position in the file instead.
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
    // Rounds up to count a partly filled last column: width 100 with blocks of 32 gives 4 across,
    // so block 5 is in the second row of tiles and starts at row 32. Strips have no block width
    // and count as one across.
    const std::uint32_t across = block_w ? (width + block_w - 1) / block_w : 1;
    std::vector<block_entry> blocks;
    for (std::uint32_t k = 0; k < offsets.count; ++k)
        blocks.push_back({offsets.at + offsets.size * k, counts.at + counts.size * k, offsets.size, offsets.get(b, k),
                          counts.get(b, k), k / across * block_h});
    return blocks;
}

// Sets the `size`-byte little-endian value at `at`.
void put_le(bytes_t& b, std::size_t at, unsigned size, std::uint32_t v) {
    // `size` may be at most 4, as a 32-bit value cannot be shifted further, and the bytes must
    // already exist in `b`. Size 2 with 0x1234 writes 34 12.
    for (unsigned i = 0; i < size; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

void fill_buffers_with_noise() {
    static const std::vector<std::uint8_t> noise = [] {
        std::vector<std::uint8_t> bytes(std::size_t(16) << 20);
        std::uint32_t h = 1;
        for (auto& b : bytes) {
            h = h * 1664525u + 1013904223u;
            // Setting the lowest bit makes every byte odd, hence nonzero.
            b = std::uint8_t((h >> 24) | 1);
        }
        return bytes;
    }();
    for (const std::uint16_t rows : {std::uint16_t(4096), std::uint16_t(4)}) {
        // The width is 16777216 / 4 / 4096 = 1024, so at four bytes a pixel the 4096-row record
        // covers the whole noise.
        image n(std::uint16_t(noise.size() / 4 / 4096), rows, 4, noise.data());
        ASSERT_NE(n.get_pixels(), nullptr);
    }
}

namespace {

loaded load_now(const std::string& path) {
    image img;
    loaded l;
    l.ok = img.load(path);
    l.incomplete = img.incomplete;
    // After a failed load the pixels stay empty, so two failures compare equal if their incomplete
    // flags agree.
    if (l.ok)
        l.pixels = pixels_of(img);
    return l;
}

} // namespace

loaded load_fresh(const std::string& path) {
    pixel_storage::drop_spare();
    return load_now(path);
}

loaded load_after_noise(const std::string& path) {
    fill_buffers_with_noise();
    return load_now(path);
}

// A little-endian classic TIFF of one w x h tile at `data`; tags in order, every value inline.
bytes_t one_tile_tiff(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint16_t samples, std::uint16_t format,
                      std::uint16_t compression, std::uint32_t tile, const bytes_t& data) {
    struct entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::vector<entry> entries = {
        {256, 4, w},
        {257, 4, h},
        {258, 3, bits},
        {259, 3, compression},
        {262, 3, samples == 3 ? 2u : 1u},
        {277, 3, samples},
        {284, 3, 1},
        {322, 4, tile},
        {323, 4, tile},
        {324, 4, 0},
        {325, 4, std::uint32_t(data.size())},
        {339, 3, format},
    };
    // Header, entry count, twelve entries and the offset of a next directory: 8 + 2 + 144 + 4 =
    // 158. Those last four bytes stay zero, which ends the chain of directories.
    const std::uint32_t data_at = 8 + 2 + 12 * std::uint32_t(entries.size()) + 4;
    bytes_t b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    b.resize(data_at);
    put_le(b, 8, 2, std::uint32_t(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 10 + 12 * i;
        put_le(b, at, 2, entries[i].tag);
        put_le(b, at + 2, 2, entries[i].type);
        put_le(b, at + 4, 4, 1);
        // The data offset is filled in here because it depends on the number of entries. A SHORT
        // fills the first two bytes of its field and leaves the other two zero.
        put_le(b, at + 8, entries[i].type == 3 ? 2 : 4, entries[i].tag == 324 ? data_at : entries[i].value);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

bytes_t zipped(const bytes_t& raw) {
    // compress needs the room up front and then sets n to the length it used, to which the buffer
    // is cut.
    uLongf n = compressBound(uLong(raw.size()));
    bytes_t out(n);
    EXPECT_EQ(compress(out.data(), &n, raw.data(), uLong(raw.size())), Z_OK);
    out.resize(n);
    return out;
}

// `raw` as libtiff codes one 16 x 16 tile of these samples in `compression`.
bytes_t coded_by_libtiff(const bytes_t& raw, std::uint16_t bits, std::uint16_t samples, std::uint16_t format,
                         std::uint16_t compression) {
    // Each call writes over the same file name, so two calls must not run at once.
    const std::string path = fixture("stated_tile_coded.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
    EXPECT_EQ(TIFFWriteEncodedTile(t, 0, const_cast<std::uint8_t*>(raw.data()), tmsize_t(raw.size())),
              tmsize_t(raw.size()));
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    // The spare 1024 bytes leave room for coded data longer than the raw samples, as noise can
    // give.
    bytes_t coded(raw.size() + 1024);
    const tmsize_t n = TIFFReadRawTile(t, 0, coded.data(), tmsize_t(coded.size()));
    TIFFClose(t);
    // TIFFReadRawTile returns -1 on failure, which becomes an empty result here.
    coded.resize(std::size_t(std::max<tmsize_t>(n, 0)));
    return coded;
}

} // namespace orvo::image::test
