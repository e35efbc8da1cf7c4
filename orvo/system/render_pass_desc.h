// Descriptions of one draw: a full-target pass (quad or point grid) and a geometry pass, with the
// pipeline bits that select a cached pipeline and the resolution rules applied before encoding.
// Caller-owned plain records, read only during the pass call; no thread rule.
#pragma once

#include <array>
#include <cstdint>

#include "orvo/system/handles.h"

namespace orvo::system {

inline constexpr int max_pass_textures = 16;
inline constexpr int max_pass_uniforms = 16;

struct texture_binding {
    int slot = -1; // entry of the shader's texture and sampler tables; negative ends the list
    ::orvo::system::texture texture;
};

struct uniform_block {
    const void* data = nullptr;
    std::uint64_t size = 0; // 0: nothing bound
};

struct render_pass_desc {
    enum pass_primitive : int { triangle_strip = 0, triangles = 1, line_strip = 2, points = 3 };

    texture destination;
    ::orvo::system::shader shader;
    std::int32_t width = 0; // <= 0: the destination's width
    std::int32_t height = 0;
    std::int32_t grid_width = 0; // <= 0: the width field itself
    std::int32_t grid_height = 0;
    std::array<float, 4> viewport{}; // x, y, w, h in pixels; all zero: the whole output
    std::int32_t load_action = 2;    // 0 clear, 1 load, other: contents undefined
    std::array<float, 4> clear_color{0.0f, 0.0f, 0.0f, 1.0f};
    bool depth_test = false;
    bool stencil_test = false;
    std::uint8_t stencil_ref = 0;
    std::array<texture_binding, max_pass_textures> textures{};
    std::array<uniform_block, max_pass_uniforms> uniforms{};
    std::int32_t vertex_source = 0; // 0 full-target quad, 1 point grid
    pass_primitive primitive = triangle_strip;
    bool blend = false;
    std::int32_t blend_mode = 0; // 0 alpha, other additive
    void* own_command_buffer = nullptr;
    bool vertex_descriptor = true;
    const char* label = "";
};

struct render_pass_geom_desc {
    texture destination;
    ::orvo::system::shader shader; // 0: the render system's geometry shader
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::array<float, 4> viewport{};
    std::int32_t load_action = 2;
    std::array<float, 4> clear_color{0.0f, 0.0f, 0.0f, 1.0f};
    bool depth_stencil = false;
    bool position_3d = false;
    std::array<texture_binding, max_pass_textures> textures{};
    std::array<uniform_block, max_pass_uniforms> uniforms{};
    bool blend = false;
    std::int32_t blend_mode = 0;
    bool wireframe = false;
    const char* label = "";
};

// bit 0 blend, bits 1-2 blend_mode & 3, bits 3-10 destination format & 255, bit 11 depth_test,
// bit 12 stencil_test. The format is read from the destination's slot; a stale destination reads as
// format 0.
std::uint32_t render_pass_bits(const render_pass_desc& d);
// bit 0 blend, bits 2-3 blend_mode & 3, bit 4 depth_stencil, bit 6 always.
std::uint32_t render_pass_bits(const render_pass_geom_desc& d);

// 1 for n = 0, else ceil(log2(n + 1)).
int bitsNeeded(unsigned n);

// Full-screen quad vertices {position, uv}, 16-byte stride, uv fixed.
inline constexpr float quad_uvs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// A pass after the size, grid and viewport rules; computed from the desc and the destination size.
struct resolved_pass {
    int width = 0;
    int height = 0;
    int grid_columns = 0;
    int grid_rows = 0;
    std::array<float, 4> viewport{};
    std::uint32_t vertex_count = 0; // 4 for the quad, columns x rows otherwise (0 when either is <= 0)
};
resolved_pass resolve_render_pass(const render_pass_desc& d, int destination_width, int destination_height);

// Column-major orthographic projection of the rectangle (0, 0)-(width, height) onto normalised
// device coordinates with y upward: columns (2/w, 0, 0, 0), (0, 2/h, 0, 0), (0, 0, -1, 0), (-1, -1, 0, 1).
std::array<float, 16> geometry_projection(int width, int height);

// Grid key of the point-grid buffer cache: (columns << 16) | (rows & 0xFFFF).
constexpr std::uint32_t grid_key(int columns, int rows) {
    return (static_cast<std::uint32_t>(columns) << 16) | (static_cast<std::uint32_t>(rows) & 0xFFFFu);
}

// Writes the point grid (x + 0.5, y + 0.5) row after row, even rows left to right, odd rows right to
// left, into out (2 floats per point; out holds at least 2 x columns x rows floats).
void fill_point_grid(float* out, int columns, int rows);

} // namespace orvo::system

namespace orvo::system {

// Key of the pipeline cache: shader handle, native pixel format of the destination, pass bits.
struct PipelineKey {
    std::uint32_t shader = 0;
    std::uint64_t pixel_format = 0;
    std::uint64_t bits = 0;
    friend bool operator==(const PipelineKey&, const PipelineKey&) = default;
};

struct PipelineKeyHash {
    std::size_t operator()(const PipelineKey& k) const {
        const std::uint64_t s = k.shader;
        const std::uint64_t f = k.pixel_format & 0xFFFFFFFFu;
        const std::uint64_t b = k.bits & 0xFFFFFFFFu;
        return static_cast<std::size_t>(s ^ (f << 1) ^ (b << 2));
    }
};

} // namespace orvo::system
