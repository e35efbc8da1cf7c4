// The colour-transform interface: RGB to a three-component colour model and back, model values to
// plot points in the unit square and back, and colour shifts through a caller's point remapper.
// Hues are fractions of a turn. Objects are immutable after creation: every operation is const,
// keeps no state and may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace orvo::color {

// The classes of the family; `get_colorspace` returns the value of its class.
enum class color_space : std::uint8_t {
    hsv = 0,
    hsv_log = 1,
    hsv_log2 = 2,
    hsp = 3,
    hsp_log = 4,
    hsp_log2 = 5,
    hsl = 6,
    hsl_log = 7,
    hsl_log2 = 8,
    xyz = 9,
    lab = 10,
    lch = 11,
};

// The plot a colour shift works on. Values outside the list are accepted and shift nothing.
enum class ShiftType : std::int32_t {
    wheel = 0,    // hue/saturation wheel
    wheel_hl = 1, // hue/brightness wheel
    cl1 = 2,      // colour line 1
    cl2 = 3,      // colour line 2
    hl1 = 4,      // hue line 1
    hl2 = 5,      // hue line 2
};

// Supplied by the caller of `get_color_shift`, called on the caller's thread.
class point_remapper {
public:
    virtual ~point_remapper() = default;
    // Writes the moved point to `out`; returns whether the point was moved.
    virtual bool remap(const glm::vec2& in, glm::vec2& out) const = 0;
};

class color_transform {
public:
    virtual ~color_transform() = default;

    virtual color_space get_colorspace() const = 0;
    virtual bool has_color_shift(const glm::vec3& rgb, ShiftType type) const = 0;
    // `plot_point` and `remapped_point` are written only by the shifts that use them.
    virtual glm::vec3 get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                      glm::vec2& plot_point, glm::vec2& remapped_point) const = 0;
    virtual glm::vec3 from_rgb(const glm::vec3& rgb) const = 0;
    virtual glm::vec3 to_rgb(const glm::vec3& value) const = 0;
    virtual glm::vec3 from_xy(const glm::vec2& point) const = 0;
    virtual glm::vec2 to_xy(const glm::vec3& value) const = 0;
    virtual glm::vec2 to_xy_hl(const glm::vec3& value) const = 0;
    virtual glm::vec3 from_xy_hl(const glm::vec2& point) const = 0;
    virtual glm::vec2 to_xy_cl1(const glm::vec3& value) const = 0;
    virtual glm::vec2 to_xy_cl2(const glm::vec3& value) const = 0;
    virtual glm::vec3 from_xy_cl1(const glm::vec2& point) const = 0;
    virtual glm::vec3 from_xy_cl2(const glm::vec2& point) const = 0;
    virtual glm::vec2 to_xy_hl1(const glm::vec3& value) const = 0;
    virtual glm::vec2 to_xy_hl2(const glm::vec3& value) const = 0;
    // `plot_point` is the colour's hue-line point, `remapped_point` where the remapper moved it.
    virtual glm::vec3 from_xy_hl1(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                                  float hue) const = 0;
    virtual glm::vec3 from_xy_hl2(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                                  float hue) const = 0;

    const float key_hue = 0.0f;          // turns: reference hue of the colour lines and of has_color_shift
    const float line_hue = 0.0f;         // turns: reference hue of the hue lines
    const float tolerance = 0.0f;        // turns: closeness to the key hue or its opposite
    const bool weight_by_radius = false; // wheel shift: weight the new saturation by the radius
    const float rotation = 0.0f;         // turns: rotation of the hue wheels and hue lines

protected:
    color_transform() = default;
    color_transform(float key_hue_, float line_hue_, float tolerance_, bool weight_by_radius_, float rotation_)
        : key_hue(key_hue_), line_hue(line_hue_), tolerance(tolerance_), weight_by_radius(weight_by_radius_),
          rotation(rotation_) {}
};

namespace color_transform_utils {

// The class of `space` for 0 to 8; any other value (the XYZ, Lab and LCh ones included) gives an HSP
// transform. Never returns null. A tolerance of 0 or below is logged once here; such a transform
// refuses the colour-line shifts.
std::unique_ptr<color_transform> create(color_space space, float key_hue, float line_hue, float tolerance,
                                        bool weight_by_radius, float rotation);

} // namespace color_transform_utils

// sin(pi * x): 0 at black and white, 1 at mid brightness.
float lum2sat(float x);

} // namespace orvo::color
