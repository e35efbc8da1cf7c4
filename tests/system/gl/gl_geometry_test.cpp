// Geometry passes on the GL back end: lines, outlines, filled and textured rectangles drawn into
// tiny targets with the built-in geometry shader, read back pixel by pixel.
#include "orvo/system/geometry_builder.h"
#include "orvo/system/globals.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;
using rgba = std::array<int, 4>;

// Checks rasterised geometry by drawing geometry_builder lists into tiny cleared targets and
// reading single pixels back. A test fills a builder, runs it through draw, which gives the pass a
// frame of its own, and hands the target to expect_pixels. The later tests go past these helpers:
// one sets its own shader and uniforms, one feeds faulty passes, and one steers which slot of the
// global quad_slots ring the next pass borrows. Textures left alive by a test are released by the
// fixture's TearDown.
class gl_geometry : public gl_test {
protected:
    texture target(int w, int h) { return make_texture(w, h, texture::pixel_format::rgba8_unorm, nullptr, true); }

    // Load action 0 clears the target first, so pixels that no draw covers read as opaque black.
    // blend picks mode 1, the additive one, and mode 0 goes with blending off.
    void draw(texture dst, const geometry_builder& b, bool blend = false, bool wireframe = false) {
        render_pass_geom_desc d;
        d.destination = dst;
        d.load_action = 0;
        d.blend = blend;
        d.blend_mode = blend ? 1 : 0;
        d.wireframe = wireframe;
        begin_frame();
        services->render().render_pass_geometry(d, b);
        end_frame();
    }

    struct expected {
        int x, y;
        rgba colour;
    };
    // Every case reads the whole texture back through rgba_at, which is affordable only because
    // the targets are tiny. The default tolerance of 1 absorbs rounding from float colour to 8
    // bits.
    void expect_pixels(texture t, std::initializer_list<expected> cases, int tolerance = 1) {
        for (const auto& e : cases) {
            const rgba got = rgba_at(t, e.x, e.y);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], e.colour[c], tolerance)
                    << "pixel (" << e.x << ", " << e.y << ") channel " << c << " got " << ::testing::PrintToString(got);
        }
    }
};

constexpr rgba black{0, 0, 0, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255},
    white{255, 255, 255, 255};

TEST_F(gl_geometry, lines_outlines_and_filled_rectangles_cover_their_pixels_from_the_top_left) {
    const texture t = target(16, 16);
    geometry_builder b;
    // A pixel is covered when its centre lies inside: 5.5 is within 2..6 and 6.5 is not, so
    // columns and rows 2 to 5 turn red and pixel 6 stays black.
    b.add_rect_filled({2, 2}, {6, 6}, {1, 0, 0, 1});
    // y = 10.5 is the centre of row 10, which keeps the line off rows 9 and 11.
    b.add_line({1, 10.5f}, {14, 10.5f}, {0, 1, 0, 1});
    // The half coordinates put the edges on the centres of columns 8 and 13 and rows 1 and 6, so
    // the outline's pixels do not hang on a rounding tie.
    b.add_rect({8.5f, 1.5f}, {13.5f, 6.5f}, {0, 0, 1, 1});
    draw(t, b);
    expect_pixels(t, {
                         {2, 2, red},
                         {5, 5, red},
                         {1, 1, black},
                         {6, 6, black},
                         {6, 3, black}, // filled
                         {5, 10, green},
                         {13, 10, green},
                         {5, 9, black},
                         {5, 11, black},
                         {15, 10, black}, // line
                         {10, 1, blue},
                         {13, 3, blue},
                         {10, 6, blue},
                         {8, 4, blue},
                         {10, 4, black}, // outline
                     });
    EXPECT_EQ(testing::count_lines("render_pass_geometry_backend"), 0u);
}

TEST_F(gl_geometry, each_draw_samples_its_own_texture_and_the_short_form_is_mirrored) {
    // 2 x 2 texture: top row red, green; bottom row blue, white.
    const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const texture image = make_texture(2, 2, texture::pixel_format::rgba8_unorm, texels);
    const texture t = target(12, 4);
    geometry_builder b;
    // The short form swaps the axes: pixel (3, 1) shows the texel of column 0, row 1, which is
    // blue, where the form with explicit corners below shows green at the same place.
    b.add_rect_textured({0, 0}, {4, 4}, image); // mirrored about the diagonal
    b.add_rect_textured({4, 0}, {8, 4}, {0, 0}, {1, 1}, image);
    b.add_rect_filled({8, 0}, {12, 4}, {1, 1, 0, 1}); // texture 0: the white texture times the colour
    draw(t, b);
    expect_pixels(t, {
                         {1, 1, red},
                         {3, 1, blue},
                         {1, 3, green},
                         {3, 3, white},
                         {5, 1, red},
                         {7, 1, green},
                         {5, 3, blue},
                         {7, 3, white},
                         {10, 2, {255, 255, 0, 255}},
                     });
}

TEST_F(gl_geometry, additive_blending_adds_overlapping_draws) {
    const texture t = target(8, 4);
    geometry_builder b;
    // Columns 0 to 5 here and 2 to 7 in the next rectangle, so pixel 1 sees the first draw, pixel
    // 7 the second and pixel 4 both.
    b.add_rect_filled({0, 0}, {6, 4}, {0.25f, 0, 0, 1});
    b.add_rect_filled({2, 0}, {8, 4}, {0.25f, 0, 0, 1});
    draw(t, b, true);
    // Source factor alpha, destination factor one: 0.25 + 0.25 where the rectangles overlap.
    expect_pixels(t, {{1, 1, {64, 0, 0, 255}}, {4, 1, {128, 0, 0, 255}}, {7, 1, {64, 0, 0, 255}}}, 2);
}

TEST_F(gl_geometry, wireframe_draws_only_the_edges_of_triangles) {
    const texture t = target(16, 16);
    geometry_builder b;
    // Corners on pixel centres put the top edge in row 1 and the left edge in column 1. The two
    // black pixels lie on opposite sides of the rectangle's diagonal, whichever way it is split,
    // so both triangles are shown to be hollow.
    b.add_rect_filled({1.5f, 1.5f}, {14.5f, 14.5f}, {1, 1, 1, 1});
    draw(t, b, false, true);
    expect_pixels(t, {{8, 1, white}, {1, 8, white}, {4, 10, black}, {11, 5, black}});
}

TEST_F(gl_geometry, a_callers_shader_gets_the_callers_uniforms_and_the_built_in_ignores_them) {
    // The built-in program passed as the caller's, with a projection mirrored in x.
    auto m = geometry_projection(8, 2);
    // Negating the x scale and the x offset together negates clip-space x, so columns 0 and 1 land
    // on columns 7 and 6. With the scale alone negated the rectangle would leave the target.
    m[0] = -m[0];
    m[12] = -m[12];
    geometry_builder b;
    b.add_rect_filled({0, 0}, {2, 2}, {1, 0, 0, 1});
    struct row {
        const char* name;
        bool callers_shader;
        rgba at_0, at_7;
    };
    for (const row r : {row{"caller's shader", true, black, red}, row{"built-in", false, red, black}}) {
        const texture t = target(8, 2);
        render_pass_geom_desc d;
        d.destination = t;
        d.load_action = 0;
        // Both rows run the same program with the same uniforms. Only naming the shader in the
        // description makes the caller's matrix count; an empty handle selects the built-in path
        // with its own projection.
        d.shader = r.callers_shader ? services->render().geometry_shader : shader{};
        d.uniforms[0] = {m.data(), sizeof(float) * m.size()};
        begin_frame();
        services->render().render_pass_geometry(d, b);
        end_frame();
        EXPECT_EQ(rgba_at(t, 0, 0), r.at_0) << r.name;
        EXPECT_EQ(rgba_at(t, 7, 1), r.at_7) << r.name;
        services->resources().release(t);
    }
}

TEST_F(gl_geometry, faulty_passes_and_draws_are_skipped_with_an_error_line) {
    const texture t = target(4, 4);
    auto& ring = get_globals()->quad_slots;
    // Kept to show that the two refused passes below borrow no slot from the ring.
    const std::uint32_t read_before = ring.read_counter();

    geometry_builder empty;
    draw(t, empty);
    EXPECT_EQ(testing::count_lines("render_pass_geometry_backend: empty vertex list"), 1u);

    geometry_builder b;
    b.add_rect_filled({0, 0}, {4, 4}, {1, 0, 0, 1});
    // The handle names no live texture; 0x02000123 is the 33554723 of the expected message.
    draw(texture{0x02000123}, b);
    EXPECT_EQ(testing::count_lines("render_pass_geometry_backend: missing destination texture desc for id=33554723"),
              1u);
    EXPECT_EQ(ring.read_counter(), read_before);

    // A draw naming a stale texture or vertices past the list is skipped; the others still draw.
    b.add_rect_textured({0, 0}, {2, 2}, texture{0x02000123});
    // Four vertices from 100 on, while the two rectangles supply 4 + 4 = 8. This is draw 2, after
    // the filled rectangle (0) and the textured one (1).
    b.draws.push_back({100, 4, render_pass_desc::triangle_strip, {}});
    draw(t, b);
    EXPECT_EQ(testing::count_lines("draw 1 names missing texture id=33554723"), 1u);
    EXPECT_EQ(testing::count_lines("draw 2 reads vertices 100..104 of 8"), 1u);
    expect_pixels(t, {{0, 0, red}, {3, 3, red}});
}

// Puts `first` at the ring's read position, so the next pass borrows that slot.
void next_slot_is(quad_slot_ring& ring, int first) {
    // Empties the ring, then refills it with `first` in front. `first` must be free at the call,
    // because it is given back whether or not the loop took it.
    std::vector<int> others;
    for (int s = ring.take(); s != quad_slot_ring::no_slot; s = ring.take())
        if (s != first)
            others.push_back(s);
    ring.give_back(first);
    for (const int s : others)
        ring.give_back(s);
}

TEST_F(gl_geometry, a_quad_pass_through_the_slot_of_a_one_vertex_list_still_draws_the_whole_target) {
    auto& ring = get_globals()->quad_slots;
    // Taken and returned just to learn a valid slot number. Giving it back puts it behind the
    // others, hence the reordering that follows.
    const int slot = ring.take();
    ASSERT_NE(slot, quad_slot_ring::no_slot);
    ring.give_back(slot);
    next_slot_is(ring, slot);

    const float point[2] = {1.5f, 1.5f};
    geometry_builder one;
    one.add_line_strip({point, sizeof point}, {1, 1, 1, 1}, 2); // 32 vertex bytes, less than a quad
    draw(target(4, 4), one);
    for (int i = 0; i < 3; ++i) { // the slot comes back three frames later
        begin_frame();
        end_frame();
    }
    // The same slot is now borrowed by a quad, which needs more vertex bytes than the single point
    // left there.
    next_slot_is(ring, slot);

    const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const texture image = make_texture(2, 2, texture::pixel_format::rgba8_unorm, texels);
    const texture t = target(2, 2);
    convert_pass_desc c;
    c.source = image;
    c.destination = t;
    begin_frame();
    services->render().convert_pass(c);
    end_frame();
    // Source and target are both 2 x 2, so each pixel takes exactly one texel and no tolerance is
    // needed. Four right corners show that the quad reached the whole target.
    expect_pixels(t, {{0, 0, red}, {1, 0, green}, {0, 1, blue}, {1, 1, white}}, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace orvo::system
