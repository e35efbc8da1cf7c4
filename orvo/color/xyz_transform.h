// CIE XYZ of sRGB-encoded Rec.709/D65 colours, Y of the white 100. No plots: the plot operations
// return zeros and the colour shift returns black.
// Stateless: any thread.
#pragma once

#include "orvo/color/color_transform.h"

namespace orvo::color {

class xyz_transform : public color_transform {
public:
    xyz_transform() = default;
    ~xyz_transform() override = default;

    color_space get_colorspace() const override;
    // True for every colour and type.
    bool has_color_shift(const glm::vec3& rgb, ShiftType type) const override;
    glm::vec3 get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                              glm::vec2& plot_point, glm::vec2& remapped_point) const override;
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;
    glm::vec3 to_rgb(const glm::vec3& value) const override;
    glm::vec3 from_xy(const glm::vec2& point) const override;
    glm::vec2 to_xy(const glm::vec3& value) const override;
    glm::vec2 to_xy_hl(const glm::vec3& value) const override;
    glm::vec3 from_xy_hl(const glm::vec2& point) const override;
    glm::vec2 to_xy_cl1(const glm::vec3& value) const override;
    glm::vec2 to_xy_cl2(const glm::vec3& value) const override;
    glm::vec3 from_xy_cl1(const glm::vec2& point) const override;
    glm::vec3 from_xy_cl2(const glm::vec2& point) const override;
    glm::vec2 to_xy_hl1(const glm::vec3& value) const override;
    glm::vec2 to_xy_hl2(const glm::vec3& value) const override;
    glm::vec3 from_xy_hl1(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                          float hue) const override;
    glm::vec3 from_xy_hl2(const glm::vec2& plot_point, const glm::vec2& remapped_point, float sat,
                          float hue) const override;

    // The steps of from_rgb/to_rgb without the object, for the Lab and LCh classes.
    static glm::vec3 rgb_to_xyz(const glm::vec3& rgb);
    static glm::vec3 xyz_to_rgb(const glm::vec3& xyz);
};

} // namespace orvo::color
