// Geometry builder: vertex layout, draw records and buffer views.
#include <gtest/gtest.h>

#include <vector>

#include "orvo/system/geometry_builder.h"

namespace orvo::system {
namespace {

// Copies the first dims floats of each vertex of stride floats. The loop condition needs a whole
// vertex to fit, so a partial one at the end is ignored and an empty builder gives an empty list.
std::vector<float> positions(const geometry_builder& b, int stride, int dims) {
    std::vector<float> out;
    for (std::size_t i = 0; i + stride <= b.vertices.size(); i += stride)
        out.insert(out.end(), b.vertices.begin() + i, b.vertices.begin() + i + dims);
    return out;
}

TEST(geometry_builder, rect_outline_closes_the_loop_and_next_draw_starts_after_it) {
    geometry_builder b;
    b.add_rect({10, 20}, {30, 40}, {0.5f, 0.25f, 1, 1});
    // Four corners plus the first one again make five vertices, which is why the draw below counts
    // 5. Each vertex is 8 floats: two for position, two for uv, four for colour.
    EXPECT_EQ(positions(b, 8, 2), (std::vector<float>{10, 20, 30, 20, 30, 40, 10, 40, 10, 20}));
    ASSERT_EQ(b.draws.size(), 1u);
    EXPECT_EQ(b.draws[0].first, 0u);
    EXPECT_EQ(b.draws[0].count, 5u);
    EXPECT_EQ(b.draws[0].primitive, 2u);
    EXPECT_FALSE(b.draws[0].texture);
    EXPECT_EQ(b.vertices[4], 0.5f); // colour after uv
    b.add_line({0, 0}, {1, 1}, {1, 1, 1, 1});
    // The start of a draw counts vertices, not floats: the outline used 5 vertices, or 40 floats,
    // and the line starts at 5.
    EXPECT_EQ(b.draws[1].first, 5u);
    EXPECT_EQ(b.draws[1].count, 2u);
}

TEST(geometry_builder, textured_rects_place_their_uvs) {
    geometry_builder b;
    const texture t{7};
    b.add_rect_textured({0, 0}, {2, 2}, t);
    b.add_rect_textured({0, 0}, {2, 2}, {0.25f, 0.5f}, {0.75f, 1.0f}, t);
    std::vector<float> uvs;
    for (std::size_t i = 0; i < b.vertices.size(); i += 8)
        uvs.insert(uvs.end(), {b.vertices[i + 2], b.vertices[i + 3]});
    // Each rectangle gives four pairs. Without explicit uvs v changes first, with explicit ones u
    // changes first, and the list pins both orders.
    EXPECT_EQ(uvs, (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1, 0.25f, 0.5f, 0.75f, 0.5f, 0.25f, 1, 0.75f, 1}));
    EXPECT_EQ(b.draws[1].first, 4u);
    EXPECT_EQ(b.draws[1].texture, t);
    EXPECT_EQ(b.vertices[7], 1.0f); // white
}

TEST(geometry_builder, strips_take_two_or_three_component_points) {
    const float pts[6] = {1, 2, 3, 4, 5, 6};
    struct row {
        int components;
        std::size_t vertices;
        std::size_t floats;
    };
    // The same six floats are three 2D points or two 3D points. A third component widens the
    // vertex from 8 to 9 floats, so the totals are 3 x 8 = 24 and 2 x 9 = 18.
    for (const row r : {row{2, 3, 24}, row{3, 2, 18}}) {
        geometry_builder b;
        b.add_line_strip({pts, sizeof pts}, {1, 0, 0, 1}, r.components);
        EXPECT_EQ(b.draws[0].count, r.vertices) << r.components;
        EXPECT_EQ(b.vertices.size(), r.floats) << r.components;
    }
    geometry_builder b;
    // A byte size of 0 still adds a draw record, with a count of 0 and no vertices.
    b.add_triangle_strip({pts, 0}, {1, 1, 1, 1}, 2);
    ASSERT_EQ(b.draws.size(), 1u);
    EXPECT_EQ(b.draws[0].count, 0u);
    EXPECT_EQ(b.draws[0].primitive, 0u);
    EXPECT_TRUE(b.vertices.empty());
}

TEST(geometry_builder, textured_strip_never_reads_past_a_short_uv_range) {
    const float pts[6] = {0, 0, 1, 0, 0, 1};
    const float uvs[4] = {0.5f, 0.5f, 1, 1};
    geometry_builder b;
    // Three points meet only two uv pairs, so the strip is cut to the shorter range, two vertices.
    b.add_triangle_strip({pts, sizeof pts}, {uvs, sizeof uvs}, texture{3}, 2);
    EXPECT_EQ(b.draws[0].count, 2u);
    // Index 10 is 8 + 2, the u of the second vertex, taken from the last uv pair.
    EXPECT_EQ(b.vertices[10], 1.0f);
}

TEST(geometry_builder, clear_keeps_capacity_and_empties_the_views) {
    geometry_builder b;
    b.add_rect_filled({0, 0}, {1, 1}, {1, 1, 1, 1});
    render_pass_geometry_data d;
    b.get_buffers(d);
    // The view sizes are in bytes: one draw record takes 16, and four vertices of 8 floats take 32
    // each.
    EXPECT_EQ(d.draws_size, 16u);
    EXPECT_EQ(d.vertices_size, 4u * 32u);
    const auto cap = b.vertices.capacity();
    b.clear();
    // The same struct is filled again, so both sizes must be overwritten with 0 and not left at
    // their old values.
    b.get_buffers(d);
    EXPECT_EQ(d.draws_size, 0u);
    EXPECT_EQ(d.vertices_size, 0u);
    EXPECT_EQ(b.vertices.capacity(), cap);
}

} // namespace
} // namespace orvo::system
