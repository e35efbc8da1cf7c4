// The Kochanek-Bartels polyline: vertex counts and positions, the dirty rule, colours (including
// fewer colours than points).
#include "orvo/core/spline.h"

#include <gtest/gtest.h>

namespace orvo::core {
namespace {

using points = std::vector<glm::vec2>;
using colors = std::vector<glm::vec4>;

// Leaves dirty at its default, which makes the first build compute the curve.
kochanek_bartels_spline make(points p, colors c, int samples) {
    kochanek_bartels_spline s;
    s.points = std::move(p);
    s.colors = std::move(c);
    s.samples_per_segment = samples;
    return s;
}

void expect_near(glm::vec2 a, glm::vec2 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
}

const glm::vec4 red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1};

TEST(spline, two_points_three_samples_give_both_ends_and_the_midpoint) {
    auto s = make({{0, 0}, {2, 4}}, {red, blue}, 3);
    int calls = 0;
    // An ASSERT inside the lambda only leaves the lambda. The counter checked afterwards proves
    // that the callback ran at all.
    s.build([&](const points& p, const colors& c) {
        ++calls;
        ASSERT_EQ(p.size(), 3u);
        ASSERT_EQ(c.size(), 3u);
        expect_near(p[0], {0, 0}, "s=0 is P0");
        expect_near(p[2], {2, 4}, "s=1 is P1");
        // Tangents at both ends are half the chord: the midpoint of this cubic is the chord's.
        expect_near(p[1], {1, 2}, "s=0.5");
        EXPECT_EQ(c[1], glm::vec4(0.5f, 0, 0.5f, 1));
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(s.dirty);
}

TEST(spline, collinear_points_repeat_inner_points_and_samples_below_one_become_one) {
    // Two segments of two samples give four vertices. A segment's samples include both of its
    // ends, so the inner point (1,0) appears twice.
    auto s = make({{0, 0}, {1, 0}, {2, 0}}, {red, green, blue}, 2);
    // An empty callback is accepted; the results are then read from the object's own output
    // vectors.
    s.build({});
    ASSERT_EQ(s.out_points.size(), 4u);
    const points expected{{0, 0}, {1, 0}, {1, 0}, {2, 0}};
    for (std::size_t i = 0; i < 4; ++i)
        expect_near(s.out_points[i], expected[i], "catmull-rom through collinear points");

    // Zero samples are raised to one and written back. A single sample is the segment's start, so
    // two segments give two vertices and the last point (3,0) is not among them.
    auto one = make({{0, 0}, {1, 1}, {3, 0}}, {red, green, blue}, 0);
    one.build({});
    EXPECT_EQ(one.samples_per_segment, 1);
    ASSERT_EQ(one.out_points.size(), 2u);
    expect_near(one.out_points[0], {0, 0}, "segment 0 start");
    expect_near(one.out_points[1], {1, 1}, "segment 1 start");
}

TEST(spline, build_recomputes_only_when_dirty_and_needs_two_points) {
    auto s = make({{0, 0}, {1, 1}}, {red, blue}, 4);
    s.build({});
    // The build above cleared dirty, so the new point goes unnoticed. One segment of four samples
    // gives 4 vertices; a recomputation with three points would give 8.
    s.points.push_back({5, 5}); // changed without marking dirty
    int calls = 0;
    s.build([&](const points& p, const colors&) {
        ++calls;
        EXPECT_EQ(p.size(), 4u) << "the results kept from before";
    });
    EXPECT_EQ(calls, 1);

    auto single = make({{1, 1}}, {red}, 4);
    // Left-over output must not reach the callback: with one point there is no segment, so it gets
    // empty vectors. The spline stays dirty, and a later build with enough points can still
    // compute.
    single.out_points = {{9, 9}};
    single.build([&](const points& p, const colors& c) {
        ++calls;
        EXPECT_TRUE(p.empty());
        EXPECT_TRUE(c.empty());
    });
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(single.dirty);
}

TEST(spline, colours_step_per_segment_or_blend_and_missing_ones_reuse_the_last) {
    auto stepped = make({{0, 0}, {1, 0}, {2, 0}}, {red, green, blue}, 3);
    stepped.interpolate_colors = false;
    stepped.build({});
    // Without blending, a segment keeps the colour of its starting point throughout, so blue, the
    // colour of the last point, never shows.
    const colors expected{red, red, red, green, green, green};
    EXPECT_EQ(stepped.out_colors, expected);

    // Four points with two colours act like red, green, green, green. With two samples per
    // segment, the odd indices 1, 3 and 5 are the segment ends, at points 1, 2 and 3.
    auto short_colors = make({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {red, green}, 2);
    short_colors.build({});
    ASSERT_EQ(short_colors.out_colors.size(), 6u);
    EXPECT_EQ(short_colors.out_colors[1], green);
    EXPECT_EQ(short_colors.out_colors[3], green) << "points 2 and 3 take the last colour";
    EXPECT_EQ(short_colors.out_colors[5], green);

    auto none = make({{0, 0}, {1, 0}}, {}, 2);
    none.build({});
    // With no colour to reuse, vertices fall back to opaque white.
    EXPECT_EQ(none.out_colors, (colors{glm::vec4(1), glm::vec4(1)}));
}

} // namespace
} // namespace orvo::core
