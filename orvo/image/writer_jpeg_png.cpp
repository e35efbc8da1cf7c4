// JPEG and PNG writers: encoded in memory through libjpeg and libpng, then replacing the target in
// one piece, so a failed save leaves an existing file untouched.
#include "orvo/image/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <span>

#include <png.h>

#include "orvo/core/atomic_file.h"
#include "orvo/core/logger.h"
#include "orvo/image/jpeg_error.h"

namespace orvo::image {

namespace {

void write_or_throw(std::span<const std::uint8_t> bytes, const std::string& path) {
    if (!core::write_file_atomically(std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                     path)) {
        core::log()->error("save: cannot write {} ({} bytes)", path, bytes.size());
        throw FileException();
    }
}

// Rows top first with the samples in R, G, B (then alpha when `keep_alpha` and the record has it).
std::vector<std::uint8_t> interleaved(const image& img, bool source_is_bgr, bool keep_alpha) {
    const int out_c = keep_alpha && img.channels == 4 ? 4 : 3;
    const std::uint64_t count = std::uint64_t(img.width) * img.height;
    std::vector<std::uint8_t> out(count * out_c);
    const std::uint8_t* src = img.pixels;
    std::uint8_t* dst = out.data();
    for (std::uint64_t i = 0; i < count; ++i, src += img.channels, dst += out_c) {
        dst[0] = source_is_bgr ? src[2] : src[0];
        dst[1] = src[1];
        dst[2] = source_is_bgr ? src[0] : src[2];
        if (out_c == 4)
            dst[3] = src[3];
    }
    return out;
}

// Owns the compressor and the encoded bytes. created is set after setjmp, and volatile keeps its
// value defined after a jump back; it stays false when jpeg_create_compress itself fails, and the
// destroy call is then skipped.
struct jpeg_encode_state {
    jpeg_compress_struct info{};
    jpeg_error_state error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    volatile bool created = false;
    ~jpeg_encode_state() {
        if (created)
            jpeg_destroy_compress(&info);
        // libjpeg allocates this buffer with malloc, and jpeg_destroy_compress does not release
        // it.
        std::free(buffer);
    }
};

// Inside the recovery point: no local with a destructor.
void encode_jpeg(jpeg_encode_state& s, const image& img, const std::uint8_t* rgb) {
    jpeg_compress_struct& info = s.info;
    jpeg_mem_dest(&info, &s.buffer, &s.size);
    info.image_width = img.width;
    info.image_height = img.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; they also fill the quality
    // tables, so jpeg_set_quality has to follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::uint64_t row_bytes = std::uint64_t(img.width) * 3;
    while (info.next_scanline < info.image_height) {
        // The cast is there because the library takes non-const rows, though it does not alter
        // them. The write call advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + info.next_scanline * row_bytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Has to run before buffer and size are read: it flushes the last bytes and stores the final
    // address and length.
    jpeg_finish_compress(&info);
}

// Owns the libpng structures and gathers the encoded file in out. The error and io pointers given
// to libpng both lead back here, so the object must keep its address while png is in use.
struct png_write_state {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> out;
    char message[256] = {};
    ~png_write_state() {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

[[noreturn]] void png_write_error(png_structp png, png_const_charp message) {
    auto* s = static_cast<png_write_state*>(png_get_error_ptr(png));
    // Copied before the jump, as the text may live in a frame the jump discards; longer messages
    // are cut to 255 characters.
    std::snprintf(s->message, sizeof(s->message), "%s", message ? message : "");
    png_longjmp(png, 1);
}

void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* s = static_cast<png_write_state*>(png_get_io_ptr(png));
    try {
        s->out.insert(s->out.end(), data, data + length);
    } catch (...) {
        // No exception may cross the library's frames.
        png_error(png, "out of memory");
    }
}

// Memory needs no flush, but a function must be given: with null, libpng uses its own, which takes
// the io pointer for a FILE.
void png_flush(png_structp) {}

void encode_png(png_write_state& s, const image& img, const std::uint8_t* samples, int c, bool best) {
    png_set_write_fn(s.png, &s, png_append, png_flush);
    if (best) {
        png_set_compression_level(s.png, 9);
        // Lets libpng choose among all filters for each row, which costs time and often saves
        // bytes.
        png_set_filter(s.png, 0, PNG_ALL_FILTERS);
    } else {
        png_set_compression_level(s.png, 6);
    }
    png_set_IHDR(s.png, s.info, img.width, img.height, 8, c == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    const std::uint64_t row_bytes = std::uint64_t(img.width) * c;
    for (std::uint32_t y = 0; y < img.height; ++y)
        png_write_row(s.png, samples + y * row_bytes);
    png_write_end(s.png, s.info);
}

} // namespace

void image::save_jpeg(const std::string& path, bool source_is_bgr) {
    const std::vector<std::uint8_t> rgb = interleaved(*this, source_is_bgr, false);
    jpeg_encode_state s;
    // Installed before jpeg_create_compress, which can already report an error and which keeps err
    // when it clears the struct.
    s.info.err = install_jpeg_error_handler(s.error);
    // A library error returns here with a nonzero value. rgb and s were built before this point,
    // so the throw runs their destructors.
    if (setjmp(s.error.recovery)) {
        core::log()->error("save_jpeg: {} ({})", s.error.message, path);
        throw FileException();
    }
    jpeg_create_compress(&s.info);
    s.created = true;
    encode_jpeg(s, *this, rgb.data());
    write_or_throw(std::span<const std::uint8_t>(s.buffer, s.size), path);
}

void image::save_png(const std::string& path, bool source_is_bgr, bool best_compression) {
    // Must match the sample count interleaved picks, 4 for four channels and 3 otherwise, or
    // encode_png would step through the rows by the wrong length.
    const int c = channels == 4 ? 4 : 3;
    const std::vector<std::uint8_t> samples = interleaved(*this, source_is_bgr, true);
    png_write_state s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, png_write_error, nullptr);
    if (!s.png)
        return;
    s.info = png_create_info_struct(s.png);
    if (!s.info)
        return;
    if (setjmp(png_jmpbuf(s.png))) {
        // The target is left as it was.
        core::log()->error("save_png: {} ({})", s.message, path);
        // A libpng error ends the save with a log line and no exception, whereas a failed write
        // below throws.
        return;
    }
    encode_png(s, *this, samples.data(), c, best_compression);
    write_or_throw(s.out, path);
}

} // namespace orvo::image
