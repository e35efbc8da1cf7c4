/*
 * Lists a matrix of TIFF sample layouts and block layouts, writes a picture for a given pair, and
 * computes the colour a reader should get for each pixel. stored_sample is the shared source:
 * pack_block stores its bits through bit_packer, and expected_rgba calls it again with the same
 * arguments, so no picture has to be kept in memory. The colour map, the YCbCr reference levels
 * and the luma weights are likewise shared by the writing and the expecting side, and a change to
 * one of them moves both. write_matrix_tiff reports failure as text, which is empty on success.
 */
#include "tiff_matrix.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvo::image::test {

namespace {

static_assert(std::endian::native == std::endian::little, "the blocks are packed for a little-endian file");

// Each step can be undone, so different inputs give different results, and neighbouring pixels get
// unrelated bits. Zero maps to zero.
std::uint64_t mix(std::uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ull;
    return v ^ (v >> 33);
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case. Five bits give 31.
std::uint64_t mask_of(unsigned bits) { return bits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1; }

// The sample format of channel c: CIELab keeps a* and b* signed in its unsigned samples.
tiff_number number_of(const matrix_layout& l, unsigned c) {
    // Only channels 1 and 2 change; L* and a following alpha keep the layout's own format. The
    // file still states a single format for all samples, taken from l.number.
    return l.colour == tiff_colour::cielab && (c == 1 || c == 2) ? tiff_number::sint : l.number;
}

// Bits of a half holding `v`, a multiple of 1/1024 in [0, 1] (exact in a half).
std::uint16_t half_bits(double v) {
    if (v <= 0.0)
        return 0;
    int e = 0;
    const double m = std::frexp(v, &e); // v = m * 2^e, m in [0.5, 1)
    // The smallest nonzero input, 1/1024, gives the exponent field 5, so no subnormal halves
    // arise. The input 1 has m = 0.5 and e = 1, which gives 15 << 10, or 0x3c00.
    return std::uint16_t((e - 1 + 15) << 10 | (std::uint32_t(std::lround((m * 2.0 - 1.0) * 1024.0)) & 0x3ff));
}

double half_value(std::uint16_t h) {
    // An exponent field of 0 means a subnormal, m * 2^-24, without the implied leading 1. 0x3a00
    // has e = 14 and m = 512, so it reads as 1.5 / 2 = 0.75. Field 31 gets no treatment as
    // infinity or NaN, and half_bits does not produce it from its stated range.
    const int e = (h >> 10) & 31, m = h & 1023;
    const double v = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(1.0 + m / 1024.0, e - 15);
    return h & 0x8000 ? -v : v;
}

double float_value(std::uint64_t raw, unsigned bits) {
    if (bits == 16)
        return half_value(std::uint16_t(raw));
    if (bits == 32)
        return std::bit_cast<float>(std::uint32_t(raw));
    return std::bit_cast<double>(raw);
}

std::int64_t signed_value(std::uint64_t raw, unsigned bits) {
    const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
    // Flipping the sign bit and subtracting its weight extends the sign. In four bits, raw 8
    // becomes 0 - 8 = -8 and raw 7 becomes 15 - 8 = 7.
    return std::int64_t((raw & mask_of(bits)) ^ sign) - std::int64_t(sign);
}

// Sample value in [0, 1] by the sample format: unsigned v / (2^n - 1); signed max(0, v) over the
// largest positive value (a 1-bit signed sample is never above 0); floats as they are.
double unit_value(const matrix_layout& l, std::uint64_t raw, unsigned c) {
    switch (number_of(l, c)) {
    case tiff_number::uint: return double(raw) / double(mask_of(l.bits));
    case tiff_number::sint: {
        // One bit would give a largest value of 0, so the floor of 1 avoids a division by zero.
        // With eight bits the top is 127, and raw 200 means -56, which counts as 0.
        const double top = std::max(1.0, std::ldexp(1.0, l.bits - 1) - 1.0);
        return double(std::max<std::int64_t>(0, signed_value(raw, l.bits))) / top;
    }
    case tiff_number::ieee: return float_value(raw, l.bits);
    }
    return 0;
}

// ReferenceBlackWhite of the YCbCr rows: the full range of the bits, chroma centred.
std::array<float, 6> ycbcr_reference(unsigned bits) {
    // The six numbers are black and white pairs for Y, Cb and Cr. Eight bits give 0, 255, 128,
    // 255, 128, 255.
    const float top = float(mask_of(bits)), mid = float(std::uint64_t(1) << (bits - 1));
    return {0.0f, top, mid, top, mid, top};
}
// The weights sum to 1. They go into the file as its YCbCr coefficients, and expected_rgba uses
// the same numbers to invert them.
constexpr float k_luma[3] = {0.299f, 0.587f, 0.114f};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double srgb_encode(double linear) {
    // Clipping comes first, so pow never gets a negative base from an out-of-gamut colour.
    const double c = clamp01(linear);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// CIE L*a*b* against a D50 white to sRGB (Bradford-adapted to D65), out-of-gamut colours clipped.
std::array<double, 3> lab_to_srgb(double L, double a, double b) {
    const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    const auto finv = [](double t) {
        constexpr double d = 6.0 / 29.0;
        // Below 6/29 the cube gives way to a straight line that meets it there. For Y that point
        // is L* = 8, where fy = 24/116 = 6/29.
        return t > d ? t * t * t : 3.0 * d * d * (t - 4.0 / 29.0);
    };
    // The factors are the white's X and Z, with Y = 1. L* = 100 with a = b = 0 makes all three
    // finv results 1, and the matrix below then gives r, g and b very close to 1.
    const double X = 0.96422 * finv(fx), Y = finv(fy), Z = 0.82521 * finv(fz);
    const double r = 3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z;
    const double g = -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z;
    const double bl = 0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z;
    return {srgb_encode(r), srgb_encode(g), srgb_encode(bl)};
}

std::uint16_t photometric_of(tiff_colour c) {
    switch (c) {
    case tiff_colour::min_is_white: return PHOTOMETRIC_MINISWHITE;
    case tiff_colour::min_is_black: return PHOTOMETRIC_MINISBLACK;
    case tiff_colour::rgb: return PHOTOMETRIC_RGB;
    case tiff_colour::palette: return PHOTOMETRIC_PALETTE;
    case tiff_colour::cmyk: return PHOTOMETRIC_SEPARATED;
    case tiff_colour::ycbcr: return PHOTOMETRIC_YCBCR;
    case tiff_colour::cielab: return PHOTOMETRIC_CIELAB;
    }
    return PHOTOMETRIC_MINISBLACK;
}

std::uint16_t sample_format_of(tiff_number n) {
    return n == tiff_number::uint ? SAMPLEFORMAT_UINT
                                  : (n == tiff_number::sint ? SAMPLEFORMAT_INT : SAMPLEFORMAT_IEEEFP);
}

// Appends samples to a block row: 8, 16, 24, 32 and 64 bits as whole little-endian bytes, every
// other size most significant bit first.
struct bit_packer {
    // The buffer must already have its full size and be zero: the bit path only sets ones, and
    // neither path makes it grow.
    std::vector<std::uint8_t>& out;
    std::uint64_t bit = 0; // position in `out`

    void put(std::uint64_t v, unsigned bits) {
        // Whole bytes can be stored only from a byte boundary. The samples of one block share a
        // size and rows start on a byte, so sizes that are multiples of 8 take this path each
        // time.
        if (bits % 8 == 0 && bits != 0 && bit % 8 == 0) {
            for (unsigned i = 0; i < bits / 8; ++i)
                out[bit / 8 + i] = std::uint8_t(v >> (8 * i));
            bit += bits;
            return;
        }
        // Two 12-bit samples 0xabc and 0xdef become the bytes ab cd ef: the second starts in the
        // middle of byte 1. The position moves on for zero bits too.
        for (unsigned i = bits; i-- > 0; ++bit)
            if ((v >> i) & 1)
                out[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
    }
    // Rows end on a byte.
    void end_row() { bit = (bit + 7) / 8 * 8; }
};

struct write_errors {
    std::string text;
};

int note_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char line[512];
    // A longer message is cut to fit the line, not written past it.
    std::vsnprintf(line, sizeof line, fmt, ap);
    auto& e = static_cast<write_errors*>(user)->text;
    const std::string message = std::string(module ? module : "libtiff") + ": " + line;
    // libtiff can report the same fault for block after block, so text already present is not
    // added again.
    if (e.find(message) == std::string::npos)
        e += (e.empty() ? "" : "; ") + message;
    // A nonzero result tells libtiff that the message was handled, so its global handler is not
    // called as well.
    return 1;
}
int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct options_freer {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// The block at (x0, y0) of plane `plane`: `rows` rows of `width` pixels, pixels outside the
// picture zero.
std::vector<std::uint8_t> pack_block(const matrix_layout& l, const matrix_blocks& b, std::uint32_t x0, std::uint32_t y0,
                                     std::uint32_t width, std::uint32_t rows, unsigned plane) {
    const unsigned spp = samples_per_pixel(l), in_block = b.separate ? 1 : spp;
    // Rows are padded to whole bytes: 17 pixels of three 5-bit samples are 255 bits, which take 32
    // bytes. This must agree with where end_row leaves the position.
    const std::uint64_t row_bytes = (std::uint64_t(width) * in_block * l.bits + 7) / 8;
    std::vector<std::uint8_t> block(row_bytes * rows, 0);
    bit_packer pack{block};
    for (std::uint32_t y = 0; y < rows; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned s = 0; s < in_block; ++s) {
                const bool inside = x0 + x < k_matrix_width && y0 + y < k_matrix_height;
                // A separate plane holds a single channel, chosen by the plane number; otherwise
                // the samples of a pixel follow one another.
                const unsigned c = b.separate ? plane : s;
                // Samples outside the picture are still put as zeros, because put is what moves
                // the position to the next sample.
                pack.put(inside ? stored_sample(l, x0 + x, y0 + y, c) : 0, l.bits);
            }
        pack.end_row();
    }
    return block;
}

std::string compression_name(std::uint16_t c) {
    switch (c) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_ADOBE_DEFLATE: return "deflate";
    case COMPRESSION_ZSTD: return "ZSTD";
    }
    // A coding without a name here keeps its number, so that two unnamed ones remain distinct in
    // file names.
    return "coding " + std::to_string(c);
}

} // namespace

std::vector<matrix_layout> matrix_layouts() {
    std::vector<std::uint16_t> integer_bits;
    for (std::uint16_t n = 1; n <= 16; ++n)
        integer_bits.push_back(n);
    integer_bits.push_back(24);
    integer_bits.push_back(32);
    const std::uint16_t float_bits[] = {16, 32, 64};
    const tiff_extra extras[] = {tiff_extra::none, tiff_extra::associated, tiff_extra::unassociated};
    std::vector<matrix_layout> rows;
    // Each combination gives three rows, one for each kind of alpha, so rows with the same colour,
    // format and size lie together.
    const auto add = [&](tiff_colour c, tiff_number n, std::uint16_t bits) {
        for (const tiff_extra e : extras)
            rows.push_back({c, bits, n, e});
    };
    // Eighteen integer sizes unsigned, the same signed, and three float sizes make 39
    // combinations, or 117 rows with the alpha kinds. The four colours give 468 rows; the palette
    // adds 48, and YCbCr with CIELab 12, for 528 in all.
    for (const tiff_colour c :
         {tiff_colour::min_is_white, tiff_colour::min_is_black, tiff_colour::rgb, tiff_colour::cmyk}) {
        for (const std::uint16_t n : integer_bits)
            add(c, tiff_number::uint, n);
        for (const std::uint16_t n : integer_bits)
            add(c, tiff_number::sint, n);
        for (const std::uint16_t n : float_bits)
            add(c, tiff_number::ieee, n);
    }
    // A colour map holds an entry for every index: up to 16 bits.
    for (std::uint16_t n = 1; n <= 16; ++n)
        add(tiff_colour::palette, tiff_number::uint, n);
    // Luma and chroma, and L*a*b*, in the sizes their tags and encodings are made for.
    for (const std::uint16_t n : {8, 16}) {
        add(tiff_colour::ycbcr, tiff_number::uint, n);
        add(tiff_colour::cielab, tiff_number::uint, n);
    }
    return rows;
}

std::vector<matrix_blocks> matrix_block_layouts() {
    std::vector<matrix_blocks> out;
    // Two plane arrangements, tiles or strips, and four codings make 16 block layouts.
    for (const bool separate : {false, true})
        for (const bool tiled : {false, true})
            for (const std::uint16_t c :
                 {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ZSTD})
                out.push_back({separate, tiled, c});
    return out;
}

std::string colour_name(tiff_colour c) {
    switch (c) {
    case tiff_colour::min_is_white: return "min-is-white";
    case tiff_colour::min_is_black: return "min-is-black";
    case tiff_colour::rgb: return "RGB";
    case tiff_colour::palette: return "palette";
    case tiff_colour::cmyk: return "CMYK";
    case tiff_colour::ycbcr: return "YCbCr";
    case tiff_colour::cielab: return "CIELab";
    }
    return "?";
}

std::string number_name(tiff_number n) {
    return n == tiff_number::uint ? "uint" : (n == tiff_number::sint ? "int" : "float");
}

std::string layout_name(const matrix_layout& l) {
    std::string s = colour_name(l.colour) + " " + std::to_string(l.bits) + "-bit " + number_name(l.number);
    if (l.extra == tiff_extra::associated)
        s += ", associated alpha";
    else if (l.extra == tiff_extra::unassociated)
        s += ", unassociated alpha";
    return s;
}

std::string blocks_name(const matrix_blocks& b) {
    return std::string(b.separate ? "separate " : "contiguous ") + (b.tiled ? "tiles, " : "strips, ") +
           compression_name(b.compression);
}

std::string matrix_file_name(const matrix_layout& l, const matrix_blocks& b) {
    std::string s = layout_name(l) + "_" + blocks_name(b) + ".tif";
    for (char& ch : s)
        if (ch == ' ' || ch == ',')
            ch = '_';
    // A comma followed by a space has become two underscores, and this joins them into one. Other
    // doubled letters are kept. A result is
    // RGB_8-bit_uint_associated_alpha_separate_tiles_LZW.tif.
    s.erase(std::unique(s.begin(), s.end(), [](char a, char b) { return a == '_' && b == '_'; }), s.end());
    return s;
}

unsigned colour_samples(tiff_colour c) {
    switch (c) {
    case tiff_colour::min_is_white:
    case tiff_colour::min_is_black:
    // A palette pixel stores one index; its three colours come from the colour map.
    case tiff_colour::palette: return 1;
    case tiff_colour::cmyk: return 4;
    default: return 3;
    }
}

unsigned samples_per_pixel(const matrix_layout& l) {
    // The alpha comes after the colour samples, so its channel number equals colour_samples.
    // expected_rgba relies on this.
    return colour_samples(l.colour) + (l.extra == tiff_extra::none ? 0 : 1);
}

std::uint64_t stored_sample(const matrix_layout& l, std::uint32_t x, std::uint32_t y, unsigned c) {
    // Two of the nine values of k force zero and the largest value, and signed samples also use k
    // = 2 for the most negative one. Nine pixels in a row therefore meet these extremes in each
    // channel, whatever the noise gives.
    const unsigned k = (x + 2 * y + 3 * c) % 9;
    // The channel fills the space left by the factor 8, so the channels of a pixel get different
    // noise. The bit count is added so that layouts of different sizes do not share their samples.
    const std::uint64_t noise = mix((std::uint64_t(y) * 4099 + x) * 8 + c + std::uint64_t(l.bits) * 1000003);
    const std::uint64_t mask = mask_of(l.bits);
    switch (number_of(l, c)) {
    case tiff_number::uint: return k == 0 ? 0 : (k == 1 ? mask : noise & mask);
    case tiff_number::sint: {
        const std::uint64_t top = mask >> 1; // the largest positive value
        // In eight bits top is 127, and top + 1 is the bit pattern 128, which means -128. With one
        // bit top is 0, so the pattern 1 means -1.
        return k == 0 ? 0 : (k == 1 ? top : (k == 2 ? top + 1 : noise & mask));
    }
    case tiff_number::ieee: {
        // The remainder runs from 0 to 1024, so the quotient includes both 0 and 1. These steps
        // are exact in a half, and the same value can be stored in all three float sizes without
        // rounding.
        const double v = k == 0 ? 0.0 : (k == 1 ? 1.0 : double(noise % 1025) / 1024.0);
        if (l.bits == 16)
            return half_bits(v);
        if (l.bits == 32)
            return std::bit_cast<std::uint32_t>(float(v));
        return std::bit_cast<std::uint64_t>(v);
    }
    }
    return 0;
}

std::array<std::uint16_t, 3> colormap_entry(std::uint32_t index) {
    // Entry 0 black, entry 1 white, the rest noise over the whole 16 bits.
    if (index < 2)
        return {std::uint16_t(index ? 65535 : 0), std::uint16_t(index ? 65535 : 0), std::uint16_t(index ? 65535 : 0)};
    const std::uint64_t h = mix(index + 77);
    // The three colours are separate 16-bit pieces of one mixed number.
    return {std::uint16_t(h), std::uint16_t(h >> 16), std::uint16_t(h >> 32)};
}

std::string write_matrix_tiff(const std::string& path, const matrix_layout& l, const matrix_blocks& b) {
    // Declared before the TIFF handle and so destroyed after it, because closing the file can
    // still call note_error with this address.
    write_errors errors;
    const std::unique_ptr<TIFFOpenOptions, options_freer> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), note_error, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, nullptr);
    std::unique_ptr<TIFF, tiff_closer> t(TIFFOpenExt(path.c_str(), "wl", options.get()));
    if (!t)
        return errors.text.empty() ? "cannot create " + path : errors.text;
    const unsigned spp = samples_per_pixel(l);
    // The chain stops at the first field libtiff refuses, and `set` then holds back the later
    // steps. The sample count must come before the extra samples, and the bit count before the
    // colour map.
    bool set = TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, k_matrix_width) &&
               TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, k_matrix_height) &&
               TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp)) &&
               TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, l.bits) &&
               TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, sample_format_of(l.number)) &&
               TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, photometric_of(l.colour)) &&
               TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, b.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG) &&
               TIFFSetField(t.get(), TIFFTAG_COMPRESSION, b.compression);
    if (set && l.extra != tiff_extra::none) {
        const std::uint16_t kind = l.extra == tiff_extra::associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        set = TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &kind);
    }
    if (set && l.colour == tiff_colour::palette) {
        // libtiff reads 2^bits entries from each of the three arrays, using the BITSPERSAMPLE set
        // above, so they must have that length: 16 for four bits, 65536 for sixteen.
        const std::uint32_t entries = std::uint32_t(1) << l.bits;
        std::vector<std::uint16_t> map[3];
        for (auto& m : map)
            m.resize(entries);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const auto e = colormap_entry(i);
            for (int k = 0; k < 3; ++k)
                map[k][i] = e[k];
        }
        set = TIFFSetField(t.get(), TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    if (set && l.colour == tiff_colour::ycbcr) {
        const std::array<float, 6> reference = ycbcr_reference(l.bits);
        // Subsampling of 1 by 1 gives each pixel its own chroma, as pack_block stores it. Without
        // this field libtiff would assume 2 by 2.
        set = TIFFSetField(t.get(), TIFFTAG_YCBCRSUBSAMPLING, std::uint16_t(1), std::uint16_t(1)) &&
              TIFFSetField(t.get(), TIFFTAG_YCBCRCOEFFICIENTS, k_luma) &&
              TIFFSetField(t.get(), TIFFTAG_REFERENCEBLACKWHITE, reference.data());
    }
    if (set)
        set = b.tiled ? TIFFSetField(t.get(), TIFFTAG_TILEWIDTH, k_matrix_tile) &&
                            TIFFSetField(t.get(), TIFFTAG_TILELENGTH, k_matrix_tile)
                      : TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, k_matrix_rows_per_strip);
    bool written = set;
    const unsigned planes = b.separate ? spp : 1;
    const std::uint32_t bw = b.tiled ? k_matrix_tile : k_matrix_width,
                        bh = b.tiled ? k_matrix_tile : k_matrix_rows_per_strip;
    for (unsigned p = 0; written && p < planes; ++p)
        for (std::uint32_t y0 = 0; written && y0 < k_matrix_height; y0 += bh)
            for (std::uint32_t x0 = 0; written && x0 < k_matrix_width; x0 += bw) {
                // The last strip holds just the rows that remain, while a tile at the edge keeps
                // its full size and is padded with zeros by pack_block.
                const std::uint32_t rows = b.tiled ? bh : std::min(bh, k_matrix_height - y0);
                std::vector<std::uint8_t> block = pack_block(l, b, x0, y0, bw, rows, p);
                const auto n = tmsize_t(block.size());
                // libtiff returns the number of bytes taken, or -1. Anything but the whole block
                // clears `written`, which ends all three loops.
                written = b.tiled ? TIFFWriteEncodedTile(t.get(), TIFFComputeTile(t.get(), x0, y0, 0, std::uint16_t(p)),
                                                         block.data(), n) == n
                                  : TIFFWriteEncodedStrip(t.get(), TIFFComputeStrip(t.get(), y0, std::uint16_t(p)),
                                                          block.data(), n) == n;
            }
    if (written)
        written = TIFFWriteDirectory(t.get()) != 0;
    // The file is closed before the error text is read, since closing may add to it, and before
    // the file is removed.
    t.reset();
    // A reported error counts as failure even when each call returned success.
    if (written && errors.text.empty())
        return "";
    // A failed layout leaves no partial file behind for a later step to load.
    std::remove(path.c_str());
    return errors.text.empty() ? "libtiff did not write the layout" : errors.text;
}

std::array<double, 4> expected_rgba(const matrix_layout& l, std::uint32_t x, std::uint32_t y) {
    const unsigned colours = colour_samples(l.colour);
    double v[4] = {};
    for (unsigned c = 0; c < colours; ++c)
        v[c] = unit_value(l, stored_sample(l, x, y, c), c);
    // Without an alpha sample the pixel is opaque. With one, the colours below are neither
    // multiplied nor divided by it, for both kinds of alpha.
    std::array<double, 4> out{0, 0, 0, 1};
    if (l.extra != tiff_extra::none)
        out[3] = unit_value(l, stored_sample(l, x, y, colours), colours);
    switch (l.colour) {
    case tiff_colour::min_is_white: out[0] = out[1] = out[2] = 1.0 - v[0]; break;
    case tiff_colour::min_is_black: out[0] = out[1] = out[2] = v[0]; break;
    case tiff_colour::rgb: out[0] = v[0], out[1] = v[1], out[2] = v[2]; break;
    case tiff_colour::palette: {
        // The raw index is needed here, not the scaled v[0].
        const auto e = colormap_entry(std::uint32_t(stored_sample(l, x, y, 0)));
        for (int k = 0; k < 3; ++k)
            out[k] = e[k] / 65535.0;
        break;
    }
    case tiff_colour::cmyk:
        // Black scales what each ink leaves: an ink of 0.5 with black 0.5 gives 0.5 * 0.5 = 0.25.
        for (int k = 0; k < 3; ++k)
            out[k] = (1.0 - v[k]) * (1.0 - v[3]);
        break;
    case tiff_colour::ycbcr: {
        // Chroma spans half the coding range either side of its reference black.
        const std::array<float, 6> ref = ycbcr_reference(l.bits);
        const double chroma_range = (std::ldexp(1.0, l.bits - 1) - 1.0) / double(mask_of(l.bits));
        double q[3];
        for (unsigned c = 0; c < 3; ++c) {
            const double raw = double(stored_sample(l, x, y, c));
            // In eight bits the chroma range is 127 / 255, so raw 255 gives 127 / 127 * 127 / 255,
            // about 0.498, and raw 128 gives 0. Luma is scaled to 0 through 1.
            q[c] = (raw - ref[2 * c]) / (ref[2 * c + 1] - ref[2 * c]) * (c == 0 ? 1.0 : chroma_range);
        }
        const double r = q[0] + q[2] * (2.0 - 2.0 * k_luma[0]);
        const double b = q[0] + q[1] * (2.0 - 2.0 * k_luma[2]);
        // Green is what remains of luma once the weighted red and blue are taken out. It uses r
        // and b before clipping, since clipped values would shift it.
        const double g = (q[0] - k_luma[2] * b - k_luma[0] * r) / k_luma[1];
        out[0] = clamp01(r), out[1] = clamp01(g), out[2] = clamp01(b);
        break;
    }
    case tiff_colour::cielab: {
        // L* over the whole unsigned range to 100; a* and b* signed, 8 bits as they are, wider ones
        // in the same units (16 bits: 1/256).
        const double L = 100.0 * double(stored_sample(l, x, y, 0)) / double(mask_of(l.bits));
        // Eight bits give a unit of 1, so raw 128 means -128. In 16 bits, raw 8192 becomes 8192 /
        // 256 = 32.
        const double unit = 128.0 / std::ldexp(1.0, l.bits - 1);
        const double a = double(signed_value(stored_sample(l, x, y, 1), l.bits)) * unit;
        const double b = double(signed_value(stored_sample(l, x, y, 2), l.bits)) * unit;
        const auto rgb = lab_to_srgb(L, a, b);
        out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2];
        break;
    }
    }
    return out;
}

} // namespace orvo::image::test
