/*
 * Checks the PQ, HLG, BT.1886, sRGB and Rec.709 curves and the luminance weights against fixed
 * numbers and against each other. A table of single calls pins the scalar functions first,
 * including NaN, negative and out-of-range input. The later tests build on that: a PQ round trip,
 * then vector overloads compared with the scalar results, then the weight sets. The tests share no
 * state and can run in any order.
 */
#include "orvo/color/transfer_functions.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/color/color_utils.h"

namespace tf = orvo::color::transfer_functions;
namespace cu = orvo::color::color_utils;

namespace {

// One row of the scalar table. The call is held as a function so that it runs inside the checking
// loop, beside its name. The tolerance is absolute, and 0 demands the exact value; a NaN result
// fails at any tolerance because its comparison is false.
struct scalar_case {
    const char* name;
    std::function<float()> fn;
    float expected;
    float tolerance;
};

TEST(TransferFunctions, ScalarCurvesMatchPublishedValues) {
    // Several rows can be worked by hand. HLG display rows take 1000 nits as full scale: signal
    // 0.5 is scene light 1/12, and (1/12)^1.2 * 1000 = 50.70. The PQ decoding denominator reaches
    // zero near signal 1.99, so 2.0 lies just beyond it and must give 0. Negative sRGB and Rec.709
    // input stays on the straight segment: -0.1292 / 12.92 = -0.01 and -0.01 * 4.5 = -0.045.
    const std::vector<scalar_case> cases = {
        {"pq(10000)", [] { return tf::linear_nits_to_pq(10000.0f); }, 1.0f, 1e-6f},
        // Single precision: the m2 power amplifies float rounding to a few 1e-6.
        {"pq(1000)", [] { return tf::linear_nits_to_pq(1000.0f); }, 0.751827f, 4e-6f},
        {"pq(100)", [] { return tf::linear_nits_to_pq(100.0f); }, 0.508078f, 4e-6f},
        {"pq(0) is c1^m2", [] { return tf::linear_nits_to_pq(0.0f); }, 7.3e-7f, 0.1e-7f},
        {"pq(NaN)", [] { return tf::linear_nits_to_pq(NAN); }, 0.0f, 0.0f},
        {"pq_inv(1)", [] { return tf::pq_to_linear_nits(1.0f); }, 10000.0f, 0.05f},
        {"pq_inv(0.5)", [] { return tf::pq_to_linear_nits(0.5f); }, 92.25f, 0.01f},
        {"pq_inv(0)", [] { return tf::pq_to_linear_nits(0.0f); }, 0.0f, 0.0f},
        {"pq_inv(2) past the pole", [] { return tf::pq_to_linear_nits(2.0f); }, 0.0f, 0.0f},
        {"pq_inv(-0.5)", [] { return tf::pq_to_linear_nits(-0.5f); }, 0.0f, 0.0f},
        {"hlg oetf(1/12)", [] { return tf::hlg_scene_linear_to_signal(1.0f / 12.0f); }, 0.5f, 1e-6f},
        {"hlg oetf(1)", [] { return tf::hlg_scene_linear_to_signal(1.0f); }, 1.0f, 1e-6f},
        {"hlg oetf(-1)", [] { return tf::hlg_scene_linear_to_signal(-1.0f); }, 0.0f, 0.0f},
        {"hlg inverse(0.5)", [] { return tf::hlg_signal_to_scene_linear(0.5f); }, 1.0f / 12.0f, 1e-7f},
        {"hlg inverse(0)", [] { return tf::hlg_signal_to_scene_linear(0.0f); }, 0.0f, 0.0f},
        {"hlg inverse(-0.5) keeps sign", [] { return tf::hlg_signal_to_scene_linear(-0.5f); }, -1.0f / 12.0f, 1e-7f},
        {"hlg display 100 nits", [] { return tf::display_linear_nits_to_hlg_signal(100.0f, 1.0f); }, 0.544089f, 2e-6f},
        {"hlg display 1000 nits", [] { return tf::display_linear_nits_to_hlg_signal(1000.0f, 1.0f); }, 1.0f, 1e-5f},
        {"hlg to nits 0.75", [] { return tf::hlg_signal_to_display_linear_nits(0.75f, 1.0f); }, 264.96f, 0.01f},
        {"hlg to nits 1, gamma 1.2", [] { return tf::hlg_signal_to_display_linear_nits(1.0f, 1.2f); }, 1000.0f, 0.01f},
        {"hlg to nits 0.5, gamma 1.2", [] { return tf::hlg_signal_to_display_linear_nits(0.5f, 1.2f); }, 50.70f, 0.01f},
        {"hlg target peak below 1 uses 1", [] { return tf::hlg_signal_to_display_linear_nits_target_peak(0.5f, 0.5f); },
         1.0f / 12.0f, 1e-7f},
        {"hlg target peak NaN uses 1", [] { return tf::hlg_signal_to_display_linear_nits_target_peak(0.5f, NAN); },
         1.0f / 12.0f, 1e-7f},
        {"hlg target peak 1000", [] { return tf::hlg_signal_to_display_linear_nits_target_peak(1.0f, 1000.0f); },
         1000.0f, 0.01f},
        {"bt1886 white", [] { return tf::bt1886_signal_to_display_linear_nits(1.0f, 2.4f, 100.0f, 0.1f); }, 100.0f,
         1e-4f},
        {"bt1886 black", [] { return tf::bt1886_signal_to_display_linear_nits(0.0f, 2.4f, 100.0f, 0.1f); }, 0.1f,
         1e-6f},
        {"bt1886 inverse of black", [] { return tf::display_linear_nits_to_bt1886_signal(0.1f, 2.4f, 100.0f, 0.1f); },
         0.0f, 1e-6f},
        {"bt1886 inverse of white", [] { return tf::display_linear_nits_to_bt1886_signal(100.0f, 2.4f, 100.0f, 0.1f); },
         1.0f, 1e-5f},
        {"srgb to linear 0.5", [] { return tf::srgb_to_linear(0.5f); }, 0.2140f, 1e-4f},
        {"linear to srgb 0.5", [] { return tf::linear_to_srgb(0.5f); }, 0.7354f, 1e-4f},
        {"rec709 to linear 0.5", [] { return tf::rec709_to_linear(0.5f); }, 0.2596f, 1e-4f},
        {"linear to rec709 0.5", [] { return tf::linear_to_rec709(0.5f); }, 0.7055f, 1e-4f},
        {"srgb negative is linear", [] { return tf::srgb_to_linear(-0.1292f); }, -0.01f, 1e-7f},
        {"rec709 negative is linear", [] { return tf::linear_to_rec709(-0.01f); }, -0.045f, 1e-7f},
    };
    // A failed row does not stop the loop, so one run reports every bad row by name.
    for (const auto& c : cases) {
        EXPECT_NEAR(c.fn(), c.expected, c.tolerance) << c.name;
    }
}

TEST(TransferFunctions, PqRoundTripsAcrossTheRange) {
    for (float nits : {0.01f, 0.1f, 1.0f, 48.0f, 203.0f, 1000.0f, 4000.0f, 10000.0f}) {
        // The tolerance scales with the input, 2e-6 nits at 0.01 and 2 nits at 10000; one absolute
        // bound would be too loose in the dark or too tight at the top.
        EXPECT_NEAR(tf::pq_to_linear_nits(tf::linear_nits_to_pq(nits)), nits, nits * 2e-4f) << nits;
    }
}

TEST(TransferFunctions, HlgVectorFormsWorkPerComponentAtGammaOne) {
    // Divided by 1000 nits, the components become 0.1, 1 and 0.01. The last is below 1/12 and uses
    // the square-root part of the curve, the others the logarithmic part. At gamma 1 the luminance
    // factor is 1, so no channel affects another.
    const glm::vec3 s = tf::display_linear_nits_to_hlg_signal(glm::vec3(100.0f, 1000.0f, 10.0f), 1.0f);
    EXPECT_NEAR(s.x, tf::hlg_scene_linear_to_signal(0.1f), 1e-6f);
    EXPECT_NEAR(s.y, 1.0f, 1e-5f);
    EXPECT_NEAR(s.z, tf::hlg_scene_linear_to_signal(0.01f), 1e-6f);

    // Black has zero luminance, and raising that to a negative power, or dividing by a zero gamma,
    // would turn the result into NaN. Exact equality catches this, since NaN never equals 0.
    for (float gamma : {1.0f, 1.2f, 0.0f}) {
        const glm::vec3 zero = tf::display_linear_nits_to_hlg_signal(glm::vec3(0.0f), gamma);
        EXPECT_EQ(zero, glm::vec3(0.0f)) << gamma;
        EXPECT_EQ(tf::hlg_signal_to_display_linear_nits(glm::vec3(0.0f), gamma), glm::vec3(0.0f)) << gamma;
    }

    // Decodes the signal from the start of the test; each bound is 1e-4 of its component.
    const glm::vec3 back = tf::hlg_signal_to_display_linear_nits(s, 1.0f);
    EXPECT_NEAR(back.x, 100.0f, 0.01f);
    EXPECT_NEAR(back.y, 1000.0f, 0.1f);
    EXPECT_NEAR(back.z, 10.0f, 0.001f);
}

TEST(TransferFunctions, PiecewiseVectorFormsMatchScalarForms) {
    // One negative, one small and one large component put different branches of a curve in the
    // same vector, so an overload that chose its branch from a single component would fail.
    const glm::vec3 v{-0.2f, 0.01f, 0.7f};
    const glm::vec3 lin = tf::srgb_to_linear(v);
    const glm::vec3 enc = tf::linear_to_rec709(v);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lin[i], tf::srgb_to_linear(v[i])) << i;
        EXPECT_EQ(enc[i], tf::linear_to_rec709(v[i])) << i;
        EXPECT_EQ(tf::linear_to_srgb(v)[i], tf::linear_to_srgb(v[i])) << i;
        EXPECT_EQ(tf::rec709_to_linear(v)[i], tf::rec709_to_linear(v[i])) << i;
    }
}

// The weights are usable in constant expressions, so static tables elsewhere can rely on them.
static_assert(cu::rec709_coeff.x > 0.2126f && cu::rec709_coeff.x < 0.2127f);

TEST(LuminanceWeights, EachSetSumsToOne) {
    const std::vector<std::pair<const char*, glm::vec3>> sets = {{"rec709", cu::rec709_coeff},
                                                                 {"rec2020", cu::rec2020_coeff},
                                                                 {"p3_dci", cu::p3_dci_coeff},
                                                                 {"p3_d65", cu::p3_d65_coeff},
                                                                 {"p3_d60", cu::p3_d60_coeff}};
    for (const auto& [name, k] : sets) {
        // The bound admits a sum one float step below 1 (about 6e-8) but not one step above (about
        // 1.2e-7).
        EXPECT_NEAR(k.x + k.y + k.z, 1.0f, 1e-7f) << name;
    }
    // The sum alone would still pass with two weights swapped, so this set is also pinned
    // component by component.
    EXPECT_EQ(cu::rec709_coeff, glm::vec3(0.21263902f, 0.7151686f, 0.07219231f));
}

} // namespace
