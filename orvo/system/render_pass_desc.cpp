/*
 * Turns pass descriptions into the values needed before encoding: packed pipeline bits, final
 * sizes and vertex counts, point-grid vertices and a projection matrix. The functions keep no
 * state of their own; the full-target form of render_pass_bits also looks up the destination's
 * format in the resource system.
 */
#include "orvo/system/render_pass_desc.h"

#include <cmath>

#include "orvo/system/resource_system.h"

namespace orvo::system {

std::uint32_t render_pass_bits(const render_pass_desc& d) {
    std::uint32_t format = 0;
    if (auto* rs = resource_system::ptr) {
        // The pixel format is read without a generation check: a stale destination reads whatever
        // its slot holds, and the pass itself refuses it.
        const std::uint32_t index = resource_index(d.destination.id);
        // Without a resource system, or with an empty or out-of-range destination, format stays 0
        // and the bits are still built.
        if (d.destination && index < resource_system::max_textures)
            format = static_cast<std::uint32_t>(rs->textures.at(index).desc.format);
    }
    // Blend on, mode 1, format 70 and depth test on give 1 + 2 + 560 + 2048 = 2611.
    std::uint32_t bits = d.blend ? 1u : 0u;
    bits |= (static_cast<std::uint32_t>(d.blend_mode) & 3u) << 1;
    bits |= (format & 0xFFu) << 3;
    bits |= (d.depth_test ? 1u : 0u) << 11;
    bits |= (d.stencil_test ? 1u : 0u) << 12;
    return bits;
}

std::uint32_t render_pass_bits(const render_pass_geom_desc& d) {
    // The layout differs from the full-target one. Blend on, mode 1 and depth_stencil on give 1 +
    // 4 + 16 + 64 = 85.
    std::uint32_t bits = d.blend ? 1u : 0u;
    bits |= (static_cast<std::uint32_t>(d.blend_mode) & 3u) << 2;
    bits |= (d.depth_stencil ? 1u : 0u) << 4;
    bits |= 1u << 6;
    return bits;
}

int bitsNeeded(unsigned n) {
    if (n == 0)
        return 1;
    // 255 gives 8 and 256 gives 9. Adding 1 after the conversion to double keeps the largest
    // unsigned value from wrapping to 0; it gives 32.
    return static_cast<int>(std::ceil(std::log2(static_cast<double>(n) + 1.0)));
}

resolved_pass resolve_render_pass(const render_pass_desc& d, int destination_width, int destination_height) {
    resolved_pass r;
    r.width = d.width > 0 ? d.width : destination_width;
    r.height = d.height > 0 ? d.height : destination_height;
    // The fallback is the desc's own width, not the resolved one: with both fields 0 on a
    // 1920-wide destination, r.width is 1920 but the grid has 0 columns and a point pass gets 0
    // vertices.
    r.grid_columns = d.grid_width > 0 ? d.grid_width : d.width;
    r.grid_rows = d.grid_height > 0 ? d.grid_height : d.height;
    const auto& v = d.viewport;
    // A viewport with even one non-zero component is taken as given.
    if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f && v[3] == 0.0f)
        r.viewport = {0.0f, 0.0f, static_cast<float>(r.width), static_cast<float>(r.height)};
    else
        r.viewport = v;
    if (d.vertex_source == 0)
        r.vertex_count = 4;
    else if (r.grid_columns > 0 && r.grid_rows > 0)
        r.vertex_count = static_cast<std::uint32_t>(r.grid_columns) * static_cast<std::uint32_t>(r.grid_rows);
    return r;
}

void fill_point_grid(float* out, int columns, int rows) {
    std::size_t i = 0;
    for (int row = 0; row < rows; ++row) {
        for (int k = 0; k < columns; ++k) {
            // Reversing odd rows keeps consecutive points adjacent: 3 columns and 2 rows give x
            // 0.5, 1.5, 2.5, then 2.5, 1.5, 0.5.
            const int column = (row % 2 == 0) ? k : columns - 1 - k;
            out[i++] = static_cast<float>(column) + 0.5f;
            out[i++] = static_cast<float>(row) + 0.5f;
        }
    }
}

std::array<float, 16> geometry_projection(int width, int height) {
    // A size of 0 or less counts as 1, which avoids a division by zero. For 200 x 100, the point
    // (100, 50) maps to (0, 0) and (200, 100) to (1, 1).
    const float w = width > 0 ? static_cast<float>(width) : 1.0f;
    const float h = height > 0 ? static_cast<float>(height) : 1.0f;
    return {2.0f / w, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f / h, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1.0f};
}

} // namespace orvo::system
