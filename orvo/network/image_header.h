// The 1296-byte header in front of every frame on the module's streams, and the frame-size rule
// that decides how many pixel bytes follow it. A plain record sent and received byte for byte
// (little-endian); no member function keeps state, all may be called from any thread.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "orvo/network/signal_types.h"

namespace orvo::network {

inline constexpr std::uint32_t max_frame_dimension = 32768;
inline constexpr std::uint64_t max_frame_bytes = std::uint64_t{1} << 30;
// Largest audio block a receiver accepts behind one frame.
inline constexpr std::uint64_t max_audio_bytes = std::uint64_t{64} << 20;
inline constexpr std::size_t max_metadata_entries = 4;
inline constexpr std::size_t max_metadata_payload = 256;

// One metadata entry of the header (264 bytes). Fields named carried_N are kept byte for byte.
struct metadata_entry {
    std::uint8_t carried_0 = 0;
    std::uint8_t carried_1 = 0;
    std::uint16_t carried_2 = 0;
    std::uint8_t carried_4 = 0;
    std::uint8_t padding_5 = 0;
    std::uint16_t length = 0; // payload bytes in use; a peer may send any value
    std::uint8_t payload[max_metadata_payload] = {};

    // The payload bytes in use: `length` clamped to 256.
    std::span<const std::uint8_t> data() const;
};

static_assert(sizeof(metadata_entry) == 264);

struct image_header {
    char id[16] = "ImageHeader035";
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytes_per_pixel = 0; // packed 8-bit RGB formats; low 3 bits used
    std::uint32_t carried_28 = 0;
    std::uint32_t carried_32 = 0;
    std::uint32_t flags = 0; // bits of frame_flags
    pixel_format format = pixel_format::RGB8U;
    std::int32_t carried_44 = 1;
    std::int32_t carried_48 = 1;
    std::int32_t carried_52 = 0;
    std::int32_t carried_56 = 0;
    std::int32_t carried_60 = 1;
    std::uint32_t carried_64 = 0;
    std::uint8_t uncopied_68[12] = {}; // sent, not copied by copy_from
    double carried_80 = std::numeric_limits<double>::min();
    std::int64_t receive_time = 0; // system clock, microseconds since 1970 (set by the TCP receiver)
    std::uint8_t carried_96[8] = {};
    std::uint32_t carried_104 = 0;
    std::uint32_t carried_108 = 0;
    std::uint64_t audio_size = 0; // audio bytes after the pixel bytes
    std::uint8_t carried_120[24] = {};
    std::int64_t carried_144 = std::numeric_limits<std::int64_t>::min();
    std::uint8_t carried_152[8] = {};
    std::int64_t carried_160 = std::numeric_limits<std::int64_t>::min();
    std::uint8_t carried_168[8] = {};
    metadata_entry metadata[max_metadata_entries] = {};
    std::uint8_t metadata_count = 0; // entries in use; a peer may send any value
    std::uint8_t carried_1233 = 0;
    std::uint8_t padding_1234[6] = {};
    std::uint8_t carried_1240[52] = {};
    std::uint8_t padding_1292[4] = {};

    // The identifier receivers expect in the first 15 bytes.
    static constexpr char current_id[16] = "ImageHeader035";

    // Offsets and scales that map full-range and 10-bit video-range code values c (as c / 1023) to
    // normalised Y, Cb, Cr: (c / 1023 + offset) * scale.
    static constexpr std::array<float, 3> ycbcr_offset_full{0.0f, -0.5f, -0.5f};
    static constexpr std::array<float, 3> ycbcr_scale_full{1.0f, 1.0f, 1.0f};
    static constexpr std::array<float, 3> ycbcr_offset_video{-64.0f / 1023.0f, -512.0f / 1023.0f, -512.0f / 1023.0f};
    static constexpr std::array<float, 3> ycbcr_scale_video{1023.0f / 876.0f, 1023.0f / 896.0f, 1023.0f / 896.0f};

    // Copies `source` except bytes 68..79, 1234..1239 and 1292..1295; takes at most 4 metadata
    // entries and at most 256 payload bytes of each, leaving the rest of this header's entries as
    // they were.
    void copy_from(const image_header& source);

    bool is_valid_id() const;

    // Layout of the pixel bytes in whole units: units_per_row x rows units of unit_bytes bytes.
    // False, outputs untouched, for a format without a size rule. Unsigned 32-bit arithmetic.
    bool get_surface_size(std::uint32_t& units_per_row, std::uint32_t& rows, std::uint32_t& unit_bytes) const;

    // Pixel bytes of the frame, computed in 64 bits; 0 when the sizes are out of range, the format
    // has no size rule or the frame is empty or larger than 2^30 bytes.
    std::uint64_t frame_bytes() const;

    // The metadata entries in use: `metadata_count` clamped to 4.
    std::span<const metadata_entry> metadata_in_use() const;
};

// Sent as it lies in memory: the wire order is the host's.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(image_header) == 1296);
static_assert(alignof(image_header) == 8);
static_assert(offsetof(image_header, id) == 0);
static_assert(offsetof(image_header, width) == 16);
static_assert(offsetof(image_header, height) == 20);
static_assert(offsetof(image_header, bytes_per_pixel) == 24);
static_assert(offsetof(image_header, carried_28) == 28);
static_assert(offsetof(image_header, carried_32) == 32);
static_assert(offsetof(image_header, flags) == 36);
static_assert(offsetof(image_header, format) == 40);
static_assert(offsetof(image_header, carried_44) == 44);
static_assert(offsetof(image_header, carried_48) == 48);
static_assert(offsetof(image_header, carried_52) == 52);
static_assert(offsetof(image_header, carried_56) == 56);
static_assert(offsetof(image_header, carried_60) == 60);
static_assert(offsetof(image_header, carried_64) == 64);
static_assert(offsetof(image_header, uncopied_68) == 68);
static_assert(offsetof(image_header, carried_80) == 80);
static_assert(offsetof(image_header, receive_time) == 88);
static_assert(offsetof(image_header, carried_96) == 96);
static_assert(offsetof(image_header, carried_104) == 104);
static_assert(offsetof(image_header, carried_108) == 108);
static_assert(offsetof(image_header, audio_size) == 112);
static_assert(offsetof(image_header, carried_120) == 120);
static_assert(offsetof(image_header, carried_144) == 144);
static_assert(offsetof(image_header, carried_152) == 152);
static_assert(offsetof(image_header, carried_160) == 160);
static_assert(offsetof(image_header, carried_168) == 168);
static_assert(offsetof(image_header, metadata) == 176);
static_assert(offsetof(image_header, metadata_count) == 1232);
static_assert(offsetof(image_header, carried_1233) == 1233);
static_assert(offsetof(image_header, padding_1234) == 1234);
static_assert(offsetof(image_header, carried_1240) == 1240);
static_assert(offsetof(image_header, padding_1292) == 1292);
static_assert(offsetof(metadata_entry, carried_2) == 2);
static_assert(offsetof(metadata_entry, carried_4) == 4);
static_assert(offsetof(metadata_entry, padding_5) == 5);
static_assert(offsetof(metadata_entry, length) == 6);
static_assert(offsetof(metadata_entry, payload) == 8);

// Result of checking a header that arrived from a peer.
enum class header_check {
    ok,
    bad_id,        // not "ImageHeader035"
    no_frame,      // frame_bytes() is 0
    audio_too_big, // audio_size above max_audio_bytes
    over_cap,      // frame_bytes() above the receiver's own cap
};

// The one check every receiver applies to a header before it asks for buffers. `cap` is the
// largest pixel byte count the receiver takes (at most max_frame_bytes).
header_check validate_received(const image_header& header, std::uint64_t cap = max_frame_bytes);

} // namespace orvo::network
