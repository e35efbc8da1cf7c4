#include "orvo/image/picture_header.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "orvo/image/exr_stream.h"
#include "orvo/image/image.h"

namespace orvo::image {
namespace {

std::uint16_t u16(const std::uint8_t* p, bool le) {
    return le ? std::uint16_t(p[0] | (p[1] << 8)) : std::uint16_t((p[0] << 8) | p[1]);
}
std::uint32_t u32(const std::uint8_t* p, bool le) {
    return le ? std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                    (std::uint32_t(p[3]) << 24)
              : (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                    std::uint32_t(p[3]);
}
std::uint64_t u64(const std::uint8_t* p, bool le) {
    const std::uint64_t a = u32(p, le), b = u32(p + 4, le);
    return le ? a | (b << 32) : (a << 32) | b;
}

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

header_verdict check_bmp(const byte_source& src) {
    std::array<std::uint8_t, 30> h{};
    if (!src.read_exact(0, h))
        return refuse("BMP header cut short");
    const std::uint32_t info = u32(&h[14], true);
    if (!(info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 ||
          info == 124))
        return refuse(fmt::format("BMP information header of {} bytes", info));
    const std::uint32_t data_offset = u32(&h[10], true);
    if (14 + std::uint64_t(info) > src.size() || data_offset > src.size())
        return refuse(fmt::format("BMP header points past the file (pixel data at {}, {} bytes)", data_offset,
                                  src.size()));
    std::uint64_t w = 0, rows = 0;
    std::uint16_t bits = 0;
    if (info == 12) {
        w = u16(&h[18], true);
        rows = u16(&h[20], true);
        bits = u16(&h[24], true);
    } else {
        const auto sw = static_cast<std::int32_t>(u32(&h[18], true));
        const auto sh = static_cast<std::int32_t>(u32(&h[22], true));
        w = sw > 0 ? std::uint64_t(sw) : 0;
        rows = sh < 0 ? std::uint64_t(-std::int64_t(sh)) : std::uint64_t(sh);
        if (sw < 0)
            rows = 0;
        bits = u16(&h[28], true);
    }
    if (w == 0 || rows == 0)
        return refuse(fmt::format("BMP header states {}x{}", w, rows));
    if (!(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64))
        return refuse(fmt::format("BMP header states {} bits per pixel", bits));
    return sized("BMP", w, rows);
}

header_verdict check_png(const byte_source& src) {
    std::array<std::uint8_t, 29> h{};
    if (!src.read_exact(0, h))
        return refuse("PNG header cut short");
    static constexpr std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(h.data(), k_signature, 8) != 0 || u32(&h[8], false) != 13 || std::memcmp(&h[12], "IHDR", 4) != 0)
        return refuse("PNG signature or IHDR chunk missing");
    const std::uint32_t w = u32(&h[16], false), ht = u32(&h[20], false);
    const std::uint8_t depth = h[24], colour = h[25];
    const bool depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    const bool colour_ok = colour == 0 || colour == 2 || colour == 3 || colour == 4 || colour == 6;
    if (w == 0 || ht == 0 || w > 0x7FFFFFFFu || ht > 0x7FFFFFFFu || !depth_ok || !colour_ok)
        return refuse(fmt::format("PNG header states {}x{}, bit depth {}, colour type {}", w, ht, depth, colour));
    return sized("PNG", w, ht);
}

bool is_sof(std::uint8_t m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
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
        const std::uint16_t length = u16(&b[2], false);
        if (length < 2)
            return refuse(fmt::format("JPEG segment of length {}", length));
        if (is_sof(m) && !frame) {
            const std::uint16_t ht = u16(&b[5], false), w = u16(&b[7], false);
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
    const std::uint16_t version = u16(&h[2], le);
    const bool big = version == 43;
    if (version != 42 && !big)
        return refuse(fmt::format("TIFF version {}", version));
    std::uint64_t ifd = u32(&h[4], le);
    if (big) {
        if (!src.read_exact(0, h) || u16(&h[4], le) != 8 || u16(&h[6], le) != 0)
            return refuse("BigTIFF header damaged");
        ifd = u64(&h[8], le);
    }
    const std::uint64_t header_size = big ? 16 : 8;
    const std::size_t count_size = big ? 8 : 2, entry_size = big ? 20 : 12;
    if (ifd < header_size || ifd >= src.size())
        return refuse(fmt::format("TIFF directory offset {} outside the file", ifd));
    std::array<std::uint8_t, 8> c{};
    if (!src.read_exact(ifd, std::span(c).first(count_size)))
        return refuse("TIFF directory cut short");
    const std::uint64_t count = big ? u64(c.data(), le) : u16(c.data(), le);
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
            const std::uint16_t tag = u16(e, le), type = u16(e + 2, le);
            if (tag != 256 && tag != 257)
                continue;
            const std::uint8_t* value = e + (big ? 12 : 8);
            std::uint64_t v = 0;
            if (type == 3)
                v = u16(value, le);
            else if (type == 4)
                v = u32(value, le);
            else if (type == 16 && big)
                v = u64(value, le);
            (tag == 256 ? w : ht) = v;
        }
    }
    if (w == 0 || ht == 0)
        return refuse(fmt::format("TIFF directory states {}x{}", w, ht));
    return sized("TIFF", w, ht);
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
    }
    return {};
}

} // namespace orvo::image
