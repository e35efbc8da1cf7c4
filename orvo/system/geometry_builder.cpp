/*
 * Turns rectangles, lines and point strips into runs of floats in vertices, each run described by
 * one entry in draws with its first vertex, count, primitive and texture. Rectangles and single
 * lines go through vertex, which writes 8 floats at a time; the strip operations share strip,
 * which writes 8 or 9. A draw's first vertex is worked out from the floats already stored, so it
 * must be read before the new ones are added. get_buffers then lends out both lists without
 * copying them.
 */
#include "orvo/system/geometry_builder.h"

#include <algorithm>
#include <cstring>

namespace orvo::system {
namespace {

constexpr vec4 white{1, 1, 1, 1};
constexpr vec2 zero_uv{0, 0};

} // namespace

// Appends 2 + 2 + 4 = 8 floats, which must stay equal to vertex_floats, because the callers divide
// by it to find their first vertex.
void geometry_builder::vertex(vec2 p, vec2 uv, vec4 c) {
    push(p);
    push(uv);
    push(c);
}

void geometry_builder::add_rect(vec2 p0, vec2 p1, vec4 c) {
    const auto first = static_cast<std::uint32_t>(vertices.size() / vertex_floats);
    // A line strip does not close itself, so p0 comes again as the fifth vertex to draw the last
    // side.
    for (const vec2 p : {p0, vec2{p1.x, p0.y}, p1, vec2{p0.x, p1.y}, p0})
        vertex(p, zero_uv, c);
    draws.push_back({first, 5, render_pass_desc::line_strip, {}});
}

void geometry_builder::add_rect_filled(vec2 p0, vec2 p1, vec4 c) {
    const auto first = static_cast<std::uint32_t>(vertices.size() / vertex_floats);
    // The last two corners are swapped compared with the outline: a strip forms its triangles from
    // vertices 0, 1, 2 and 1, 2, 3, which share a diagonal and together cover the rectangle.
    for (const vec2 p : {p0, vec2{p1.x, p0.y}, vec2{p0.x, p1.y}, p1})
        vertex(p, zero_uv, c);
    draws.push_back({first, 4, render_pass_desc::triangle_strip, {}});
}

void geometry_builder::add_rect_textured(vec2 p0, vec2 p1, texture t) {
    const auto first = static_cast<std::uint32_t>(vertices.size() / vertex_floats);
    vertex(p0, {0, 0}, white);
    vertex({p1.x, p0.y}, {0, 1}, white);
    vertex({p0.x, p1.y}, {1, 0}, white);
    vertex(p1, {1, 1}, white);
    draws.push_back({first, 4, render_pass_desc::triangle_strip, t});
}

void geometry_builder::add_rect_textured(vec2 p0, vec2 p1, vec2 uv0, vec2 uv1, texture t) {
    const auto first = static_cast<std::uint32_t>(vertices.size() / vertex_floats);
    vertex(p0, uv0, white);
    vertex({p1.x, p0.y}, {uv1.x, uv0.y}, white);
    vertex({p0.x, p1.y}, {uv0.x, uv1.y}, white);
    vertex(p1, uv1, white);
    draws.push_back({first, 4, render_pass_desc::triangle_strip, t});
}

void geometry_builder::add_line(vec2 p0, vec2 p1, vec4 c) {
    const auto first = static_cast<std::uint32_t>(vertices.size() / vertex_floats);
    vertex(p0, zero_uv, c);
    vertex(p1, zero_uv, c);
    draws.push_back({first, 2, render_pass_desc::line_strip, {}});
}

void geometry_builder::strip(const const_range& points, const const_range* uvs, vec4 c, int components,
                             std::uint32_t primitive, texture t) {
    const int dims = components == 2 ? 2 : 3;
    const auto stride = static_cast<std::size_t>(dims + 6);
    // Counted in this call's own stride, so the floats already stored must have that stride too:
    // 18 floats are 2 vertices of 9.
    const auto first = static_cast<std::uint32_t>(vertices.size() / stride);
    const std::uint64_t point_bytes = sizeof(float) * static_cast<std::uint64_t>(dims);
    // Whole points only: 30 bytes of 3-component points give 30 / 12 = 2, and the last 6 bytes are
    // ignored. With 8 bytes of uvs, n then falls to 1.
    std::uint64_t n = points.data ? points.size / point_bytes : 0;
    if (uvs) // never read past the uv range
        n = std::min<std::uint64_t>(n, uvs->data ? uvs->size / (2 * sizeof(float)) : 0);
    vertices.reserve(vertices.size() + n * stride);
    const auto* src = static_cast<const unsigned char*>(points.data);
    const auto* uv_src = uvs ? static_cast<const unsigned char*>(uvs->data) : nullptr;
    for (std::uint64_t i = 0; i < n; ++i) {
        float p[3] = {0, 0, 0};
        std::memcpy(p, src + i * point_bytes, point_bytes);
        vertices.insert(vertices.end(), p, p + dims);
        float uv[2] = {0, 0};
        if (uv_src)
            std::memcpy(uv, uv_src + i * sizeof uv, sizeof uv);
        vertices.insert(vertices.end(), uv, uv + 2);
        push(c);
    }
    draws.push_back({first, static_cast<std::uint32_t>(n), primitive, t});
}

void geometry_builder::add_line_strip(const const_range& points, vec4 c, int components) {
    strip(points, nullptr, c, components, render_pass_desc::line_strip, {});
}

void geometry_builder::add_triangle_strip(const const_range& points, vec4 c, int components) {
    strip(points, nullptr, c, components, render_pass_desc::triangle_strip, {});
}

void geometry_builder::add_triangle_strip(const const_range& points, const const_range& uvs, texture t,
                                          int components) {
    strip(points, &uvs, white, components, render_pass_desc::triangle_strip, t);
}

void geometry_builder::get_buffers(render_pass_geometry_data& out) const {
    out.draws = draws.data();
    out.draws_size = draws.size() * sizeof(render_pass_geometry_desc);
    out.vertices = vertices.data();
    out.vertices_size = vertices.size() * sizeof(float);
}

} // namespace orvo::system
