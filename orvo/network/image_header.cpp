/*
 * Copies, measures and checks frame headers. validate_received compares the id first, then has
 * frame_bytes turn width, height and format into a byte count through get_surface_size, and last
 * holds the audio and frame sizes to their limits. A byte count of zero stands for every frame
 * that cannot be sized. Counts and lengths stored in the header are clamped where they bound a
 * read of its arrays.
 */
#include "orvo/network/image_header.h"

#include <algorithm>
#include <cstring>

namespace orvo::network {

namespace {

// Byte ranges [first, last) of the header that copy_from takes as they are.
struct byte_range {
    std::size_t first;
    std::size_t last;
};
// Bytes 68 to 79 and the paddings are left out, so the destination keeps what it had there;
// copy_from handles the metadata separately.
constexpr byte_range copied_ranges[] = {
    {0, 68},
    {80, offsetof(image_header, metadata)},
    {offsetof(image_header, carried_1233), offsetof(image_header, padding_1234)},
    {offsetof(image_header, carried_1240), offsetof(image_header, padding_1292)},
};

// h x 1.5 through single precision, truncated; the float product of any 32-bit h fits 64 bits.
std::uint32_t one_and_a_half(std::uint32_t h) {
    // 1080 gives 1620 and 5 gives 7. Above 2^24 a float cannot hold every integer, so the result
    // may be off.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<float>(h) * 1.5f));
}

} // namespace

std::span<const std::uint8_t> metadata_entry::data() const {
    return {payload, std::min<std::size_t>(length, max_metadata_payload)};
}

void image_header::copy_from(const image_header& source) {
    if (&source == this)
        return;
    auto* to = reinterpret_cast<unsigned char*>(this);
    const auto* from = reinterpret_cast<const unsigned char*>(&source);
    for (const auto& r : copied_ranges)
        std::memcpy(to + r.first, from + r.first, r.last - r.first);

    // Clamped before the loop, so an excessive count in the source cannot lead it past either
    // array. Entries beyond the count keep their old content.
    metadata_count = static_cast<std::uint8_t>(std::min<std::size_t>(source.metadata_count, max_metadata_entries));
    for (std::size_t i = 0; i < metadata_count; ++i) {
        const metadata_entry& s = source.metadata[i];
        metadata_entry& d = metadata[i];
        d.carried_0 = s.carried_0;
        d.carried_1 = s.carried_1;
        d.carried_2 = s.carried_2;
        d.carried_4 = s.carried_4;
        d.length = static_cast<std::uint16_t>(std::min<std::size_t>(s.length, max_metadata_payload));
        std::memcpy(d.payload, s.payload, d.length);
    }
}

bool image_header::is_valid_id() const { return std::memcmp(id, current_id, 15) == 0; }

bool image_header::get_surface_size(std::uint32_t& units_per_row, std::uint32_t& rows,
                                    std::uint32_t& unit_bytes) const {
    const std::uint32_t w = width;
    const std::uint32_t h = height;
    std::uint32_t u = w, r = h, b = 0;
    // One format a line: its units per row, rows and bytes per unit.
    // clang-format off
    switch (format) {
    // The mask leaves 0 to 7, so 8 becomes 0: this function still returns true, and frame_bytes
    // then reports no frame.
    case pixel_format::RGB8U:
    case pixel_format::BGR8U: b = bytes_per_pixel & 7u; break;
    case pixel_format::BGRA_2_10_10_10:
    case pixel_format::RGBA_10_10_10_2: b = 4; break;
    // Rounds up to groups of 48 pixels, 32 units each: width 1280 gives 27 groups, 864 units, 3456
    // bytes a row.
    case pixel_format::V210: u = ((w + 47u) / 48u) * 32u; b = 4; break;
    case pixel_format::UYVY: u = w / 2u; b = 4; break;
    case pixel_format::BGRA_32F: b = 16; break;
    // 36 bits a pixel, rounded up to whole 32-bit units: width 1920 gives 2160 units, width 1
    // gives 2.
    case pixel_format::R12B: u = (36u * w + 31u) / 32u; b = 4; break;
    case pixel_format::NV12: r = one_and_a_half(h); b = 1; break;
    case pixel_format::P216: r = 2u * h; b = 2; break;
    case pixel_format::YUV444P: r = 3u * h; b = 1; break;
    case pixel_format::YUV420P: r = one_and_a_half(h); b = 1; break;
    case pixel_format::YUV420P10LE: r = one_and_a_half(h); b = 2; break;
    case pixel_format::YUV422P: r = 2u * h; b = 1; break;
    case pixel_format::YUV422P10LE: r = 2u * h; b = 2; break;
    case pixel_format::YUY2: b = 2; break;
    case pixel_format::RGBA16: b = 8; break;
    case pixel_format::RGBA32: b = 16; break;
    case pixel_format::P010: r = one_and_a_half(h); b = 2; break;
    case pixel_format::YUV444: r = 3u * h; b = 2; break;
    // The outputs stay unwritten for an unknown format.
    default: return false;
    }
    // clang-format on
    units_per_row = u;
    rows = r;
    unit_bytes = b;
    return true;
}

std::uint64_t image_header::frame_bytes() const {
    if (width < 1 || width > max_frame_dimension || height < 1 || height > max_frame_dimension)
        return 0;
    std::uint32_t units = 0, rows = 0, unit_bytes = 0;
    if (!get_surface_size(units, rows, unit_bytes) || units == 0 || rows == 0 || unit_bytes == 0)
        return 0;
    const std::uint64_t bytes = std::uint64_t{units} * rows * unit_bytes;
    return bytes <= max_frame_bytes ? bytes : 0;
}

std::span<const metadata_entry> image_header::metadata_in_use() const {
    return {metadata, std::min<std::size_t>(metadata_count, max_metadata_entries)};
}

header_check validate_received(const image_header& header, std::uint64_t cap) {
    if (!header.is_valid_id())
        return header_check::bad_id;
    const std::uint64_t bytes = header.frame_bytes();
    if (bytes == 0)
        return header_check::no_frame;
    if (header.audio_size > max_audio_bytes)
        return header_check::audio_too_big;
    // frame_bytes has already turned anything above max_frame_bytes into 0, so only a smaller cap
    // can refuse a frame here.
    if (bytes > std::min(cap, max_frame_bytes))
        return header_check::over_cap;
    return header_check::ok;
}

} // namespace orvo::network
