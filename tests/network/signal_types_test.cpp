/*
 * Checks the enumerations with their text conversions, the constants that map video levels, and
 * the parsing and printing of timecodes. One template drives the enumeration tests: it takes an
 * enumeration's functions as arguments and runs a list of values through them, so a new
 * enumeration needs only another call with its rows. Further tests cover failed lookups, a sweep
 * over a range of numbers, and input at the edge of what a timecode accepts. The cases are
 * independent of each other and keep no common state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "orvo/network/image_header.h"
#include "orvo/network/signal_types.h"
#include "orvo/network/timecode.h"

namespace orvo::network {
namespace {

// One value of an enumeration: whether it is valid, its text form and its display text (null where
// the enumeration has no display texts).
struct text_row {
    int value;
    bool valid;
    // An empty string, not null, for a value that is not valid.
    const char* text;
    const char* desc;
};

// E has to be named by the caller, because the rows hold plain integers and the other types are
// deduced. Parsing is tried only for valid rows, as the others have no text to parse.
template <typename E, typename IsValid, typename ToStr, typename FromStr, typename Desc>
void check_table(const char* name, std::initializer_list<text_row> rows, IsValid is_valid, ToStr to_str,
                 FromStr from_str, Desc desc) {
    for (const auto& r : rows) {
        const E v = static_cast<E>(r.value);
        // Adds the enumeration and the value to any failure below, which otherwise would show only
        // a line shared by all tables.
        SCOPED_TRACE(std::string(name) + " " + std::to_string(r.value));
        EXPECT_EQ(is_valid(v), r.valid);
        EXPECT_STREQ(to_str(v), r.text);
        // With nullptr passed for desc the call must not even be compiled, since a nullptr_t
        // cannot be called; a plain if would not build.
        if constexpr (!std::is_same_v<Desc, std::nullptr_t>) {
            EXPECT_STREQ(desc(v), r.desc);
        }
        if (r.valid) {
            // No row uses this value, so a from_str that returns true without writing its output
            // is caught.
            E out = static_cast<E>(12345);
            EXPECT_TRUE(from_str(r.text, out));
            EXPECT_EQ(out, v);
        }
    }
}

// The rows take in gaps as well as ends: bit depth 24 and primaries 3 lie between defined values
// and are not valid. Display texts cannot stand in for the other functions: RGB8U and BGR8U share
// "RGB 8bit", and "Unknown" is shown for the valid eotf 9 as well as for the invalid 10.
TEST(signal_types, every_enumeration_answers_from_its_table) {
    check_table<signal_eotf>("eotf",
                             {{0, true, "Bt709", "BT709"},
                              {7, true, "St2084", "PQ (ST2084)"},
                              {8, true, "Hlg", "HLG"},
                              {9, true, "Unknown", "Unknown"},
                              {10, false, "", "Unknown"},
                              {-1, false, "", "Unknown"}},
                             signal_eotf_is_valid, signal_eotf_to_str, signal_eotf_from_str, signal_eotf_desc);
    check_table<signal_range>("range",
                              {{0, true, "full", nullptr}, {1, true, "video", nullptr}, {2, false, "", nullptr}},
                              signal_range_is_valid, signal_range_to_str, signal_range_from_str, nullptr);
    check_table<bit_depth>("depth",
                           {{0, true, "depth_none", "none"},
                            {12, true, "depth_12bit", "12bit"},
                            {32, true, "depth_32bit", "32bit"},
                            {24, false, "", "Unknown"},
                            {64, false, "", "Unknown"}},
                           bit_depth_is_valid, bit_depth_to_str, bit_depth_from_str, bit_depth_desc);
    check_table<frame_flags>("flags",
                             {{0, true, "none", nullptr},
                              {0x0001, true, "flip_y", nullptr},
                              {0x0100, true, "watchdog", nullptr},
                              {0x4000, true, "recording_triggered", nullptr},
                              {0x0101, false, "", nullptr}, // both bits defined, the pair is not
                              {0x8000, false, "", nullptr}},
                             frame_flags_is_valid, frame_flags_to_str, frame_flags_from_str, nullptr);
    check_table<color_space>("space",
                             {{-1, true, "unknown", "Unknown"},
                              {0, true, "ccir601", "CCIR.601"},
                              {1, true, "rec709", "REC.709"},
                              {2, true, "rec2020", "REC.2020"},
                              {3, false, "", "Unknown"}},
                             color_space_is_valid, color_space_to_str, color_space_from_str, color_space_desc);
    check_table<pixel_format>("format",
                              {{0, true, "Unknown", "Unknown"},
                               {1, true, "RGB8U", "RGB 8bit"},
                               {2, true, "BGR8U", "RGB 8bit"},
                               {5, true, "V210", "YCbCr 4:2:2 10bit V210"},
                               {18, true, "RGBA32", "RGBA 4:4:4 32bit float"},
                               {21, true, "AJA_RGB12P", "AJA RGB 4:4:4 12bit Packed"},
                               {22, false, "", "Unknown"},
                               {-1, false, "", "Unknown"}},
                              pixel_format_is_valid, pixel_format_to_str, pixel_format_from_str, pixel_format_desc);
    check_table<primaries>("primaries",
                           {{-1, true, "unknown", "Unknown"},
                            {2, true, "rec2020", "REC.2020"},
                            {3, false, "", "Unknown"},
                            {4, true, "p3_dci", "P3 DCI"},
                            {9, true, "davinci_wg", "DaVinci WG"},
                            {10, false, "", "Unknown"}},
                           primaries_is_valid, primaries_to_str, primaries_from_str, primaries_desc);
    check_table<fps>("fps",
                     {{0, true, "fps_none", "0"},
                      {1, true, "fps_23_98", "23.98"},
                      {7, true, "fps_59_94", "59.94"},
                      {10, true, "fps_max", "max"},
                      {11, false, "", "Unknown"}},
                     fps_is_valid, fps_to_str, fps_from_str, fps_desc);
}

TEST(signal_types, from_str_matches_exactly_and_leaves_the_value_on_failure) {
    // A value that none of the failing texts could produce, so the check after them shows that a
    // failed lookup writes nothing.
    pixel_format f = pixel_format::V210;
    // Wrong case, a trailing space, an empty text and a mere prefix: none of them may match.
    for (const char* text : {"rgb8u", "RGB8U ", "", "RGB8"})
        EXPECT_FALSE(pixel_format_from_str(text, f)) << text;
    // A null text is answered with false and not dereferenced.
    EXPECT_FALSE(pixel_format_from_str(nullptr, f));
    EXPECT_EQ(f, pixel_format::V210);

    frame_flags ff = frame_flags::none;
    EXPECT_TRUE(frame_flags_from_str("watchdog", ff));
    EXPECT_EQ(static_cast<int>(ff), 0x0100);
}

TEST(signal_types, every_value_of_each_table_round_trips_through_its_text) {
    // The upper end is the highest defined flag, so the sweep meets each single bit and the
    // combinations below it.
    for (int v = -2; v <= 0x4000; ++v) {
        const auto f = static_cast<pixel_format>(v);
        if (pixel_format_is_valid(f)) {
            pixel_format back{};
            ASSERT_TRUE(pixel_format_from_str(pixel_format_to_str(f), back)) << v;
            EXPECT_EQ(back, f) << v;
        }
        const auto p = static_cast<primaries>(v);
        if (primaries_is_valid(p)) {
            primaries back{};
            ASSERT_TRUE(primaries_from_str(primaries_to_str(p), back)) << v;
            EXPECT_EQ(back, p) << v;
        }
        const auto fl = static_cast<frame_flags>(v);
        // v & (v - 1) clears the lowest set bit, so it is 0 just when one bit is set: 0x0100 &
        // 0x00FF is 0, but 0x0101 & 0x0100 is 0x0100. Valid are thus 0 and the fifteen single bits
        // up to 0x4000, never a combination; v > 0 keeps the negative values out.
        EXPECT_EQ(frame_flags_is_valid(fl), v == 0 || (v > 0 && v <= 0x4000 && (v & (v - 1)) == 0)) << v;
    }
}

TEST(signal_types, signal_info_constants_pair_matrix_and_range) {
    struct row {
        signal_info info;
        color_space space;
        signal_range range;
    };
    const row rows[] = {
        {signal_info::rec709_full, color_space::rec709, signal_range::full},
        {signal_info::rec709_video, color_space::rec709, signal_range::video},
        {signal_info::ccir601_full, color_space::ccir601, signal_range::full},
        {signal_info::ccir601_video, color_space::ccir601, signal_range::video},
        {signal_info::rec2020_full, color_space::rec2020, signal_range::full},
        {signal_info::rec2020_video, color_space::rec2020, signal_range::video},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.info.space, r.space);
        EXPECT_EQ(r.info.range, r.range);
    }
    // Fails the build and not the test when a change to the members alters the size.
    static_assert(sizeof(signal_info) == 8);
}

TEST(signal_types, video_range_constants_map_code_values_to_unit_range) {
    // (c / 1023 + offset) * scale: 64 -> 0 and 940 -> 1 for Y, 512 -> 0 and 960 -> 0.5 for Cb and Cr.
    const auto apply = [](int i, double c) {
        // The offset is added before the scaling. For Y, 940 / 1023 = 0.918866, less 0.062561 is
        // 0.856305, times 1.167808 is 1. For Cb, 960 / 1023 = 0.938416, less 0.500489 is 0.437928,
        // times 1.141741 is 0.5.
        return (c / 1023.0 + image_header::ycbcr_offset_video[i]) * image_header::ycbcr_scale_video[i];
    };
    EXPECT_NEAR(apply(0, 64), 0.0, 1e-6);
    EXPECT_NEAR(apply(0, 940), 1.0, 1e-6);
    for (int i : {1, 2}) {
        EXPECT_NEAR(apply(i, 512), 0.0, 1e-6);
        EXPECT_NEAR(apply(i, 960), 0.5, 1e-6);
    }
    // The offsets are -64 / 1023 and -512 / 1023, the scales 1023 / 876 and 1023 / 896, where 876
    // = 940 - 64 and 896 = 2 * (960 - 512).
    EXPECT_NEAR(image_header::ycbcr_offset_video[0], -0.06256109, 1e-7);
    EXPECT_NEAR(image_header::ycbcr_offset_video[1], -0.50048876, 1e-7);
    EXPECT_NEAR(image_header::ycbcr_scale_video[0], 1.1678082, 1e-6);
    EXPECT_NEAR(image_header::ycbcr_scale_video[2], 1.1417410, 1e-6);
    const std::array<float, 3> offset_full{0.0f, -0.5f, -0.5f}, scale_full{1.0f, 1.0f, 1.0f};
    // Exact comparison works here because 0, 0.5 and 1 have exact float values.
    EXPECT_EQ(image_header::ycbcr_offset_full, offset_full);
    EXPECT_EQ(image_header::ycbcr_scale_full, scale_full);
}

TEST(timecode, from_string_reads_both_shapes_and_keeps_the_low_byte) {
    struct row {
        const char* text;
        int h, m, s, f;
    };
    // A wrong number of pieces gives a timecode of zeros and no exception. Otherwise each piece is
    // read as a signed number and its low byte kept: 300 is 0x12C and leaves 0x2C = 44, and -1
    // leaves 255. Spaces around a number and a leading sign are accepted.
    const row rows[] = {
        {"01:02:03:04", 1, 2, 3, 4},
        {"01:02:03.04", 1, 2, 3, 4},
        {"1:2:3:300", 1, 2, 3, 44},
        {"01:02:03", 0, 0, 0, 0},
        {"01:02:03.04.05", 0, 0, 0, 0},
        {"1:2:3:4:5", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {" 1:+2:3 :-1", 1, 2, 3, 255},
        {"x:y:3", 0, 0, 0, 0}, // three pieces without a '.' convert nothing
    };
    for (const auto& r : rows) {
        const timecode tc = timecode::from_string(r.text);
        EXPECT_EQ(tc.hours, r.h) << r.text;
        EXPECT_EQ(tc.minutes, r.m) << r.text;
        EXPECT_EQ(tc.seconds, r.s) << r.text;
        EXPECT_EQ(tc.frames, r.f) << r.text;
    }
}

// Here the number of pieces is right but one of them is not a whole number in range: empty,
// followed by other characters, a sign alone, or one step outside the 32-bit limits.
TEST(timecode, from_string_throws_for_a_piece_that_is_not_a_32_bit_number) {
    for (const char* text : {"01:02:03:xx", "01::03:04", "01:02:03.", "1:2:3:4f", "1:2:3:2147483648", "1:2:3:1 2",
                             "1:2:3:-", "1:2:3:-2147483649"})
        EXPECT_THROW((void)timecode::from_string(text), std::range_error) << text;
    // The limits themselves still parse: -2147483648 is 0x80000000 with a low byte of 0, and
    // 2147483647 is 0x7FFFFFFF with a low byte of 255.
    EXPECT_EQ(timecode::from_string("1:2:3:-2147483648").frames, 0);
    EXPECT_EQ(timecode::from_string("1:2:3:2147483647").frames, 255);
}

TEST(timecode, to_string_pads_to_two_digits_without_cutting) {
    // The inner parentheses are needed, as the preprocessor would take the commas between the
    // braces for separators of macro arguments.
    EXPECT_STREQ((timecode{1, 2, 3, 4}.to_string()), "01:02:03:04");
    // Two digits are a minimum, so the text can be longer than the usual 11 characters; this one
    // has 12.
    EXPECT_STREQ((timecode{0, 0, 0, 123}.to_string()), "00:00:00:123");
}

} // namespace
} // namespace orvo::network
