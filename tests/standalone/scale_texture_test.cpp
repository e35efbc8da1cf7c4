// The scale's texture output on the recording null back end: the double-size decoration target,
// its reduction to the strip's size, and the tick, label and border geometry drawn into it.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/resource_system.h"
#include "standalone/false_color.h"
#include "standalone/scale_ticks.h"
#include "tests/system/system_services.h"

namespace hyc::test {
namespace {

namespace sys = orvo::system;
namespace nb = orvo::system::null_backend;

// Each test sets switches on `scale`, calls the engine and then looks at the two texture handles,
// the geometry the engine left behind and the passes the null back end recorded.
class scale_texture : public ::testing::Test {
protected:
    sys::testing::system_services services;
    false_color engine;
    false_color_settings settings;
    false_color_scale_settings scale;
    sys::texture tex_1x;
    sys::texture tex_2x;

    void SetUp() override {
        // The render service must stand before the engine is initialised, and TearDown releases
        // the two in the opposite order.
        services.render().init();
        engine.init(false);
        // Area 100 x 460 with the default margins: a 40 x 400 strip, no on-screen output.
        scale.position = {0.0f, 0.0f};
        scale.size = {100.0f, 460.0f};
        scale.draw_list = nullptr;
        // The handles belong to the fixture; the engine fills them in through these pointers.
        scale.texture_1x = &tex_1x;
        scale.texture_2x = &tex_2x;
        // Forgets the calls made during initialisation, so the counts in a test cover its own
        // drawing only.
        nb::reset();
    }

    void TearDown() override {
        engine.release();
        services.render().release();
    }

    // A handle without texture data gives (-1, -1), which no real target's size can equal, so a
    // missing texture fails the comparison instead of crashing.
    glm::ivec2 size_of(sys::texture t) {
        const sys::texture_data* d = services.resources().get_texture_data(t);
        return d ? glm::ivec2(d->desc.width, d->desc.height) : glm::ivec2(-1, -1);
    }

    // Whether the geometry holds a plain (untextured) draw with exactly these vertices.
    bool has_draw(const std::vector<sys::vec2>& points) const {
        // A draw names a range of vertices by `first` and `count`. The vertices lie in one flat
        // float array, vertex_floats apart, with x and y in front. The order of the points
        // matters, so the same line drawn from its other end does not match.
        const sys::geometry_builder& g = engine.geometry;
        for (const sys::render_pass_geometry_desc& d : g.draws) {
            if (d.texture || d.count != points.size()) {
                continue;
            }
            bool same = true;
            for (std::size_t k = 0; k < points.size() && same; ++k) {
                const float* v = &g.vertices[(d.first + k) * sys::geometry_builder::vertex_floats];
                same = std::abs(v[0] - points[k].x) < 1e-3f && std::abs(v[1] - points[k].y) < 1e-3f;
            }
            if (same) {
                return true;
            }
        }
        return false;
    }

    // Counts the draws has_draw passes over; in these tests they stand for the label glyphs.
    std::size_t textured_draws() const {
        std::size_t n = 0;
        for (const sys::render_pass_geometry_desc& d : engine.geometry.draws) {
            n += d.texture ? 1 : 0;
        }
        return n;
    }
};

TEST_F(scale_texture, decorations_go_to_a_double_size_target_and_reduce_to_the_strip_size) {
    scale.draw_to_texture_1x = true;
    engine.draw_false_color_scale(settings, scale);

    ASSERT_TRUE(tex_2x);
    ASSERT_TRUE(tex_1x);
    // The 40 x 400 strip is decorated at twice its size and then reduced.
    EXPECT_EQ(size_of(tex_2x), glm::ivec2(80, 800));
    EXPECT_EQ(size_of(tex_1x), glm::ivec2(40, 400));
    EXPECT_TRUE(services.resources().get_texture_data(tex_2x)->desc.render_target);
    EXPECT_TRUE(services.resources().get_texture_data(tex_1x)->desc.render_target);
    EXPECT_EQ(nb::count("render_pass_geometry_backend"), 1u);
    EXPECT_EQ(nb::count("render_pass_backend"), 1u) << "one convert pass into the 1x target";

    // Border: two rectangles one and two pixels inside the double-size target.
    EXPECT_TRUE(has_draw({{1, 1}, {79, 1}, {79, 799}, {1, 799}, {1, 1}}));
    EXPECT_TRUE(has_draw({{2, 2}, {78, 2}, {78, 798}, {2, 798}, {2, 2}}));
}

TEST_F(scale_texture, ticks_and_labels_are_drawn_at_twice_their_strip_position) {
    scale.draw_to_texture = true;
    engine.draw_false_color_scale(settings, scale);

    const scale_tick_table& ticks = *get_scale_values(settings.scale_type);
    std::size_t labels = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        labels += ticks[i].second[0] != '\0' ? 1 : 0;
        // The first and last ticks are not checked for their lines, but a label on them has
        // already been counted above.
        if (i == 0 || i + 1 == ticks.size()) {
            continue;
        }
        SCOPED_TRACE(ticks[i].first);
        const float len = ticks[i].second[0] != '\0' ? 5.0f : 3.0f;
        // The position is cut to a whole percent, turned into a strip row from the top and then
        // doubled. For 50 this is 2 * (200 - 0.5) = 399, for 95 it is 2 * (20 - 0.5) = 39.
        const float y = 2.0f * ((100.0f - std::trunc(ticks[i].first)) * 400.0f / 100.0f - 0.5f);
        EXPECT_TRUE(has_draw({{0, y}, {2 * len, y}})) << "left tick";
        // For a labelled tick this runs from x = 66 to 76, two strip pixels short of the right
        // edge; the left one runs from 0 to 10.
        EXPECT_TRUE(has_draw({{2 * (40 - len - 2), y}, {2 * (40 - 2.0f), y}})) << "right tick";
    }
    // A lower bound only, as a label with several characters may take several draws.
    EXPECT_GE(textured_draws(), labels) << "at least one glyph per label";
    EXPECT_FALSE(tex_1x) << "no reduction without draw_to_texture_1x";
    EXPECT_EQ(nb::count("render_pass_backend"), 0u);
}

TEST_F(scale_texture, a_width_change_resizes_the_targets_and_each_call_draws_only_its_own_list) {
    scale.draw_to_texture_1x = true;
    engine.draw_false_color_scale(settings, scale);
    const std::size_t draws = engine.geometry.draws.size();
    const sys::texture first_2x = tex_2x;

    scale.compact = true; // 26 px from this call on
    engine.draw_false_color_scale(settings, scale);
    EXPECT_EQ(tex_2x, first_2x) << "the caller's handle is updated, not replaced";
    EXPECT_EQ(size_of(tex_2x), glm::ivec2(52, 800));
    EXPECT_EQ(size_of(tex_1x), glm::ivec2(26, 400));
    // Had the second call appended to the first one's list, the count would have grown past the
    // first call's.
    EXPECT_LE(engine.geometry.draws.size(), draws) << "the list is cleared at every call";
}

// Pointers to the handles alone cause no output; one of the draw switches has to be set. With a
// switch set, a height of 0 makes the call return false before a target is created.
TEST_F(scale_texture, no_texture_output_without_the_switches_or_with_an_empty_area) {
    engine.draw_false_color_scale(settings, scale);
    EXPECT_FALSE(tex_2x);
    EXPECT_EQ(nb::count("render_pass_geometry_backend"), 0u);

    scale.draw_to_texture = true;
    scale.size = {100.0f, 0.0f};
    EXPECT_FALSE(engine.draw_false_color_scale(settings, scale));
    EXPECT_FALSE(tex_2x);
}

} // namespace
} // namespace hyc::test
