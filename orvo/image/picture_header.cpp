#include "orvo/image/picture_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orvo/image/exr_stream.h"
#include "orvo/image/image.h"
#include "orvo/image/reader_headers.h"

namespace orvo::image {
namespace {

header_verdict refuse(std::string reason) {
    header_verdict v;
    v.accepted = false;
    v.reason = std::move(reason);
    return v;
}

// The limits every reader applies once it knows the size.
header_verdict sized(const char* what, std::uint64_t w, std::uint64_t h) {
    header_verdict v;
    v.width = w;
    v.height = h;
    if (w > 65535 || h > 65535 || w * h > k_max_decoded_pixels) {
        v.accepted = false;
        v.size_refused = true;
        v.reason = fmt::format("{} header states {}x{}, outside 65535 a side or the pixel budget", what, w, h);
    }
    return v;
}

// The BMP header rule the built-in reader shares (reader_headers.h), for BMP files of any kind.
header_verdict check_bmp(const byte_source& src) {
    std::array<std::uint8_t, k_bmp_header_bytes> h{};
    const std::int64_t n = src.read_at(0, h);
    if (n < 0)
        return refuse("BMP header unreadable");
    bmp_header b;
    const char* problem = nullptr;
    try {
        problem = parse_bmp_header(std::span(h).first(std::size_t(n)), src.size(), b);
    } catch (const std::out_of_range&) {
        return refuse("BMP header cut short");
    }
    if (problem && b.width == 0 && b.height == 0)
        return refuse(fmt::format("BMP header: {}", problem));
    if (problem)
        return refuse(fmt::format("BMP header: {} ({}x{})", problem, b.width, b.height));
    return sized("BMP", std::uint64_t(b.width), b.rows);
}

// The chunks after the header, up to the first image data, walked by their lengths: each must end
// within the file, and a text or profile chunk starts with a keyword of 1 to 79 bytes and its zero.
// Null when they hold together, or after a walk of k_max_chunks; else the reason.
std::optional<std::string> png_chunk_damage(const byte_source& src) {
    constexpr int k_max_chunks = 8192;
    constexpr std::uint64_t k_first_chunk = 8 + 12 + 13;
    std::uint64_t at = k_first_chunk;
    for (int i = 0; i < k_max_chunks; ++i) {
        std::array<std::uint8_t, 8> c{};
        if (!src.read_exact(at, c))
            return std::string("PNG ends before its image data");
        const std::uint64_t length = load_u32(c.data(), false);
        const std::string type(reinterpret_cast<const char*>(&c[4]), 4);
        if (length > 0x7FFFFFFFu || length + 12 > src.size() - at)
            return fmt::format("PNG {} chunk of {} bytes runs past the file's end ({} bytes)", type, length,
                               src.size());
        if (type == "IDAT")
            return std::nullopt;
        if (type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "iCCP") {
            std::array<std::uint8_t, 80> k{};
            const std::span<std::uint8_t> keyword =
                std::span(k).first(std::size_t(std::min<std::uint64_t>(length, 80)));
            if (!src.read_exact(at + 8, keyword))
                return std::string("PNG ends before its image data");
            const auto end = std::find(keyword.begin(), keyword.end(), 0);
            if (end == keyword.begin() || end == keyword.end())
                return fmt::format("PNG {} chunk of {} bytes without its keyword", type, length);
        }
        at += length + 12;
    }
    return std::nullopt;
}

header_verdict check_png(const byte_source& src) {
    std::array<std::uint8_t, 29> h{};
    if (!src.read_exact(0, h))
        return refuse("PNG header cut short");
    static constexpr std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(h.data(), k_signature, 8) != 0 || load_u32(&h[8], false) != 13 ||
        std::memcmp(&h[12], "IHDR", 4) != 0)
        return refuse("PNG signature or IHDR chunk missing");
    const std::uint32_t w = load_u32(&h[16], false), ht = load_u32(&h[20], false);
    const std::uint8_t depth = h[24], colour = h[25];
    const bool depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    const bool colour_ok = colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6;
    if (w == 0 || ht == 0 || w > 0x7FFFFFFFu || ht > 0x7FFFFFFFu || !depth_ok || !colour_ok)
        return refuse(fmt::format("PNG header states {}x{}, bit depth {}, colour type {}", w, ht, depth, colour));
    const header_verdict v = sized("PNG", w, ht);
    if (!v.accepted)
        return v;
    if (std::optional<std::string> damage = png_chunk_damage(src))
        return refuse(std::move(*damage));
    return v;
}

bool is_sof(std::uint8_t m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
}

// Walks the marker segments from the start of image through the frame header to the first scan,
// as the decoder reads them before any pixel. Stray bytes before a marker are passed over as the
// decoder does, a bounded number of them.
header_verdict check_jpeg(const byte_source& src) {
    constexpr int k_max_segments = 8192;
    constexpr std::size_t k_max_stray = 4096;
    std::uint64_t at = 2;
    std::array<std::uint8_t, 9> b{};
    std::optional<header_verdict> frame;
    for (int segment = 0; segment < k_max_segments; ++segment) {
        std::size_t stray = 0;
        for (;;) {
            if (!src.read_exact(at, std::span(b).first(2)))
                return refuse("JPEG ends before its first scan");
            if (b[0] == 0xFF && b[1] != 0xFF && b[1] != 0x00)
                break;
            if (++stray > k_max_stray)
                return refuse(fmt::format("JPEG holds no marker near offset {}", at));
            ++at;
        }
        const std::uint8_t m = b[1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            at += 2;
            continue;
        }
        if (m == 0xDA && frame)
            return *frame;
        if (m == 0xD8 || m == 0xD9 || m == 0xDA)
            return refuse(fmt::format("JPEG marker {:02X} before the frame header", m));
        if (!src.read_exact(at, b))
            return refuse("JPEG ends before its first scan");
        const std::uint16_t length = load_u16(&b[2], false);
        if (length < 2)
            return refuse(fmt::format("JPEG segment of length {}", length));
        if (is_sof(m) && !frame) {
            const std::uint16_t ht = load_u16(&b[5], false), w = load_u16(&b[7], false);
            if (length < 8 || w == 0 || ht == 0)
                return refuse(fmt::format("JPEG frame header states {}x{}", w, ht));
            frame = sized("JPEG", w, ht);
        }
        at += 2 + std::uint64_t(length);
    }
    return refuse("JPEG scan not found");
}

header_verdict check_tiff(const byte_source& src) {
    std::array<std::uint8_t, 16> h{};
    if (!src.read_exact(0, std::span(h).first(8)))
        return refuse("TIFF header cut short");
    const bool le = h[0] == 'I' && h[1] == 'I';
    if (!le && !(h[0] == 'M' && h[1] == 'M'))
        return refuse("TIFF byte order missing");
    const std::uint16_t version = load_u16(&h[2], le);
    const bool big = version == 43;
    if (version != 42 && !big)
        return refuse(fmt::format("TIFF version {}", version));
    std::uint64_t ifd = load_u32(&h[4], le);
    if (big) {
        if (!src.read_exact(0, h) || load_u16(&h[4], le) != 8 || load_u16(&h[6], le) != 0)
            return refuse("BigTIFF header damaged");
        ifd = load_u64(&h[8], le);
    }
    const std::uint64_t header_size = big ? 16 : 8;
    const std::size_t count_size = big ? 8 : 2, entry_size = big ? 20 : 12;
    if (ifd < header_size || ifd >= src.size())
        return refuse(fmt::format("TIFF directory offset {} outside the file", ifd));
    std::array<std::uint8_t, 8> c{};
    if (!src.read_exact(ifd, std::span(c).first(count_size)))
        return refuse("TIFF directory cut short");
    const std::uint64_t count = big ? load_u64(c.data(), le) : load_u16(c.data(), le);
    if (count == 0 || count > 65535)
        return refuse(fmt::format("TIFF directory of {} entries", count));
    // Entries in chunks, until both sizes are known.
    std::uint64_t w = 0, ht = 0;
    std::vector<std::uint8_t> chunk;
    constexpr std::uint64_t k_chunk_entries = 64;
    for (std::uint64_t first = 0; first < count && (w == 0 || ht == 0); first += k_chunk_entries) {
        const std::uint64_t n = std::min(k_chunk_entries, count - first);
        chunk.resize(static_cast<std::size_t>(n * entry_size));
        if (!src.read_exact(ifd + count_size + first * entry_size, chunk))
            return refuse("TIFF directory cut short");
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t* e = chunk.data() + i * entry_size;
            const std::uint16_t tag = load_u16(e, le), type = load_u16(e + 2, le);
            if (tag != 256 && tag != 257)
                continue;
            const std::uint8_t* value = e + (big ? 12 : 8);
            std::uint64_t v = 0;
            if (type == 3)
                v = load_u16(value, le);
            else if (type == 4)
                v = load_u32(value, le);
            else if (type == 16 && big)
                v = load_u64(value, le);
            (tag == 256 ? w : ht) = v;
        }
    }
    if (w == 0 || ht == 0)
        return refuse(fmt::format("TIFF directory states {}x{}", w, ht));
    return sized("TIFF", w, ht);
}

// The sections of a PSD file before its image data, each a length and its bytes: the colour mode
// data, the image resources, and the layer and mask information (its length of 8 bytes in the
// large document format). Each must end within the file, and the image data's compression field
// follow them.
header_verdict check_psd(const byte_source& src) {
    std::array<std::uint8_t, 26> h{};
    if (!src.read_exact(0, h) || std::memcmp(h.data(), "8BPS", 4) != 0)
        return refuse("PSD header cut short");
    const std::uint16_t version = load_u16(&h[4], false);
    if (version != 1 && version != 2)
        return refuse(fmt::format("PSD version {}", version));
    constexpr const char* k_sections[] = {"colour mode", "image resources", "layer and mask"};
    std::uint64_t at = h.size();
    for (const char* section : k_sections) {
        const std::size_t field = version == 2 && section == k_sections[2] ? 8 : 4;
        std::array<std::uint8_t, 8> l{};
        if (!src.read_exact(at, std::span(l).first(field)))
            return refuse(fmt::format("PSD ends before its {} section", section));
        const std::uint64_t length = field == 8 ? load_u64(l.data(), false) : load_u32(l.data(), false);
        at += field;
        if (length > src.size() - at)
            return refuse(fmt::format("PSD {} section of {} bytes runs past the file's end ({} bytes)", section, length,
                                      src.size()));
        at += length;
    }
    if (src.size() - at < 2)
        return refuse("PSD ends before its image data");
    return {};
}

bool pnm_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The tokens of a PNM header: words and decimal numbers between white space and comments, which
// run from "#" to the end of the line. A number ends at the first byte that is no digit.
class pnm_tokens {
public:
    explicit pnm_tokens(std::span<const std::uint8_t> b) : b_(b) {}

    // False when the bytes end before a token starts.
    bool skip_space() {
        while (at_ < b_.size()) {
            if (b_[at_] == '#') {
                while (at_ < b_.size() && b_[at_] != '\n' && b_[at_] != '\r')
                    ++at_;
            } else if (pnm_space(b_[at_])) {
                ++at_;
            } else {
                return true;
            }
        }
        return false;
    }
    bool at_digit() const { return at_ < b_.size() && b_[at_] >= '0' && b_[at_] <= '9'; }
    // The number at the position, held at 2^40 at most; false when it may go on past the bytes.
    bool number(std::uint64_t& v) {
        v = 0;
        while (at_digit())
            v = std::min<std::uint64_t>(v * 10 + (b_[at_++] - '0'), std::uint64_t(1) << 40);
        return at_ < b_.size();
    }
    std::size_t position() const { return at_; }
    std::string_view word() {
        const std::size_t from = at_;
        while (at_ < b_.size() && !pnm_space(b_[at_]) && b_[at_] != '#')
            ++at_;
        return {reinterpret_cast<const char*>(b_.data()) + from, at_ - from};
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t at_ = 2;
};

// Bytes of a PNM header looked at: one that does not end within them is refused.
constexpr std::size_t k_pnm_header_bytes = 4096;

bool pnm_plain(std::uint8_t kind) { return kind >= '1' && kind <= '3'; }

// The first bytes of a plain raster hold digits, white space and comments only; true when they do.
bool pnm_plain_raster_starts_soundly(const byte_source& src, std::uint64_t at) {
    std::array<std::uint8_t, 4096> r{};
    const std::int64_t n = src.read_at(at, r);
    bool comment = false;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint8_t c = r[std::size_t(i)];
        if (comment)
            comment = c != '\n' && c != '\r';
        else if (c == '#')
            comment = true;
        else if (!pnm_space(c) && !(c >= '0' && c <= '9'))
            return false;
    }
    return n >= 0;
}

// The size a PNM header states and the raster it describes: the width, the height and the maximum
// value (none for a bitmap, PF's scale instead), or the WIDTH, HEIGHT, DEPTH and MAXVAL lines of a
// PAM header up to its ENDHDR; one white space byte then starts the raster. The header must end
// within its first 4 KiB. A binary raster must fit in the file. A plain one holds a digit a sample
// at least, with white space between samples of more than one bit, and starts with digits, white
// space and comments only.
header_verdict check_pnm(const byte_source& src) {
    std::array<std::uint8_t, k_pnm_header_bytes> h{};
    const std::int64_t n = src.read_at(0, h);
    if (n < 3)
        return refuse("PNM header cut short");
    const std::span<const std::uint8_t> bytes = std::span(h).first(std::size_t(n));
    const header_verdict unended =
        refuse(std::uint64_t(n) < k_pnm_header_bytes ? "PNM header cut short"
                                                     : "PNM header does not end within its first 4096 bytes");
    pnm_tokens t{bytes};
    const std::uint8_t kind = h[1];
    std::uint64_t w = 0, ht = 0, depth = kind == '3' || kind == '6' || kind == 'F' ? 3 : 1, maxval = 1;
    if (kind == '7') {
        bool have_w = false, have_h = false;
        for (;;) {
            if (!t.skip_space())
                return unended;
            const std::string_view key = t.word();
            if (key == "ENDHDR")
                break;
            std::uint64_t* value = key == "WIDTH"    ? &w
                                   : key == "HEIGHT" ? &ht
                                   : key == "DEPTH"  ? &depth
                                   : key == "MAXVAL" ? &maxval
                                                     : nullptr;
            if (!value)
                continue;
            if (!t.skip_space())
                return unended;
            if (!t.at_digit())
                return refuse(fmt::format("PAM header: no number after {}", key));
            if (!t.number(*value))
                return unended;
            have_w = have_w || value == &w;
            have_h = have_h || value == &ht;
        }
        if (!have_w || !have_h)
            return refuse("PAM header without its width and height");
    } else {
        const bool has_maxval = kind != '1' && kind != '4' && kind != 'F' && kind != 'f';
        std::uint64_t* const values[] = {&w, &ht, &maxval};
        for (std::uint64_t* v : std::span(values).first(has_maxval ? 3 : 2)) {
            if (!t.skip_space())
                return unended;
            if (!t.at_digit())
                return refuse(v == &maxval ? "PNM header without its maximum value"
                                           : "PNM header without its width and height");
            if (!t.number(*v))
                return unended;
        }
        if (kind == 'F' || kind == 'f') {
            if (!t.skip_space())
                return unended;
            t.word();
        }
    }
    if (t.position() >= bytes.size())
        return unended;
    if (w == 0 || ht == 0)
        return refuse(fmt::format("PNM header states {}x{}", w, ht));
    header_verdict v = sized("PNM", w, ht);
    if (!v.accepted)
        return v;
    if (depth == 0 || depth > 4)
        return refuse(fmt::format("PAM header states a depth of {}", depth));
    if (maxval == 0 || maxval > 65535)
        return refuse(fmt::format("PNM header states a maximum value of {}", maxval));
    const std::uint64_t raster_at = t.position() + 1, samples = w * ht * depth;
    const std::uint64_t left = src.size() > raster_at ? src.size() - raster_at : 0;
    if (pnm_plain(kind)) {
        const std::uint64_t least = kind == '1' ? samples : 2 * samples - 1;
        if (left < least)
            return refuse(
                fmt::format("PNM plain raster of {} samples needs more than the file's {} bytes", samples, src.size()));
        if (!pnm_plain_raster_starts_soundly(src, raster_at))
            return refuse("PNM plain raster holds bytes that are neither digits nor white space");
        return v;
    }
    const std::uint64_t raster = kind == '4'                  ? (w + 7) / 8 * ht
                                 : kind == 'F' || kind == 'f' ? samples * 4
                                                              : samples * (maxval > 255 ? 2 : 1);
    if (left < raster)
        return refuse(fmt::format("PNM raster of {} bytes runs past the file's end ({} bytes)", raster, src.size()));
    return v;
}

} // namespace

header_kind header_kind_of(std::span<const std::uint8_t> head) {
    const auto starts = [&](std::initializer_list<std::uint8_t> bytes) {
        return head.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), head.begin());
    };
    if (starts({'B', 'M'}))
        return header_kind::bmp;
    if (starts({0x89, 'P', 'N', 'G'}))
        return header_kind::png;
    if (starts({0xFF, 0xD8}))
        return header_kind::jpeg;
    if (starts({'I', 'I'}) || starts({'M', 'M'}))
        return header_kind::tiff;
    if (starts({0x76, 0x2F, 0x31, 0x01}))
        return header_kind::exr;
    if (starts({'8', 'B', 'P', 'S'}))
        return header_kind::psd;
    if (head.size() >= 3 && head[0] == 'P' &&
        ((head[1] >= '1' && head[1] <= '7') || head[1] == 'F' || head[1] == 'f') && pnm_space(head[2]))
        return header_kind::pnm;
    return header_kind::none;
}

header_verdict check_picture_header(header_kind kind, const byte_source& source) {
    switch (kind) {
    case header_kind::none: return {};
    case header_kind::bmp: return check_bmp(source);
    case header_kind::png: return check_png(source);
    case header_kind::jpeg: return check_jpeg(source);
    case header_kind::tiff: return check_tiff(source);
    case header_kind::exr:
        return exr_header_valid(source) ? header_verdict{} : refuse("OpenEXR header damaged or outside the limits");
    case header_kind::pnm: return check_pnm(source);
    case header_kind::psd: return check_psd(source);
    }
    return {};
}

} // namespace orvo::image
