/*
 * Checks the byte layout, the size arithmetic, the copying and the validation of image_header. The
 * layout and copy tests treat a header as a plain byte array: one helper takes a snapshot, others
 * build expected bytes or compare a range of offsets, so a moved field or a copy that writes too
 * much is reported as a byte number. The size and validation tests run tables of rows, each on a
 * fresh header. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "orvo/network/image_header.h"

namespace orvo::network {
namespace {

using bytes_t = std::array<std::uint8_t, sizeof(image_header)>;

// Copies the object representation, padding included, which a comparison field by field would
// miss.
bytes_t bytes_of(const image_header& h) {
    bytes_t out;
    std::memcpy(out.data(), &h, sizeof h);
    return out;
}

// T is spelled out at the call, so its size and not that of the literal decides how many bytes
// change: put<std::int32_t> at 40 fills bytes 40 to 43. The caller keeps at + sizeof value within
// the array.
template <typename T>
void put(bytes_t& b, std::size_t at, T value) {
    std::memcpy(b.data() + at, &value, sizeof value);
}

TEST(image_header, default_header_has_the_documented_bytes_and_zero_elsewhere) {
    // Zeroed first, so any offset not written below is expected to be 0, and so is byte 14 right
    // after the 14 characters of the id.
    bytes_t expected{};
    std::memcpy(expected.data(), "ImageHeader035", 14);
    put<std::int32_t>(expected, 40, 1);
    put<std::int32_t>(expected, 44, 1);
    put<std::int32_t>(expected, 48, 1);
    put<std::int32_t>(expected, 60, 1);
    put<std::uint64_t>(expected, 80, 0x0010000000000000ull);
    put<std::int64_t>(expected, 144, std::numeric_limits<std::int64_t>::min());
    put<std::int64_t>(expected, 160, std::numeric_limits<std::int64_t>::min());

    const bytes_t got = bytes_of(image_header{});
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "byte " << i;
    // std::bit_cast compiles only for types of equal size, so this also holds carried_80 to 8
    // bytes.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(image_header{}.carried_80), 0x0010000000000000ull);
    EXPECT_TRUE(image_header{}.is_valid_id());
}

TEST(image_header, surface_size_follows_the_rule_of_each_format) {
    struct row {
        pixel_format f;
        std::uint32_t w, h, bpp;
        std::uint32_t units, rows, unit_bytes;
        std::uint64_t bytes;
    };
    // In each row bytes = units * rows * unit_bytes. V210 takes 32 units per 48 pixels: 1920 gives
    // 1280, and a width of 1 still gets a whole 32. R12B rounds up (1 * 9 / 8 gives 2), UYVY
    // rounds down (1921 / 2 gives 960), and NV12 cuts 1081 * 1.5 = 1621.5 rows to 1621.
    const row rows[] = {
        {pixel_format::RGB8U, 1920, 1080, 3, 1920, 1080, 3, 6'220'800},
        {pixel_format::RGB8U, 1920, 1080, 11, 1920, 1080, 3, 6'220'800}, // low 3 bits only
        {pixel_format::RGB8U, 1920, 1080, 8, 1920, 1080, 0, 0},
        {pixel_format::BGR8U, 4, 2, 4, 4, 2, 4, 32},
        {pixel_format::BGRA_2_10_10_10, 10, 3, 0, 10, 3, 4, 120},
        {pixel_format::RGBA_10_10_10_2, 10, 3, 0, 10, 3, 4, 120},
        {pixel_format::V210, 1920, 1080, 0, 1280, 1080, 4, 5'529'600},
        {pixel_format::V210, 1, 1, 0, 32, 1, 4, 128},
        {pixel_format::UYVY, 1921, 2, 0, 960, 2, 4, 7680},
        {pixel_format::UYVY, 1, 1, 0, 0, 1, 4, 0}, // no whole pair
        {pixel_format::BGRA_32F, 2, 2, 0, 2, 2, 16, 64},
        {pixel_format::R12B, 1920, 1, 0, 2160, 1, 4, 8640},
        {pixel_format::R12B, 1, 1, 0, 2, 1, 4, 8},
        {pixel_format::NV12, 1920, 1081, 0, 1920, 1621, 1, 3'112'320},
        {pixel_format::P216, 8, 4, 0, 8, 8, 2, 128},
        {pixel_format::YUV444P, 8, 4, 0, 8, 12, 1, 96},
        {pixel_format::YUV420P, 8, 5, 0, 8, 7, 1, 56},
        {pixel_format::YUV420P10LE, 8, 4, 0, 8, 6, 2, 96},
        {pixel_format::YUV422P, 8, 4, 0, 8, 8, 1, 64},
        {pixel_format::YUV422P10LE, 8, 4, 0, 8, 8, 2, 128},
        {pixel_format::YUY2, 8, 4, 0, 8, 4, 2, 64},
        {pixel_format::RGBA16, 8, 4, 0, 8, 4, 8, 256},
        {pixel_format::RGBA32, 8, 4, 0, 8, 4, 16, 512},
        {pixel_format::P010, 8, 4, 0, 8, 6, 2, 96},
        {pixel_format::YUV444, 8, 4, 0, 8, 12, 2, 192},
    };
    for (const auto& r : rows) {
        image_header h;
        h.format = r.f;
        h.width = r.w;
        h.height = r.h;
        h.bytes_per_pixel = r.bpp;
        // Not zero, so that the rows expecting 0 units or 0 unit bytes prove that the call wrote
        // the zero.
        std::uint32_t units = 7, nrows = 7, unit_bytes = 7;
        const auto name = ::testing::Message() << pixel_format_to_str(r.f) << " " << r.w << "x" << r.h;
        ASSERT_TRUE(h.get_surface_size(units, nrows, unit_bytes)) << name;
        EXPECT_EQ(units, r.units) << name;
        EXPECT_EQ(nrows, r.rows) << name;
        EXPECT_EQ(unit_bytes, r.unit_bytes) << name;
        EXPECT_EQ(h.frame_bytes(), r.bytes) << name;
    }
}

TEST(image_header, formats_without_a_size_rule_leave_the_outputs_untouched) {
    // 21 is a named format, AJA_RGB12P, and still has no size rule, so a valid format value does
    // not imply a computable size.
    for (const int f : {0, 21, 22, -1, 1000}) {
        image_header h;
        h.format = static_cast<pixel_format>(f);
        h.width = 16;
        h.height = 16;
        // Three different values, so an output that was written or exchanged with another shows
        // up.
        std::uint32_t units = 7, rows = 8, unit_bytes = 9;
        EXPECT_FALSE(h.get_surface_size(units, rows, unit_bytes)) << f;
        EXPECT_EQ(units, 7u) << f;
        EXPECT_EQ(rows, 8u) << f;
        EXPECT_EQ(unit_bytes, 9u) << f;
        EXPECT_EQ(h.frame_bytes(), 0u) << f;
    }
}

// A true result from get_surface_size means only that the format has a rule. Here the bytes per
// unit come out as 0, so whether there is a frame has to be read from frame_bytes.
TEST(image_header, the_default_header_has_a_surface_size_but_no_frame) {
    const image_header h;
    std::uint32_t units = 7, rows = 7, unit_bytes = 7;
    EXPECT_TRUE(h.get_surface_size(units, rows, unit_bytes));
    EXPECT_EQ(unit_bytes, 0u);
    EXPECT_EQ(h.frame_bytes(), 0u);
}

TEST(image_header, frame_bytes_is_zero_outside_the_size_bounds_and_never_wraps) {
    struct row {
        pixel_format f;
        std::uint32_t w, h;
        std::uint64_t bytes;
    };
    // Two limits apply at once: 2^30 bytes for the product and 32768 for each side. 32768 * 16385
    // * 16 is 2^33 + 2^19, which 32-bit arithmetic would cut to a harmless looking 2^19. The 32769
    // x 1 row would need only 65,538 bytes, so it is the side limit alone that turns it into 0.
    const row rows[] = {
        {pixel_format::RGBA32, 8192, 8192, std::uint64_t{1} << 30}, // exactly the limit
        {pixel_format::RGBA32, 8192, 8193, 0},
        {pixel_format::BGRA_32F, 32768, 32768, 0}, // 17,179,869,184 bytes
        {pixel_format::RGBA32, 32768, 16385, 0},   // wraps to 524,288 in 32 bits
        {pixel_format::YUY2, 32768, 16384, std::uint64_t{1} << 30},
        {pixel_format::YUY2, 0, 16, 0},
        {pixel_format::YUY2, 16, 0, 0},
        {pixel_format::YUY2, 32769, 1, 0},
        {pixel_format::YUY2, 1, 32769, 0},
        {pixel_format::YUY2, 32768, 1, 65536},
        {pixel_format::YUY2, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    };
    for (const auto& r : rows) {
        image_header h;
        h.format = r.f;
        h.width = r.w;
        h.height = r.h;
        EXPECT_EQ(h.frame_bytes(), r.bytes) << pixel_format_to_str(r.f) << " " << r.w << "x" << r.h;
    }
}

TEST(image_header, one_and_a_half_rows_of_any_height_are_defined) {
    image_header h;
    h.format = pixel_format::NV12;
    h.width = 1;
    // As a float this height rounds to 2^32, and times 1.5 it is 0x180000000, whose low 32 bits
    // are 0x80000000. Converting such a float straight to a 32-bit integer is undefined in C++, so
    // the value has to pass through a wider integer.
    h.height = 0xFFFFFFFFu; // the float product exceeds 32 bits: taken modulo 2^32
    std::uint32_t units = 0, rows = 0, unit_bytes = 0;
    ASSERT_TRUE(h.get_surface_size(units, rows, unit_bytes));
    EXPECT_EQ(rows, 0x80000000u);
    // The height is far above 32768, so the wrapped row count never becomes a frame size.
    EXPECT_EQ(h.frame_bytes(), 0u);
}

TEST(image_header, only_the_first_fifteen_bytes_identify_the_header) {
    struct row {
        std::size_t at;
        char value;
        bool valid;
    };
    // Byte 14 is the terminator after the 14 characters and counts as part of the id; byte 15 is
    // the first that is ignored.
    const row rows[] = {{0, 'i', false}, {13, '4', false}, {14, 'X', false}, {15, 'X', true}};
    for (const auto& r : rows) {
        image_header h;
        h.id[r.at] = r.value;
        EXPECT_EQ(h.is_valid_id(), r.valid) << "byte " << r.at;
    }
}

// A source with every byte set from its offset and a destination with another pattern.
image_header patterned(std::uint8_t salt) {
    image_header h;
    auto* p = reinterpret_cast<std::uint8_t*>(&h);
    // 7 is odd, so 256 bytes in a row all differ, and two salts that differ modulo 256 give
    // different values at every offset. A copied byte can therefore not pass for a kept one.
    for (std::size_t i = 0; i < sizeof h; ++i)
        p[i] = static_cast<std::uint8_t>(i * 7 + salt);
    return h;
}

// Compares the half-open range [first, last). A failed ASSERT leaves only this helper, so the
// calling test still goes on to its other ranges.
void expect_range(const bytes_t& got, const bytes_t& want, std::size_t first, std::size_t last, const char* what) {
    for (std::size_t i = first; i < last; ++i)
        ASSERT_EQ(got[i], want[i]) << what << " byte " << i;
}

TEST(image_header, copy_from_takes_the_copied_ranges_and_keeps_the_others) {
    image_header src = patterned(1);
    // The pattern also fills the count and the lengths, so they get definite values: one length
    // below the 256 payload bytes and one above, to reach the clamp.
    src.metadata_count = 2;
    src.metadata[0].length = 10;
    src.metadata[1].length = 300;
    image_header dst = patterned(100);
    // Both snapshots have to be taken before copy_from, and the source's only after its count and
    // lengths are set.
    const bytes_t s = bytes_of(src);
    const bytes_t before = bytes_of(dst);

    dst.copy_from(src);
    const bytes_t d = bytes_of(dst);

    expect_range(d, s, 0, 68, "copied");
    expect_range(d, before, 68, 80, "kept");
    expect_range(d, s, 80, 176, "copied");
    expect_range(d, s, 1233, 1234, "copied");
    expect_range(d, before, 1234, 1240, "kept");
    expect_range(d, s, 1240, 1292, "copied");
    expect_range(d, before, 1292, 1296, "kept");
    EXPECT_EQ(dst.metadata_count, 2);

    // An entry takes 264 bytes, 8 of head and 256 of payload, so the three offsets are 176, 440
    // and 704.
    const std::size_t e0 = 176, e1 = 176 + 264, e2 = 176 + 2 * 264;
    expect_range(d, s, e0, e0 + 5, "entry 0 head");
    expect_range(d, before, e0 + 5, e0 + 6, "entry 0 padding");
    EXPECT_EQ(dst.metadata[0].length, 10);
    expect_range(d, s, e0 + 8, e0 + 18, "entry 0 payload");
    // What lies beyond the length keeps the destination's old bytes, so a reader of the payload
    // must go by the length.
    expect_range(d, before, e0 + 18, e1, "entry 0 beyond length");

    expect_range(d, s, e1, e1 + 5, "entry 1 head");
    // Compared by value and not with the source bytes, because the source says 300 and the copy
    // stores the clamped 256.
    EXPECT_EQ(dst.metadata[1].length, 256);
    expect_range(d, s, e1 + 8, e1 + 264, "entry 1 payload");

    // Entries 2 and 3 cover bytes 704 to 1231, as 176 + 4 * 264 = 1232.
    expect_range(d, before, e2, 1232, "entries at or beyond the count");
}

TEST(image_header, copy_from_clamps_the_metadata_count_to_four) {
    image_header src = patterned(3);
    src.metadata_count = 9;
    // Set in all four entries, since the count of 9 is cut to 4 and each of them is then copied.
    for (auto& e : src.metadata)
        e.length = 4;
    image_header dst;
    dst.copy_from(src);
    EXPECT_EQ(dst.metadata_count, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dst.metadata[i].length, 4) << i;
        EXPECT_EQ(std::memcmp(dst.metadata[i].payload, src.metadata[i].payload, 4), 0) << i;
    }
}

TEST(image_header, copy_from_itself_changes_nothing) {
    // The lengths keep the pattern on purpose. Bytes 182 and 183, the length of entry 0, become
    // 0xFF and 0x06, which is above 256 in either byte order, so a self copy that clamped would
    // change the bytes.
    image_header h = patterned(5);
    h.metadata_count = 3;
    const bytes_t before = bytes_of(h);
    h.copy_from(h);
    EXPECT_EQ(bytes_of(h), before);
}

TEST(image_header, metadata_accessors_clamp_what_a_peer_sent) {
    // The raw count and length may hold anything; metadata_in_use cuts 200 to the 4 entries there
    // are, and data cuts 0xFFFF to the 256 payload bytes.
    image_header h = patterned(9);
    h.metadata_count = 200;
    h.metadata[3].length = 0xFFFF;
    ASSERT_EQ(h.metadata_in_use().size(), 4u);
    EXPECT_EQ(h.metadata_in_use()[3].data().size(), 256u);
    h.metadata_count = 1;
    h.metadata[0].length = 17;
    ASSERT_EQ(h.metadata_in_use().size(), 1u);
    EXPECT_EQ(h.metadata_in_use()[0].data().size(), 17u);
}

TEST(image_header, validate_received_names_the_first_broken_rule) {
    struct row {
        const char* what;
        // A lambda without captures converts to this plain function pointer, so each row can carry
        // its own change.
        void (*change)(image_header&);
        std::uint64_t cap;
        header_check expected;
    };
    // Each row breaks at most one rule. The unchanged header needs 1920 * 1080 * 3 = 6,220,800
    // bytes, so a cap of exactly that passes and one byte less does not; the audio limit of 64 MiB
    // is inclusive too.
    const row rows[] = {
        {"good", [](image_header&) {}, max_frame_bytes, header_check::ok},
        {"wrong id", [](image_header& h) { h.id[3] = 'x'; }, max_frame_bytes, header_check::bad_id},
        {"no width", [](image_header& h) { h.width = 0; }, max_frame_bytes, header_check::no_frame},
        {"no size rule", [](image_header& h) { h.format = pixel_format::AJA_RGB12P; }, max_frame_bytes,
         header_check::no_frame},
        {"64 MiB audio", [](image_header& h) { h.audio_size = 64u << 20; }, max_frame_bytes, header_check::ok},
        {"audio above 64 MiB", [](image_header& h) { h.audio_size = (64u << 20) + 1; }, max_frame_bytes,
         header_check::audio_too_big},
        {"huge audio", [](image_header& h) { h.audio_size = ~std::uint64_t{0}; }, max_frame_bytes,
         header_check::audio_too_big},
        {"at the cap", [](image_header&) {}, 6'220'800, header_check::ok},
        {"above the cap", [](image_header&) {}, 6'220'799, header_check::over_cap},
    };
    for (const auto& r : rows) {
        image_header h;
        h.width = 1920;
        h.height = 1080;
        h.bytes_per_pixel = 3;
        // Runs after the good values are set, so that it can overwrite them.
        r.change(h);
        EXPECT_EQ(validate_received(h, r.cap), r.expected) << r.what;
    }
}

} // namespace
} // namespace orvo::network
