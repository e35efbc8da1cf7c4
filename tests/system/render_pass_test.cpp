// Pass descriptions, pipeline bits, the quad-slot ring and the pass's slot bookkeeping on the
// recording null back end.
#include <gtest/gtest.h>

#include <algorithm>

#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/geometry_builder.h"
#include "shaders/test_passes.h"
#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

// Pipeline bits for a pass: blend is bit 0, the blend mode starts at bit 1, the destination format
// at bit 3, and depth and stencil are bits 11 and 12. The destination's format supplies the
// number, 22 for rgba8_unorm and 36 for rgba16_float.
TEST(render_pass_bits, pack_blend_mode_format_depth_and_stencil) {
    testing::system_services services;
    auto& rs = services.resources();
    texture_desc d;
    d.width = d.height = 4;
    d.render_target = true;
    const texture rgba8 = rs.new_texture(d);
    d.format = texture::pixel_format::rgba16_float;
    const texture half = rs.new_texture(d);

    struct row {
        bool blend;
        int blend_mode;
        texture destination;
        bool depth, stencil;
        std::uint32_t bits;
    };
    // Blend mode 5 comes out as 1, its low two bits, so it cannot spill into the format field. The
    // mode is packed even when blend is off, as the row with mode 3 shows.
    for (const row r : {row{false, 0, rgba8, false, false, 22u << 3}, row{true, 0, rgba8, false, false, 1u | 22u << 3},
                        row{true, 5, rgba8, false, false, 1u | 1u << 1 | 22u << 3},
                        row{false, 3, half, true, false, 3u << 1 | 36u << 3 | 1u << 11},
                        row{false, 0, half, false, true, 36u << 3 | 1u << 12}}) {
        render_pass_desc p;
        p.blend = r.blend;
        p.blend_mode = r.blend_mode;
        p.destination = r.destination;
        p.depth_test = r.depth;
        p.stencil_test = r.stencil;
        // Every row sets a label, yet none of the expected values has room for it: a label must
        // not change the bits.
        p.label = "ignored";
        EXPECT_EQ(render_pass_bits(p), r.bits) << r.blend << " " << r.blend_mode << " " << r.depth << r.stencil;
    }
    render_pass_geom_desc g;
    // Geometry passes have their own layout, and a default description yields just bit 6, or 64.
    // With blend, mode 1 and depth_stencil set, bits 0, 2 and 4 join it: 1 + 4 + 16 + 64 = 85.
    EXPECT_EQ(render_pass_bits(g), 1u << 6);
    g.blend = true;
    g.blend_mode = 1;
    g.depth_stencil = true;
    EXPECT_EQ(render_pass_bits(g), 1u | 1u << 2 | 1u << 4 | 1u << 6);
}

TEST(render_pass_bits, bits_needed) {
    // Zero still takes one bit. The step falls between 255, which fits in 8 bits, and 256, which
    // needs 9.
    for (const auto& [n, bits] : {std::pair{0u, 1}, {1u, 1}, {2u, 2}, {255u, 8}, {256u, 9}, {65535u, 16}})
        EXPECT_EQ(bitsNeeded(n), bits) << n;
}

TEST(render_pass_resolve, sizes_grid_and_viewport_follow_their_fallbacks) {
    render_pass_desc d;
    // The description leaves its size unset, so the 640 by 360 passed in is used for the size and
    // the viewport, and the default vertex source gives the four vertices of a quad.
    resolved_pass r = resolve_render_pass(d, 640, 360);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 360);
    EXPECT_EQ(r.vertex_count, 4u);
    EXPECT_EQ(r.viewport, (std::array<float, 4>{0, 0, 640, 360}));

    d.viewport = {0, 0, 0, 100}; // only four zeros mean the whole output
    EXPECT_EQ(resolve_render_pass(d, 640, 360).viewport, (std::array<float, 4>{0, 0, 0, 100}));

    // Vertex source 1 draws one vertex per grid point, here 16 * 9 = 144.
    d.vertex_source = 1;
    d.grid_width = 16;
    d.grid_height = 9;
    EXPECT_EQ(resolve_render_pass(d, 640, 360).vertex_count, 144u);
    d.grid_width = d.grid_height = 0;
    d.width = 640;
    d.height = 360;
    // With no grid size, the grid takes the description's own width and height, 640 * 360 = 230400
    // points. The 1 by 1 output is passed to show that it plays no part.
    EXPECT_EQ(resolve_render_pass(d, 1, 1).vertex_count, 640u * 360u);
    d.width = d.height = 0; // grid falls back to the fields, not the destination
    EXPECT_EQ(resolve_render_pass(d, 640, 360).vertex_count, 0u);
}

TEST(render_pass_resolve, point_grid_runs_serpentine_through_pixel_centres) {
    // Two floats for each of the 3 * 2 points.
    float v[12];
    fill_point_grid(v, 3, 2);
    // The first row runs x from 0.5 to 2.5 and the second runs back from 2.5 to 0.5, so
    // consecutive points are always one pixel apart.
    const float expected[12] = {0.5f, 0.5f, 1.5f, 0.5f, 2.5f, 0.5f, 2.5f, 1.5f, 1.5f, 1.5f, 0.5f, 1.5f};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(v[i], expected[i]) << i;
    // Width goes in the high 16 bits and height in the low 16, so 3 by 2 gives 0x00030002 and
    // differs from 2 by 3.
    EXPECT_EQ(grid_key(3, 2), (3u << 16) | 2u);
}

TEST(quad_slot_ring, hands_out_slots_in_order_and_guards_both_ends) {
    testing::log_lines();
    quad_slot_ring ring;
    EXPECT_EQ(ring.take(), quad_slot_ring::no_slot); // empty before fill
    ring.fill();
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(ring.take(), i);
    EXPECT_EQ(ring.take(), quad_slot_ring::no_slot);
    // The refused take on the drained ring does not advance the counter; it stays at the 1024
    // slots really handed out.
    EXPECT_EQ(ring.read_counter(), 1024u);
    // Returned slots come out in the order they went in, 7 before 3, not sorted and not last in
    // first out.
    EXPECT_TRUE(ring.give_back(7));
    EXPECT_TRUE(ring.give_back(3));
    EXPECT_EQ(ring.take(), 7);
    EXPECT_EQ(ring.take(), 3);
    ring.clear();
    ring.fill();
    EXPECT_FALSE(ring.give_back(5)); // already full
    EXPECT_FALSE(ring.give_back(1024));
    // A refused return must leave the count as it was, or the ring would claim more slots than
    // exist.
    EXPECT_EQ(ring.available(), 1024u);
}

class pass_on_null : public ::testing::Test {
protected:
    void SetUp() override {
        // The log lines and recorded calls live outside the fixture, so they are cleared before
        // init; counts from an earlier test in the same process would otherwise carry over.
        testing::log_lines().clear();
        null_backend::reset();
        // Must come before any pass: init makes the built-in shaders and textures and fills the
        // quad-slot ring.
        services.render().init();
        texture_desc d;
        d.width = 8;
        d.height = 8;
        d.render_target = true;
        target = rs.new_texture(d);
        shader_desc s;
        s.name = "copy";
        s.desc = shaders::copy_pass_program_shader_desc();
        program = rs.new_shader(s);
        pass.destination = target;
        pass.shader = program;
    }
    // Runs after each test, so a test that calls release itself has to call init again before it
    // ends.
    void TearDown() override { services.render().release(); }

    testing::system_services services;
    // Refers into services, so it must stay declared after it: members are initialised in
    // declaration order.
    resource_system& rs = services.resources();
    texture target;
    shader program;
    render_pass_desc pass;
};

TEST_F(pass_on_null, a_label_never_selects_a_new_pipeline_but_a_format_does) {
    services.render().render_pass(pass);
    pass.label = "other";
    services.render().render_pass(pass);
    EXPECT_EQ(null_backend::pipeline_count(), 1u);
    texture_desc d;
    d.width = d.height = 8;
    d.render_target = true;
    d.format = texture::pixel_format::rgba16_float;
    pass.destination = rs.new_texture(d);
    services.render().render_pass(pass);
    pass.blend = true;
    services.render().render_pass(pass);
    // The half-float destination adds the second pipeline, and turning on blending for that same
    // destination adds the third.
    EXPECT_EQ(null_backend::pipeline_count(), 3u);
}

TEST_F(pass_on_null, slots_come_back_three_frames_later) {
    auto& ring = get_globals()->quad_slots;
    // The slot taken in frame 5 is due back at 5 + 3 = 8, so processing the queue for frame 7 must
    // not return it yet.
    services.render().frame_index = 5;
    services.render().render_pass(pass);
    EXPECT_EQ(ring.available(), 1023u);
    rs.process_delete_queue(7);
    EXPECT_EQ(ring.available(), 1023u);
    rs.process_delete_queue(8);
    EXPECT_EQ(ring.available(), 1024u);
}

TEST_F(pass_on_null, a_refused_return_gives_the_slot_back_at_once) {
    services.tasks().stop(); // the delete queue no longer takes actions
    services.render().render_pass(pass);
    // With no queue to hand the slot back later, the pass has to return it itself, or the ring
    // would lose one slot for each such pass.
    EXPECT_EQ(get_globals()->quad_slots.available(), 1024u);
}

TEST_F(pass_on_null, stale_destination_or_shader_skip_the_pass_and_take_no_slot) {
    const texture stale_target = target;
    // pass.destination still holds the released handle, so the next pass meets a stale id; the
    // copy above supplies that id for the expected log line.
    rs.release(target);
    services.render().render_pass(pass);
    EXPECT_EQ(testing::count_lines(
                  fmt::format("render_pass_backend: missing destination texture desc for id={}", stale_target.id)),
              1u);
    texture_desc d;
    d.width = d.height = 8;
    // A valid destination is needed here so the second pass gets beyond the destination check and
    // fails on the shader instead.
    pass.destination = rs.new_texture(d);
    rs.release(program);
    services.render().render_pass(pass);
    EXPECT_EQ(testing::count_lines("render_pass_backend: stale shader"), 1u);
    // Both passes stop before the back end is called, and the full ring shows that neither kept a
    // slot.
    EXPECT_EQ(null_backend::count("render_pass_backend"), 0u);
    EXPECT_EQ(get_globals()->quad_slots.available(), 1024u);
}

TEST_F(pass_on_null, release_empties_the_ring_and_the_built_ins) {
    // Copied before release so the old handle can still be tested once the render system has let
    // go of it.
    const texture white = services.render().white_texture;
    EXPECT_TRUE(rs.texture_is_valid(white));
    services.render().release();
    EXPECT_FALSE(rs.texture_is_valid(white));
    EXPECT_EQ(get_globals()->quad_slots.available(), 0u);
    EXPECT_EQ(get_globals()->quad_slots.read_counter(), 0u);
    services.render().init(); // TearDown releases again
    EXPECT_EQ(get_globals()->quad_slots.available(), 1024u);
}

TEST_F(pass_on_null, built_in_shaders_are_made_in_order_and_none_survives_release) {
    auto& r = services.render();
    // Pairs each member with the name its slot must carry, listed in the order init creates them;
    // the index comparison below relies on this order.
    const std::pair<shader render_system::*, const char*> expected[] = {
        {&render_system::lut_shader, "3D LUT shader"},
        {&render_system::lut_1d_shader, "1D LUT shader"},
        {&render_system::lut_tetra_shader, "3D LUT shader (tetrahedral)"},
        {&render_system::convert_shader, "Convert pass shader"},
        {&render_system::downsample_shader, "Downsample pass shader"},
        {&render_system::lanczos_vert_shader, "Lanczos pass vert shader"},
        {&render_system::lanczos_horiz_shader, "Lanczos pass shader"},
        {&render_system::gaussian_vert_shader, "Gaussian pass vert shader"},
        {&render_system::gaussian_horiz_shader, "Gaussian pass shader"},
        {&render_system::geometry_shader, "Geometry pass shader"},
    };
    std::vector<shader> made;
    for (const auto& [member, name] : expected) {
        shader_data* slot = rs.get_shader_data(r.*member);
        ASSERT_NE(slot, nullptr) << name;
        EXPECT_STREQ(slot->name, name);
        made.push_back(r.*member);
    }
    // Creation order: each handle's slot index follows the previous one.
    for (std::size_t i = 1; i < made.size(); ++i)
        EXPECT_GT(resource_index(made[i].id), resource_index(made[i - 1].id)) << expected[i].second;
    // The handles saved in made outlast the members, so each slot can be checked after release.
    r.release();
    for (const shader s : made)
        EXPECT_EQ(rs.get_shader_data(s), nullptr);
    EXPECT_FALSE(r.geometry_shader);
    r.init();
}

TEST_F(pass_on_null, geometry_pass_draws_each_entry_with_its_own_texture_and_white_for_none) {
    texture_desc d;
    d.width = d.height = 2;
    const texture a = rs.new_texture(d), b = rs.new_texture(d);
    geometry_builder g;
    g.add_rect_textured({0, 0}, {1, 1}, a);
    g.add_rect_textured({1, 0}, {2, 1}, b);
    // The line has no texture of its own, so its draw must use the white texture.
    g.add_line({0, 0}, {2, 2}, {1, 1, 1, 1});
    render_pass_geom_desc p;
    p.destination = target;
    services.render().render_pass_geometry(p, g);
    const auto calls = null_backend::calls();
    // Setup records other back-end calls as well, so the geometry call is found by its name.
    const auto it = std::find_if(calls.begin(), calls.end(),
                                 [](const auto& c) { return c.function == "render_pass_geometry_backend"; });
    ASSERT_NE(it, calls.end());
    // Each draw reads as first vertex + vertex count, then a number that is 0 for the rectangles
    // and 2 for the line, then the texture id. Two rectangles of 4 vertices and a line of 2 make
    // 10 vertices of 32 bytes, 320 in all.
    EXPECT_NE(it->detail.find(fmt::format("shader={} bytes={} draws=0+4:0:{} 4+4:0:{} 8+2:2:{}",
                                          services.render().geometry_shader.id, 10 * 32, a.id, b.id,
                                          services.render().white_texture.id)),
              std::string::npos)
        << it->detail;
    // The whole builder costs one slot, however many draws it holds.
    EXPECT_EQ(get_globals()->quad_slots.available(), 1023u);
}

TEST(geometry_projection, maps_the_output_corners_onto_the_unit_square_with_y_up) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, {16, 4}}) {
        const auto m = geometry_projection(w, h);
        // The matrix is stored column by column, so a row's terms sit 4 elements apart. The z term
        // is left out because the points lie at z = 0, and elements 12 and 13 hold the
        // translation.
        const auto apply = [&](float x, float y, int row) { return m[0 + row] * x + m[4 + row] * y + m[12 + row]; };
        EXPECT_FLOAT_EQ(apply(0, 0, 0), -1.0f) << w;
        EXPECT_FLOAT_EQ(apply(0, 0, 1), -1.0f) << w;
        EXPECT_FLOAT_EQ(apply(static_cast<float>(w), static_cast<float>(h), 0), 1.0f) << w;
        EXPECT_FLOAT_EQ(apply(static_cast<float>(w), static_cast<float>(h), 1), 1.0f) << w;
        EXPECT_FLOAT_EQ(m[10], -1.0f);
        EXPECT_FLOAT_EQ(m[15], 1.0f);
    }
}

TEST_F(pass_on_null, convert_pass_sizes_follow_the_source_and_the_rotation) {
    texture_desc d;
    d.width = 1920;
    d.height = 1080;
    const texture source = rs.new_texture(d);
    struct row {
        int width, height;
        std::uint32_t rotation;
        const char* viewport;
    };
    // Rotations 1 and 2 swap the sides of the 1920 by 1080 source; 0 keeps them. Giving only a
    // width of 640 counts as giving no size, so the source decides again. A full size of 320 by
    // 200 is used as it stands and is not swapped, even with rotation 1.
    for (const row r : {row{0, 0, 1, "viewport=0,0,1080,1920"}, row{0, 0, 0, "viewport=0,0,1920,1080"},
                        row{0, 0, 2, "viewport=0,0,1080,1920"}, row{640, 0, 1, "viewport=0,0,1080,1920"},
                        row{320, 200, 1, "viewport=0,0,320,200"}}) {
        // Dropping the previous row's calls makes sure the last recorded call belongs to this row.
        null_backend::reset();
        convert_pass_desc c;
        c.source = source;
        c.destination = target;
        c.width = r.width;
        c.height = r.height;
        c.rotation = r.rotation;
        services.render().convert_pass(c);
        const auto calls = null_backend::calls();
        ASSERT_FALSE(calls.empty());
        // The target is only 8 by 8, so a viewport taken from the destination would not match any
        // row.
        EXPECT_NE(calls.back().detail.find(r.viewport), std::string::npos)
            << r.width << "x" << r.height << " rotation " << r.rotation << ": " << calls.back().detail;
    }
    // From here the source handle is stale, and the pass must log that and return without reaching
    // the back end.
    rs.release(source);
    null_backend::reset();
    convert_pass_desc stale;
    stale.source = source;
    stale.destination = target;
    services.render().convert_pass(stale);
    EXPECT_EQ(null_backend::count("render_pass_backend"), 0u);
    EXPECT_EQ(testing::count_lines("convert_pass: stale source"), 1u);
}

} // namespace
} // namespace orvo::system
