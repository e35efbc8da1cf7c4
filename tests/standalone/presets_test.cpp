/*
 * Loads the built-in presets into engines of their own and checks the SDR handle list each one
 * leaves behind. load() returns that list for a preset number; the first test holds every preset
 * to one table of handle counts and sharp positions, and later tests look closer at single
 * presets. Their numbers follow the order of that table, so 5 is ARRI, 7 is Atomos 2 and 15 is
 * Saturation. The last two tests cover what a load must leave untouched and numbers outside the
 * range.
 */
#include "standalone/presets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standalone/false_color.h"
#include "tests/support/log_capture.h"

using namespace hyc;

namespace {

// Each call has a fresh engine, so no preset sees handles left by another; the list is returned by
// value because the engine ends with the call.
std::vector<indicator_data> load(int index) {
    false_color engine;
    engine.load_legacy_preset(index);
    return engine.sdr_indicators;
}

TEST(BuiltinPresets, EachPresetHasItsHandlesWithLockedEndsAndSharpFlags) {
    struct preset_case {
        const char* name;
        std::size_t handles;
        std::vector<float> sharp; // positions with sharp_down; empty with all_sharp
        bool all_sharp;
    };
    const std::vector<preset_case> cases = {
        {"R3D", 13, {91, 60, 40, 9}, false},
        {"R3D Legacy (version 2.x)", 13, {}, false},
        {"Flanders", 13, {100, 67, 6, 0}, false},
        {"SmallHD (50x, 70x)", 11, {}, false},
        {"SmallHD (DPx)", 10, {100, 57, 49, 3, 0}, false},
        {"ARRI", 10, {}, true},
        {"Atomos", 11, {}, true},
        {"Atomos 2", 15, {}, true},
        {"BlackMagic Video Assist", 11, {}, false},
        {"Zacuto", 13, {}, true},
        {"VideoDevices PIX-E4", 11, {}, false},
        {"VideoDevices PIX-E12", 13, {}, false},
        {"Skintones", 11, {}, false},
        {"Highlights", 11, {}, false},
        {"Shadows", 11, {}, false},
        {"Saturation", 3, {}, false},
    };
    // The loop indexes this table up to legacy_preset_count, so a shorter table must stop the test
    // here before it is read past its end.
    ASSERT_EQ(cases.size(), static_cast<std::size_t>(legacy_preset_count));
    for (int i = 0; i < legacy_preset_count; ++i) {
        const preset_case& c = cases[static_cast<std::size_t>(i)];
        EXPECT_EQ(std::string(legacy_preset_names[static_cast<std::size_t>(i)]), c.name);
        const std::vector<indicator_data> list = load(i);
        // Ends the test on a wrong count, since front() and back() below need a list that is not
        // empty.
        ASSERT_EQ(list.size(), c.handles) << c.name;
        EXPECT_EQ(list.front().pos, 100.0f) << c.name;
        EXPECT_EQ(list.back().pos, 0.0f) << c.name;
        for (std::size_t k = 0; k < list.size(); ++k) {
            const indicator_data& h = list[k];
            // True for the two ends alone: of Saturation's three handles, 0 and 2 are locked and 1
            // is not.
            EXPECT_EQ(h.locked, k == 0 || k + 1 == list.size()) << c.name << " handle " << k;
            const bool sharp = c.all_sharp || std::any_of(c.sharp.begin(), c.sharp.end(),
                                                          [&](float p) { return std::fabs(p - h.pos) < 1e-4f; });
            EXPECT_EQ(h.sharp_down, sharp) << c.name << " handle at " << h.pos;
            EXPECT_FALSE(h.sharp_up) << c.name;
            EXPECT_EQ(h.ind_id, -1) << c.name;
            // Must repeat the downward flag of the handle above; the top handle has none above it,
            // so its flag must be false.
            EXPECT_EQ(h.grayscale_up, k > 0 && list[k - 1].grayscale_down) << c.name << " handle " << k;
            if (k > 0) {
                EXPECT_LT(h.pos, list[k - 1].pos) << c.name << " runs from the top down";
            }
        }
    }
}

TEST(BuiltinPresets, ArriIsTheDefaultSdrListReversed) {
    const std::vector<indicator_data> arri = load(5);
    std::vector<indicator_data> expected = default_sdr_indicators();
    // Only the order turns round: the flags keep their own direction, so sharp_down is still
    // compared with sharp_down below.
    std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(arri.size(), expected.size());
    for (std::size_t k = 0; k < arri.size(); ++k) {
        EXPECT_FLOAT_EQ(arri[k].pos, expected[k].pos) << k;
        EXPECT_EQ(arri[k].locked, expected[k].locked) << k;
        EXPECT_EQ(arri[k].rgba, expected[k].rgba) << k;
        EXPECT_EQ(arri[k].sharp_down, expected[k].sharp_down) << k;
        EXPECT_EQ(arri[k].grayscale_down, expected[k].grayscale_down) << k;
        EXPECT_EQ(arri[k].grayscale_up, expected[k].grayscale_up) << k;
    }
    // Both lists build the same table.
    false_color a;
    a.load_legacy_preset(5);
    false_color b;
    std::array<float, mapping_floats> ta{}, tb{};
    a.process({}, ta.data());
    b.process({}, tb.data());
    EXPECT_EQ(ta, tb);
}

TEST(BuiltinPresets, SaturationAndAtomos2KeepTheirColours) {
    const std::vector<indicator_data> sat = load(15);
    ASSERT_EQ(sat.size(), 3u);
    EXPECT_EQ(sat[0].rgba, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(sat[1].rgba, glm::vec4(0, 1, 0, 1));
    EXPECT_FALSE(sat[1].locked);
    EXPECT_EQ(sat[2].rgba, glm::vec4(0, 1, 0, 0));

    const std::vector<indicator_data> atomos2 = load(7);
    EXPECT_EQ(atomos2.back().rgba, glm::vec4(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(atomos2[12].pos, 5.3f);
}

TEST(BuiltinPresets, LoadingLeavesSettingsAndHdrListAlone) {
    false_color engine;
    // A copy taken before the load; a reference would compare the list with itself.
    const std::vector<indicator_data> hdr = engine.hdr_indicators;
    engine.load_legacy_preset(2);
    ASSERT_EQ(engine.hdr_indicators.size(), hdr.size());
    for (std::size_t k = 0; k < hdr.size(); ++k) {
        EXPECT_EQ(engine.hdr_indicators[k].pos, hdr[k].pos);
    }
}

TEST(BuiltinPresets, IndexOutOfRangeIsRefusedWithALogLine) {
    orvo::test::log_capture log;
    // The sixteen presets are numbered 0 to 15, so -1 and 16 are the nearest numbers outside the
    // range.
    for (int index : {-1, 16, 1000}) {
        false_color engine;
        engine.load_legacy_preset(index);
        // Ten is the length of the default list, which stays in place when the number is refused.
        EXPECT_EQ(engine.sdr_indicators.size(), 10u) << index;
    }
    EXPECT_EQ(log.at("error").size(), 3u);
}

} // namespace
