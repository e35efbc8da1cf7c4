/*
 * Checks how a list of colour handles becomes a table of 1024 RGBA entries, and how pixels are
 * then measured and coloured through that table. process_false_color drops marked handles, sorts
 * the caller's list in place and fills the table, and the settings can blur the result or
 * overwrite part of it with a custom gradient. Tests that ask get_range about a filled list run
 * that call first, because the lookup works on the sorted order. The pixel tests take the entry
 * picked by pixel_mapping_index and follow process_pixel as it mixes in opacity or an overlay.
 */
#include "standalone/mapping.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/color/transfer_functions.h"
#include "standalone/false_color.h"
#include "standalone/pixel_measure.h"

using namespace hyc;
namespace tf = orvo::color::transfer_functions;

namespace {

using table = std::array<float, mapping_floats>;

// The list is taken by value, so the erasing and sorting done by process_false_color stay in this
// copy and a caller can build twice from the same handles. Tests that inspect the list afterwards
// call process_false_color themselves.
table build(std::vector<indicator_data> list, const false_color_settings& settings = {}) {
    table t{};
    process_false_color(list, settings, t.data());
    return t;
}

// Handles are unlocked unless asked otherwise. That matters in HDR mode, where an unlocked handle
// acts between the white and mastering levels while a locked one acts at its stored position.
indicator_data handle(float pos, glm::vec4 rgba, bool locked = false) {
    indicator_data h;
    h.pos = pos;
    h.rgba = rgba;
    h.locked = locked;
    return h;
}

// An entry is four consecutive floats, so entry 2 is floats 8 to 11. The index is not checked: i
// must lie in 0..mapping_entries - 1.
glm::vec4 entry(const table& t, int i) { return {t[i * 4], t[i * 4 + 1], t[i * 4 + 2], t[i * 4 + 3]}; }

TEST(MappingBuilder, DefaultSdrListGivesSolidBandsAndGrey) {
    struct band {
        int first, last;
        glm::vec4 colour; // alpha < 0 marks a grey band
    };
    const glm::vec4 grey{0, 0, 0, -1};
    // The bands are inclusive at both ends and follow each other without a gap, so all 1024
    // entries are checked. Entry i stands for position i * 100 / 1023: entry 40 is at 3.91 and
    // entry 41 at 4.01, which puts that edge at position 4.
    const std::vector<band> bands = {
        {0, 25, {0.63f, 0.24f, 0.71f, 1}},
        {26, 40, {0, 0, 1, 1}},
        {41, 388, grey},
        {389, 429, {0, 1, 0, 1}},
        {430, 531, grey},
        {532, 572, {1, 0.36f, 0.36f, 1}},
        {573, 992, grey},
        {993, 1012, {1, 1, 0, 1}},
        {1013, 1023, {1, 0, 0, 1}},
    };
    const table t = build(default_sdr_indicators());
    for (const band& b : bands) {
        for (int i = b.first; i <= b.last; ++i) {
            // Grey is the entry's own index over 1023, opaque: entry 430 expects about 0.42 in
            // each colour channel. The comparison is exact, so the builder has to divide in the
            // same way.
            const glm::vec4 expected =
                b.colour.a < 0 ? glm::vec4(glm::vec3(static_cast<float>(i) / 1023.0f), 1.0f) : b.colour;
            ASSERT_EQ(entry(t, i), expected) << "entry " << i;
        }
    }
}

TEST(MappingBuilder, MarkedHandlesAreRemovedAndTheRestKeepTheirOrder) {
    std::vector<indicator_data> list = {handle(0, {1, 0, 0, 1}), handle(30, {0, 1, 0, 1}), handle(60, {0, 0, 1, 1}),
                                        handle(100, {1, 1, 1, 1})};
    // The mark is acted on during the build, and it is the caller's own vector that shrinks, from
    // four handles to three.
    list[1].to_delete = true;
    table t{};
    process_false_color(list, {}, t.data());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].pos, 0.0f);
    EXPECT_EQ(list[1].pos, 60.0f);
    EXPECT_EQ(list[2].pos, 100.0f);
}

TEST(MappingBuilder, BuildSortsTheListByPosition) {
    // The handles are given in descending order, so both the list checks and the gradient checks
    // below depend on the sort.
    std::vector<indicator_data> list = {handle(100, {1, 1, 1, 1}), handle(50, {0, 1, 0, 1}), handle(0, {0, 0, 0, 1})};
    table t{};
    process_false_color(list, {}, t.data());
    EXPECT_EQ(list[0].pos, 0.0f);
    EXPECT_EQ(list[1].pos, 50.0f);
    EXPECT_EQ(list[2].pos, 100.0f);
    // A plain gradient between stored positions scaled by 10.24.
    EXPECT_EQ(entry(t, 0), glm::vec4(0, 0, 0, 1));
    // Position 50 scales to 512, so entry 256 is halfway between black at 0 and green at 512.
    EXPECT_NEAR(entry(t, 256).y, 0.5f, 1e-6f);
    // The top entry stops short of the top colour: 1023 of 1024 steps.
    EXPECT_FLOAT_EQ(entry(t, 1023).x, 511.0f / 512.0f);
}

// Many equal positions (a sort may put them in any order) and marked handles: every followed index
// ends on its own handle, and the list comes out in the order sorting the handles themselves gives,
// so tables and LUTs stay as they were.
TEST(MappingBuilder, FollowedIndicesMoveWithTheirHandlesThroughTheBuild) {
    std::vector<indicator_data> list;
    // The 40 handles share five positions, eight at each of 0, 25, 50, 75 and 100. Every sixth one
    // is marked (5, 11, up to 35), which removes six and leaves 34. Reds are multiples of 1/64,
    // exact in a float, so equal colours mean the same handle.
    for (int i = 0; i < 40; ++i) {
        // The red channel names the handle.
        list.push_back(handle(static_cast<float>((i * 7) % 5) * 25.0f, {static_cast<float>(i) / 64.0f, 0, 0, 1}));
        list.back().to_delete = i % 6 == 5;
    }
    std::vector<indicator_data> plain = list;
    // Erasing comes before sorting because std::sort gives no promise about the order of equal
    // elements. The expected order of ties is whatever the same sort makes of the same surviving
    // sequence, so sorting first could give another order.
    std::erase_if(plain, [](const indicator_data& h) { return h.to_delete; });
    const false_color_settings settings;
    std::sort(plain.begin(), plain.end(), cust_cmp{settings});

    std::vector<std::int32_t> follow;
    // The followed indices run from -1 to 40, one step past the list at each end, to cover values
    // that name no handle.
    for (int i = -1; i <= 40; ++i)
        follow.push_back(i);
    // The call reorders and shrinks the list, so the original handles are kept here to look up
    // what each old index stood for.
    const std::vector<indicator_data> before = list;
    table t{};
    process_false_color(list, settings, t.data(), follow);

    ASSERT_EQ(list.size(), plain.size());
    for (std::size_t k = 0; k < list.size(); ++k)
        EXPECT_EQ(list[k].rgba, plain[k].rgba) << "place " << k;
    for (std::size_t n = 0; n < follow.size(); ++n) {
        // Slot n started out holding n - 1, so the old index can be worked out again after the
        // call has overwritten the slot.
        const int old = static_cast<int>(n) - 1;
        // An index that was outside the list, or whose handle was removed, has to come back as -1.
        if (old < 0 || old >= 40 || before[static_cast<std::size_t>(old)].to_delete) {
            EXPECT_EQ(follow[n], -1) << "index " << old;
            continue;
        }
        ASSERT_GE(follow[n], 0) << "index " << old;
        EXPECT_EQ(list[static_cast<std::size_t>(follow[n])].rgba, before[static_cast<std::size_t>(old)].rgba)
            << "index " << old;
    }
}

TEST(MappingBuilder, HdrModeClampsUnlockedHandlesBetweenWhiteAndMastering) {
    false_color_settings s;
    s.mode = mode_hdr;
    s.white_level_idx = 1;
    s.mastering_level = 1000.0f;
    // Positions run from 0 to 100 along the PQ curve: 1000 nits lies at about 75.2 and the 203
    // nits of white level index 1 at about 58.1.
    const float mastering = tf::linear_nits_to_pq(1000.0f) * 100.0f;
    const float white = tf::linear_nits_to_pq(203.0f) * 100.0f;

    // The effective positions are 0, 75.2, 80, 100 and 58.1 in this order. Sorting goes by these
    // and not by the stored values, which is why the stored 95 ends up before the stored 80.
    std::vector<indicator_data> list = {handle(0, {0, 0, 0, 1}, true), handle(95, {1, 0, 0, 1}),
                                        handle(80, {0, 1, 0, 1}, true), handle(100, {1, 1, 1, 1}, true),
                                        handle(10, {0, 0, 1, 1})};
    table t{};
    process_false_color(list, s, t.data());
    std::vector<float> stored;
    for (const auto& h : list) {
        stored.push_back(h.pos);
    }
    // 10 acts at the white level, 95 at the mastering level, locked handles where they are.
    EXPECT_EQ(stored, (std::vector<float>{0.0f, 10.0f, 95.0f, 80.0f, 100.0f}));
    EXPECT_NEAR(effective_position(s, list[1]), white, 1e-4f);
    EXPECT_NEAR(effective_position(s, list[2]), mastering, 1e-4f);

    int lo = -1, hi = -1;
    // The query at about 76.2 lies between the unlocked handle acting at 75.2 (index 2) and the
    // locked one at 80 (index 3). Going by stored positions, it could not fall between those two.
    EXPECT_TRUE(get_range(s, mastering + 1.0f, list, lo, hi));
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 3);
}

TEST(MappingBuilder, HdrAnchorsFollowWhiteAndMasteringLevelsInEveryMode) {
    // Anchors are recognised by ind_id, 0 for the white level and 1 for the mastering level. The
    // build writes their stored position, and it does so in modes 0 and 2 as well as in HDR mode.
    for (int mode : {0, 1, 2}) {
        false_color_settings s;
        s.mode = mode;
        s.white_level_idx = 0;
        s.mastering_level = 4000.0f;
        std::vector<indicator_data> list = default_hdr_indicators();
        table t{};
        process_false_color(list, s, t.data());
        for (const auto& h : list) {
            if (h.ind_id == 0) {
                // White level index 0 means 100 nits here, a position of about 50.8. The 4000 nit
                // mastering level lies at about 90.3.
                EXPECT_FLOAT_EQ(h.pos, tf::linear_nits_to_pq(100.0f) * 100.0f) << mode;
            } else if (h.ind_id == 1) {
                EXPECT_FLOAT_EQ(h.pos, tf::linear_nits_to_pq(4000.0f) * 100.0f) << mode;
            }
        }
    }
}

TEST(MappingBuilder, HdrGreyReachesOneAtTheWhiteLevel) {
    false_color_settings s;
    s.mode = mode_hdr;
    s.white_level_idx = 1;
    const table t = build(default_hdr_indicators(), s);
    // HDR grey is the usual i / 1023 stretched by the inverse of the white level's PQ value, about
    // 1.72. Entry 100 therefore holds about 0.168 instead of 0.098.
    const float scale = 1.0f / tf::linear_nits_to_pq(203.0f);
    EXPECT_FLOAT_EQ(entry(t, 100).x, 100.0f * scale / 1023.0f);
    const int white_entry = static_cast<int>(tf::linear_nits_to_pq(203.0f) * 1023.0f);
    // The cast drops the fraction, so this entry can lie up to one step below the white level. One
    // step is about 1.72 / 1023 = 0.0017, just inside the tolerance.
    EXPECT_NEAR(entry(t, white_entry).x, 1.0f, 2e-3f);
}

TEST(MappingBuilder, FewerThanTwoHandlesGiveATransparentTable) {
    for (std::size_t count : {0u, 1u}) {
        std::vector<indicator_data> list(count, handle(50, {1, 1, 1, 1}));
        table t;
        // The fill with 7 shows that the build writes zeros itself; a table left untouched would
        // fail.
        t.fill(7.0f);
        process_false_color(list, {}, t.data());
        for (int i = 0; i < mapping_entries; ++i) {
            ASSERT_EQ(entry(t, i), glm::vec4(0.0f)) << "count " << count << " entry " << i;
        }
    }
    int lo = -1, hi = -1;
    // With no handles the call returns false yet still sets lo to 0 and hi to 1. Those indices
    // name nothing in an empty list, so a caller has to look at the result before using them.
    EXPECT_FALSE(get_range({}, 50.0f, {}, lo, hi));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
}

TEST(MappingBuilder, AGreyRangeTakesTheAlphaOfItsLowerHandle) {
    // Whichever end asks for grey, the range's coverage is the lower handle's alpha, never the
    // upper one's and never opaque.
    struct ends {
        const char* name;
        bool lower_up;
        bool upper_down;
    };
    for (const ends e : {ends{"lower grayscale_up", true, false}, ends{"upper grayscale_down", false, true},
                         ends{"both", true, true}}) {
        for (const int mode : {0, mode_hdr}) {
            SCOPED_TRACE(std::string(e.name) + (mode == mode_hdr ? ", HDR" : ""));
            // All three handles are locked, so HDR mode leaves them at 0, 50 and 100. Unlocked,
            // the middle one would act no lower than the white level and the range border would
            // move.
            indicator_data bottom = handle(0, {1, 0, 0, 0.2f}, true);
            bottom.sharp_up = true;
            indicator_data middle = handle(50, {0, 1, 0, 0.6f}, true);
            middle.grayscale_up = e.lower_up;
            indicator_data top = handle(100, {0, 0, 1, 0.9f}, true);
            top.grayscale_down = e.upper_down;
            false_color_settings s;
            s.mode = mode;
            const table t = build({bottom, middle, top}, s);
            // Position 50 falls between entries 511 and 512. Starting at 520 stays clear of that
            // border and inside the upper range.
            for (int i = 520; i < mapping_entries; ++i) {
                const glm::vec4 v = entry(t, i);
                ASSERT_EQ(v.r, v.g) << "grey at " << i;
                ASSERT_EQ(v.g, v.b) << "grey at " << i;
                ASSERT_EQ(v.a, 0.6f) << "alpha at " << i;
            }
            EXPECT_EQ(entry(t, 100).a, 0.2f) << "the solid range below keeps its own alpha";
        }
    }
}

TEST(MappingBuilder, ZeroWidthGradientTakesTheUpperColour) {
    // In HDR mode a locked and an unlocked handle stored at the same place bound a range of
    // effective width, but the gradient runs over equal stored positions.
    false_color_settings s;
    s.mode = mode_hdr;
    s.white_level_idx = 1;
    const glm::vec4 upper{0.2f, 0.4f, 0.6f, 1.0f};
    // The unlocked handle stored at 40 acts at about 58.1, while the locked one stays at 40. The
    // range between them covers entries, yet both of its stored ends are 40, so a plain blend
    // factor would divide by zero.
    const table t = build({handle(0, {0, 0, 0, 1}, true), handle(40, {1, 0, 0, 1}, true), handle(40, upper),
                           handle(100, {1, 1, 1, 1}, true)},
                          s);
    // Position 45 lies inside that range, which makes this entry 460.
    const int inside = static_cast<int>(45.0f * 1023.0f / 100.0f);
    EXPECT_EQ(entry(t, inside), upper);
    for (int i = 0; i < mapping_entries; ++i) {
        // A factor of 0 / 0 would show up as NaN in the red channel.
        ASSERT_FALSE(std::isnan(t[i * 4])) << i;
    }
}

TEST(MappingBuilder, BlurOfOneAveragesNeighboursAndKeepsAlpha) {
    std::vector<indicator_data> list = {handle(0, {0, 0, 0, 0.5f}), handle(100, {1, 1, 1, 1})};
    const table plain = build(list);
    false_color_settings s;
    s.blur = 1;
    const table blurred = build(list, s);
    for (int c = 0; c < 3; ++c) {
        // Taps before the table repeat its first entry. With radius 1, entry 0 averages entries 0,
        // 0 and 1, hence twice the first plus the second, over three.
        EXPECT_NEAR(blurred[c], (2.0f * plain[c] + plain[4 + c]) / 3.0f, 1e-7f) << c;
    }
    for (int i = 0; i < mapping_entries; ++i) {
        // Alpha climbs from 0.5 to 1 along this gradient, so a blur that touched it would show.
        ASSERT_EQ(blurred[i * 4 + 3], plain[i * 4 + 3]) << i;
    }
}

TEST(MappingBuilder, BlurRadiusBeyondTheTableIsClamped) {
    false_color_settings s;
    // The window is 2 * radius + 1 taps wide, which would overflow an int for this radius unless
    // the radius is cut down first.
    s.blur = INT_MAX;
    const table t = build({handle(0, {0, 0, 0, 1}), handle(100, {1, 1, 1, 1})}, s);
    for (int i = 0; i < mapping_entries; ++i) {
        ASSERT_TRUE(std::isfinite(t[i * 4])) << i;
        ASSERT_EQ(t[i * 4 + 3], 1.0f) << i;
    }
}

// The in-place blur as a plain rule: every tap divided, the sum stored before the next entry.
void blur_by_taps(int radius, table& t) {
    // A radius of mapping_entries - 1 already reaches from any entry to both ends of the table.
    const int n = std::min(radius, mapping_entries - 1);
    const float div = static_cast<float>(2 * n + 1);
    for (int j = 0; j < mapping_entries; ++j) {
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (int k = j - n; k <= j + n; ++k) {
            for (int c = 0; c < 3; ++c) {
                // Taps left of j read entries that are already blurred, while those from j on are
                // still plain. With radius 1, entry 1 averages blurred entry 0 with plain entries
                // 1 and 2. Dividing each tap before adding also fixes the rounding, so summing
                // first and dividing once could change the last bits.
                sum[c] += t[static_cast<std::size_t>(std::clamp(k, 0, mapping_entries - 1) * 4 + c)] / div;
            }
        }
        for (int c = 0; c < 3; ++c) {
            t[static_cast<std::size_t>(j * 4 + c)] = sum[c];
        }
    }
}

TEST(MappingBuilder, BlurGivesTheBitsOfTheTapByTapRule) {
    std::vector<indicator_data> list = {handle(0, {0.1f, 0.7f, 0.3f, 1}), handle(13.7f, {0.9f, 0.2f, 0.6f, 1}),
                                        handle(51.3f, {0.33f, 0.5f, 1, 1}), handle(100, {1, 0.01f, 0.4f, 1})};
    // The radii go from narrow windows to 600, where the window is wider than the table, and 5000,
    // which is cut to 1023.
    for (const int radius : {1, 2, 8, 37, 600, 5000}) {
        false_color_settings s;
        // The blur radius is still at its default of 0 here, so the plain rule starts from an
        // unblurred table. The radius is set only for the second build.
        table expected = build(list, s);
        blur_by_taps(radius, expected);
        s.blur = radius;
        const table t = build(list, s);
        for (std::size_t i = 0; i < t.size(); ++i) {
            ASSERT_EQ(t[i], expected[i]) << "radius " << radius << " float " << i;
        }
    }
}

// Each handle opens a solid band of its own colour, so every entry shows which range it fell in.
TEST(MappingBuilder, EveryEntryTakesTheRangeThatGetRangeFinds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The cases cover equal positions, NaN, infinities and positions off the scale. In the last
    // one every entry except 1023 lies below the first handle, since entry 1022 is at about 99.90.
    const std::vector<std::vector<float>> cases = {
        {0, 100},        {10, 20, 20, 20, 90},    {nan, 30, 60}, {nan, nan, 40, 41, 42},
        {-inf, 50, inf}, {-20, -10, 5, 150, 200}, {99.99f, 100},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        std::vector<indicator_data> list;
        for (std::size_t k = 0; k < cases[n].size(); ++k) {
            indicator_data h = handle(cases[n][k], {static_cast<float>(k) / 8.0f, 0, 0, 1});
            h.sharp_up = true;
            list.push_back(h);
        }
        const false_color_settings s;
        table t{};
        process_false_color(list, s, t.data()); // sorts list
        for (int i = 0; i < mapping_entries; ++i) {
            int lo = 0;
            int hi = 0;
            // The result is ignored on purpose: lo has to name the handle the table used even
            // where a position lies outside all the handles.
            get_range(s, static_cast<float>(i) * 100.0f / 1023.0f, list, lo, hi);
            ASSERT_EQ(entry(t, i), list[static_cast<std::size_t>(lo)].rgba) << "case " << n << " entry " << i;
        }
    }
}

TEST(MappingBuilder, CustomRangeOverwritesItsEntriesWithAGradient) {
    false_color_settings s;
    s.use_custom_range = true;
    s.custom_min = 40.0f;
    s.custom_max = 70.0f;
    const table plain = build(default_sdr_indicators());
    const table t = build(default_sdr_indicators(), s);
    // The bounds scale to 409.6 and 716.8 and lose their fraction, so entries 409 to 715 are
    // rewritten while 408 and 716 keep their old colour.
    EXPECT_EQ(entry(t, 408), entry(plain, 408));
    EXPECT_EQ(entry(t, 716), entry(plain, 716));
    const float a = 40.0f * 1024.0f / 100.0f;
    const float b = 70.0f * 1024.0f / 100.0f;
    for (int e = 409; e <= 715; ++e) {
        // Entry 409 lies just before the scaled lower bound of 409.6, so its factor would be
        // slightly negative. The clamp gives it the pure minimum colour.
        const float u = std::clamp((static_cast<float>(e) - a) / (b - a), 0.0f, 1.0f);
        const glm::vec4 expected = s.custom_min_rgba * (1.0f - u) + s.custom_max_rgba * u;
        ASSERT_NEAR(entry(t, e).x, expected.x, 1e-6f) << e;
        ASSERT_NEAR(entry(t, e).y, expected.y, 1e-6f) << e;
        ASSERT_NEAR(entry(t, e).z, expected.z, 1e-6f) << e;
    }
}

TEST(MappingBuilder, CustomRangeOutsideTheScaleWritesOnlyInsideTheTable) {
    struct range_case {
        float min, max;
        int first_written; // -1: nothing written
    };
    const std::vector<range_case> cases = {
        {-50.0f, 150.0f, 0}, {90.0f, 1e30f, 921}, {-1e30f, 10.0f, 0},
        {NAN, 50.0f, -1},    {70.0f, 40.0f, -1},  {120.0f, 200.0f, -1},
    };
    for (const auto& c : cases) {
        false_color_settings s;
        s.use_custom_range = true;
        s.custom_min = c.min;
        s.custom_max = c.max;
        // The value 9 serves as a marker, because no default band or grey reaches it. Any alpha of
        // 9 was written by the custom range.
        s.custom_min_rgba = {9, 9, 9, 9};
        s.custom_max_rgba = {9, 9, 9, 9};
        const table t = build(default_sdr_indicators(), s);
        int first = -1;
        for (int i = 0; i < mapping_entries && first < 0; ++i) {
            if (t[i * 4 + 3] == 9.0f) {
                first = i;
            }
        }
        // A lower bound of 90 scales to 921.6, so writing starts at entry 921. A NaN bound, an
        // upper bound below the lower one, or a range wholly above 100 writes nothing.
        EXPECT_EQ(first, c.first_written) << c.min << ".." << c.max;
    }
}

TEST(MappingBuilder, PackedEntriesClampEachChannelIntoItsByte) {
    struct pack_case {
        glm::vec4 rgba;
        std::uint32_t packed;
    };
    // Red sits in the top byte, then green and blue, with alpha in the lowest byte. The fraction
    // is dropped: 0.5 * 255 = 127.5 packs as 7f and 0.1 * 255 = 25.5 as 19. A negative or NaN
    // channel packs as 0.
    const std::vector<pack_case> cases = {
        {{1, 0.5f, 0, 1}, 0xff7f00ffu},
        {{2.5f, 1.0f, 0.0f, 1.0f}, 0xffff00ffu}, // HDR grey above 1 stays in its byte
        {{-0.5f, 0.1f, 1e9f, 0.0f}, 0x0019ff00u},
        {{NAN, 0, 0, 1}, 0x000000ffu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack_mapping_entry(&c.rgba[0]), c.packed) << c.rgba.x << "," << c.rgba.y << "," << c.rgba.z;
    }
}

TEST(MappingBuilder, PackedHdrTableHoldsNoSpilledBytes) {
    false_color engine;
    false_color_settings s;
    s.mode = mode_hdr;
    indicator_data bottom = handle(0, {0, 0, 0, 1}, true);
    bottom.grayscale_up = true;
    // In HDR mode the engine takes its handles from hdr_indicators, so replacing that list decides
    // what process packs.
    engine.hdr_indicators = {bottom, handle(100, {1, 0, 0, 1}, true)};
    std::array<unsigned int, mapping_entries> packed{};
    engine.process(s, packed.data());
    table t{};
    process_false_color(engine.hdr_indicators, s, t.data());
    for (int i = 0; i < mapping_entries; ++i) {
        ASSERT_EQ(packed[i], pack_mapping_entry(t.data() + i * 4)) << i;
    }
    // Above the white level the grey exceeds 1 and packs to 255 per channel, alpha untouched.
    ASSERT_GT(t[1023 * 4], 1.0f);
    EXPECT_EQ(packed[1023], 0xffffffffu);
    // Entry 900 is already past the white level, at about 900 / 1023 * 1.72 = 1.5.
    EXPECT_EQ(packed[900], 0xffffffffu);
}

TEST(PixelMeasure, IndexFollowsTheModeFormula) {
    struct measure_case {
        int mode;
        glm::vec3 rgb;
        int index;
    };
    // In the mode 4 rows the index is the hue as a fraction of the full circle: green 1/3 gives
    // 341, blue 2/3 gives 682 and magenta 5/6 gives 853, while red and greys give 0. Modes outside
    // 0 to 4 give index 0 for the colours tried here.
    const std::vector<measure_case> cases = {
        // The shared rule: trunc(v x 1024) clamped to 0..1023, weights 0.2126, 0.7152, 0.0722.
        {0, {1, 1, 1}, 1023},
        {0, {0, 0, 0}, 0},
        {1, {0.5f, 0.5f, 0.5f}, 512},
        {0, {4, 4, 4}, 1023},
        {0, {-1, -1, -1}, 0},
        {0, {NAN, 0, 0}, 0},
        {2, {1, 0, 0}, 1023},
        {2, {0.5f, 0.25f, 0.25f}, 204},
        {2, {1, 0.5f, 0.5f}, 341},
        {2, {0.3f, 0.3f, 0.3f}, 0},
        {3, {0.5f, 0.25f, 0.25f}, 341},
        {3, {1.5f, 0.5f, 0.5f}, 1023},
        {4, {0, 1, 0}, 341},
        {4, {0, 0, 1}, 682},
        {4, {1, 0, 1}, 853},
        {4, {1, 0, 0}, 0},
        {4, {0.2f, 0.2f, 0.2f}, 0},
        {5, {1, 0, 0}, 0},
        {-1, {1, 1, 1}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixel_mapping_index(c.mode, c.rgb.r, c.rgb.g, c.rgb.b), c.index)
            << "mode " << c.mode << " rgb " << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
    }
}

TEST(PixelColouring, OpacityMixesTheEntryOverThePixel) {
    false_color engine;
    false_color_settings s;
    table t{};
    engine.process(s, t.data());
    const float in[3] = {0.2f, 0.6f, 0.9f};
    const int index = pixel_mapping_index(0, in[0], in[1], in[2]);

    struct opacity_case {
        float opacity;
        glm::vec4 expected;
    };
    const glm::vec4 e = entry(t, index);
    // The result is entry * opacity + pixel * (1 - opacity). The input has no alpha and counts as
    // opaque, hence the added 0.5 in the last channel of the half mix.
    const std::vector<opacity_case> cases = {
        {0.0f, {0.2f, 0.6f, 0.9f, 1.0f}},
        {1.0f, e},
        {0.5f, {e.x * 0.5f + 0.1f, e.y * 0.5f + 0.3f, e.z * 0.5f + 0.45f, e.w * 0.5f + 0.5f}},
    };
    for (const auto& c : cases) {
        // The table was built before this change and is not rebuilt: opacity is applied for each
        // pixel as it is coloured.
        s.opacity = c.opacity;
        float out[4] = {-1, -1, -1, -1};
        false_color_pixel_settings px;
        px.input = in;
        px.output = out;
        px.mapping = t.data();
        engine.process_pixel(s, px);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(out[k], c.expected[k], 1e-6f) << "opacity " << c.opacity << " channel " << k;
        }
    }
}

TEST(PixelColouring, OverlayCoversItsRectangleAndThreeChannelsKeepAlpha) {
    false_color engine;
    false_color_settings s;
    table t{};
    engine.process(s, t.data());
    // Two RGBA texels in one row. Their alpha bytes, 7 and 0, have no effect: covered pixels come
    // out opaque. The byte 51 reads as 51 / 255 = 0.2.
    const std::uint8_t overlay[2 * 1 * 4] = {255, 0, 0, 7, 0, 51, 255, 0};
    const float in[3] = {0.5f, 0.5f, 0.5f};
    struct overlay_case {
        int x, y, channels;
        glm::vec4 expected;
    };
    const glm::vec4 plain = entry(t, pixel_mapping_index(0, 0.5f, 0.5f, 0.5f));
    // The overlay covers x 10 and 11 at y 20, with the far edges excluded, so x 12 and y 21
    // already show the table's colour.
    const std::vector<overlay_case> cases = {
        {10, 20, 4, {1, 0, 0, 1}}, {11, 20, 4, {0, 0.2f, 1, 1}}, {11, 20, 3, {0, 0.2f, 1, -1}},
        {12, 20, 4, plain},        {10, 21, 4, plain},           {9, 20, 4, plain},
    };
    for (const auto& c : cases) {
        // The -1 shows which channels get written: with three channels the fourth has to keep it.
        float out[4] = {-1, -1, -1, -1};
        false_color_pixel_settings px;
        px.input = in;
        px.output = out;
        px.mapping = t.data();
        px.x = c.x;
        px.y = c.y;
        px.channels = c.channels;
        px.overlay = overlay;
        px.overlay_x = 10;
        px.overlay_y = 20;
        px.overlay_width = 2;
        px.overlay_height = 1;
        engine.process_pixel(s, px);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(out[k], c.expected[k], 1e-6f) << c.x << "," << c.y << " channel " << k;
        }
    }
}

TEST(LogLightMeasure, MapsEighteenPercentGreyToHalf) {
    EXPECT_NEAR(lp(0.18f), 0.5f, 1e-4f);
    EXPECT_EQ(lp(0.0f), 0.0f);
    EXPECT_EQ(lp(-1.0f), 0.0f);
    // Results stay within 0..1: zero and negative light give 0, and light far above the curve
    // gives 1.
    EXPECT_EQ(lp(100.0f), 1.0f);

    EXPECT_EQ(lin_buf[0], 0.0020015636f);
    EXPECT_EQ(lin_buf[511], 0.27478310f);
    EXPECT_EQ(lin_buf[512], 0.27577737f);
    EXPECT_EQ(lin_buf[1023], 15.723694f);
    for (int i = 1; i < mapping_entries; ++i) {
        // The light values must rise strictly from entry to entry, so a repeated value fails as
        // well.
        ASSERT_GT(lin_buf[i], lin_buf[i - 1]) << i;
    }
    EXPECT_EQ(get_lin(1.0f), lp(lin_buf[1023]));
    // get_lin holds its argument to 0..1 before it picks an entry. Anything above 1 takes the last
    // entry, anything below 0 the first, and NaN also lands on the first.
    EXPECT_EQ(get_lin(5.0f), lp(lin_buf[1023]));
    EXPECT_EQ(get_lin(-5.0f), lp(lin_buf[0]));
    EXPECT_EQ(get_lin(NAN), lp(lin_buf[0]));
}

} // namespace
