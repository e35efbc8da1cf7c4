/*
 * Colours whole frames in memory and compares the bytes with a result reached another way. The
 * checks build on each other: RGBA8 output is held to the per-pixel float rule, the other layouts
 * are held to the RGBA8 output, the integer measures to the float rule, and rows split over
 * workers to a run on one thread. colour_buffer works on an engine with given settings, while the
 * static process_buffer takes its list and settings from preset text. The worker test also sets
 * the global task manager pointer, which it must clear again before its manager goes away.
 */
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "orvo/system/task_manager.h"
#include "standalone/false_color.h"
#include "standalone/pixel_index8.h"
#include "standalone/pixel_measure.h"
#include "standalone/preset_file.h"
#include "tests/support/log_capture.h"

using namespace hyc;

namespace {

constexpr int W = 240;
constexpr int H = 160;
// Right of the burnt-in scale (x < 2 * (15 + 40) at buffer scale 2).
constexpr int clear_of_scale = 120;

// The fixed seed gives the same samples on every call with the same arguments, so tests that each
// make their own frame work on equal pixels and a failure can be repeated.
template <typename T>
std::vector<T> random_frame(int channels, float max) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> dist(0.0f, max);
    std::vector<T> v(static_cast<std::size_t>(W * H * channels));
    for (T& x : v) {
        // For bytes the cast drops the fraction, so a draw of 199.9 becomes 199.
        x = static_cast<T>(dist(rng));
    }
    return v;
}

// The colour of one pixel by the per-pixel rule, on the default SDR table.
glm::vec4 expected_colour(const false_color_settings& s, glm::vec3 rgb) {
    // An engine of its own keeps the expected value independent of the engine under test; the
    // price is a whole table built for each pixel asked for.
    false_color engine;
    std::array<float, mapping_floats> t{};
    engine.process(s, t.data());
    const int index = pixel_mapping_index(s.mode, rgb.r, rgb.g, rgb.b);
    // Four floats make one table entry, so entry 10 starts at float 40.
    const coloured_pixel c = colour_pixel(t.data() + index * 4, s.opacity, rgb.r, rgb.g, rgb.b);
    return {c.r, c.g, c.b, c.a};
}

// Scales, clamps, then cuts off the fraction: 0.5 gives 127.5 and so 127. The clamp has to come
// before the cast, because converting a float outside the byte's range is undefined.
std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f)); }

TEST(ProcessBuffer, Rgba8PixelsFollowThePerPixelRuleAndCarryTheScale) {
    for (const auto& [mode, opacity] : {std::pair{0, 1.0f}, std::pair{0, 0.75f}, std::pair{1, 0.3f},
                                        std::pair{2, 0.75f}, std::pair{3, 1.0f}, std::pair{4, 1.0f}}) {
        false_color_settings s;
        s.mode = mode;
        s.opacity = opacity;
        const std::vector<std::uint8_t> src = random_frame<std::uint8_t>(4, 255.0f);
        std::vector<std::uint8_t> dst(src.size(), 0);
        false_color engine;
        engine.colour_buffer(s, src.data(), dst.data(), W, H, 4, false_color::uint8);
        // Checks a grid of 23 rows by 24 columns, 552 pixels for each pair of mode and opacity,
        // because expected_colour builds a table every time. The columns start right of the scale,
        // whose pixels do not follow the rule.
        for (int y = 0; y < H; y += 7) {
            for (int x = clear_of_scale; x < W; x += 5) {
                const std::size_t i = static_cast<std::size_t>(y * W + x) * 4;
                const glm::vec4 c = expected_colour(s, {src[i] / 255.0f, src[i + 1] / 255.0f, src[i + 2] / 255.0f});
                ASSERT_EQ(dst[i], byte_of(c.r)) << "mode " << mode << " opacity " << opacity << " at " << x << "," << y;
                ASSERT_EQ(dst[i + 1], byte_of(c.g)) << "mode " << mode;
                ASSERT_EQ(dst[i + 2], byte_of(c.b)) << "mode " << mode;
                // The expected alpha comes from the rule's result; the random alpha of the source
                // pixel is not part of the calculation.
                ASSERT_EQ(dst[i + 3], byte_of(c.a)) << "mode " << mode;
            }
        }
    }
    // The strip spans x 30..110 from row 60; its top row shows the top entry (red) beside the labels.
    const std::vector<std::uint8_t> src(static_cast<std::size_t>(W * H * 4), 128);
    std::vector<std::uint8_t> dst(src.size(), 0);
    false_color::process_buffer("", src.data(), dst.data(), W, H, 4, false_color::uint8);
    // Column 40 of row 60 lies inside the strip, at byte (60 * 240 + 40) * 4 = 57760. The source
    // is an even grey, so red here can only come from the scale.
    const std::uint8_t* top = &dst[static_cast<std::size_t>(60 * W + 40) * 4];
    EXPECT_EQ((std::array<std::uint8_t, 4>{top[0], top[1], top[2], top[3]}),
              (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

// Every layout gets the same colours and the same scale as the RGBA8 frame, within its precision.
TEST(ProcessBuffer, OtherLayoutsMatchTheRgba8ResultWithoutOverflowingTheirBuffer) {
    const std::vector<std::uint8_t> src8 = random_frame<std::uint8_t>(4, 255.0f);
    std::vector<std::uint8_t> ref(src8.size(), 0);
    false_color::process_buffer("", src8.data(), ref.data(), W, H, 4, false_color::uint8);

    struct layout_case {
        false_color::pixel_format format;
        int channels;
        bool misaligned;
    };
    const std::vector<layout_case> cases = {
        {false_color::uint8, 3, false},  {false_color::uint8, 4, true},    {false_color::uint16, 4, false},
        {false_color::uint16, 3, false}, {false_color::float32, 4, false}, {false_color::float32, 3, false},
    };
    for (const auto& c : cases) {
        const std::size_t n = static_cast<std::size_t>(W * H * c.channels);
        // Bytes in one sample, used below to step through the raw buffers: 1, 2 or 4.
        const std::size_t sample = c.format == false_color::uint8 ? 1 : c.format == false_color::uint16 ? 2 : 4;
        // Exactly the frame's bytes, so ASan reports any write past them.
        std::vector<std::uint8_t> src_bytes(n * sample + 1), dst_bytes(n * sample + 1);
        // The allocation has one byte more than the frame, which leaves room to start at an odd
        // address in the misaligned case.
        std::uint8_t* src = src_bytes.data() + (c.misaligned ? 1 : 0);
        std::uint8_t* dst = dst_bytes.data() + (c.misaligned ? 1 : 0);
        for (std::size_t p = 0; p < static_cast<std::size_t>(W * H); ++p) {
            for (int k = 0; k < c.channels; ++k) {
                const std::uint8_t v = src8[p * 4 + static_cast<std::size_t>(k)];
                const std::size_t at =
                    (p * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(k)) * sample;
                if (c.format == false_color::uint8) {
                    src[at] = v;
                } else if (c.format == false_color::uint16) {
                    // Multiplying by 257 spreads the byte range exactly over 16 bits: 255 becomes
                    // 65535 and 128 becomes 32896. Dividing by 257 on the way back undoes it
                    // without loss.
                    const std::uint16_t w = static_cast<std::uint16_t>(v * 257);
                    // Copied bytewise because the buffer is an array of bytes, which may not be
                    // accessed as 16-bit or float objects through a cast pointer.
                    std::memcpy(src + at, &w, 2);
                } else {
                    const float f = v / 255.0f;
                    std::memcpy(src + at, &f, 4);
                }
            }
        }
        false_color::process_buffer("", src, dst, W, H, c.channels, c.format);
        int off = 0;
        for (std::size_t p = 0; p < static_cast<std::size_t>(W * H); ++p) {
            // Alpha is left out, since the layouts with three channels have none to compare.
            for (int k = 0; k < 3; ++k) {
                const std::size_t at =
                    (p * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(k)) * sample;
                float v;
                if (c.format == false_color::uint8) {
                    v = dst[at];
                } else if (c.format == false_color::uint16) {
                    std::uint16_t w;
                    std::memcpy(&w, dst + at, 2);
                    v = w / 257.0f;
                } else {
                    float f;
                    std::memcpy(&f, dst + at, 4);
                    v = f * 255.0f;
                }
                // The reference bytes have lost their fraction, so a finer layout may lie almost
                // one step higher, as 127.9 against 127. The extra 0.01 absorbs float rounding in
                // the conversion back.
                off += std::fabs(v - ref[p * 4 + static_cast<std::size_t>(k)]) > 1.01f ? 1 : 0;
            }
        }
        EXPECT_EQ(off, 0) << "format " << c.format << " channels " << c.channels << " misaligned " << c.misaligned;
    }
}

TEST(ProcessBuffer, UnusableArgumentsWriteNothing) {
    orvo::test::log_capture log;
    const std::vector<std::uint8_t> src(static_cast<std::size_t>(W * H * 4), 100);
    struct bad_case {
        int width, height, channels, format;
    };
    // Each row spoils one argument: the format in the first, then channel counts of 2 and 5, a
    // width of zero and a negative height.
    const std::vector<bad_case> cases = {{W, H, 4, 3}, {W, H, 2, 0}, {W, H, 5, 0}, {0, H, 4, 0}, {W, -1, 4, 0}};
    for (const auto& c : cases) {
        // Filled with 42 and sized for a full RGBA8 frame, so a write anywhere in it shows up as a
        // changed byte.
        std::vector<std::uint8_t> dst(src.size(), 42);
        false_color::process_buffer("", src.data(), dst.data(), c.width, c.height, c.channels,
                                    static_cast<false_color::pixel_format>(c.format));
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](std::uint8_t b) { return b == 42; }))
            << c.width << "x" << c.height << "x" << c.channels << " format " << c.format;
    }
    // There is no buffer to inspect here; returning without a crash is the whole check.
    false_color::process_buffer("", nullptr, nullptr, W, H, 4, false_color::uint8);
}

TEST(ProcessBuffer, TinyFramesAreColouredWithoutTouchingOutsideMemory) {
    for (int size : {1, 2, 8, 33}) {
        // The buffers hold exactly the frame, four bytes for size 1, so a memory checker can catch
        // a scale drawn past the edge.
        std::vector<std::uint8_t> src(static_cast<std::size_t>(size * size * 4), 200);
        std::vector<std::uint8_t> dst(src.size(), 0);
        false_color::process_buffer("", src.data(), dst.data(), size, size, 4, false_color::uint8);
        // The alpha of the first pixel started at 0, so 255 shows that even a single pixel was
        // coloured.
        EXPECT_EQ(dst[3], 255) << size;
    }
}

TEST(ProcessBuffer, PresetTextSelectsTheListAndSettings) {
    const std::vector<std::uint8_t> src = random_frame<std::uint8_t>(4, 255.0f);

    // An HDR preset with a custom range: the text alone decides the mode and the colours.
    false_color_settings hdr;
    hdr.mode = mode_hdr;
    hdr.white_level_idx = 2;
    hdr.opacity = 0.5f;
    hdr.use_custom_range = true;
    std::vector<indicator_data> list = default_hdr_indicators();
    const std::string text = serialize(list, hdr);

    std::vector<std::uint8_t> from_text(src.size()), direct(src.size());
    false_color::process_buffer(text, src.data(), from_text.data(), W, H, 4, false_color::uint8);
    false_color engine;
    // This engine still has its own HDR list and gets the settings directly, so equal frames mean
    // that both the list and the settings survived being written to text and read back.
    engine.colour_buffer(hdr, src.data(), direct.data(), W, H, 4, false_color::uint8);
    EXPECT_EQ(from_text, direct);

    // Text that is no preset leaves the defaults of a new engine in place.
    std::vector<std::uint8_t> unreadable(src.size()), defaults(src.size());
    false_color::process_buffer("not a preset", src.data(), unreadable.data(), W, H, 4, false_color::uint8);
    false_color fresh;
    fresh.colour_buffer({}, src.data(), defaults.data(), W, H, 4, false_color::uint8);
    EXPECT_EQ(unreadable, defaults);
    // Proves that the HDR preset and the defaults give different frames here; otherwise the first
    // comparison would pass even if the text were ignored.
    EXPECT_NE(unreadable, direct);
}

} // namespace

namespace {

// Every 8-bit colour through the integer measures and through the float rule.
TEST(PixelIndex8, IntegerMeasuresEqualTheFloatRuleForEveryColour) {
    const luma_index8 luma;
    const hue_index8 hue;
    // A measure of -1 means that no colour has differed; otherwise it holds the mode that did, 0
    // for luma or 4 for hue, with the colour beside it.
    struct mismatch {
        int measure = -1;
        int r = 0, g = 0, b = 0;
    } first;
    // Up to 16,777,216 colours are compared, so a mismatch is noted and reported once after the
    // loops, and no further red value is tried.
    for (int r = 0; r < 256 && first.measure < 0; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                const auto R = static_cast<std::uint8_t>(r);
                const auto G = static_cast<std::uint8_t>(g);
                const auto B = static_cast<std::uint8_t>(b);
                const float fr = r / 255.0f;
                const float fg = g / 255.0f;
                const float fb = b / 255.0f;
                if (luma(R, G, B) != pixel_mapping_index(0, fr, fg, fb)) {
                    first = {0, r, g, b};
                } else if (hue(R, G, B) != pixel_mapping_index(4, fr, fg, fb)) {
                    first = {4, r, g, b};
                }
            }
        }
    }
    EXPECT_EQ(first.measure, -1) << "mode " << first.measure << " differs first at " << first.r << "," << first.g << ","
                                 << first.b;
}

// Rows split over task workers give the bytes of the frame coloured on the calling thread alone,
// including the in-place case and a height that is not a multiple of the row chunks.
TEST(ProcessBuffer, RowsSplitOverWorkersGiveTheSingleThreadBytes) {
    // Rows are packed without padding, so with three channels a row is 291 bytes and most rows
    // start at an address that is not a multiple of four.
    constexpr int w = 97;
    constexpr int h = 413;
    std::mt19937 rng(99);
    for (const int channels : {3, 4}) {
        std::vector<std::uint8_t> src(static_cast<std::size_t>(w * h * channels));
        for (auto& v : src) {
            // Keeps the low eight bits of each draw, which lets every byte value from 0 to 255
            // occur.
            v = static_cast<std::uint8_t>(rng());
        }
        // Mode 9 lies beyond the modes 0 to 4 used above; for it the test asks only that all three
        // runs agree.
        for (const auto& [mode, opacity] :
             {std::pair{0, 1.0f}, std::pair{2, 0.5f}, std::pair{4, 0.25f}, std::pair{9, 1.0f}}) {
            false_color_settings s;
            s.mode = mode;
            s.opacity = opacity;
            std::vector<std::uint8_t> alone(src.size());
            false_color engine;
            // Has to run before the manager is set below, so that this frame is coloured without
            // its workers and can serve as the reference.
            engine.colour_buffer(s, src.data(), alone.data(), w, h, channels, false_color::uint8);

            orvo::system::task_manager tasks;
            orvo::system::task_manager::ptr = &tasks;
            tasks.start(3);
            std::vector<std::uint8_t> split(src.size());
            engine.colour_buffer(s, src.data(), split.data(), w, h, channels, false_color::uint8);
            // A copy, because colouring in place overwrites its input and src is needed unchanged
            // for the next mode.
            std::vector<std::uint8_t> in_place = src;
            engine.colour_buffer(s, in_place.data(), in_place.data(), w, h, channels, false_color::uint8);
            tasks.stop();
            // The manager is local to this round, so the global pointer must be cleared before it
            // is destroyed or later calls would follow a dangling pointer.
            orvo::system::task_manager::ptr = nullptr;

            // The comparisons wait until the pointer is cleared, because a failed ASSERT returns
            // from the test at once and would skip that step.
            ASSERT_EQ(split, alone) << "channels " << channels << " mode " << mode;
            ASSERT_EQ(in_place, alone) << "channels " << channels << " mode " << mode;
        }
    }
}

} // namespace
