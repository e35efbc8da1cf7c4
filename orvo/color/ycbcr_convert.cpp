/*
 * Builds the RGB/YCbCr matrix pair of each supported standard from its luminance weights and
 * applies it to single colours. ycbcr_matrices_for picks the pair, function-local statics keep it
 * for the rest of the process, and the conversions add the offset and scale. The two directions
 * undo each other when given the same offset and scale: one divides and then subtracts, the other
 * adds and then multiplies.
 */
#include "orvo/color/ycbcr_convert.h"

#include <cmath>

#include "orvo/color/color_utils.h"

namespace orvo::color::convert {

namespace {

struct ycbcr_matrices {
    glm::mat3 forward; // RGB to YCbCr
    glm::mat3 inverse; // YCbCr to RGB
};

constexpr float tiny = 1e-20f;

// coeff * a / b, or -0 when b is too close to 0.
float guarded_term(float coeff, float a, float b) { return std::fabs(b) <= tiny ? -0.0f : coeff * a / b; }

ycbcr_matrices derive_ycbcr_matrices(const glm::vec3& k) {
    const float kr = k.x, kg = k.y, kb = k.z;
    ycbcr_matrices m;
    // glm is column-major: m[column][row].
    m.forward[0][0] = kr;
    m.forward[1][0] = kg;
    m.forward[2][0] = kb;
    // A chroma row sums to 0 when the weights sum to 1, so greys get no chroma: for BT.601, -0.169
    // - 0.331 + 0.5.
    m.forward[0][1] = guarded_term(-0.5f, kr, 1.0f - kb);
    m.forward[1][1] = guarded_term(-0.5f, kg, 1.0f - kb);
    m.forward[2][1] = 0.5f;
    m.forward[0][2] = 0.5f;
    m.forward[1][2] = guarded_term(-0.5f, kg, 1.0f - kr);
    m.forward[2][2] = guarded_term(-0.5f, kb, 1.0f - kr);

    m.inverse[0][0] = 1.0f;
    m.inverse[1][0] = 0.0f;
    // For BT.601 this is 1.402; the green terms below come to -0.344 and -0.714, the blue one to
    // 1.772.
    m.inverse[2][0] = 2.0f * (1.0f - kr);
    m.inverse[0][1] = 1.0f;
    m.inverse[1][1] = guarded_term(-2.0f, kb * (1.0f - kb), kg);
    m.inverse[2][1] = guarded_term(-2.0f, kr * (1.0f - kr), kg);
    m.inverse[0][2] = 1.0f;
    m.inverse[1][2] = 2.0f * (1.0f - kb);
    m.inverse[2][2] = 0.0f;
    return m;
}

const ycbcr_matrices& rec601() {
    static const ycbcr_matrices m = derive_ycbcr_matrices({0.299f, 0.587f, 0.114f});
    return m;
}

const ycbcr_matrices& rec709() {
    static const ycbcr_matrices m = derive_ycbcr_matrices(color_utils::rec709_coeff);
    return m;
}

const ycbcr_matrices& rec2020() {
    static const ycbcr_matrices m = derive_ycbcr_matrices(color_utils::rec2020_coeff);
    return m;
}

const ycbcr_matrices& ycbcr_matrices_for(network::color_space space) {
    const ycbcr_matrices& m601 = rec601();
    const ycbcr_matrices& m709 = rec709();
    const ycbcr_matrices& m2020 = rec2020();
    // The header declares the enum without its enumerators, so the cases test the numbers; -1 ends
    // in the default.
    switch (static_cast<std::int32_t>(space)) {
    case 0: return m601;
    case 2: return m2020;
    default: return m709;
    }
}

float clamp_channel(float x) {
    if (x < 0.0f)
        return 0.0f;
    if (x <= 1.0f)
        return x;
    return 1.0f; // NaN too
}

} // namespace

glm::vec3 rgb_to_ycbcr(const glm::vec3& rgb, network::color_space space, const glm::vec3& offset,
                       const glm::vec3& scale) {
    return ycbcr_matrices_for(space).forward * rgb / scale - offset;
}

glm::vec3 ycbcr_to_rgb_nc(const glm::vec3& ycbcr, network::color_space space, const glm::vec3& offset,
                          const glm::vec3& scale) {
    // With offset (0, -0.5, -0.5) and scale 1, the input (0.5, 0.5, 0.5) enters the matrix as
    // (0.5, 0, 0) and comes out as grey 0.5.
    return ycbcr_matrices_for(space).inverse * ((ycbcr + offset) * scale);
}

glm::vec3 ycbcr_to_rgb(const glm::vec3& ycbcr, network::color_space space, const glm::vec3& offset,
                       const glm::vec3& scale) {
    const glm::vec3 v = ycbcr_to_rgb_nc(ycbcr, space, offset, scale);
    return {clamp_channel(v.x), clamp_channel(v.y), clamp_channel(v.z)};
}

glm::mat3 rgb_to_ycbcr_mat(network::color_space space) { return ycbcr_matrices_for(space).forward; }

glm::mat3 ycbcr_to_rgb_mat(network::color_space space) { return ycbcr_matrices_for(space).inverse; }

} // namespace orvo::color::convert
