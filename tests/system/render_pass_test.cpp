// Pass descriptions, pipeline bits, the quad-slot ring and the pass's slot bookkeeping on the
// recording null back end.
#include <gtest/gtest.h>

#include "orvo/system/backend_null/null_backend.h"
#include "shaders/test_passes.h"
#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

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
        p.label = "ignored";
        EXPECT_EQ(render_pass_bits(p), r.bits) << r.blend << " " << r.blend_mode << " " << r.depth << r.stencil;
    }
    render_pass_geom_desc g;
    EXPECT_EQ(render_pass_bits(g), 1u << 6);
    g.blend = true;
    g.blend_mode = 1;
    g.depth_stencil = true;
    EXPECT_EQ(render_pass_bits(g), 1u | 1u << 2 | 1u << 4 | 1u << 6);
}

TEST(render_pass_bits, bits_needed) {
    for (const auto& [n, bits] : {std::pair{0u, 1}, {1u, 1}, {2u, 2}, {255u, 8}, {256u, 9}, {65535u, 16}})
        EXPECT_EQ(bitsNeeded(n), bits) << n;
}

TEST(render_pass_resolve, sizes_grid_and_viewport_follow_their_fallbacks) {
    render_pass_desc d;
    resolved_pass r = resolve_render_pass(d, 640, 360);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 360);
    EXPECT_EQ(r.vertex_count, 4u);
    EXPECT_EQ(r.viewport, (std::array<float, 4>{0, 0, 640, 360}));

    d.viewport = {0, 0, 0, 100}; // only four zeros mean the whole output
    EXPECT_EQ(resolve_render_pass(d, 640, 360).viewport, (std::array<float, 4>{0, 0, 0, 100}));

    d.vertex_source = 1;
    d.grid_width = 16;
    d.grid_height = 9;
    EXPECT_EQ(resolve_render_pass(d, 640, 360).vertex_count, 144u);
    d.grid_width = d.grid_height = 0;
    d.width = 640;
    d.height = 360;
    EXPECT_EQ(resolve_render_pass(d, 1, 1).vertex_count, 640u * 360u);
    d.width = d.height = 0; // grid falls back to the fields, not the destination
    EXPECT_EQ(resolve_render_pass(d, 640, 360).vertex_count, 0u);
}

TEST(render_pass_resolve, point_grid_runs_serpentine_through_pixel_centres) {
    float v[12];
    fill_point_grid(v, 3, 2);
    const float expected[12] = {0.5f, 0.5f, 1.5f, 0.5f, 2.5f, 0.5f, 2.5f, 1.5f, 1.5f, 1.5f, 0.5f, 1.5f};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(v[i], expected[i]) << i;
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
    EXPECT_EQ(ring.read_counter(), 1024u);
    EXPECT_TRUE(ring.give_back(7));
    EXPECT_TRUE(ring.give_back(3));
    EXPECT_EQ(ring.take(), 7);
    EXPECT_EQ(ring.take(), 3);
    ring.clear();
    ring.fill();
    EXPECT_FALSE(ring.give_back(5)); // already full
    EXPECT_FALSE(ring.give_back(1024));
    EXPECT_EQ(ring.available(), 1024u);
}

class pass_on_null : public ::testing::Test {
protected:
    void SetUp() override {
        testing::log_lines().clear();
        null_backend::reset();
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
    void TearDown() override { services.render().release(); }

    testing::system_services services;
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
    EXPECT_EQ(null_backend::pipeline_count(), 3u);
}

TEST_F(pass_on_null, slots_come_back_three_frames_later) {
    auto& ring = get_globals()->quad_slots;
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
    EXPECT_EQ(get_globals()->quad_slots.available(), 1024u);
}

TEST_F(pass_on_null, stale_destination_or_shader_skip_the_pass_and_take_no_slot) {
    const texture stale_target = target;
    rs.release(target);
    services.render().render_pass(pass);
    EXPECT_EQ(testing::count_lines(fmt::format("render_pass_backend: missing destination texture desc for id={}",
                                               stale_target.id)),
              1u);
    texture_desc d;
    d.width = d.height = 8;
    pass.destination = rs.new_texture(d);
    rs.release(program);
    services.render().render_pass(pass);
    EXPECT_EQ(testing::count_lines("render_pass_backend: stale shader"), 1u);
    EXPECT_EQ(null_backend::count("render_pass_backend"), 0u);
    EXPECT_EQ(get_globals()->quad_slots.available(), 1024u);
}

TEST_F(pass_on_null, release_empties_the_ring_and_the_built_ins) {
    const texture white = services.render().white_texture;
    EXPECT_TRUE(rs.texture_is_valid(white));
    services.render().release();
    EXPECT_FALSE(rs.texture_is_valid(white));
    EXPECT_EQ(get_globals()->quad_slots.available(), 0u);
    EXPECT_EQ(get_globals()->quad_slots.read_counter(), 0u);
    services.render().init(); // TearDown releases again
    EXPECT_EQ(get_globals()->quad_slots.available(), 1024u);
}

} // namespace
} // namespace orvo::system
