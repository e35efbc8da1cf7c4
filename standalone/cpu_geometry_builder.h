// CPU rasteriser of horizontal and vertical lines over a caller-owned pixel buffer, used to burn
// the scale into frames. Owns nothing; calling thread only.
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace hyc {

struct cpu_geometry_builder {
    std::uint8_t* pixels = nullptr; // null disables drawing
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytes_per_pixel = 4; // at least 4: RGBA8 is written

    // trunc(length) points one pixel apart from the end with the smaller coordinate; the far end
    // is not drawn, points outside the buffer are skipped. Colour channels 0..1 become bytes.
    void add_line(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour);
    // The four edges; the corner at (max x, max y) stays unset.
    void add_rect(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour);
};

} // namespace hyc
