// Plot and shift operations shared by the HSV, HSP and HSL families. Each function takes the
// transform it works for and calls the model and plot operations through its interface, so the log
// classes use their own curves. Const and stateless: any thread.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "orvo/color/color_transform.h"

namespace orvo::color::detail {

enum class plot_family { hsv, hsp, hsl };

// Hue/saturation wheel; the third component is ignored.
glm::vec2 wheel_to_xy(const color_transform& t, const glm::vec3& value);
// HSV and HSL inverse of the wheel (point clamped, single precision); `third` is the family's fixed
// third component, `angle` receives the wheel angle in turns. The HSP form is hsp_wheel_from_xy.
glm::vec3 wheel_from_xy(const color_transform& t, const glm::vec2& point, float third, float& angle);
glm::vec3 hsp_wheel_from_xy(const color_transform& t, const glm::vec2& point);

// Hue/brightness wheel of the HSP family.
glm::vec2 hl_wheel_to_xy(const color_transform& t, const glm::vec3& value);
glm::vec3 hl_wheel_from_xy(const color_transform& t, const glm::vec2& point);

// Colour lines: key side on the left, opposite side on the right, third component upside down.
glm::vec2 colour_line1_to_xy(const color_transform& t, const glm::vec3& value);
glm::vec2 colour_line2_to_xy(const color_transform& t, const glm::vec3& value);
glm::vec3 colour_line1_from_xy(const color_transform& t, const glm::vec2& point);
glm::vec3 colour_line2_from_xy(const color_transform& t, const glm::vec2& point);

// Hue lines; `line` is 1 or 2.
float hue_line_axis(const color_transform& t, plot_family family, int line);
glm::vec2 hue_line_to_xy(const color_transform& t, plot_family family, int line, const glm::vec3& value);
glm::vec3 hue_line_from_xy(const color_transform& t, plot_family family, int line, const glm::vec2& plot_point,
                           const glm::vec2& remapped_point, float sat, float hue);

bool has_color_shift(const color_transform& t, const glm::vec3& rgb, ShiftType type);
glm::vec3 get_color_shift(const color_transform& t, plot_family family, const glm::vec3& rgb,
                          const point_remapper& remapper, ShiftType type, glm::vec2& plot_point,
                          glm::vec2& remapped_point);

} // namespace orvo::color::detail
