// JPEG reader over libjpeg: colour files decoded to 8-bit RGB. A truncated file is refused.
#include "orvo/image/image.h"

#include <cstring>

#include "orvo/core/logger.h"
#include "orvo/image/jpeg_error.h"

namespace orvo::image {

namespace {

// Everything that must survive a longjmp lives outside the frame that calls setjmp.
struct jpeg_decode_state {
    jpeg_decompress_struct info{};
    jpeg_error_state error;
    volatile bool created = false;
    ~jpeg_decode_state() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// False with `refusal` set when the file is refused; a library error longjmps out instead.
bool decode(jpeg_decode_state& s, const ByteReader& r, image& img, const char*& refusal) {
    jpeg_decompress_struct& info = s.info;
    jpeg_mem_src(&info, r.data, r.size);
    jpeg_read_header(&info, TRUE);
    if (info.image_width > 65535 || info.image_height > 65535 ||
        std::uint64_t(info.image_width) * info.image_height > k_max_decoded_pixels) {
        refusal = "image dimensions outside the pixel budget";
        img.note_size_refusal(info.image_width, info.image_height);
        return false;
    }
    jpeg_start_decompress(&info);
    if (info.output_components != 3) {
        refusal = "not a three-component image";
        return false;
    }
    const std::uint64_t row_bytes = std::uint64_t(info.output_width) * 3;
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                static_cast<JDIMENSION>(row_bytes), 1);
    img.channels = 3;
    std::uint8_t* out = img.allocate_pixels(row_bytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        const std::uint64_t y = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        if (s.error.premature_end) {
            refusal = "premature end of data";
            return false;
        }
        std::memcpy(out + y * row_bytes, row[0], row_bytes);
    }
    jpeg_finish_decompress(&info);
    img.width = static_cast<std::uint16_t>(info.output_width);
    img.height = static_cast<std::uint16_t>(info.output_height);
    return true;
}

} // namespace

bool image::load_jpeg(ByteReader& r) {
    jpeg_decode_state s;
    const char* refusal = nullptr;
    s.info.err = install_jpeg_error_handler(s.error);
    if (setjmp(s.error.recovery)) {
        core::log()->error("load_jpeg: {}", s.error.message);
        return false;
    }
    jpeg_create_decompress(&s.info);
    s.created = true;
    if (!decode(s, r, *this, refusal)) {
        if (refusal)
            core::log()->error("load_jpeg: {} ({} bytes)", refusal, r.size);
        return false;
    }
    format = ImageFileFormat::jpeg;
    return true;
}

} // namespace orvo::image
