// The built-in TIFF reader: the layouts it reads are shown as the file means, the ones it would
// misread are refused before decoding with a line naming the layout, and a stated tile beyond the
// picture's tile grid is refused at once, after reading a few MB.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"
#include "tiff_files.h"

namespace orvo::image {
namespace {

using namespace test;

// One row of the tables below: it tells write_layout what to put in the file and expected_rgba
// what that file means, so written and expected samples come from the same values. The default
// 37x29 size is a multiple of neither 8 nor 16, so the last strip has 5 rows (29 - 24), and
// 16-pixel tiles stick out by 11 columns and 3 rows.
struct layout {
    const char* name;
    std::uint16_t photometric, bits, format;
    std::uint16_t extra; // 0, or the kind of one extra sample
    // Kept apart from extra because EXTRASAMPLE_UNSPECIFIED is 0 too: a zero there can mean no
    // extra sample or one of unspecified kind.
    bool has_extra, separate;
    std::uint32_t tile; // 0: strips of 8 rows
    std::uint16_t compression;
    std::uint32_t w = 37, h = 29;
};

// The count of colour samples is also the index of the extra sample, which is stored after them: 4
// for CMYK, 3 for RGB, 1 for either grey.
unsigned colours_of(const layout& l) {
    return l.photometric == PHOTOMETRIC_SEPARATED ? 4 : (l.photometric == PHOTOMETRIC_RGB ? 3 : 1);
}
unsigned samples_of(const layout& l) { return colours_of(l) + (l.has_extra ? 1 : 0); }

// The stored bits of sample c of pixel (x, y): noise, with the extremes in the first columns.
std::uint64_t stored(const layout& l, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    // The values are multiples of 1/32 from 0 to 1, which a float holds exactly, so nothing is
    // lost between writing and comparing. Pixel (1, 1), sample 0 gives 20 % 33 = 20, stored as the
    // bits of 0.625.
    if (l.format == SAMPLEFORMAT_IEEEFP) {
        const float v = float((x * 7 + y * 13 + c * 5) % 33) / 32.0f;
        std::uint32_t b = 0;
        std::memcpy(&b, &v, 4);
        return b;
    }
    // Widening to 64 bits before the shift keeps a 32-bit depth well defined. For 8 bits this is
    // 255.
    const std::uint64_t max = (std::uint64_t(1) << l.bits) - 1;
    // Column 0 is all zeros and column 1 all ones. In a signed layout all ones is -1, not the
    // largest value.
    if (x < 2)
        return x == 0 ? 0 : max;
    // A hash of the position rather than a random generator, so that writing and checking can ask
    // for any sample in any order and get the same answer. Unsigned arithmetic wraps without harm,
    // and c + 1 lets sample 0 contribute a term of its own.
    std::uint32_t h = x * 73856093u ^ y * 19349663u ^ (c + 1) * 83492791u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // The mask keeps the low bits of the hash, so the value fits the sample's depth.
    return (h ^ (h >> 16)) & max;
}

// What sample c means, in [0, 1].
double meaning(const layout& l, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    const std::uint64_t s = stored(l, x, y, c);
    if (l.format == SAMPLEFORMAT_INT) {
        // Moves the sample's sign bit to bit 63 and shifts back, which fills the upper bits with
        // the sign: 8-bit 0xFF becomes -1 and 0x7F stays 127. Negatives then count as 0, and 127 /
        // 127 is full scale.
        const double v = double(std::int64_t(s << (64 - l.bits)) >> (64 - l.bits));
        return std::max(0.0, v) / double((std::uint64_t(1) << (l.bits - 1)) - 1);
    }
    if (l.format == SAMPLEFORMAT_IEEEFP) {
        float f = 0;
        const auto b = std::uint32_t(s);
        std::memcpy(&f, &b, 4);
        return f;
    }
    // Full scale is the largest stored value, not the count of values: 255 / 255 is exactly 1 for
    // 8 bits.
    return double(s) / double((std::uint64_t(1) << l.bits) - 1);
}

// The picture's red, green, blue and alpha at (x, y), in [0, 1]: alpha as stored, opaque when the
// extra sample is not alpha.
std::vector<double> expected_rgba(const layout& l, std::uint32_t x, std::uint32_t y) {
    // Holds the samples in file order, with the extra one, if there is one, at index
    // colours_of(l).
    std::vector<double> v(samples_of(l));
    for (unsigned c = 0; c < v.size(); ++c)
        v[c] = meaning(l, x, y, c);
    // An unspecified extra sample does not count as alpha, so its values are ignored and the pixel
    // is expected to be opaque.
    const bool alpha = l.has_extra && (l.extra == EXTRASAMPLE_ASSOCALPHA || l.extra == EXTRASAMPLE_UNASSALPHA);
    const double a = alpha ? v[colours_of(l)] : 1.0;
    // White-at-zero grey is inverted. For CMYK each ink and black dim the light in turn: cyan 0.5
    // with black 0.5 leaves red at 0.5 * 0.5 = 0.25. Colours are not divided by an associated
    // alpha.
    switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE: return {1 - v[0], 1 - v[0], 1 - v[0], a};
    case PHOTOMETRIC_MINISBLACK: return {v[0], v[0], v[0], a};
    case PHOTOMETRIC_SEPARATED: return {(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3]), a};
    default: return {v[0], v[1], v[2], a};
    }
}

// Writes the layout's picture block by block through libtiff, taking each sample from stored. A
// failed ASSERT here leaves this function but not the test that called it.
void write_layout(const std::string& path, const layout& l) {
    // The l in the mode asks libtiff for a little-endian file whatever the machine's own order.
    TIFF* t = TIFFOpen(path.c_str(), "wl");
    ASSERT_NE(t, nullptr) << path;
    // Samples are handled as whole bytes, so bits has to be a multiple of 8.
    const unsigned spp = samples_of(l), bytes = l.bits / 8;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    // The extra sample is already counted in spp. This tag says what it is, and takes a count
    // followed by a pointer to that many kinds.
    if (l.has_extra)
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &l.extra);
    // A block is a square tile, or a strip of 8 rows as wide as the picture, so one loop can walk
    // both.
    const std::uint32_t bw = l.tile ? l.tile : l.w, bh = l.tile ? l.tile : 8;
    if (l.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, bh);
    }
    // With separate planes each sample has its own set of blocks holding one value per pixel;
    // otherwise there is one set with the samples interleaved. RGB with alpha gives 4 planes of 1,
    // or 1 plane of 4.
    const unsigned planes = l.separate ? spp : 1, in_block = l.separate ? 1 : spp;
    for (unsigned p = 0; p < planes; ++p)
        for (std::uint32_t y0 = 0; y0 < l.h; y0 += bh)
            for (std::uint32_t x0 = 0; x0 < l.w; x0 += bw) {
                // A tile is written at full size even where it passes the picture's edge, while
                // the last strip is cut to the rows left: 29 - 24 = 5.
                const std::uint32_t rows = l.tile ? bh : std::min(bh, l.h - y0);
                // Starting from zeros gives the parts of edge tiles outside the picture a fixed
                // content, since the loops below skip them.
                bytes_t block(std::size_t(bw) * rows * in_block * bytes, 0);
                for (std::uint32_t y = 0; y < rows && y0 + y < l.h; ++y)
                    for (std::uint32_t x = 0; x < bw && x0 + x < l.w; ++x)
                        for (unsigned c = 0; c < in_block; ++c) {
                            // In separate planes c stays 0 and the plane number says which sample
                            // this is.
                            const std::uint64_t s = stored(l, x0 + x, y0 + y, l.separate ? p : c);
                            // Rows are bw pixels apart, the block's width and not the picture's.
                            // For interleaved 16-bit RGB in 16-pixel tiles, x = 2, y = 1, c = 1
                            // lands at ((16 + 2) * 3 + 1) * 2 = 110.
                            const std::size_t at = ((std::size_t(y) * bw + x) * in_block + c) * bytes;
                            for (unsigned k = 0; k < bytes; ++k)
                                block[at + k] = std::uint8_t(s >> (8 * k));
                        }
                // libtiff returns the number of bytes written, or -1 on failure, so the size is
                // compared as its signed type.
                const auto n = tmsize_t(block.size());
                // Tiles are addressed by pixel position and plane, strips by number, which
                // TIFFComputeStrip works out from the row and the plane.
                if (l.tile)
                    ASSERT_EQ(TIFFWriteTile(t, block.data(), x0, y0, 0, std::uint16_t(p)), n);
                else
                    ASSERT_EQ(TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y0, std::uint16_t(p)), block.data(), n), n);
            }
    // Closing writes out the directory, so the file can be read back only after this.
    TIFFClose(t);
}

// Sample k (red, green, blue, alpha) of pixel i of a loaded picture, in [0, 1]. The built-in
// reader's 16-bit pictures are in the order blue, green, red, alpha.
double loaded_sample(const image& img, std::uint64_t i, unsigned k) {
    // The order depends on which reader made the picture as well as on its depth, so both are
    // checked.
    const bool bgr = img.format == ImageFileFormat::tiff && img.bits_per_channel == 16;
    // For blue-first pictures k = 0 reads sample 2 and k = 2 reads sample 0; green and alpha stay
    // in place.
    const std::uint64_t at = i * img.channels + (bgr && k < 3 ? 2 - k : k);
    if (img.bits_per_channel == 16)
        return reinterpret_cast<const std::uint16_t*>(img.get_pixels())[at] / 65535.0;
    // Float samples may lie outside [0, 1], so they are clamped to the range the expected values
    // use.
    if (img.bits_per_channel == 32)
        return std::clamp(double(reinterpret_cast<const float*>(img.get_pixels())[at]), 0.0, 1.0);
    return img.get_pixels()[at] / 255.0;
}

// The largest difference, in steps of 255, between the loaded picture and what the file means.
double worst_step(const image& img, const layout& l) {
    // Compares four samples per pixel over the layout's own size, so the picture must have that
    // size and four channels.
    double worst = 0;
    for (std::uint32_t y = 0; y < l.h; ++y)
        for (std::uint32_t x = 0; x < l.w; ++x) {
            const std::vector<double> want = expected_rgba(l, x, y);
            for (unsigned k = 0; k < 4; ++k)
                worst = std::max(worst, std::fabs(loaded_sample(img, std::uint64_t(y) * l.w + x, k) - want[k]) * 255);
        }
    // A result of 1 means that the worst sample is off by 1/255, whatever the picture's depth; in
    // 16 bits that is 257 of 65535.
    return worst;
}

// Short names that keep the table rows readable. none only fills the field of rows whose has_extra
// is false.
constexpr std::uint16_t none = 0, assoc = EXTRASAMPLE_ASSOCALPHA, unassoc = EXTRASAMPLE_UNASSALPHA,
                        unspecified = EXTRASAMPLE_UNSPECIFIED;
constexpr std::uint16_t u = SAMPLEFORMAT_UINT;

// Layouts the built-in reader shows as the file means; the first of each pair has a twin beside it
// that differs in one tag.
const layout k_read_right[] = {
    {"8-bit RGB, deflate strips", PHOTOMETRIC_RGB, 8, u, none, false, false, 0, COMPRESSION_ADOBE_DEFLATE},
    {"8-bit RGB, unassociated alpha, deflate tiles", PHOTOMETRIC_RGB, 8, u, unassoc, true, false, 16,
     COMPRESSION_ADOBE_DEFLATE},
    {"8-bit RGB, an extra sample that is not alpha, LZW strips", PHOTOMETRIC_RGB, 8, u, unspecified, true, false, 0,
     COMPRESSION_LZW},
    {"16-bit RGB, associated alpha, deflate strips", PHOTOMETRIC_RGB, 16, u, assoc, true, false, 0,
     COMPRESSION_ADOBE_DEFLATE},
    {"16-bit RGB, unassociated alpha, separate uncompressed strips", PHOTOMETRIC_RGB, 16, u, unassoc, true, true, 0,
     COMPRESSION_NONE},
    {"16-bit RGB, ZSTD tiles", PHOTOMETRIC_RGB, 16, u, none, false, false, 16, COMPRESSION_ZSTD},
    {"8-bit min-is-white grey, associated alpha, LZW strips", PHOTOMETRIC_MINISWHITE, 8, u, assoc, true, false, 0,
     COMPRESSION_LZW},
    {"8-bit min-is-black grey, unassociated alpha, separate deflate strips", PHOTOMETRIC_MINISBLACK, 8, u, unassoc,
     true, true, 0, COMPRESSION_ADOBE_DEFLATE},
    {"16-bit min-is-black grey, deflate tiles, whole columns of tiles", PHOTOMETRIC_MINISBLACK, 16, u, none, false,
     false, 16, COMPRESSION_ADOBE_DEFLATE, 48},
    {"8-bit CMYK, deflate tiles", PHOTOMETRIC_SEPARATED, 8, u, none, false, false, 16, COMPRESSION_ADOBE_DEFLATE},
};

// Layouts it would misread, and the words its refusal logs.
struct refused_layout {
    // A layout, and text that has to appear somewhere in the log when the built-in reader turns it
    // down.
    layout l;
    const char* logged;
};
// The last row keeps the default width of 37, which 16-pixel tiles cover only by running to 48.
// Its counterpart in k_read_right is 48 wide, so that its tiles end at the picture's edge.
const refused_layout k_refused[] = {
    {{"signed 16-bit RGB tiles", PHOTOMETRIC_RGB, 16, SAMPLEFORMAT_INT, none, false, false, 16,
      COMPRESSION_ADOBE_DEFLATE},
     "load_tiff: signed 16-bit RGB tiles are not read here"},
    {{"signed 16-bit RGB strips", PHOTOMETRIC_RGB, 16, SAMPLEFORMAT_INT, none, false, false, 0, COMPRESSION_ZSTD},
     "load_tiff: signed 16-bit RGB strips are not read here"},
    {{"signed 8-bit grey strips", PHOTOMETRIC_MINISBLACK, 8, SAMPLEFORMAT_INT, none, false, false, 0, COMPRESSION_NONE},
     "load_tiff: signed 8-bit min-is-black grey strips are not read here"},
    {{"32-bit float RGB strips", PHOTOMETRIC_RGB, 32, SAMPLEFORMAT_IEEEFP, none, false, false, 0,
      COMPRESSION_ADOBE_DEFLATE},
     "load_tiff: floating-point 32-bit RGB strips are not read here"},
    {{"8-bit CMYK with associated alpha", PHOTOMETRIC_SEPARATED, 8, u, assoc, true, false, 0,
      COMPRESSION_ADOBE_DEFLATE},
     "load_tiff: 8-bit CMYK with associated alpha strips are not read here"},
    {{"8-bit min-is-white grey with alpha in separate planes", PHOTOMETRIC_MINISWHITE, 8, u, assoc, true, true, 0,
      COMPRESSION_LZW},
     "load_tiff: 8-bit min-is-white grey with associated alpha in separate planes, strips are not read here"},
    {{"16-bit grey with associated alpha", PHOTOMETRIC_MINISBLACK, 16, u, assoc, true, false, 0, COMPRESSION_LZW},
     "load_tiff: 16-bit min-is-black grey with associated alpha strips are not read here"},
    {{"16-bit grey tiles, a last column of tiles past the picture", PHOTOMETRIC_MINISBLACK, 16, u, none, false, false,
      16, COMPRESSION_ADOBE_DEFLATE},
     "are read here only in whole columns of tiles (37 pixels wide, tiles 16 wide)"},
};

// Layouts whose extra sample or white at 0 the image-library step shows otherwise for now.
bool library_differs(const layout& l) {
    // True for an extra sample of unspecified kind, and for any extra sample beside grey or CMYK.
    // RGB with real alpha and layouts without an extra sample give false, so the program's load is
    // held to the exact meaning for them.
    return l.has_extra && (l.extra == EXTRASAMPLE_UNSPECIFIED || l.photometric != PHOTOMETRIC_RGB);
}

// The built-in reader's load of `path`: whether it loaded, was marked, and its samples.
loaded builtin_load(const std::string& path) {
    // The image is new for each call, but its pixel memory may be reused from an earlier picture,
    // which is what the repeated loads below rely on. Pixels are copied out only after a
    // successful load.
    image img;
    loaded l;
    l.ok = img.load(path, ImageFileFormat::tiff);
    l.incomplete = img.incomplete;
    if (l.ok)
        l.pixels = pixels_of(img);
    return l;
}

// Each layout is written, loaded by the built-in reader and compared with its meaning, then loaded
// again over used memory, and last through the program's own choice of reader.
TEST(BuiltinTiff, TheLayoutsItReadsAreShownAsTheFileMeans) {
    for (const layout& l : k_read_right) {
        SCOPED_TRACE(l.name);
        const std::string path = fixture("builtin_right.tif");
        write_layout(path, l);
        orvo::test::log_capture log;
        image img;
        // Naming the format picks the built-in reader, so that another reader cannot step in and
        // hide its failure.
        ASSERT_TRUE(img.load(path, ImageFileFormat::tiff)) << log.text();
        EXPECT_EQ(img.format, ImageFileFormat::tiff);
        EXPECT_FALSE(img.incomplete) << log.text();
        // The size and channel checks are ASSERTs because worst_step indexes the pixels by the
        // layout's size.
        ASSERT_EQ(img.get_width(), l.w);
        ASSERT_EQ(img.get_height(), l.h);
        ASSERT_EQ(img.channels, 4);
        // Allows one step of 255 for rounding between depths, plus a little for the arithmetic in
        // doubles.
        EXPECT_LE(worst_step(img, l), 1.0 + 1e-9);

        // Fresh, after a noise picture filled the reused memory, and again.
        pixel_storage::drop_spare();
        const loaded fresh = builtin_load(path);
        // Leaves noise where the next picture may be placed: a sample the reader forgot to write
        // would then differ from the fresh load.
        fill_buffers_with_noise();
        EXPECT_EQ(builtin_load(path), fresh);
        EXPECT_EQ(builtin_load(path), fresh);

        // As the program loads it: right whenever the built-in reader takes it, and for the layouts
        // the image-library step shows as stored too (its other layouts are the matrix's to check).
        image program;
        ASSERT_TRUE(program.load(path)) << log.text();
        // A picture from the built-in reader has to be right here whatever the layout. One from
        // another reader is compared only where library_differs says the two agree.
        if (program.format == ImageFileFormat::tiff || !library_differs(l)) {
            EXPECT_LE(worst_step(program, l), 1.0 + 1e-9) << "format " << int(program.format);
        }
    }
}

// Refusal has three signs, all checked: load returns false, the log names the layout, and the
// image holds no pixels.
TEST(BuiltinTiff, TheLayoutsItWouldMisreadAreRefusedNamingTheLayout) {
    for (const refused_layout& r : k_refused) {
        SCOPED_TRACE(r.l.name);
        const std::string path = fixture("builtin_refused.tif");
        write_layout(path, r.l);
        orvo::test::log_capture log;
        image img;
        EXPECT_FALSE(img.load(path, ImageFileFormat::tiff));
        EXPECT_TRUE(log.contains(r.logged)) << log.text();
        EXPECT_EQ(img.get_pixels(), nullptr);
    }
}

// A picture in one tile of `tile_w` x `tile_h`, coded by libtiff, of smooth samples.
void write_one_tile(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint32_t tile_w,
                    std::uint32_t tile_h, std::uint16_t bits, std::uint16_t format, std::uint16_t compression) {
    // Lays tiles over the picture until it is covered, which takes a single one when the tile is
    // at least as large as the picture.
    TIFF* t = TIFFOpen(path.c_str(), "wl");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile_w);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile_h);
    const unsigned bytes = bits / 8;
    for (std::uint32_t y0 = 0; y0 < h; y0 += tile_h)
        for (std::uint32_t x0 = 0; x0 < w; x0 += tile_w) {
            // The tile's part outside the picture stays zero: 4 columns and 8 rows for 1500x1000
            // in a 1504x1008 tile.
            bytes_t block(std::size_t(tile_w) * tile_h * 3 * bytes, 0);
            for (std::uint32_t y = 0; y < tile_h && y0 + y < h; ++y)
                for (std::uint32_t x = 0; x < tile_w && x0 + x < w; ++x)
                    for (unsigned c = 0; c < 3; ++c) {
                        // The factor 129 spreads 16-bit values over both bytes, and the largest,
                        // 250 * 129 = 32250, still fits a signed 16-bit sample, so the same
                        // samples serve signed files.
                        const std::uint32_t v = ((x0 + x) * (c + 1) + (y0 + y) * 3) % 251 * (bits == 16 ? 129 : 1);
                        const std::size_t at = ((std::size_t(y) * tile_w + x) * 3 + c) * bytes;
                        for (unsigned k = 0; k < bytes; ++k)
                            block[at + k] = std::uint8_t(v >> (8 * k));
                    }
            ASSERT_EQ(TIFFWriteTile(t, block.data(), x0, y0, 0, 0), tmsize_t(block.size()));
        }
    TIFFClose(t);
}

// The counterpart of the refusals further down: a tile may be larger than the picture as long as
// it is the one its grid needs. 1500x1000 rounds up to 1504x1008 in steps of 16, and 100x100 fits
// in one 256x256 tile.
TEST(BuiltinTiff, TilesWithinThePicturesTileGridLoad) {
    struct grid_case {
        const char* name;
        std::uint32_t w, h, tile_w, tile_h;
        std::uint16_t compression;
    };
    const grid_case cases[] = {
        {"1500x1000 in one 1504x1008 ZSTD tile", 1500, 1000, 1504, 1008, COMPRESSION_ZSTD},
        {"1500x1000 in one 1504x1008 LZMA tile", 1500, 1000, 1504, 1008, COMPRESSION_LZMA},
        {"100x100 in 256x256 ZSTD tiles", 100, 100, 256, 256, COMPRESSION_ZSTD},
        {"100x100 in 256x256 deflate tiles", 100, 100, 256, 256, COMPRESSION_ADOBE_DEFLATE},
        {"100x100 in 256x256 uncompressed tiles", 100, 100, 256, 256, COMPRESSION_NONE},
    };
    for (const grid_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("builtin_grid.tif");
        write_one_tile(path, c.w, c.h, c.tile_w, c.tile_h, 8, SAMPLEFORMAT_UINT, c.compression);
        // The same file goes through the built-in reader and then through the program's own
        // choice.
        for (const bool builtin : {true, false}) {
            orvo::test::log_capture log;
            image img;
            ASSERT_TRUE(builtin ? img.load(path, ImageFileFormat::tiff) : img.load(path)) << log.text();
            EXPECT_FALSE(img.incomplete);
            ASSERT_EQ(img.get_width(), c.w);
            // Index of the first sample of the bottom right pixel, the last place a decoder
            // reaches. The channel count is taken from the picture, as it can differ between
            // readers.
            const std::uint64_t last = (std::uint64_t(c.h - 1) * c.w + c.w - 1) * img.channels;
            ASSERT_EQ(img.bits_per_channel, 8);
            // Sample 0 has the factor c + 1 = 1 in write_one_tile's formula. For 1500x1000 that is
            // (1499 + 2997) % 251 = 229.
            EXPECT_EQ(img.get_pixels()[last], ((c.w - 1) + (c.h - 1) * 3) % 251) << builtin;
        }
    }
}

TEST(BuiltinTiff, ASignedPictureInOneTileLargerThanItIsNeverShownByTheBuiltInReader) {
    // Tile sides are multiples of 16: the tile sticks out of the picture, within its tile grid.
    const std::string path = fixture("builtin_signed_tile.tif");
    write_one_tile(path, 1500, 1000, 1504, 1008, 16, SAMPLEFORMAT_INT, COMPRESSION_ZSTD);
    orvo::test::log_capture log;
    image direct;
    EXPECT_FALSE(direct.load(path, ImageFileFormat::tiff));
    EXPECT_TRUE(log.contains("load_tiff: signed 16-bit RGB tiles are not read here")) << log.text();
    image program;
    // Either outcome is accepted: the image library may decode the file, or the load may fail with
    // the reason in the log. What must not happen is a picture marked as the built-in reader's.
    if (program.load(path)) {
        EXPECT_EQ(program.format, ImageFileFormat::oiio) << "the built-in reader showed a layout it misreads";
    } else {
        EXPECT_TRUE(log.contains("signed 16-bit RGB tiles are not read here")) << log.text();
    }
}

// Builds small 16x16 files whose directory claims a far larger tile, then measures what a load
// costs, so that a reader which trusts the claim shows up in memory or in bytes read.
TEST(BuiltinTiff, ATileStatedBeyondThePicturesTileGridIsRefusedAtOnce) {
    struct stated_case {
        const char* name;
        std::uint16_t bits, samples, format, compression;
        std::uint32_t tile_w, tile_h;
    };
    // Shortens the signed rows, as u does the unsigned ones.
    constexpr std::uint16_t i = SAMPLEFORMAT_INT;
    const stated_case cases[] = {
        {"signed 16-bit grey, one 8192x8192 ZSTD tile", 16, 1, i, COMPRESSION_ZSTD, 8192, 8192},
        {"signed 16-bit grey, one 8192x8192 LZMA tile", 16, 1, i, COMPRESSION_LZMA, 8192, 8192},
        {"8-bit RGB, one 8192x8192 ZSTD tile", 8, 3, u, COMPRESSION_ZSTD, 8192, 8192},
        {"8-bit RGB, one 8192x8192 LZMA tile", 8, 3, u, COMPRESSION_LZMA, 8192, 8192},
        {"16-bit RGB, one 8192x8192 ZSTD tile", 16, 3, u, COMPRESSION_ZSTD, 8192, 8192},
        {"8-bit RGB, one 8388608x16 ZSTD tile", 8, 3, u, COMPRESSION_ZSTD, 8388608, 16},
        {"16-bit grey, one 8388608x16 LZMA tile", 16, 1, u, COMPRESSION_LZMA, 8388608, 16},
        {"8-bit RGB, one 8192x8192 deflate tile of 16 rows' bytes", 8, 3, u, COMPRESSION_ADOBE_DEFLATE, 8192, 8192},
    };
    // The image library is loaded, and its first allocations made, before anything is measured.
    const std::string warm_up = fixture("builtin_warm_up.tif");
    write_tiff(warm_up, 16, 16, {.tile = 16});
    // Both ways of loading are run once, so that one-time setup is not charged to the first case.
    ASSERT_TRUE(image().load(warm_up));
    ASSERT_TRUE(image().load(warm_up, ImageFileFormat::tiff));
    for (const stated_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first 16 rows of 16 pixels of the tile, coded as libtiff codes them.
        bytes_t raw(std::size_t(16) * 16 * c.samples * (c.bits / 8), 64);
        // Deflate data can be made from the bytes alone, while libtiff needs the sample layout to
        // code the other compressions.
        const bytes_t data = c.compression == COMPRESSION_ADOBE_DEFLATE
                                 ? zipped(raw)
                                 : coded_by_libtiff(raw, c.bits, c.samples, c.format, c.compression);
        // The file starts out with tiles 8192 on a side, and both sides are then overwritten in
        // place, since some cases need a tile that is not square.
        bytes_t file = one_tile_tiff(16, 16, c.bits, c.samples, c.format, c.compression, 8192, data);
        // The stated tile's sides: TileWidth and TileLength are the 8th and 9th entries.
        put_le(file, 10 + 12 * 7 + 8, 4, c.tile_w);
        // The directory is taken to follow the 8-byte header directly: its 2-byte count puts the
        // first entry at 10, entries are 12 bytes long, and the value sits 8 bytes into its entry.
        // TileWidth's value is thus at 102 and TileLength's at 114.
        put_le(file, 10 + 12 * 8 + 8, 4, c.tile_h);
        const std::string path = fixture("builtin_stated_tile.tif");
        write_bytes(path, file);
        for (const bool builtin : {true, false}) {
            SCOPED_TRACE(builtin ? "built-in reader" : "program's load");
            orvo::test::log_capture log;
            image img;
            // The load runs inside the measuring call and fills img by reference, so the picture
            // can still be inspected afterwards.
            const orvo::test::load_cost cost = orvo::test::measure_load(
                [&] { return builtin ? img.load(path, ImageFileFormat::tiff) : img.load(path); });
            const bool loaded = cost.loaded;
            // The smallest tile stated above, 8192x8192 of 2 bytes, would take 128 MiB, so a
            // reader that allocates the tile it is told of goes well past this 48 MiB limit.
            EXPECT_LT(cost.peak, std::uint64_t(48) << 20) << "the load took " << cost.peak << " bytes";
            // The file itself holds only 16x16 pixels of coded data, so reading more than 4 MiB
            // would mean reading on far past what is there.
            EXPECT_LT(cost.read, std::uint64_t(4) << 20) << "the load read " << cost.read << " bytes";
            // The program's load may show what the image-library step decodes of the tile, marked.
            if (builtin || !loaded) {
                // The built-in reader has to refuse in every case, and a refusal by the program's
                // load has to carry the same explanation.
                EXPECT_FALSE(loaded);
                EXPECT_TRUE(log.contains("load_tiff: a stated tile of")) << log.text();
            } else {
                // Only 16 rows of 16 pixels were coded for the stated tile, so a picture shown
                // from it must say that it is not whole.
                EXPECT_TRUE(img.incomplete);
            }
        }
    }
}

} // namespace
} // namespace orvo::image
