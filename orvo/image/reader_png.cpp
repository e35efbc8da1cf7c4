// PNG reader over libpng: RGB and RGBA, 8 or 16 bits (16-bit samples are scaled to bytes and the
// alpha becomes opaque), palette files with transparency, interlaced files.
#include "orvo/image/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <png.h>

#include "orvo/core/logger.h"
#include "orvo/image/reader_sources.h"

namespace orvo::image {

namespace {

// deflate expands at most 1032:1, so a valid stream is never shorter than this.
constexpr std::uint64_t k_deflate_max_ratio = 1032;

struct png_read_state {
    explicit png_read_state(const byte_source& source) : in(source) {}
    source_cursor in;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
    std::vector<std::uint8_t> scratch; // 16-bit rows; outlives a longjmp
    ~png_read_state() {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

[[noreturn]] void png_error_handler(png_structp png, png_const_charp message) {
    auto* state = static_cast<png_read_state*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof(state->message), "%s", message ? message : "");
    png_longjmp(png, 1);
}

// Reads through the cursor what the decoder asks for, so a damaged file costs what is decoded of it.
void readPNG(png_structp png, png_bytep dst, png_size_t length) {
    auto* in = static_cast<source_cursor*>(png_get_io_ptr(png));
    if (!in)
        png_error(png, "PNG reader state is missing");
    if (length >= (std::uint64_t(1) << 32))
        png_error(png, "PNG read request is too large");
    if (in->read({dst, length}) != length)
        png_error(png, in->failed() ? "PNG data unreadable" : "Truncated PNG data");
}

// 16-bit big-endian sample to a byte, as trunc(v * 0.0039) in single precision.
inline std::uint8_t scale16(const std::uint8_t* be) {
    const float v = float((be[0] << 8) | be[1]);
    return static_cast<std::uint8_t>(v * 0.0039f);
}

void convert_row16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t w, int c) {
    for (std::uint32_t x = 0; x < w; ++x, src += 2 * c, dst += c) {
        dst[0] = scale16(src);
        dst[1] = scale16(src + 2);
        dst[2] = scale16(src + 4);
        if (c == 4)
            dst[3] = 255;
    }
}

// Runs inside the recovery point: every library error longjmps out, so no local here may have a
// destructor.
void decode(png_read_state& s, image& img) {
    png_structp png = s.png;
    png_infop info = s.info;
    png_set_read_fn(png, &s.in, readPNG);
    png_read_info(png, info);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_bytep trans = nullptr;
        int count = 0;
        png_color_16p values = nullptr;
        png_get_tRNS(png, info, &trans, &count, &values);
        png_set_tRNS_to_alpha(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int c = png_get_channels(png, info);
    const png_size_t row_size = png_get_rowbytes(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (w == 0 || h == 0)
        png_error(png, "PNG image has invalid dimensions");
    if (w > 65535 || h > 65535) {
        img.note_size_refusal(w, h);
        png_error(png, "PNG dimensions exceed loader limits");
    }
    if (c != 3 && c != 4)
        png_error(png, "Unsupported PNG channel count");
    if (row_size == 0)
        png_error(png, "PNG row size is invalid");
    if (depth != 8 && depth != 16)
        png_error(png, "Unsupported PNG bit depth");
    // Before allocating: the pixel budget, and enough compressed data for the filtered rows.
    const std::uint64_t filtered = (std::uint64_t(row_size) + 1) * h;
    if (std::uint64_t(w) * h > k_max_decoded_pixels)
        img.note_size_refusal(w, h);
    if (std::uint64_t(w) * h > k_max_decoded_pixels || filtered / k_deflate_max_ratio > s.in.source().size())
        png_error(png, "PNG image data too short for its dimensions");

    png_charp icc_name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (png_get_iCCP(png, info, &icc_name, &compression, &profile, &profile_size) && profile) {
        img.icc_name = icc_name ? icc_name : "";
        img.icc_bytes.assign(profile, profile + profile_size);
    }

    const std::uint64_t out_row = std::uint64_t(w) * c;
    std::uint8_t* out = img.allocate_pixels(out_row * h);
    if (depth == 8) {
        // The library's layout is the record's: rows decode in place, every pass over every row.
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < h; ++y)
                png_read_row(png, out + y * out_row, nullptr);
    } else if (passes == 1) {
        s.scratch.resize(row_size);
        std::uint8_t* row = s.scratch.data();
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, row, nullptr);
            convert_row16(row, out + y * out_row, w, c);
        }
    } else {
        // Interlaced 16-bit: passes fill whole rows, so the full image is decoded first.
        s.scratch.resize(std::uint64_t(row_size) * h);
        std::uint8_t* full = s.scratch.data();
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < h; ++y)
                png_read_row(png, full + std::uint64_t(y) * row_size, nullptr);
        for (png_uint_32 y = 0; y < h; ++y)
            convert_row16(full + std::uint64_t(y) * row_size, out + y * out_row, w, c);
    }
    img.channels = static_cast<std::uint8_t>(c);
    img.width = static_cast<std::uint16_t>(w);
    img.height = static_cast<std::uint16_t>(h);
}

} // namespace

bool read_png(image& img, const byte_source& source) {
    png_read_state s(source);
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, png_error_handler, nullptr);
    s.info = s.png ? png_create_info_struct(s.png) : nullptr;
    if (!s.info) {
        core::log()->error("load_png: libpng could not start");
        return false;
    }
    if (setjmp(png_jmpbuf(s.png))) {
        core::log()->error("load_png: {} ({} bytes)", s.message, source.size());
        return false;
    }
    decode(s, img);
    img.format = ImageFileFormat::png;
    return true;
}

bool image::load_png(ByteReader& r) {
    return read_png(*this, memory_source({r.data + r.pos, std::size_t(r.remaining())}));
}

} // namespace orvo::image
