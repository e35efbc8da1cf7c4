// Colour models of the HSV, HSP and HSL families, the factory, the saturation curves and the
// from_rgb/to_rgb round trips of every class.
#include "orvo/color/color_transform.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/color/hsl_transform.h"
#include "orvo/color/hsp_transform.h"
#include "orvo/color/hsv_transform.h"
#include "orvo/color/lab_transform.h"
#include "orvo/color/lch_transform.h"
#include "orvo/color/xyz_transform.h"

namespace {

using namespace orvo::color;

// `std::to_string` prints six decimals, so channels that differ by less than about 1e-6 can look
// equal in a failure message.
std::string str(const glm::vec3& v) {
    std::string text = "(";
    text += std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
    return text;
}

// Key hue, line hue and rotation are 0, the tolerance is 0.05 and weighting by radius is off, in
// the argument order that StoresTheFiveParameters checks.
std::unique_ptr<color_transform> make(color_space space) {
    return color_transform_utils::create(space, 0.0f, 0.0f, 0.05f, false, 0.0f);
}

// The values are raw integers so that the table can also pass ones without a class of their own:
// 9, 10, 11 and 200 give an HSP object, not null.
TEST(ColorTransformFactory, MakesTheClassOfEachValueAndHspForAnyOther) {
    const struct {
        int value;
        color_space expected;
    } cases[] = {
        {0, color_space::hsv},      {1, color_space::hsv_log},  {2, color_space::hsv_log2}, {3, color_space::hsp},
        {4, color_space::hsp_log},  {5, color_space::hsp_log2}, {6, color_space::hsl},      {7, color_space::hsl_log},
        {8, color_space::hsl_log2}, {9, color_space::hsp},      {10, color_space::hsp},     {11, color_space::hsp},
        {200, color_space::hsp},
    };
    for (const auto& c : cases) {
        const auto t = make(static_cast<color_space>(c.value));
        ASSERT_NE(t, nullptr) << c.value;
        EXPECT_EQ(t->get_colorspace(), c.expected) << "value " << c.value;
    }
}

TEST(ColorTransformFactory, StoresTheFiveParameters) {
    // The four floats differ from one another and the flag is true, so two swapped parameters or
    // one left at zero make a check fail. The comparisons are exact because the values have to
    // pass through unchanged.
    const auto t = color_transform_utils::create(color_space::hsl_log, 0.1f, 0.2f, 0.3f, true, 0.4f);
    EXPECT_EQ(t->key_hue, 0.1f);
    EXPECT_EQ(t->line_hue, 0.2f);
    EXPECT_EQ(t->tolerance, 0.3f);
    EXPECT_TRUE(t->weight_by_radius);
    EXPECT_EQ(t->rotation, 0.4f);
}

TEST(ColorTransformDirect, XyzLabAndLchReportTheirValues) {
    EXPECT_EQ(xyz_transform().get_colorspace(), color_space::xyz);
    EXPECT_EQ(lab_transform().get_colorspace(), color_space::lab);
    EXPECT_EQ(lch_transform().get_colorspace(), color_space::lch);
}

// One row serves both directions: with `forward` set, `in` is RGB and `expected` is hue,
// saturation and value, lightness or brightness; without it the two swap roles. Hue is a fraction
// of a turn, so green lies at 1/3 and blue at 2/3.
struct model_case {
    const char* name;
    color_space space;
    bool forward; // from_rgb when true, to_rgb otherwise
    glm::vec3 in;
    glm::vec3 expected;
};

TEST(ColorModels, PinnedValues) {
    const float third = 1.0f / 3.0f;
    // Two rows worked out. Pale orange (1, 0.75, 0.5): the spread is 0.5, so the saturation is 0.5
    // / 1 and the hue (0.75 - 0.5) / 0.5 / 6 = 1/12. HSL light (1, 0.5, 0.5): the lightness is (1
    // + 0.5) / 2 = 0.75 and the saturation 0.5 / (2 - 1.5) = 1. HSP gives red the hue 1 rather
    // than 0, yet hue 0 also leads back to red, so both ends of the circle stand for it.
    const model_case cases[] = {
        {"hsv black", color_space::hsv, true, {0, 0, 0}, {0, 0, 0}},
        {"hsv red", color_space::hsv, true, {1, 0, 0}, {0, 1, 1}},
        {"hsv green", color_space::hsv, true, {0, 1, 0}, {third, 1, 1}},
        {"hsv blue", color_space::hsv, true, {0, 0, 1}, {2 * third, 1, 1}},
        {"hsv pale orange", color_space::hsv, true, {1, 0.75f, 0.5f}, {1.0f / 12.0f, 0.5f, 1}},
        {"hsv cyan back", color_space::hsv, false, {0.5f, 1, 1}, {0, 1, 1}},
        {"hsv zero saturation ignores the hue", color_space::hsv, false, {0.7f, 0, 0.3f}, {0.3f, 0.3f, 0.3f}},
        // frac keeps -0.25, the sector truncates to -1 and takes the last case (v, p, q).
        {"hsv negative hue", color_space::hsv, false, {-0.25f, 1, 1}, {1, 0, 1.5f}},
        {"hsl grey", color_space::hsl, true, {0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
        {"hsl red", color_space::hsl, true, {1, 0, 0}, {0, 1, 0.5f}},
        {"hsl blue", color_space::hsl, true, {0, 0, 1}, {2 * third, 1, 0.5f}},
        {"hsl light", color_space::hsl, true, {1, 0.5f, 0.5f}, {0, 1, 0.75f}},
        {"hsl red back", color_space::hsl, false, {0, 1, 0.5f}, {1, 0, 0}},
        {"hsl zero saturation ignores the hue", color_space::hsl, false, {0.6f, 0, 0.4f}, {0.4f, 0.4f, 0.4f}},
        // Greys keep their brightness unclamped; colours are clamped.
        {"hsp bright grey", color_space::hsp, true, {2, 2, 2}, {0, 0, 2}},
        {"hsp red", color_space::hsp, true, {1, 0, 0}, {1, 1, std::sqrt(0.299f)}},
        {"hsp green", color_space::hsp, true, {0, 1, 0}, {third, 1, std::sqrt(0.587f)}},
        {"hsp bright red is clamped", color_space::hsp, true, {4, 0, 0}, {1, 1, 1}},
        {"hsp red back", color_space::hsp, false, {0, 1, std::sqrt(0.299f)}, {1, 0, 0}},
        {"hsp green back", color_space::hsp, false, {third, 1, std::sqrt(0.587f)}, {0, 1, 0}},
        {"hsp grey back", color_space::hsp, false, {0.4f, 0, 0.5f}, {0.5f, 0.5f, 0.5f}},
        // t1(0.5) = 0.75.
        {"hsv_log curves the saturation", color_space::hsv_log, true, {1, 0.5f, 0.5f}, {0, 0.75f, 1}},
        {"hsv_log grey", color_space::hsv_log, true, {0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
        {"hsv_log back", color_space::hsv_log, false, {0, 0.75f, 1}, {1, 0.5f, 0.5f}},
        {"hsl_log2 curves the saturation", color_space::hsl_log2, true, {0.75f, 0.25f, 0.25f}, {0, 0.938521f, 0.5f}},
        {"hsl_log2 full saturation is clamped to 1", color_space::hsl_log2, true, {1, 0, 0}, {0, 1, 0.5f}},
        {"hsp_log2 grey keeps saturation 0", color_space::hsp_log2, true, {0.3f, 0.3f, 0.3f}, {0, 0, 0.3f}},
    };
    for (const auto& c : cases) {
        const auto t = make(c.space);
        const glm::vec3 got = c.forward ? t->from_rgb(c.in) : t->to_rgb(c.in);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.expected[i], 2e-5f) << c.name << ": got " << str(got);
    }
}

TEST(ColorModels, HspFullSaturationLeavesOneChannelAtZero) {
    const auto t = make(color_space::hsp);
    // One hue from each sixth of the circle, so each order of the three channels by size is met
    // once.
    const float hues[] = {0.05f, 0.2f, 0.4f, 0.55f, 0.75f, 0.9f};
    for (float h : hues) {
        // At brightness 0.3 no channel passes 1: even pure blue, with the weight 1 - 0.299 - 0.587
        // = 0.114, needs only 0.3 / sqrt(0.114) = 0.89.
        const glm::vec3 rgb = t->to_rgb({h, 1.0f, 0.3f});
        const float smallest = std::min({rgb.r, rgb.g, rgb.b});
        EXPECT_EQ(smallest, 0.0f) << "hue " << h << ": " << str(rgb);
        const glm::vec3 back = t->from_rgb(rgb);
        EXPECT_NEAR(back.x, h, 1e-5f) << "hue " << h;
        EXPECT_NEAR(back.z, 0.3f, 1e-5f) << "hue " << h;
    }
}

TEST(SaturationCurves, EndPointsAndInverses) {
    EXPECT_EQ(hsv_log_transform::t1(0.0f), 0.0f);
    EXPECT_NEAR(hsv_log_transform::t1(1.0f), 1.0f, 1e-6f);
    EXPECT_EQ(hsp_log2_transform::tt1(0.0f), 0.0f);
    EXPECT_EQ(hsp_log2_transform::tt1(1.0f), 1.0f);
    // t1/t2 do not clamp.
    EXPECT_GT(hsl_log_transform::t1(2.0f), 1.0f);
    // Runs over 0.05, 0.15 and so on to 0.95 and stays off the ends, where the clamp of tt1 would
    // keep tt2 from giving `s` back. The rounding that builds up in `s` does no harm, as the same
    // `s` is both input and expected value.
    for (float s = 0.05f; s < 1.0f; s += 0.1f) {
        EXPECT_NEAR(hsv_log_transform::t2(hsv_log_transform::t1(s)), s, 1e-5f) << s;
        EXPECT_NEAR(hsv_log2_transform::tt2(hsv_log2_transform::tt1(s)), s, 1e-4f) << s;
    }
}

TEST(Lum2Sat, ZeroAtTheEndsOneInTheMiddle) {
    EXPECT_EQ(lum2sat(0.0f), 0.0f);
    EXPECT_NEAR(lum2sat(0.5f), 1.0f, 1e-7f);
    EXPECT_NEAR(lum2sat(1.0f), 0.0f, 1e-6f);
    // This point tells the curve from other humps with the same ends and top: sin(pi / 4) =
    // sqrt(0.5) = 0.7071, whereas the parabola 4x(1 - x) would give 0.75.
    EXPECT_NEAR(lum2sat(0.25f), std::sqrt(0.5f), 1e-6f);
}

struct round_trip_case {
    const char* name;
    // A function instead of a `color_space`, since the XYZ, Lab and LCH objects come from their
    // constructors and not from the `make` helper above.
    std::function<std::unique_ptr<color_transform>()> make;
    float tolerance;
};

// to_rgb(from_rgb(c)) over a 9x9x9 grid of the unit cube.
TEST(ColorModels, RoundTripOverAGridForEveryClass) {
    const auto f = [](color_space s) { return [s] { return make(s); }; };
    const round_trip_case cases[] = {
        {"hsv", f(color_space::hsv), 1e-6f},
        {"hsv_log", f(color_space::hsv_log), 2e-6f},
        // tt1 clamps a saturation below about 1e-4 to 0 and tt2(1) is 0.9999.
        {"hsv_log2", f(color_space::hsv_log2), 2e-4f},
        {"hsp", f(color_space::hsp), 2e-6f},
        {"hsp_log", f(color_space::hsp_log), 2e-6f},
        {"hsp_log2", f(color_space::hsp_log2), 2e-4f},
        {"hsl", f(color_space::hsl), 1e-6f},
        {"hsl_log", f(color_space::hsl_log), 2e-6f},
        {"hsl_log2", f(color_space::hsl_log2), 2e-4f},
        {"xyz", [] { return std::make_unique<xyz_transform>(); }, 2e-5f},
        {"lab", [] { return std::make_unique<lab_transform>(); }, 2e-5f},
        // Lightness above 99.6549 and chroma above 133.41 are clamped by the normalisation: white
        // comes back at 0.995, pure blue (chroma 133.8) 0.0125 off.
        {"lch", [] { return std::make_unique<lch_transform>(); }, 0.015f},
    };
    for (const auto& c : cases) {
        const auto t = c.make();
        float worst = 0.0f;
        glm::vec3 worst_rgb(0.0f);
        // Eighths are exact in a float, so the grid adds no rounding of its own. It includes
        // black, white, the greys and the pure colours, where hue or saturation are special cases.
        for (int r = 0; r <= 8; ++r)
            for (int g = 0; g <= 8; ++g)
                for (int b = 0; b <= 8; ++b) {
                    const glm::vec3 rgb(r / 8.0f, g / 8.0f, b / 8.0f);
                    const glm::vec3 back = t->to_rgb(t->from_rgb(rgb));
                    for (int i = 0; i < 3; ++i) {
                        const float e = std::fabs(back[i] - rgb[i]);
                        if (!(e <= worst)) {
                            worst = e;
                            worst_rgb = rgb;
                        }
                    }
                }
        // One check per class rather than per channel, so a class that fails gives one message
        // instead of up to 2187 (729 colours times 3 channels).
        EXPECT_LE(worst, c.tolerance) << c.name << ": worst at " << str(worst_rgb);
    }
}

} // namespace
