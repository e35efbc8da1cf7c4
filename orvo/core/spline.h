// Kochanek-Bartels (tension, continuity, bias) polyline through 2D control points with a colour per
// vertex, for drawing smooth curves. An object belongs to one thread at a time.
#pragma once

#include <functional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace orvo::core {

struct kochanek_bartels_spline {
    int samples_per_segment = 16; // vertices per segment, both ends included; build raises it to 1
    float tension = 0.0f;
    float continuity = 0.0f;
    float bias = 0.0f;
    bool interpolate_colors = true; // false: a segment takes its first control point's colour
    bool dirty = true;              // set after changing anything above or the control points

    std::vector<glm::vec2> points;
    // One colour per control point; a point without one takes the last colour given (opaque white
    // when none is).
    std::vector<glm::vec4> colors;

    std::vector<glm::vec2> out_points;
    std::vector<glm::vec4> out_colors;

    using callback = std::function<void(const std::vector<glm::vec2>&, const std::vector<glm::vec4>&)>;

    // When dirty: recomputes (n - 1) x samples_per_segment vertices and clears dirty (with fewer than
    // two points the results are emptied and dirty stays set). Then calls fn with the results, if
    // fn is not empty. Throws std::bad_alloc, leaving dirty set.
    void build(const callback& fn);
};

} // namespace orvo::core
