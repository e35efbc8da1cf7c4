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

// A chunk's type is four ASCII letters.
bool png_chunk_type(std::span<const std::uint8_t> type) {
    return std::all_of(type.begin(), type.end(),
                       [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The chunks after the header, up to the first image data, walked by their lengths and read in
// blocks: each must end within the file and have a type of four letters. What a chunk holds is not
// looked at: a decoder skips an ancillary chunk it cannot use. Null when they hold together, or
// after a walk of k_max_chunks; else the reason.
std::optional<std::string> png_chunk_damage(const byte_source& src) {
    constexpr int k_max_chunks = 8192;
    constexpr std::uint64_t k_first_chunk = 8 + 12 + 13;
    source_cursor in(src);
    std::uint64_t at = k_first_chunk;
    for (int i = 0; i < k_max_chunks; ++i) {
        std::array<std::uint8_t, 8> c{};
        in.seek(at);
        if (in.read(c) != c.size())
            return std::string("PNG ends before its image data");
        const std::uint64_t length = load_u32(c.data(), false);
        const std::string type(reinterpret_cast<const char*>(&c[4]), 4);
        if (!png_chunk_type(std::span(c).subspan(4)))
            return fmt::format("PNG chunk at offset {} has no type of four letters", at);
        if (length > 0x7FFFFFFFu || length + 12 > src.size() - at)
            return fmt::format("PNG {} chunk of {} bytes runs past the file's end ({} bytes)", type, length,
                               src.size());
        if (type == "IDAT")
            return std::nullopt;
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

// A PNM header's comments and white space may run to any length the file holds; one that does not
// end within this many bytes is refused, a bound no real header comes near (read in one pass, it
// costs about a millisecond). The header is read from its first 4 KiB on, twice as much each time.
constexpr std::size_t k_pnm_header_bound = std::size_t(1) << 20;
constexpr std::size_t k_pnm_first_read = 4096;

bool pnm_plain(std::uint8_t kind) { return kind >= '1' && kind <= '3'; }

// Bytes of a plain raster that the check looks at.
constexpr std::uint64_t k_pnm_plain_look = 4096;

// The size a PNM header states and where its raster starts.
struct pnm_layout {
    std::uint8_t kind = 0;
    std::uint64_t w = 0, h = 0, depth = 1, maxval = 1;
    std::uint64_t raster_at = 0;
    std::uint64_t samples() const { return w * h * depth; }
    // The bytes of a binary raster.
    std::uint64_t raster_bytes() const {
        return kind == '4'                  ? (w + 7) / 8 * h
               : kind == 'F' || kind == 'f' ? samples() * 4
                                            : samples() * (maxval > 255 ? 2 : 1);
    }
};

enum class pnm_parse { ended, unended, refused };

// Parses the header at the start of `bytes`: the width, the height and the maximum value (none for
// a bitmap, PF's scale instead), or the WIDTH, HEIGHT, DEPTH and MAXVAL lines of a PAM header up to
// its ENDHDR; one white space byte then starts the raster. `unended` when the bytes end first,
// `refused` with the reason when they cannot be a header.
pnm_parse parse_pnm(std::span<const std::uint8_t> bytes, pnm_layout& l, std::string& reason) {
    pnm_tokens t{bytes};
    const std::uint8_t kind = bytes[1];
    l.kind = kind;
    l.depth = kind == '3' || kind == '6' || kind == 'F' ? 3 : 1;
    const auto refuse_with = [&](std::string why) {
        reason = std::move(why);
        return pnm_parse::refused;
    };
    if (kind == '7') {
        bool have_w = false, have_h = false;
        for (;;) {
            if (!t.skip_space())
                return pnm_parse::unended;
            const std::string_view key = t.word();
            if (key == "ENDHDR")
                break;
            std::uint64_t* value = key == "WIDTH"    ? &l.w
                                   : key == "HEIGHT" ? &l.h
                                   : key == "DEPTH"  ? &l.depth
                                   : key == "MAXVAL" ? &l.maxval
                                                     : nullptr;
            if (!value)
                continue;
            if (!t.skip_space())
                return pnm_parse::unended;
            if (!t.at_digit())
                return refuse_with(fmt::format("PAM header: no number after {}", key));
            if (!t.number(*value))
                return pnm_parse::unended;
            have_w = have_w || value == &l.w;
            have_h = have_h || value == &l.h;
        }
        if (!have_w || !have_h)
            return refuse_with("PAM header without its width and height");
    } else {
        const bool has_maxval = kind != '1' && kind != '4' && kind != 'F' && kind != 'f';
        std::uint64_t* const values[] = {&l.w, &l.h, &l.maxval};
        for (std::uint64_t* v : std::span(values).first(has_maxval ? 3 : 2)) {
            if (!t.skip_space())
                return pnm_parse::unended;
            if (!t.at_digit())
                return refuse_with(v == &l.maxval ? "PNM header without its maximum value"
                                                  : "PNM header without its width and height");
            if (!t.number(*v))
                return pnm_parse::unended;
        }
        if (kind == 'F' || kind == 'f') {
            if (!t.skip_space())
                return pnm_parse::unended;
            t.word();
        }
    }
    if (t.position() >= bytes.size())
        return pnm_parse::unended;
    l.raster_at = t.position() + 1;
    return pnm_parse::ended;
}

// The header of the PNM file in `src`, read as far as it runs: nothing, with the reason, when it
// does not end before the file does or within k_pnm_header_bound, or its bytes cannot be a header.
std::optional<pnm_layout> read_pnm_header(const byte_source& src, std::string& reason) {
    const std::uint64_t most = std::min<std::uint64_t>(src.size(), k_pnm_header_bound);
    std::vector<std::uint8_t> bytes(std::size_t(std::min<std::uint64_t>(most, k_pnm_first_read)));
    if (bytes.size() < 3 || !src.read_exact(0, bytes)) {
        reason = "PNM header cut short";
        return std::nullopt;
    }
    pnm_layout l;
    for (;;) {
        const pnm_parse p = parse_pnm(bytes, l, reason);
        if (p == pnm_parse::ended)
            return l;
        if (p == pnm_parse::refused)
            return std::nullopt;
        if (bytes.size() == most) {
            reason = most == src.size()
                         ? fmt::format("PNM header does not end before the file does ({} bytes)", src.size())
                         : fmt::format("PNM header does not end within its first {} bytes", k_pnm_header_bound);
            return std::nullopt;
        }
        const std::size_t held = bytes.size();
        bytes.resize(std::size_t(std::min<std::uint64_t>(most, 2 * held)));
        if (!src.read_exact(held, std::span(bytes).subspan(held))) {
            reason = "PNM header unreadable";
            return std::nullopt;
        }
    }
}

// A plain raster of `samples` samples at `at` (a digit each for a bitmap, else a number), read in
// blocks up to `limit` bytes: where it ends, past the byte after its last sample, or the file's end
// when the file or the limit comes first; `sound` is false when a byte before its end is neither a
// digit, white space nor a comment.
struct plain_raster {
    std::uint64_t end = 0;
    bool sound = true;
};

plain_raster pnm_plain_raster(const byte_source& src, std::uint64_t at, std::uint64_t samples, bool bitmap,
                              std::uint64_t limit) {
    source_cursor in(src);
    in.seek(at);
    const std::uint64_t stop = at + std::min(limit, src.size() - std::min(src.size(), at));
    std::uint64_t found = 0;
    bool comment = false, in_number = false;
    for (std::span<const std::uint8_t> held = in.peek(); !held.empty() && in.position() < stop; held = in.peek()) {
        held = held.first(std::size_t(std::min<std::uint64_t>(held.size(), stop - in.position())));
        for (std::size_t i = 0; i < held.size(); ++i) {
            const std::uint8_t c = held[i];
            const std::uint64_t here = in.position() + i;
            if (comment) {
                comment = c != '\n' && c != '\r';
                continue;
            }
            if (c >= '0' && c <= '9') {
                if (bitmap || !in_number)
                    ++found;
                in_number = !bitmap;
                if (bitmap && found == samples)
                    return {std::min(src.size(), here + 2), true};
                continue;
            }
            if (in_number && found == samples)
                return {here + 1, true};
            in_number = false;
            if (c == '#')
                comment = true;
            else if (!pnm_space(c))
                return {src.size(), false};
        }
        in.seek(in.position() + held.size());
    }
    return {src.size(), !in.failed()};
}

// The header must end before the file does and within k_pnm_header_bound. A binary raster must
// fit in the rest of the file. A plain one holds a digit a sample at least, with white space between
// samples of more than one bit, and its first 4 KiB up to its last sample hold digits, white space
// and comments only.
header_verdict check_pnm(const byte_source& src) {
    std::string reason;
    const std::optional<pnm_layout> l = read_pnm_header(src, reason);
    if (!l)
        return refuse(std::move(reason));
    if (l->w == 0 || l->h == 0)
        return refuse(fmt::format("PNM header states {}x{}", l->w, l->h));
    header_verdict v = sized("PNM", l->w, l->h);
    if (!v.accepted)
        return v;
    if (l->depth == 0 || l->depth > 4)
        return refuse(fmt::format("PAM header states a depth of {}", l->depth));
    if (l->maxval == 0 || l->maxval > 65535)
        return refuse(fmt::format("PNM header states a maximum value of {}", l->maxval));
    const std::uint64_t samples = l->samples();
    const std::uint64_t left = src.size() > l->raster_at ? src.size() - l->raster_at : 0;
    if (pnm_plain(l->kind)) {
        const std::uint64_t least = l->kind == '1' ? samples : 2 * samples - 1;
        if (left < least)
            return refuse(
                fmt::format("PNM plain raster of {} samples needs more than the file's {} bytes", samples, src.size()));
        if (!pnm_plain_raster(src, l->raster_at, samples, l->kind == '1', k_pnm_plain_look).sound)
            return refuse("PNM plain raster holds bytes that are neither digits nor white space");
        return v;
    }
    if (left < l->raster_bytes())
        return refuse(
            fmt::format("PNM raster of {} bytes runs past the file's end ({} bytes)", l->raster_bytes(), src.size()));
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

std::uint64_t pnm_picture_extent(const byte_source& source) {
    std::string reason;
    const std::optional<pnm_layout> l = read_pnm_header(source, reason);
    if (!l || l->raster_at >= source.size() || l->w == 0 || l->h == 0 || l->w > 65535 || l->h > 65535 || l->depth > 4)
        return source.size();
    if (pnm_plain(l->kind))
        return pnm_plain_raster(source, l->raster_at, l->samples(), l->kind == '1', source.size()).end;
    return std::min(source.size(), l->raster_at + l->raster_bytes());
}

} // namespace orvo::image
