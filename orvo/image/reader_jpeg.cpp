// JPEG reader over libjpeg: colour files decoded to 8-bit RGB. A truncated file is refused.
#include "orvo/image/image.h"

#include <cstring>

#include <jerror.h>

#include "orvo/core/logger.h"
#include "orvo/image/reader_sources.h"
#include "orvo/image/jpeg_error.h"
#include "orvo/image/jpeg_warnings.h"

namespace orvo::image {

namespace {

// libjpeg's source manager over a cursor: each refill reads the next window of the source. At the
// end a fake end-of-image marker follows the premature-end warning, as the library's own sources do.
struct jpeg_cursor_source {
    jpeg_source_mgr mgr{};
    source_cursor* in = nullptr;
};

void cursor_init(j_decompress_ptr) {}

boolean cursor_fill(j_decompress_ptr info) {
    static const JOCTET k_eoi[2] = {0xFF, JPEG_EOI};
    auto* src = reinterpret_cast<jpeg_cursor_source*>(info->src);
    const std::span<const std::uint8_t> held = src->in->peek();
    if (held.empty()) {
        WARNMS(info, JWRN_JPEG_EOF);
        src->mgr.next_input_byte = k_eoi;
        src->mgr.bytes_in_buffer = 2;
        return TRUE;
    }
    src->in->seek(src->in->position() + held.size());
    src->mgr.next_input_byte = held.data();
    src->mgr.bytes_in_buffer = held.size();
    return TRUE;
}

void cursor_skip(j_decompress_ptr info, long count) {
    auto* src = reinterpret_cast<jpeg_cursor_source*>(info->src);
    if (count <= 0)
        return;
    const std::uint64_t n = std::uint64_t(count);
    if (n <= src->mgr.bytes_in_buffer) {
        src->mgr.next_input_byte += n;
        src->mgr.bytes_in_buffer -= n;
        return;
    }
    src->in->seek(src->in->position() + (n - src->mgr.bytes_in_buffer));
    src->mgr.bytes_in_buffer = 0;
}

void cursor_term(j_decompress_ptr) {}

// Everything that must survive a longjmp lives outside the frame that calls setjmp.
struct jpeg_decode_state {
    explicit jpeg_decode_state(const byte_source& source) : in(source) {}
    source_cursor in;
    jpeg_cursor_source src;
    jpeg_decompress_struct info{};
    jpeg_error_state error;
    void (*chained_emit)(j_common_ptr, int) = nullptr;
    bool damaged = false;     // the decoder warned of damaged entropy-coded data and filled in for it
    bool header_read = false; // the first scan's marker is read: stray bytes from here on lose data
    volatile bool created = false;
    ~jpeg_decode_state() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

void emit_noting_damage(j_common_ptr info, int level) {
    auto* s = static_cast<jpeg_decode_state*>(info->client_data);
    const int code = info->err->msg_code;
    if (level < 0 && (jpeg_warning_loses_data(code) || (s->header_read && jpeg_warning_is_stray_bytes(code))))
        s->damaged = true;
    s->chained_emit(info, level);
}

// False with `refusal` set when the file is refused; a library error longjmps out instead.
bool decode(jpeg_decode_state& s, image& img, const char*& refusal) {
    jpeg_decompress_struct& info = s.info;
    s.src.in = &s.in;
    s.src.mgr.init_source = cursor_init;
    s.src.mgr.fill_input_buffer = cursor_fill;
    s.src.mgr.skip_input_data = cursor_skip;
    s.src.mgr.resync_to_restart = jpeg_resync_to_restart;
    s.src.mgr.term_source = cursor_term;
    info.src = &s.src.mgr;
    jpeg_read_header(&info, TRUE);
    s.header_read = true;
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

bool read_jpeg(image& img, const byte_source& source) {
    jpeg_decode_state s(source);
    const char* refusal = nullptr;
    s.info.err = install_jpeg_error_handler(s.error);
    s.chained_emit = s.info.err->emit_message;
    s.info.err->emit_message = emit_noting_damage;
    s.info.client_data = &s;
    if (setjmp(s.error.recovery)) {
        core::log()->error("load_jpeg: {}", s.error.message);
        return false;
    }
    jpeg_create_decompress(&s.info);
    s.created = true;
    if (!decode(s, img, refusal)) {
        if (refusal)
            core::log()->error("load_jpeg: {} ({} bytes)", refusal, source.size());
        return false;
    }
    if (s.damaged) {
        img.incomplete = true;
        core::log()->warn("load_jpeg: damaged data; the picture shows only what could be decoded ({} bytes)",
                          source.size());
    }
    img.format = ImageFileFormat::jpeg;
    return true;
}

bool image::load_jpeg(ByteReader& r) {
    return read_jpeg(*this, memory_source({r.data + r.pos, std::size_t(r.remaining())}));
}

} // namespace orvo::image
