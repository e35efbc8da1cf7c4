// Scalar helpers shared by the colour transforms: fractional part, clamping to [0, 1] and distances
// on the hue circle (hues in turns). Pure functions.
#pragma once

#include <cmath>

#include <glm/vec2.hpp>

namespace orvo::color::detail {

inline constexpr float pi = 3.14159265358979323846f;
inline constexpr float wheel_radius = 0.425f;

// x - trunc(x): keeps the sign of x.
inline float frac(float x) { return x - std::trunc(x); }

// x limited to [0, 1]; NaN gives 1.
inline float clamp01(float x) {
    if (x < 0.0f)
        return 0.0f;
    if (x <= 1.0f)
        return x;
    return 1.0f;
}

inline glm::vec2 clamp01(const glm::vec2& p) { return {clamp01(p.x), clamp01(p.y)}; }

// Distance of two hues on the hue circle.
inline float cdist(float a, float b) {
    const float d = std::fabs(a - b);
    return d > 0.5f ? 1.0f - d : d;
}

// The hue half a turn away.
inline float opposite(float h) {
    float o = frac(clamp01(h) + 0.5f);
    if (o >= 1.0f)
        o -= 1.0f;
    return o;
}

// Wheel angle of hue h, in radians.
inline float wheel_angle(float h, float rotation) { return (2.0f * frac(1.0f - h + rotation) - 1.0f) * pi; }

// Point at `radius` (0..1 of the wheel radius) and `angle` on the wheel centred at (0.5, 0.5).
inline glm::vec2 wheel_point(float radius, float angle) {
    const float r = 2.0f * wheel_radius * radius;
    return {r * (0.5f * std::cos(angle)) + 0.5f, (0.5f * std::sin(angle)) * r + 0.5f};
}

} // namespace orvo::color::detail
