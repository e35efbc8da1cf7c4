// CIE L*a*b* (D65 white) of sRGB-encoded Rec.709 colours, with an a/b plot for the wheel shift.
// The other plot operations return zeros.
// Stateless: any thread.
#pragma once

#include "orvo/color/color_transform.h"

namespace orvo::color {

// Values travel as plain (L, a, b), not scaled to 0..1, unlike those of lch_transform. There is no
// data member, so the const methods depend on their arguments alone.
class lab_transform : public color_transform {
public:
    lab_transform() = default;
    ~lab_transform() override = default;

    color_space get_colorspace() const override;
    // True for every colour and type.
    bool has_color_shift(const glm::vec3& rgb, ShiftType type) const override;
    // Types other than wheel return rgb as given and leave both output points unwritten.
    glm::vec3 get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                              glm::vec2& plot_point, glm::vec2& remapped_point) const override;
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;
    glm::vec3 to_rgb(const glm::vec3& value) const override;
    // Returns a full value with a fixed lightness; a caller that wants to keep a colour's
    // lightness must put it back, as get_color_shift does.
    glm::vec3 from_xy(const glm::vec2& point) const override;
    // Drops the lightness, so colours that differ only in L share one plot point.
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

    // Static so that lch_transform can build on the pair without an object. Its scale constants
    // assume the L, a and b ranges produced here, so a change of scale must be made in both.
    static glm::vec3 rgb_to_lab(const glm::vec3& rgb);
    static glm::vec3 lab_to_rgb(const glm::vec3& lab);
};

} // namespace orvo::color
