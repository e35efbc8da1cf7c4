// CPU-side list of vertices and draws for one geometry pass: lines, rectangle outlines, filled and
// textured rectangles and strips. Not synchronised: one thread fills and renders a builder.
#pragma once

#include <cstdint>
#include <vector>

#include "orvo/system/handles.h"
#include "orvo/system/render_pass_desc.h"

namespace orvo::system {

struct vec2 {
    float x = 0, y = 0;
};
struct vec3 {
    float x = 0, y = 0, z = 0;
};
struct vec4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// One draw: a run of vertices drawn with one primitive and one texture (0: the white texture).
struct render_pass_geometry_desc {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t primitive = render_pass_desc::triangle_strip;
    ::orvo::system::texture texture;
};
static_assert(sizeof(render_pass_geometry_desc) == 16);

// A read-only byte range; for the strip operations, packed floats.
struct const_range {
    const void* data = nullptr;
    std::uint64_t size = 0;
};

// Borrowed views of a builder's lists, valid until the builder changes.
struct render_pass_geometry_data {
    const render_pass_geometry_desc* draws = nullptr;
    std::uint64_t draws_size = 0; // bytes
    const float* vertices = nullptr;
    std::uint64_t vertices_size = 0; // bytes
};

class geometry_builder {
public:
    // Vertex floats: x, y, u, v, r, g, b, a; with 3-component strip positions x, y, z first (9 floats).
    static constexpr int vertex_floats = 8;

    void add_rect(vec2 p0, vec2 p1, vec4 c);
    void add_rect_filled(vec2 p0, vec2 p1, vec4 c);
    // uv (0,0), (0,1), (1,0), (1,1) on p0, (p1.x, p0.y), (p0.x, p1.y), p1: mirrored about the diagonal.
    void add_rect_textured(vec2 p0, vec2 p1, texture t);
    void add_rect_textured(vec2 p0, vec2 p1, vec2 uv0, vec2 uv1, texture t);
    void add_line(vec2 p0, vec2 p1, vec4 c);
    // points: 2 floats per point when components is 2, else 3. A range shorter than one point still
    // adds an empty draw. uvs must hold a float2 per point.
    void add_line_strip(const const_range& points, vec4 c, int components);
    void add_triangle_strip(const const_range& points, vec4 c, int components);
    void add_triangle_strip(const const_range& points, const const_range& uvs, texture t, int components);

    void push(vec2 v) { vertices.insert(vertices.end(), {v.x, v.y}); }
    void push(vec3 v) { vertices.insert(vertices.end(), {v.x, v.y, v.z}); }
    void push(vec4 v) { vertices.insert(vertices.end(), {v.x, v.y, v.z, v.w}); }

    void get_buffers(render_pass_geometry_data& out) const;
    // Empties both lists and keeps their capacity.
    void clear() {
        draws.clear();
        vertices.clear();
    }

    std::vector<render_pass_geometry_desc> draws;
    std::vector<float> vertices;

private:
    void vertex(vec2 p, vec2 uv, vec4 c);
    void strip(const const_range& points, const const_range* uvs, vec4 c, int components, std::uint32_t primitive,
               texture t);
};

} // namespace orvo::system
