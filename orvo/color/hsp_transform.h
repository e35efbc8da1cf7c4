// The HSP family: hue, saturation and perceived brightness (weights 0.299, 0.587, 0.114), on RGB values used
// as they are (no transfer function), with the plots and shifts of the colour-transform interface. The log
// and log2 classes curve the saturation. Immutable objects: any thread.
#pragma once

#include "orvo/color/color_transform.h"

namespace orvo::color {

class hsp_transform : public color_transform {
public:
    hsp_transform() = default;
    hsp_transform(float key_hue_, float line_hue_, float tolerance_, bool weight_by_radius_, float rotation_)
        : color_transform(key_hue_, line_hue_, tolerance_, weight_by_radius_, rotation_) {}
    ~hsp_transform() override = default;

    color_space get_colorspace() const override;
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

// Saturation through t1 (from RGB) and t2 (to RGB).
class hsp_log_transform : public hsp_transform {
public:
    using hsp_transform::hsp_transform;
    ~hsp_log_transform() override = default;

    color_space get_colorspace() const override;
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;
    glm::vec3 to_rgb(const glm::vec3& value) const override;

    static float t1(float s);
    static float t2(float y);
};

// Saturation through tt1 (from RGB) and tt2 (to RGB), both clamped to [0, 1].
class hsp_log2_transform : public hsp_transform {
public:
    using hsp_transform::hsp_transform;
    ~hsp_log2_transform() override = default;

    color_space get_colorspace() const override;
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;
    glm::vec3 to_rgb(const glm::vec3& value) const override;

    static float tt1(float s);
    static float tt2(float y);
};

} // namespace orvo::color
