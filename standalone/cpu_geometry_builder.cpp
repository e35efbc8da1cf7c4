/*
 * Draws lines and rectangle outlines by stepping one pixel at a time along the longer axis and
 * overwriting four bytes per point, without blending. Rectangles go through the line routine, so
 * clipping and colour conversion happen in one place.
 */
#include "standalone/cpu_geometry_builder.h"

#include <algorithm>
#include <cmath>

namespace hyc {

namespace {

std::uint8_t to_byte(float c) {
    const float v = c * 255.0f;
    // Truncates, so 0.5 gives 127; negative values and NaN fail the comparison and give 0.
    return v > 0.0f ? static_cast<std::uint8_t>(std::min(v, 255.0f)) : std::uint8_t{0};
}

// Any value beyond this lies outside every buffer, so walks are cut there.
constexpr float max_extent = 1.0e7f;

} // namespace

void cpu_geometry_builder::add_line(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour) {
    if (pixels == nullptr || bytes_per_pixel < 4) {
        return;
    }
    const float dx = p1.x - p0.x;
    const float dy = p1.y - p0.y;
    const float length = std::max(std::fabs(dx), std::fabs(dy));
    // Also keeps a zero length out of the division below.
    if (!(length >= 1.0f) || !std::isfinite(length)) {
        return;
    }
    const int n = static_cast<int>(std::min(length, max_extent));
    const bool along_x = std::fabs(dx) >= std::fabs(dy);
    const glm::vec2 start = (along_x ? p1.x < p0.x : p1.y < p0.y) ? p1 : p0;
    // The longer axis always advances by +1: from (10,5) to (2,5) the walk starts at x = 2 and
    // draws 2 to 9.
    const glm::vec2 step = glm::vec2(dx, dy) / length * ((start == p0) ? 1.0f : -1.0f);
    const std::uint8_t rgba[4] = {to_byte(colour.r), to_byte(colour.g), to_byte(colour.b), to_byte(colour.a)};
    for (int k = 0; k < n; ++k) {
        const float x = start.x + step.x * static_cast<float>(k);
        const float y = start.y + step.y * static_cast<float>(k);
        // Tested before the casts to unsigned; the negated form also skips NaN.
        if (!(x >= 0.0f) || !(y >= 0.0f) || x >= static_cast<float>(width) || y >= static_cast<float>(height)) {
            continue;
        }
        const std::size_t index = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * bytes_per_pixel;
        std::copy(rgba, rgba + 4, pixels + index);
    }
}

// Each edge drops its larger end, and a neighbouring edge starts there except at the largest
// corner.
void cpu_geometry_builder::add_rect(const glm::vec2& p0, const glm::vec2& p1, const glm::vec4& colour) {
    add_line({p0.x, p0.y}, {p1.x, p0.y}, colour);
    add_line({p1.x, p0.y}, {p1.x, p1.y}, colour);
    add_line({p1.x, p1.y}, {p0.x, p1.y}, colour);
    add_line({p0.x, p1.y}, {p0.x, p0.y}, colour);
}

} // namespace hyc
