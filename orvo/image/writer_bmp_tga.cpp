// BMP and TGA writers: the file is assembled in memory and replaces the target in one piece.
#include "orvo/image/image.h"

#include <span>

#include "orvo/core/atomic_file.h"
#include "orvo/core/logger.h"
#include "orvo/image/reader_headers.h"

namespace orvo::image {

namespace {

// A packet header holds its pixel count less one in 7 bits, so 128 is the most it can state;
// encode_rle flushes once 127 are pending.
constexpr std::size_t k_max_packet = 127;

void write_or_throw(const ByteWriter& w, const std::string& path) {
    const std::span<const char> bytes(reinterpret_cast<const char*>(w.bytes.data()), w.bytes.size());
    if (!core::write_file_atomically(bytes, path)) {
        core::log()->error("save: cannot write {} ({} bytes)", path, w.bytes.size());
        throw FileException();
    }
}

// Pixel (x, y) as B, G, R.
inline void bgr_of(const image& img, std::uint64_t x, std::uint64_t y, bool source_is_bgr, std::uint8_t out[3]) {
    const std::uint8_t* p = img.pixels + (y * img.width + x) * img.channels;
    out[0] = source_is_bgr ? p[0] : p[2];
    out[1] = p[1];
    out[2] = source_is_bgr ? p[2] : p[0];
}

void push_pixel(ByteWriter& w, const glm::vec3& p) {
    w.write_byte(std::uint8_t(p.x));
    w.write_byte(std::uint8_t(p.y));
    w.write_byte(std::uint8_t(p.z));
}

} // namespace

// Writes pending as one run packet: the high bit marks a run and the low 7 bits hold its length
// less one, so three equal pixels give 0x82 and a single pixel. The caller ensures that the
// pending pixels are equal and at most 128.
void flushRLE(ByteWriter& w, std::vector<glm::vec3>& pending) {
    if (pending.empty())
        return;
    w.write_byte(std::uint8_t(0x80 | (pending.size() - 1)));
    push_pixel(w, pending.front());
    pending.clear();
}

// Writes all pending pixels but the last as a literal packet and keeps the last, which may turn
// out to start a run. For A, B, C the header is 3 - 2 = 1, meaning two pixels, and C stays
// pending.
void flushNonRLE(ByteWriter& w, std::vector<glm::vec3>& pending, glm::vec3& last) {
    if (pending.size() < 2)
        return;
    w.write_byte(std::uint8_t(pending.size() - 2));
    for (std::size_t i = 0; i + 1 < pending.size(); ++i)
        push_pixel(w, pending[i]);
    pending.assign(1, last);
}

// Between pixels, pending is either one run or a literal stretch that ends in previous. For A, A,
// B with A not black, the second A turns the pending one into a run, B flushes it as 0x81 A and
// starts a literal, and the tail writes 0x00 B.
void image::encode_rle(ByteWriter& w, std::vector<std::uint8_t>& list, std::uint16_t row_width) {
    std::vector<glm::vec3> pending;
    pending.reserve(k_max_packet + 1);
    bool run = false;
    // A black first pixel equals this start value and opens a run of one, which is still a valid
    // packet.
    glm::vec3 previous(0.0f);
    const std::size_t count = list.size() / 3;
    for (std::size_t p = 0; p < count; ++p) {
        const glm::vec3 cur(list[p * 3], list[p * 3 + 1], list[p * 3 + 2]);
        if (run && cur != previous) {
            flushRLE(w, pending);
            run = false;
        } else if (!run && cur == previous) {
            flushNonRLE(w, pending, previous);
            run = true;
        } else if (pending.size() >= k_max_packet || (row_width && (3 * p) % row_width == 0)) {
            if (run)
                flushRLE(w, pending);
            else
                flushNonRLE(w, pending, previous);
        }
        pending.push_back(cur);
        previous = cur;
    }
    if (run) {
        flushRLE(w, pending);
    } else if (!pending.empty()) {
        // No later pixel can start a run, so the last one is written too and the header is size -
        // 1.
        w.write_byte(std::uint8_t(pending.size() - 1));
        for (const glm::vec3& px : pending)
            push_pixel(w, px);
    }
}

void image::save_bmp(const std::string& path, bool source_is_bgr) {
    // Rows are padded to 4 bytes: 5 pixels take 15 bytes, (15 + 3) / 4 * 4 = 16, and one zero byte
    // follows each row.
    const std::uint64_t row_size = (std::uint64_t(width) * 3 + 3) / 4 * 4;
    const std::uint64_t data_size = row_size * height;
    ByteWriter w;
    w.bytes.reserve(54 + data_size);
    w.write_byte('B');
    w.write_byte('M');
    w.write_uint(std::uint32_t(54 + data_size));
    w.write_uint(0);
    w.write_uint(54);
    w.write_uint(40);
    w.write_uint(width);
    w.write_uint(height);
    w.write_ushort(1);
    w.write_ushort(24);
    w.write_uint(0);
    w.write_uint(std::uint32_t(data_size));
    for (int i = 0; i < 4; ++i)
        w.write_uint(0);
    // A positive height in the header means that rows are stored bottom first.
    for (std::uint64_t y = height; y-- > 0;) {
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint8_t bgr[3];
            bgr_of(*this, x, y, source_is_bgr, bgr);
            w.bytes.insert(w.bytes.end(), bgr, bgr + 3);
        }
        w.bytes.resize(w.bytes.size() + (row_size - std::uint64_t(width) * 3), 0);
    }
    write_or_throw(w, path);
}

void image::save_tga(const std::string& path, bool source_is_bgr) {
    ByteWriter w;
    w.write_byte(0);
    w.write_byte(0);
    w.write_byte(10);
    for (int i = 0; i < 9; ++i)
        w.write_byte(0);
    w.write_ushort(width);
    w.write_ushort(height);
    w.write_byte(24);
    // A zero descriptor puts the origin at the bottom left, so the rows below are gathered bottom
    // up.
    w.write_byte(0);
    std::vector<std::uint8_t> list;
    list.reserve(std::uint64_t(width) * height * 3);
    for (std::uint64_t y = height; y-- > 0;)
        for (std::uint64_t x = 0; x < width; ++x) {
            std::uint8_t bgr[3];
            bgr_of(*this, x, y, source_is_bgr, bgr);
            list.insert(list.end(), bgr, bgr + 3);
        }
    encode_rle(w, list, width);
    // Offsets of the extension and developer areas, zero for none; they belong directly before the
    // footer's signature.
    w.write_uint(0);
    w.write_uint(0);
    w.bytes.insert(w.bytes.end(), k_tga_footer.begin(), k_tga_footer.end());
    write_or_throw(w, path);
}

void image::save(const std::string& path, ImageFileFormat::image_file_format_t fmt, bool source_is_bgr,
                 bool best_compression) {
    // An empty image is no error: nothing is written and an existing file stays.
    if (!pixels || width == 0 || height == 0)
        return;
    DEBUG_ASSERT(bits_per_channel == 8 && (channels == 3 || channels == 4), core::OrvoModule,
                 "save: writers take 8-bit records of 3 or 4 channels");
    switch (fmt) {
    case ImageFileFormat::bmp: save_bmp(path, source_is_bgr); break;
    case ImageFileFormat::tga: save_tga(path, source_is_bgr); break;
    case ImageFileFormat::jpeg: save_jpeg(path, source_is_bgr); break;
    case ImageFileFormat::png: save_png(path, source_is_bgr, best_compression); break;
    default: break;
    }
}

} // namespace orvo::image
