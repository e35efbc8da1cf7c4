// The image-library step of load(path): any format the library reads, delivered as four channels
// of 8-bit, 16-bit or float samples.
#include "orvo/image/image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "orvo/core/logger.h"
#include "orvo/core/regular_file.h"
#include "orvo/image/bands.h"
#include "orvo/image/byte_io.h"
#include "orvo/image/byte_source.h"
#include "orvo/image/deflate_strips.h"
#include "orvo/image/exr_stream.h"
#include "orvo/image/inflate_block.h"
#include "orvo/image/jpeg_warnings.h"
#include "orvo/image/library_damage.h"
#include "orvo/image/picture_header.h"
#include "orvo/image/rgba_widen.h"
#include "orvo/image/tiff_blocks.h"
#include "orvo/image/tiff_quiet.h"
#include "orvo/image/tiff_route.h"
#include "orvo/image/tiff_tile_bound.h"

namespace orvo::image {

namespace {

// True for a file that starts as a classic TIFF or a BigTIFF does, in either byte order.
bool is_tiff(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    if (!in.read(magic, 4))
        return false;
    return std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0 ||
           std::memcmp(magic, "II+\0", 4) == 0 || std::memcmp(magic, "MM\0+", 4) == 0;
}

// An OpenEXR file goes to the library only when its header holds together (see exr_header_valid).
bool exr_header_fits_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    if (!in.read(magic, 4) || std::memcmp(magic, "\x76\x2f\x31\x01", 4) != 0)
        return true;
    return exr_header_valid(path);
}

// The library's GIF reader allocates and fills a canvas of the logical screen's size while it opens
// the file: a GIF goes to it only when that size fits the pixel budget. Other files pass.
bool gif_screen_fits(const std::string& path, image& img) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t header[10] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, "GIF8", 4) != 0)
        return true;
    const std::uint64_t w = load_u16(header + 6, true);
    const std::uint64_t h = load_u16(header + 8, true);
    if (w * h <= k_max_decoded_pixels)
        return true;
    img.note_size_refusal(w, h);
    core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", w, h, path);
    return false;
}

// The library's WebP reader decodes the whole picture while opening the file, at the size its header
// states: the canvas is checked against the pixel budget first. Lossy (VP8), lossless (VP8L) and
// extended (VP8X) headers each give it in their own way.
bool webp_canvas_fits(const std::string& path, image& img) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[30] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h) || std::memcmp(h, "RIFF", 4) != 0 ||
        std::memcmp(h + 8, "WEBP", 4) != 0)
        return true;
    const auto le = [&](int at, int bytes) {
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | h[at + i];
        return v;
    };
    std::uint64_t w = 0, ht = 0;
    if (std::memcmp(h + 12, "VP8 ", 4) == 0) {
        w = le(26, 2) & 0x3fff;
        ht = le(28, 2) & 0x3fff;
    } else if (std::memcmp(h + 12, "VP8L", 4) == 0) {
        const std::uint64_t bits = le(21, 4);
        w = (bits & 0x3fff) + 1;
        ht = ((bits >> 14) & 0x3fff) + 1;
    } else if (std::memcmp(h + 12, "VP8X", 4) == 0) {
        w = le(24, 3) + 1;
        ht = le(27, 3) + 1;
    } else {
        return true;
    }
    if (w * ht <= k_max_decoded_pixels)
        return true;
    img.note_size_refusal(w, ht);
    core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", w, ht, path);
    return false;
}

// The library's JPEG reader starts libjpeg's decompression while it opens the file, which
// allocates the whole picture's coefficients for a progressive one: a JPEG goes to it only when
// the size its frame header states fits the pixel budget. The segments before the frame header
// are walked by their lengths, stray bytes between them skipped; a file whose frame header is not
// found is left to the library.
bool jpeg_frame_fits(const std::string& path, image& img) {
    fs::regular_file_reader file;
    if (file.open(path) != fs::file_refusal::none)
        return true;
    const file_source source(file);
    source_cursor in(source);
    std::uint8_t b[2] = {};
    if (in.read(b) != 2 || b[0] != 0xFF || b[1] != 0xD8)
        return true;
    for (;;) {
        // Bytes before a marker are skipped, as libjpeg skips them.
        std::uint8_t marker[2] = {};
        do {
            if (in.read({marker, 1}) != 1)
                return true;
        } while (marker[0] != 0xFF);
        do {
            if (in.read({marker + 1, 1}) != 1)
                return true;
        } while (marker[1] == 0xFF);
        const std::uint8_t m = marker[1];
        if (m == 0xD9 || m == 0xDA)
            return true;
        // FF 00 is no marker, and the restart markers and TEM have no length.
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0x01)
            continue;
        std::uint8_t length[2] = {};
        if (in.read(length) != 2)
            return true;
        const std::uint64_t n = load_u16(length, false);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            std::uint8_t frame[5] = {};
            if (n < 7 || in.read(frame) != 5)
                return true;
            const std::uint64_t h = load_u16(frame + 1, false), w = load_u16(frame + 3, false);
            if (w * h <= k_max_decoded_pixels)
                return true;
            img.note_size_refusal(w, h);
            core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", w, h, path);
            return false;
        }
        if (n < 2)
            return true;
        // The library compares an APP2 segment's name as a C string: one without its end is
        // refused, and the built-in reader reads the file.
        if (m == 0xE2) {
            std::vector<std::uint8_t> data(n - 2);
            if (in.read(data) != data.size())
                return true;
            if (std::find(data.begin(), data.end(), 0) == data.end()) {
                core::log()->error("load_oiio: damaged JPEG file ({}): an APP2 segment without the end of its name",
                                   path);
                return false;
            }
            continue;
        }
        in.seek(in.position() + n - 2);
    }
}

// The library's BMP reader allocates a row buffer of the width its header states while it opens
// the file: a BMP goes to it only when its size fits 65535 a side and the pixel budget.
bool bmp_size_fits(const std::string& path, image& img) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t h[26] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h) || h[0] != 'B' || h[1] != 'M')
        return true;
    const std::uint32_t info = load_u32(h + 14, true);
    std::uint64_t w = 0, ht = 0;
    if (info == 12) {
        w = load_u16(h + 18, true);
        ht = load_u16(h + 20, true);
    } else {
        const auto sw = std::int32_t(load_u32(h + 18, true)), sh = std::int32_t(load_u32(h + 22, true));
        w = std::uint64_t(sw < 0 ? -std::int64_t(sw) : sw);
        ht = std::uint64_t(sh < 0 ? -std::int64_t(sh) : sh);
    }
    if (w <= 65535 && ht <= 65535 && w * ht <= k_max_decoded_pixels)
        return true;
    img.note_size_refusal(std::max<std::uint64_t>(w, 1), std::max<std::uint64_t>(ht, 1));
    core::log()->error("load_oiio: BMP header states {}x{}, outside 65535 a side or the pixel budget ({})", w, ht,
                       path);
    return false;
}

// An SGI, BMP or colour-mapped TGA file goes to the library only when its readers stay within their
// buffers on it (find_library_damage, find_tga_library_damage); the TGA test is made when the TGA
// reader is asked, or may be, when no format is named. A file that cannot be opened here is left to
// the library to report. A colour-mapped TGA read whole for the test is left in `held`.
bool library_reads_safely(const std::string& path, const std::string& format_name, std::vector<std::uint8_t>& held) {
    fs::regular_file_reader file;
    if (file.open(path) != fs::file_refusal::none)
        return true;
    const file_source source(file);
    std::optional<library_damage> damage = find_library_damage(source);
    if (!damage && (format_name.empty() || format_name == "targa"))
        damage = find_tga_library_damage(source, &held);
    if (!damage)
        return true;
    held.clear();
    if (damage->damaged)
        core::log()->error("load_oiio: damaged {} file ({}): {}", damage->format, path, damage->reason);
    else
        core::log()->warn("load_oiio: {} file ({}) left to the built-in reader: {}", damage->format, path,
                          damage->reason);
    return false;
}

// The first `extent` bytes of a file, as the library reads its input. Its PNM reader reads the
// whole input before it parses the header: it is given the header and the raster alone
// (pnm_picture_extent), so that what follows them is never read.
class file_part final : public OIIO::Filesystem::IOProxy {
public:
    file_part(const std::string& path, const fs::regular_file_reader& file, std::uint64_t extent)
        : IOProxy(path, Read), file_(file), extent_(extent) {}
    const char* proxytype() const override { return "file_part"; }
    std::size_t read(void* buf, std::size_t size) override {
        const std::size_t n = pread(buf, size, m_pos);
        m_pos += std::int64_t(n);
        return n;
    }
    std::size_t pread(void* buf, std::size_t size, std::int64_t offset) override {
        if (offset < 0 || std::uint64_t(offset) >= extent_)
            return 0;
        const auto n = std::size_t(std::min<std::uint64_t>(size, extent_ - std::uint64_t(offset)));
        const std::int64_t got = file_.read_at(std::uint64_t(offset), {static_cast<std::uint8_t*>(buf), n});
        return got < 0 ? 0 : std::size_t(got);
    }
    std::size_t size() const override { return std::size_t(extent_); }

private:
    const fs::regular_file_reader& file_;
    std::uint64_t extent_;
};

// What the library reads instead of the file, set as the proxy of `config`: the part of a PNM file
// it needs, or the bytes of a file already read whole (`held`, kept alive by the caller). Nothing
// for a file of another kind, or one that cannot be opened here (the library reports it).
struct library_input {
    fs::regular_file_reader file;
    std::optional<file_part> part;
    std::optional<OIIO::Filesystem::IOMemReader> memory;
    OIIO::Filesystem::IOProxy* proxy = nullptr;

    bool open(const std::string& path, std::span<const std::uint8_t> held, OIIO::ImageSpec& config) {
        if (!held.empty()) {
            memory.emplace(held.data(), held.size());
            proxy = &*memory;
            config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
            return true;
        }
        std::uint8_t head[3] = {};
        if (file.open(path) != fs::file_refusal::none)
            return false;
        const file_source source(file);
        if (!source.read_exact(0, head) || header_kind_of(head) != header_kind::pnm)
            return false;
        part.emplace(path, file, pnm_picture_extent(source));
        proxy = &*part;
        config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
        return true;
    }
};

// libjpeg's warnings of stray bytes between a JPEG's header segments, which lose no data.
std::vector<std::string> header_stray_warnings(const std::string& path) {
    fs::regular_file_reader file;
    if (file.open(path) != fs::file_refusal::none)
        return {};
    return jpeg_header_stray_warnings(file_source(file));
}

// DPX and Cineon headers state where the pixels start and how a row is laid out, so the rows a file
// holds follow from its length.
struct stated_rows {
    std::uint64_t offset = 0;
    std::uint64_t row_bytes = 0;
    std::uint64_t file_size = 0; // as the header states it; 0 when it does not
};

struct header_bytes {
    std::uint8_t b[820] = {};
    std::uint64_t file_size = 0;
    bool le = false; // the byte order its magic number gives
};

std::optional<header_bytes> read_header_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    header_bytes h;
    const std::streamoff size = in.tellg();
    if (!in || size < std::streamoff(sizeof h.b) || !in.seekg(0) || !in.read(reinterpret_cast<char*>(h.b), sizeof h.b))
        return std::nullopt;
    h.file_size = std::uint64_t(size);
    return h;
}

// Lines start on a 32-bit word; filled 10-bit data holds three samples a word, filled 12-bit one
// sample in 16 bits. Nothing for run-length coded data or unknown bit sizes.
std::optional<stated_rows> dpx_rows(const header_bytes& h, std::uint32_t w) {
    const std::uint32_t descriptor = h.b[800], bits = h.b[803], packing = load_u16(h.b + 804, h.le),
                        encoding = load_u16(h.b + 806, h.le);
    if (encoding != 0)
        return std::nullopt;
    std::uint64_t offset = load_u32(h.b + 808, h.le);
    if (offset == 0 || offset == 0xffffffffu)
        offset = load_u32(h.b + 4, h.le);
    std::uint64_t components = 0;
    if (descriptor >= 1 && descriptor <= 8)
        components = 1;
    else if (descriptor == 50 || descriptor == 101 || descriptor == 102)
        components = 3;
    else if (descriptor == 51 || descriptor == 52 || descriptor == 103)
        components = 4;
    else if (descriptor == 100)
        components = 2;
    else if (descriptor >= 150 && descriptor <= 156)
        components = descriptor - 148;
    else
        return std::nullopt;
    const std::uint64_t samples = std::uint64_t(w) * components;
    std::uint64_t row_words = 0;
    if (bits == 10 && packing != 0)
        row_words = (samples + 2) / 3;
    else if (bits == 12 && packing != 0)
        row_words = (samples + 1) / 2;
    else if (bits == 1 || bits == 8 || bits == 10 || bits == 12 || bits == 16 || bits == 32 || bits == 64)
        row_words = (samples * bits + 31) / 32;
    else
        return std::nullopt;
    const std::uint64_t padding = load_u32(h.b + 812, h.le);
    return stated_rows{offset, row_words * 4 + (padding == 0xffffffffu ? 0 : padding), load_u32(h.b + 16, h.le)};
}

// Cineon: channel 0's bit size stands for all; packing 5 holds three 10-bit samples a 32-bit word,
// other packings are counted as tightly packed bits (no row holds fewer bytes).
std::optional<stated_rows> cineon_rows(const header_bytes& h, std::uint32_t w) {
    const std::uint64_t channels = h.b[193], bits = h.b[198], packing = h.b[681];
    if (channels == 0 || channels > 8 || bits == 0 || bits > 16)
        return std::nullopt;
    const std::uint64_t samples = std::uint64_t(w) * channels;
    std::uint64_t row_bytes = bits == 10 && packing == 5 ? (samples + 2) / 3 * 4 : (samples * bits + 7) / 8;
    const std::uint64_t padding = load_u32(h.b + 684, h.le);
    return stated_rows{load_u32(h.b + 4, h.le), row_bytes + (padding == 0xffffffffu ? 0 : padding),
                       load_u32(h.b + 20, h.le)};
}

// The number of whole rows the file holds when its header states a layout it is too short for;
// nothing when it holds them all or states no layout of fixed size.
std::optional<std::uint32_t> rows_held(std::string_view format, const std::string& path, std::uint32_t w,
                                       std::uint32_t h) {
    if (format != "dpx" && format != "cineon")
        return std::nullopt;
    std::optional<header_bytes> head = read_header_bytes(path);
    if (!head)
        return std::nullopt;
    std::optional<stated_rows> rows;
    if (format == "dpx" && (std::memcmp(head->b, "SDPX", 4) == 0 || std::memcmp(head->b, "XPDS", 4) == 0)) {
        head->le = head->b[0] == 'X';
        rows = dpx_rows(*head, w);
    } else if (format == "cineon" &&
               (std::memcmp(head->b, "\x80\x2a\x5f\xd7", 4) == 0 || std::memcmp(head->b, "\xd7\x5f\x2a\x80", 4) == 0)) {
        head->le = head->b[0] == 0xd7;
        rows = cineon_rows(*head, w);
    }
    // A file as long as the size its header states is whole, whatever its rows seem to need.
    if (!rows || rows->row_bytes == 0 ||
        (rows->file_size != 0 && rows->file_size != 0xffffffffu && head->file_size >= rows->file_size))
        return std::nullopt;
    const std::uint64_t held = head->file_size <= rows->offset ? 0 : (head->file_size - rows->offset) / rows->row_bytes;
    if (held >= h)
        return std::nullopt;
    return std::uint32_t(held);
}

// How samples of a file's type arrive: float for half, float and double samples, 16 bits for
// integers wider than 8 bits, bytes otherwise. `stored` tells whether the widening takes the stored
// samples (`in`) as they are.
struct sample_kind {
    sample_type out;
    sample_type in;
    bool stored;
    std::uint8_t bits;
};

sample_kind kind_of(OIIO::TypeDesc t) {
    using B = OIIO::TypeDesc::BASETYPE;
    switch (t.basetype) {
    case B::HALF: return {sample_type::f32, sample_type::f16, true, 32};
    case B::FLOAT: return {sample_type::f32, sample_type::f32, true, 32};
    case B::DOUBLE: return {sample_type::f32, sample_type::f32, false, 32};
    case B::UINT16: return {sample_type::u16, sample_type::u16, true, 16};
    case B::INT16:
    case B::UINT32:
    case B::INT32:
    case B::UINT64:
    case B::INT64: return {sample_type::u16, sample_type::u16, false, 16};
    case B::UINT8: return {sample_type::u8, sample_type::u8, true, 8};
    default: return {sample_type::u8, sample_type::u8, false, 8};
    }
}

// Rows per strip of a scanline read: about 2 MiB of stored samples and a whole number of the file's
// own blocks of rows, so that no block is decoded twice; at least 16 blocks, which the library
// decodes on its threads.
std::uint32_t exr_block_rows(const std::string& compression) {
    if (compression == "none" || compression == "rle" || compression == "zips")
        return 1;
    if (compression == "zip" || compression == "pxr24")
        return 16;
    if (compression == "piz" || compression == "b44" || compression == "b44a" || compression == "dwaa")
        return 32;
    return 256;
}

std::uint32_t strip_rows(const OIIO::ImageSpec& spec, std::string_view format, std::uint64_t row_bytes) {
    std::uint64_t rows = std::max<std::uint64_t>(1, (std::uint64_t(2) << 20) / std::max<std::uint64_t>(row_bytes, 1));
    std::uint64_t block = 1;
    if (format == "tiff")
        block = std::uint64_t(std::max(spec.get_int_attribute("tiff:RowsPerStrip", 1), 1));
    if (format == "openexr")
        block = exr_block_rows(spec.get_string_attribute("compression"));
    if (block > 1)
        rows = std::max<std::uint64_t>(rows, 16 * block);
    // Strips of about equal height, so that the last one keeps the threads as busy as the others.
    const std::uint64_t height = std::uint64_t(std::max(spec.height, 1));
    const std::uint64_t strips = (height + rows - 1) / rows;
    rows = (height + strips - 1) / strips;
    return std::uint32_t(std::min<std::uint64_t>((rows + block - 1) / block * block, 65535));
}

// Strips of stored samples up to this size are decoded into a buffer of their own.
constexpr std::uint64_t k_apart_strip_bytes = std::uint64_t(3) << 20;

OIIO::TypeDesc type_of(sample_type t) {
    return t == sample_type::f32 ? OIIO::TypeDesc::FLOAT
                                 : (t == sample_type::u16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
}

// The first line of the library's first error, from opening the file on. For a JPEG file, the
// lines that carry a libjpeg warning that loses no data are no error.
struct first_error {
    bool jpeg = false;
    std::vector<std::string> header_strays; // a JPEG's stray-bytes warnings before its first scan
    std::string line;
    // Takes the library's error text; true when it holds an error.
    bool note(OIIO::ImageInput& input) {
        const std::string e = input.geterror(true);
        bool found = false;
        for (std::size_t at = 0; at < e.size();) {
            const std::size_t end = std::min(e.find('\n', at), e.size());
            const std::string_view text = std::string_view(e).substr(at, end - at);
            at = end + 1;
            if (text.empty() || (jpeg && harmless_jpeg_warning(text, header_strays)))
                continue;
            found = true;
            if (line.empty())
                line = text;
        }
        return found;
    }
};

// How the samples of a read lie in the pixels: `channels` samples of `in` a pixel as read, four of
// `out` as delivered.
struct read_layout {
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    sample_type in = sample_type::u8, out = sample_type::u8;
    std::uint64_t in_row() const { return std::uint64_t(width) * std::uint64_t(channels) * sample_bytes(in); }
    std::uint64_t out_row() const { return std::uint64_t(width) * 4 * sample_bytes(out); }
};

// The read of a scanline file as stored, a strip of rows at a time, each decoded into a small
// buffer of its own or, for large strips, into the tail of the strip's own rows of the pixels, and
// widened from there.
//
// The library leaves the rows it cannot decode as they were, and reports that only as an error
// beside a read that succeeds: a strip read with an error is zeroed and read once more, so that
// the rows it leaves are black. For a deflate strip it cannot inflate, it copies what its own strip buffer holds,
// with an error or without: the strips are checked apart (deflate_strips), and the rows of the
// first one that the check or the library finds at fault, and every row after it, are black.
class strip_read {
public:
    strip_read(OIIO::ImageInput& input, pixel_storage& storage, std::uint8_t* pixels, const read_layout& layout,
               const deflate_strips* deflate, first_error& error)
        : input_(input), spec_(input.spec()), storage_(storage), pixels_(pixels), layout_(layout), deflate_(deflate),
          error_(error), black_from_(layout.height) {
        step_ = strip_rows(spec_, input.format_name(), layout.in_row());
        // A strip small enough for the heap to keep its memory between loads is decoded apart and
        // widened from there, which is faster than widening in place.
        const std::uint64_t strip_bytes = std::uint64_t(std::min(step_, layout.height)) * layout.in_row();
        if (strip_bytes <= k_apart_strip_bytes && layout.in_row() != layout.out_row())
            apart_.reset(new std::uint8_t[strip_bytes]);
    }

    // False when the library fails a read.
    bool run() {
        for (std::uint32_t y = 0; y < layout_.height; y += step_)
            if (!read_strip(y, std::min(step_, layout_.height - y)))
                return false;
        return true;
    }

    // The first row that is black because a deflate strip was found at fault; the height if none.
    std::uint32_t black_from() const { return black_from_; }

private:
    std::uint8_t* strip_pixels(std::uint32_t y) const { return pixels_ + std::uint64_t(y) * layout_.out_row(); }

    std::uint8_t* source_of(std::uint32_t y, std::uint32_t rows) const {
        if (apart_)
            return apart_.get();
        return strip_pixels(y) +
               widen_source_offset(std::uint64_t(rows) * layout_.width, layout_.channels, layout_.in, layout_.out);
    }

    bool decode(std::uint32_t y, std::uint32_t rows, std::uint8_t* source) {
        const int first = spec_.y + int(y);
        return input_.read_native_scanlines(0, 0, first, first + int(rows), spec_.z, 0, layout_.channels, source);
    }

    // A read that succeeds without an error writes every row; one with an error may leave rows as
    // they were, never what the buffer held before: they are zeroed and read again.
    bool decode_into_zeros_on_error(std::uint32_t y, std::uint32_t rows, std::uint8_t* source, bool read) {
        if (!read || !input_.has_error() || !error_.note(input_))
            return read;
        std::memset(source, 0, std::uint64_t(rows) * layout_.in_row());
        read = decode(y, rows, source);
        if (input_.has_error())
            error_.note(input_);
        return read;
    }

    bool read_strip(std::uint32_t y, std::uint32_t rows) {
        std::uint8_t* strip = strip_pixels(y);
        std::uint8_t* source = source_of(y, rows);
        const std::uint64_t source_bytes = std::uint64_t(rows) * layout_.in_row();
        if (y != 0)
            storage_.prefault(strip, std::uint64_t(rows) * layout_.out_row());
        if (y >= black_from_) {
            std::memset(source, 0, source_bytes);
        } else if (!decode_checked(y, rows, source)) {
            return false;
        }
        if (y == 0)
            storage_.prefault(strip, std::uint64_t(rows) * layout_.out_row());
        if (apart_)
            widen_to_rgba(source, strip, std::uint64_t(rows) * layout_.width, layout_.channels, layout_.in,
                          layout_.out);
        else
            widen_to_rgba(strip, std::uint64_t(rows) * layout_.width, layout_.channels, layout_.in, layout_.out);
        return true;
    }

    // Decodes the strip's rows into `source`.
    bool decode_checked(std::uint32_t y, std::uint32_t rows, std::uint8_t* source) {
        if (deflate_)
            return decode_deflate(y, rows, source);
        return decode_into_zeros_on_error(y, rows, source, decode(y, rows, source));
    }

    // The library is asked only for the rows of strips that the file holds whole (a read that
    // fails on one leaves its decoding tasks behind), while the strips are inflated apart beside
    // it; the rows from the first strip that fails either on are zeros.
    bool decode_deflate(std::uint32_t y, std::uint32_t rows, std::uint8_t* source) {
        const std::uint32_t readable = deflate_->first_unreadable_row(y, y + rows);
        bool read = true;
        std::uint32_t bad = readable;
        // The library reports its errors to the thread that reads: the read stays on this one.
        run_beside([&] { read = readable == y || decode(y, readable - y, source); },
                   [&] { bad = deflate_->first_bad_row(y, readable); });
        // A read that failed on a strip the check found at fault is taken again up to that strip.
        std::uint32_t upto = readable;
        if (!read && bad < readable) {
            upto = bad;
            if (input_.has_error())
                error_.note(input_);
            read = upto == y || decode(y, upto - y, source);
        }
        if (upto > y)
            read = decode_into_zeros_on_error(y, upto - y, source, read);
        if (bad < y + rows) {
            black_from_ = bad;
            std::memset(source + std::uint64_t(bad - y) * layout_.in_row(), 0,
                        std::uint64_t(y + rows - bad) * layout_.in_row());
        }
        return read;
    }

    OIIO::ImageInput& input_;
    const OIIO::ImageSpec& spec_;
    pixel_storage& storage_;
    std::uint8_t* pixels_;
    read_layout layout_;
    const deflate_strips* deflate_;
    first_error& error_;
    std::uint32_t step_ = 1;
    std::unique_ptr<std::uint8_t[]> apart_;
    std::uint32_t black_from_;
};

// The size checks before any pixel is read; the refusals are logged and noted in `img`.
bool size_accepted(const OIIO::ImageSpec& spec, image& img, const std::string& path) {
    if (spec.width > 65535 || spec.height > 65535) {
        img.note_size_refusal(std::uint64_t(std::max(spec.width, 1)), std::uint64_t(std::max(spec.height, 1)));
        core::log()->error("load_oiio: image dimensions too large: {}x{}", spec.width, spec.height);
        return false;
    }
    if (spec.width <= 0 || spec.height <= 0 ||
        std::uint64_t(spec.width) * std::uint64_t(spec.height) > k_max_decoded_pixels) {
        if (spec.width > 0 && spec.height > 0)
            img.note_size_refusal(std::uint64_t(spec.width), std::uint64_t(spec.height));
        core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", spec.width, spec.height, path);
        return false;
    }
    // The library decodes every channel of a line: a header with many channels must fit the budget
    // as four samples per pixel do.
    if (std::uint64_t(spec.width) * std::uint64_t(spec.height) * std::uint64_t(std::max(spec.nchannels, 1)) >
        k_max_decoded_pixels * 4) {
        core::log()->error("load_oiio: {} channels of {}x{} outside the pixel budget ({})", spec.nchannels, spec.width,
                           spec.height, path);
        return false;
    }
    // A tiled file is read a tile at a time into a buffer of the tile's size, every channel held:
    // a tile must fit the budget as the picture does.
    const std::uint64_t tile = std::uint64_t(std::max(spec.tile_width, 0)) *
                               std::uint64_t(std::max(spec.tile_height, 0)) *
                               std::uint64_t(std::max(spec.tile_depth, 1));
    if (tile > k_max_decoded_pixels || tile * std::uint64_t(std::max(spec.nchannels, 1)) > k_max_decoded_pixels * 4) {
        core::log()->error("load_oiio: tiles of {}x{} with {} channels outside the pixel budget ({})", spec.tile_width,
                           spec.tile_height, spec.nchannels, path);
        return false;
    }
    // The library reads a TIFF in separate planes through one buffer of its stated rows per strip
    // across every plane, sized in 32-bit arithmetic: one that does not fit, or that is larger
    // than the pixel budget's samples of the widest type, is refused.
    if (std::string_view(spec.get_string_attribute("planarconfig")) == "separate") {
        const std::int64_t rows = spec.get_int_attribute("tiff:RowsPerStrip", 0);
        const std::uint64_t buffer =
            std::uint64_t(spec.width) * std::uint64_t(std::max<std::int64_t>(rows, 0)) * spec.pixel_bytes(true);
        if (buffer >= (std::uint64_t(1) << 31) || buffer > k_max_decoded_pixels * 4 * 8) {
            core::log()->error("load_oiio: strips of {} rows of {} pixels in separate planes outside what the "
                               "library reads ({})",
                               rows, spec.width, path);
            return false;
        }
    }
    return true;
}

// The read of every other file: converted to `type` by the library into the tail of the pixels at
// `out` and widened in place. Rows read with an error are read again into zeros; only the rows
// before a deflate strip that does not inflate whole are asked for, the others are black and
// `black_from` is the first of them. False when the library fails the read.
bool read_whole(OIIO::ImageInput& input, std::uint8_t* out, const read_layout& layout, OIIO::TypeDesc type,
                const deflate_strips* deflate, first_error& error, std::uint32_t& black_from) {
    const OIIO::ImageSpec& spec = input.spec();
    const std::uint64_t count = std::uint64_t(layout.width) * layout.height;
    std::uint8_t* source = out + widen_source_offset(count, layout.channels, layout.in, layout.out);
    const std::uint64_t source_bytes = std::uint64_t(layout.height) * layout.in_row();
    black_from = layout.height;
    if (deflate) {
        black_from = deflate->first_unreadable_row(0, layout.height);
        black_from = deflate->first_bad_row(0, black_from);
    }
    const auto read_all = [&] {
        if (black_from < layout.height)
            return input.read_scanlines(0, 0, spec.y, spec.y + int(black_from), spec.z, 0, layout.channels, type,
                                        source);
        return input.read_image(0, 0, 0, layout.channels, type, source);
    };
    // The library leaves rows it does not decode as they were: they start as zeros, never as what
    // the buffer held before.
    std::memset(source, 0, source_bytes);
    bool read = black_from == 0 || read_all();
    if (read && input.has_error() && error.note(input)) {
        std::memset(source, 0, source_bytes);
        read = read_all();
        if (input.has_error())
            error.note(input);
    }
    if (!read)
        return false;
    std::memset(source + std::uint64_t(black_from) * layout.in_row(), 0,
                std::uint64_t(layout.height - black_from) * layout.in_row());
    widen_to_rgba(out, count, layout.channels, layout.in, layout.out);
    return true;
}

// A tiled TIFF that is not decoded here (tiff_blocks), read by the library one tile at a time, in
// order: on its threads it may fail a damaged tile in one load and copy it unmarked in the next.
// CMYK tiles, which the library converts to RGB past a tile buffer of its spec's channels, are not
// read this way. Deflate tiles, whose streams the library does not check to their end, are inflated
// apart beside the read (deflate_strips).
// The rows from the first row of tiles it fails, reads with an error or the check finds at fault
// are black, and `black_from` is the first of them; false when it fails the first row of tiles.
bool read_tile_bands(OIIO::ImageInput& input, std::uint8_t* out, const read_layout& layout, OIIO::TypeDesc type,
                     const deflate_strips* deflate, first_error& error, std::uint32_t& black_from) {
    const OIIO::ImageSpec& spec = input.spec();
    const std::uint64_t count = std::uint64_t(layout.width) * layout.height;
    std::uint8_t* source = out + widen_source_offset(count, layout.channels, layout.in, layout.out);
    const auto tile_h = std::uint32_t(std::max(spec.tile_height, 1));
    black_from = layout.height;
    bool first_read = true;
    // One thread of the library's: the same tile fails in every load. Each row of tiles read whole
    // fills its rows; the rows from `black_from` on are zeroed below.
    input.threads(1);
    const auto read_tiles = [&] {
        for (std::uint32_t y = 0; y < layout.height; y += tile_h) {
            const std::uint32_t end = std::min(layout.height, y + tile_h);
            const bool read = input.read_tiles(0, 0, spec.x, spec.x + int(layout.width), spec.y + int(y),
                                               spec.y + int(end), spec.z, spec.z + std::max(spec.depth, 1), 0,
                                               layout.channels, type, source + std::uint64_t(y) * layout.in_row(),
                                               OIIO::AutoStride, OIIO::stride_t(layout.in_row()));
            const bool faulted = input.has_error() && error.note(input);
            if (!read && y == 0) {
                first_read = false;
                return;
            }
            if (!read || faulted) {
                black_from = y;
                return;
            }
        }
    };
    std::uint32_t bad = layout.height;
    if (deflate)
        // The library reports its errors to the thread that reads: the read stays on this one.
        run_beside(read_tiles, [&] { bad = deflate->first_bad_row(0, layout.height); });
    else
        read_tiles();
    if (!first_read)
        return false;
    black_from = std::min(black_from, bad);
    std::memset(source + std::uint64_t(black_from) * layout.in_row(), 0,
                std::uint64_t(layout.height - black_from) * layout.in_row());
    widen_to_rgba(out, count, layout.channels, layout.in, layout.out);
    return true;
}

// Decodes the blocks into the pixels at `out`, each band widened as it arrives; the rows from the
// first band that does not decode whole are black, and the first of them is returned.
std::uint32_t read_blocks(const tiff_blocks& blocks, std::uint8_t* out, const read_layout& layout) {
    const auto widen = [&](std::uint32_t y, std::uint32_t rows, const std::uint8_t* samples) {
        widen_to_rgba(samples, out + std::uint64_t(y) * layout.out_row(), std::uint64_t(rows) * layout.width,
                      layout.channels, layout.in, layout.out);
    };
    const std::uint32_t black_from = blocks.decode(unsigned(layout.channels), widen);
    const std::vector<std::uint8_t> zeros(layout.in_row());
    for (std::uint32_t y = black_from; y < layout.height; ++y)
        widen(y, 1, zeros.data());
    return black_from;
}

// A TIFF the library does not open (it takes no integers of 3, 5, 7 or 9 to 15 bits, for one), or
// fails to read, whose blocks are decoded here: read from its own tags, as load_oiio reads the same
// layouts it opens. False, having logged nothing, when its layout is not one decoded here; false
// with a line when it is refused.
bool read_unopened_tiff(image& img, const std::string& path) {
    std::optional<tiff_tags> tags;
    if (const tiff_handle tif = open_tiff_quietly(path)) {
        tags = read_tiff_tags(tif.get());
        if (!tags)
            return false;
        if (std::optional<std::string> why = stated_tile_refusal(tif.get())) {
            core::log()->error("load_oiio: {} ({})", *why, path);
            return false;
        }
    }
    if (!tags)
        return false;
    const tiff_reader reader = own_tiff_reader(*tags);
    if (reader == tiff_reader::refused)
        return false;
    const std::optional<tiff_blocks> blocks = tiff_blocks::open(path, reader == tiff_reader::own_inflate);
    if (!blocks)
        return false;
    const std::uint64_t w = blocks->width(), h = blocks->height();
    if (w > 65535 || h > 65535 || w * h > k_max_decoded_pixels ||
        w * h * blocks->samples_per_pixel() > k_max_decoded_pixels * 4) {
        img.note_size_refusal(w, h);
        core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", w, h, path);
        return false;
    }
    const sample_type in = blocks->delivered_type();
    const sample_type out = in == sample_type::f16 ? sample_type::f32 : in;
    const read_layout layout{std::uint32_t(w), std::uint32_t(h),
                             int(std::min<std::uint32_t>(blocks->samples_per_pixel(), 4)), in, out};
    std::uint8_t* pixels = img.allocate_pixels(h * layout.out_row());
    const std::uint32_t black_from = read_blocks(*blocks, pixels, layout);
    img.width = std::uint16_t(w);
    img.height = std::uint16_t(h);
    img.channels = 4;
    img.bits_per_channel = std::uint8_t(out == sample_type::u8 ? 8 : out == sample_type::u16 ? 16 : 32);
    img.format = ImageFileFormat::oiio;
    if (black_from < h) {
        img.incomplete = true;
        core::log()->warn("load_oiio: {} is incomplete; the picture shows only what could be decoded (its {}{} from "
                          "row {} on do not decode whole)",
                          path, blocks->deflate() ? "deflate " : "", blocks->tiled() ? "tiles" : "strips", black_from);
    }
    core::log()->info("load_oiio: loaded {} ({}x{}, {} channels, {} bit), its blocks decoded here", path, w, h,
                      layout.channels, int(img.bits_per_channel));
    return true;
}

} // namespace

bool image::load_oiio(const std::string& path) { return load_oiio(path, std::string()); }

bool image::load_oiio(const std::string& path, const std::string& format_name) try {
    if (!exr_header_fits_file(path)) {
        core::log()->error("load_oiio: damaged OpenEXR header ({})", path);
        return false;
    }
    std::vector<std::uint8_t> held;
    if (!gif_screen_fits(path, *this) || !webp_canvas_fits(path, *this) || !bmp_size_fits(path, *this) ||
        !jpeg_frame_fits(path, *this) || !library_reads_safely(path, format_name, held))
        return false;
    // A TIFF's unassociated alpha arrives as stored, in strips and tiles, read as stored or
    // converted, as the blocks read here deliver it.
    OIIO::ImageSpec config;
    const bool tiff = is_tiff(path);
    if (tiff)
        config.attribute("oiio:UnassociatedAlpha", 1);
    library_input library_in;
    const bool configured = library_in.open(path, held, config) || tiff;
    std::unique_ptr<OIIO::ImageInput> input;
    if (format_name.empty()) {
        input = OIIO::ImageInput::open(path, configured ? &config : nullptr);
    } else if ((input = OIIO::ImageInput::create(format_name))) {
        OIIO::ImageSpec opened;
        if (!input->open(path, opened, config)) {
            const std::string why = input->geterror(true);
            if (tiff && read_unopened_tiff(*this, path))
                return true;
            core::log()->error("load_oiio: failed to open {}: {}", path, why);
            return false;
        }
    }
    if (!input) {
        const std::string why = OIIO::geterror(true);
        if (tiff && read_unopened_tiff(*this, path))
            return true;
        core::log()->error("load_oiio: failed to open {}: {}", path, why);
        return false;
    }
    const OIIO::ImageSpec& spec = input->spec();
    if (!size_accepted(spec, *this, path)) {
        input->close();
        return false;
    }
    width = static_cast<std::uint16_t>(spec.width);
    height = static_cast<std::uint16_t>(spec.height);

    const sample_kind kind = kind_of(spec.format);
    bits_per_channel = kind.bits;
    const int n = spec.nchannels < 1 ? 1 : spec.nchannels;
    const int read_channels = std::min(n, 4);
    const std::uint64_t count = std::uint64_t(width) * height;

    // Scanline files of one sample type that the widening takes as stored (8 and 16 bits, half and
    // float) are read as stored, past the library's own conversion buffer (strip_read). Every other
    // file is converted to the output type by the library into the pixels' tail and widened in
    // place. Either way the pixels are the one large buffer of the load, faulted in as they are
    // about to be written, so a file that fails early costs little.
    const std::uint64_t out_bytes = count * 4 * sample_bytes(kind.out);
    std::uint8_t* out = allocate_pixels(out_bytes);
    const bool native = kind.stored && spec.channelformats.empty();
    const read_layout layout{width, height, read_channels, native ? kind.in : kind.out, kind.out};
    first_error library_error{input->format_name() == std::string_view("jpeg"), {}, {}};
    if (library_error.jpeg)
        library_error.header_strays = header_stray_warnings(path);
    if (input->has_error())
        library_error.note(*input);
    // A TIFF's route comes from its tags (tiff_route.cpp). Other files are read as stored in strips
    // when the widening takes their samples, else converted in one read.
    tiff_read_plan plan{
        {native && spec.tile_width <= 0 ? tiff_reader::library_strips : tiff_reader::library_whole, ""}, {}, {}};
    if (input->format_name() == std::string_view("tiff")) {
        plan = plan_tiff_read(path, {width, height, unsigned(read_channels), layout.in, native,
                                     spec.channelformats.empty(), spec.tile_width > 0});
        if (!plan.refusal.empty()) {
            const std::string blocks = spec.tile_width > 0 ? std::to_string(spec.tile_width) + "x" +
                                                                 std::to_string(spec.tile_height) + " tiles"
                                                           : std::string("strips");
            core::log()->error("load_oiio: {} ({}-bit {} of {} samples) ({})", plan.refusal,
                               spec.get_int_attribute("oiio:BitsPerSample", int(spec.format.size() * 8)), blocks,
                               spec.nchannels, path);
            input->close();
            return false;
        }
    }
    const std::optional<tiff_blocks>& blocks = plan.blocks;
    std::optional<deflate_strips> deflate;
    if (!blocks && input->format_name() == std::string_view("tiff") &&
        spec.get_string_attribute("compression") == "zip")
        deflate = deflate_strips::open(path);
    bool read = false;
    std::uint32_t black_from = height;
    const OIIO::TypeDesc library_type = native ? spec.format : type_of(kind.out);
    switch (plan.route.reader) {
    case tiff_reader::own_inflate:
    case tiff_reader::own_libtiff:
        black_from = read_blocks(*blocks, out, layout);
        read = true;
        break;
    case tiff_reader::library_strips: {
        strip_read strips(*input, storage_, out, layout, deflate ? &*deflate : nullptr, library_error);
        read = strips.run();
        black_from = strips.black_from();
        break;
    }
    case tiff_reader::library_tile_rows:
        storage_.prefault(out, out_bytes);
        read = read_tile_bands(*input, out, layout, library_type, deflate ? &*deflate : nullptr, library_error,
                               black_from);
        break;
    case tiff_reader::refused: // refused above, before any read
        break;
    case tiff_reader::library_whole:
        storage_.prefault(out, out_bytes);
        read = read_whole(*input, out, layout, library_type, deflate ? &*deflate : nullptr, library_error, black_from);
        break;
    }
    const bool library_tiles = plan.route.reader == tiff_reader::library_tile_rows;
    if (!read) {
        const std::string why = input->has_error() ? input->geterror(true) : library_error.line;
        input->close();
        if (input->format_name() == std::string_view("tiff") && !blocks && read_unopened_tiff(*this, path))
            return true;
        core::log()->error("load_oiio: failed to read image data: {}", why);
        return false;
    }
    channels = 4;
    // A truncated file may read "successfully", its missing part filled in by the library: say so.
    // Where the header states the layout, the rows the file does not hold are zero, whatever the
    // library left in them.
    std::string detail;
    if (const auto held = rows_held(input->format_name(), path, width, height)) {
        const std::uint64_t row = std::uint64_t(width) * 4 * sample_bytes(kind.out);
        std::memset(out + *held * row, 0, (height - *held) * row);
        detail = "the file holds " + std::to_string(*held) + " of its " + std::to_string(height) + " rows";
    }
    if (black_from < height && library_tiles)
        detail = "its tiles from row " + std::to_string(black_from) + " on do not decode whole";
    else if (black_from < height && blocks && !blocks->deflate())
        detail = std::string("its ") + (blocks->tiled() ? "tiles" : "strips") + " from row " +
                 std::to_string(black_from) + " on do not decode whole";
    else if (black_from < height)
        detail = std::string("its deflate ") + (blocks && blocks->tiled() ? "tiles" : "strips") + " from row " +
                 std::to_string(black_from) + " on do not inflate whole";
    if (input->has_error())
        library_error.note(*input);
    if (!library_error.line.empty())
        detail = detail.empty() ? library_error.line : detail + "; " + library_error.line;
    if (!detail.empty()) {
        incomplete = true;
        core::log()->warn("load_oiio: {} is incomplete; the picture shows only what could be decoded ({})", path,
                          detail);
    }

    if (const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile", OIIO::TypeDesc::UNKNOWN, false);
        icc && icc->type().basetype == OIIO::TypeDesc::UINT8) {
        const auto* bytes = static_cast<const std::uint8_t*>(icc->data());
        icc_bytes.assign(bytes, bytes + icc->type().size() * icc->nvalues());
        icc_name = "Embedded ICC Profile";
    }

    input->close();
    format = ImageFileFormat::oiio;
    core::log()->info("load_oiio: loaded {} ({}x{}, {} channels, {} bit)", path, width, height, spec.nchannels,
                      bits_per_channel);
    return true;
} catch (const std::exception& e) {
    core::log()->error("load_oiio: exception loading {}: {}", path, e.what());
    return false;
}

} // namespace orvo::image
