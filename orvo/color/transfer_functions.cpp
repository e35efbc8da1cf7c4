/*
 * Converts between light and signal values, each curve paired with its inverse. PQ works on
 * absolute nits, HLG goes through scene light and couples the three channels by their Rec.2020
 * luma, and BT.1886 derives its gain and offset from the white and black levels on each call.
 * Nothing is kept between calls, so they can come in any order.
 */
#include "orvo/color/transfer_functions.h"

#include <cmath>

#include "orvo/color/color_utils.h"

namespace orvo::color::transfer_functions {

namespace {

constexpr float pq_peak = 10000.0f;
constexpr float m1 = 2610.0f / 16384.0f;
constexpr float m2 = 2523.0f / 32.0f;
constexpr float c1 = 3424.0f / 4096.0f;
constexpr float c2 = 2413.0f / 128.0f;
constexpr float c3 = 2392.0f / 128.0f;
// Reciprocals of m2 and m1 as literals; they must change together with those, or the two PQ
// directions stop being inverses.
constexpr float inv_m2 = 0.012683313f;
constexpr float inv_m1 = 6.2773948f;

constexpr float hlg_a = 0.17883277f;
constexpr float hlg_b = 0.28466892f;
constexpr float hlg_c = 0.55991073f;
constexpr float hlg_scene_knee = 1.0f / 12.0f;
constexpr float hlg_signal_knee = 0.5f;
constexpr float hlg_peak = 1000.0f;

// Denominators no larger than this count as zero; it also floors the logarithm's argument and the
// BT.1886 gamma.
constexpr float tiny = 1e-20f;

// Sign-preserving power.
float spow(float x, float e) {
    if (x == 0.0f) {
        return 0.0f;
    }
    const float r = std::pow(std::fabs(x), e);
    return x < 0.0f ? -r : r;
}

// max(v, 0) where NaN also gives 0.
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }

float rec2020_luma(float r, float g, float b) {
    const glm::vec3& k = color_utils::rec2020_coeff;
    return k.z * b + (k.x * r + k.y * g);
}

} // namespace

// At 10000 nits p is 1, so num and den are both 19.6875 and the signal is 1.
float linear_nits_to_pq(float nits) {
    const float y = nits / pq_peak;
    const float p = spow(y, m1);
    const float num = c1 + c2 * p;
    const float den = 1.0f + c3 * p;
    const float e = std::fabs(den) <= tiny ? 0.0f : num / den;
    if (e == 0.0f) {
        return 0.0f;
    }
    // The comparison in non_negative turns a NaN carried through the powers into 0.
    return non_negative(spow(e, m2));
}

float pq_to_linear_nits(float signal) {
    const float p = spow(signal, inv_m2);
    const float den = c2 - c3 * p;
    // Signals below c1^m2 are floored to 0. Past the pole, where p exceeds c2 / c3 (a signal of
    // about 1.99), den turns negative, spow keeps that sign and non_negative yields 0.
    const float n = std::fabs(den) <= tiny ? 0.0f : std::fmax(p - c1, 0.0f) / den;
    const float l = n == 0.0f ? 0.0f : spow(n, inv_m1) * pq_peak;
    return non_negative(l);
}

float hlg_scene_linear_to_signal(float e) {
    // The segments meet at the knee: scene 1/12 gives sqrt(3/12) = 0.5, the knee tested by the
    // inverse. Negative light gives 0.
    if (e <= hlg_scene_knee) {
        return std::sqrt(std::fmax(3.0f * e, 0.0f));
    }
    return hlg_a * std::log(std::fmax(12.0f * e - hlg_b, tiny)) + hlg_c;
}

float hlg_signal_to_scene_linear(float s) {
    if (s <= hlg_signal_knee) {
        // The square keeps its sign, so a signal of -0.3 gives -0.03.
        return s == 0.0f ? 0.0f : spow(s, 2.0f) / 3.0f;
    }
    return (std::exp((s - hlg_c) / hlg_a) + hlg_b) / 12.0f;
}

float display_linear_nits_to_hlg_signal(float nits, float gamma) {
    const float y = nits / hlg_peak;
    const float ys = rec2020_luma(y, y, y);
    // Display luma is scene luma to the power gamma, so undoing it scales by display luma to the
    // power 1/gamma - 1; for gamma 1.2 that is -1/6.
    const float x = std::fabs(gamma) <= tiny ? 0.0f : (1.0f - gamma) / gamma;
    if (ys == 0.0f) {
        return 0.0f;
    }
    return hlg_scene_linear_to_signal(y * spow(ys, x));
}

glm::vec3 display_linear_nits_to_hlg_signal(const glm::vec3& nits, float gamma) {
    const glm::vec3 rgb = nits / hlg_peak;
    const float ys = rec2020_luma(rgb.x, rgb.y, rgb.z);
    const float x = std::fabs(gamma) <= tiny ? 0.0f : (1.0f - gamma) / gamma;
    if (ys == 0.0f) {
        return glm::vec3(0.0f);
    }
    const glm::vec3 e = rgb * spow(ys, x);
    return {hlg_scene_linear_to_signal(e.x), hlg_scene_linear_to_signal(e.y), hlg_scene_linear_to_signal(e.z)};
}

glm::vec3 hlg_signal_to_display_linear_nits(const glm::vec3& signal, float gamma) {
    const glm::vec3 e{hlg_signal_to_scene_linear(signal.x), hlg_signal_to_scene_linear(signal.y),
                      hlg_signal_to_scene_linear(signal.z)};
    const float ys = rec2020_luma(e.x, e.y, e.z);
    if (ys == 0.0f) {
        return glm::vec3(0.0f);
    }
    // One luma-based factor for all three components keeps their ratios. At gamma 1.2 a grey
    // signal of 0.5 is scene 1/12, the factor about 0.608 and the result about 50.7 nits.
    return e * spow(ys, gamma - 1.0f) * hlg_peak;
}

float hlg_signal_to_display_linear_nits(float signal, float gamma) {
    return hlg_signal_to_display_linear_nits(glm::vec3(signal), gamma).x;
}

float hlg_signal_to_display_linear_nits_target_peak(float signal, float peak) {
    const float p = std::isnan(peak) ? 1.0f : std::fmax(peak, 1.0f);
    return non_negative(hlg_signal_to_scene_linear(signal)) * p;
}

glm::vec3 hlg_signal_to_display_linear_nits_target_peak(const glm::vec3& signal, float peak) {
    return {hlg_signal_to_display_linear_nits_target_peak(signal.x, peak),
            hlg_signal_to_display_linear_nits_target_peak(signal.y, peak),
            hlg_signal_to_display_linear_nits_target_peak(signal.z, peak)};
}

namespace {

struct bt1886_terms {
    float g;
    float a;
    float b;
};

// Solves a * (signal + b)^g so that signal 0 gives black and signal 1 gives white. Gamma 2.4,
// white 100 and black 0 give a = 100 and b = 0, so a signal of 0.5 is about 19 nits.
bt1886_terms bt1886_setup(float gamma, float white, float black) {
    const float g = std::fmax(gamma, tiny);
    const float w = std::pow(std::fmax(white, 0.0f), 1.0f / g);
    const float k = std::pow(std::fmax(black, 0.0f), 1.0f / g);
    const float d = w - k;
    // Equal white and black make d zero; b is then set to 0 instead of dividing, and a is 0 too.
    return {g, std::pow(std::fmax(d, 0.0f), g), std::fabs(d) <= tiny ? 0.0f : k / d};
}

} // namespace

float bt1886_signal_to_display_linear_nits(float signal, float gamma, float white_nits, float black_nits) {
    const bt1886_terms t = bt1886_setup(gamma, white_nits, black_nits);
    return std::pow(std::fmax(signal + t.b, 0.0f), t.g) * t.a;
}

float display_linear_nits_to_bt1886_signal(float nits, float gamma, float white_nits, float black_nits) {
    const bt1886_terms t = bt1886_setup(gamma, white_nits, black_nits);
    const float base = std::fabs(t.a) <= tiny ? 0.0f : std::fmax(nits / t.a, 0.0f);
    // Light below the black level would need a negative signal and is held at 0.
    return std::fmax(std::pow(base, 1.0f / t.g) - t.b, 0.0f);
}

float srgb_to_linear(float x) { return x > 0.04045f ? std::pow((x + 0.055f) / 1.055f, 2.4f) : x / 12.92f; }

float linear_to_srgb(float x) { return x > 0.0031308f ? 1.055f * std::pow(x, 0.41666666f) - 0.055f : 12.92f * x; }

float rec709_to_linear(float x) { return x < 0.081f ? x / 4.5f : std::pow((x + 0.099f) / 1.099f, 2.2222223f); }

// 4.5 * 0.018 = 0.081, the threshold in rec709_to_linear, so both directions switch segments at
// the same point.
float linear_to_rec709(float x) { return x < 0.018f ? 4.5f * x : 1.099f * std::pow(x, 0.45f) - 0.099f; }

glm::vec3 srgb_to_linear(const glm::vec3& x) { return {srgb_to_linear(x.x), srgb_to_linear(x.y), srgb_to_linear(x.z)}; }

glm::vec3 linear_to_srgb(const glm::vec3& x) { return {linear_to_srgb(x.x), linear_to_srgb(x.y), linear_to_srgb(x.z)}; }

glm::vec3 rec709_to_linear(const glm::vec3& x) {
    return {rec709_to_linear(x.x), rec709_to_linear(x.y), rec709_to_linear(x.z)};
}

glm::vec3 linear_to_rec709(const glm::vec3& x) {
    return {linear_to_rec709(x.x), linear_to_rec709(x.y), linear_to_rec709(x.z)};
}

} // namespace orvo::color::transfer_functions
