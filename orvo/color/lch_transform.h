// CIE LCh of sRGB-encoded Rec.709 colours, normalised: (L / 99.6549, C / 133.41, hue in turns), both
// clamped to [0, 1], with a hue/chroma wheel. The other plot operations return zeros.
// Stateless: any thread.
#pragma once

#include "orvo/color/color_transform.h"

namespace orvo::color {

class lch_transform : public color_transform {
public:
    lch_transform() = default;
    ~lch_transform() override = default;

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
};

} // namespace orvo::color
