// RGB-to-XYZ matrices and the XYZ, Lab and LCh transforms, cross-checked against XYZ values computed
// with OpenColorIO 2.1 (builtin "DISPLAY - CIE-XYZ-D65_to_sRGB", inverse direction) and lcms2's own
// CIE formulas (cmsXYZ2Lab, cmsLab2LCh).
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "orvo/color/chromaticities.h"
#include "orvo/color/color_utils.h"
#include "orvo/color/lab_transform.h"
#include "orvo/color/lch_transform.h"
#include "orvo/color/xyz_transform.h"

namespace {

using namespace orvo::color;

std::string str(const glm::vec3& v) {
    std::string text = "(";
    text += std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
    return text;
}

// Compares each component with one absolute tolerance, so the same number is far stricter for Lab
// or XYZ values around 100 than for RGB in 0..1.
void expect_near(const glm::vec3& got, const glm::vec3& want, float tol, const std::string& what) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << what << ": got " << str(got) << ", want " << str(want);
}

// Ignores the point it is given: it writes the fixed point `to` and separately returns `moves`. As
// the output is written even when the answer is false, a test can tell a caller that honours the
// return value from one that reads the point regardless.
struct fixed_remapper : point_remapper {
    glm::vec2 to{0.0f, 0.0f};
    bool moves = true;
    bool remap(const glm::vec2&, glm::vec2& out) const override {
        out = to;
        return moves;
    }
};

TEST(RgbToXyz, Rec709RowsAndWhite) {
    const glm::mat3& m = rec709_rgb_to_xyz_matrix();
    // Written row by row, while glm stores columns, hence m[c][r] against rows[r][c] below. Each
    // row adds up to one component of white: the first gives 0.4123908 + 0.3575843 + 0.1804808 =
    // 0.9504559, its X.
    const glm::vec3 rows[3] = {{0.4123908f, 0.3575843f, 0.1804808f},
                               {0.2126390f, 0.7151687f, 0.0721923f},
                               {0.0193308f, 0.1191948f, 0.9505322f}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m[c][r], rows[r][c], 2e-7f) << "row " << r << " column " << c;
    const glm::mat3 identity = rec709_xyz_to_rgb_matrix() * m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(identity[c][r], r == c ? 1.0f : 0.0f, 1e-6f);
}

// The Y row of a matrix is the luminance weights of its primaries.
TEST(RgbToXyz, YRowIsTheLuminanceWeights) {
    // Both P3 entries have the same primaries and differ only in the white point, so they show
    // that the weights depend on the white too.
    const struct {
        const char* name;
        rgb_chromaticities chroma;
        glm::vec3 weights;
    } cases[] = {
        {"rec709", rec709_chromaticities, color_utils::rec709_coeff},
        {"rec2020", {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f}, color_utils::rec2020_coeff},
        {"p3 d65", {0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.3127f, 0.3290f}, color_utils::p3_d65_coeff},
        {"p3 dci", {0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.3140f, 0.3510f}, color_utils::p3_dci_coeff},
    };
    for (const auto& c : cases) {
        const glm::mat3 m = rgb_to_xyz_from_chromaticities(c.chroma);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m[i][1], c.weights[i], 2e-6f) << c.name << " column " << i;
        // The columns add up to the white.
        const glm::vec3 white = m * glm::vec3(1.0f);
        // A white of chromaticity (x, y) scaled to Y = 1 has X = x / y, for D65 0.3127 / 0.3290 =
        // 0.95046.
        EXPECT_NEAR(white.x, c.chroma.white_x / c.chroma.white_y, 1e-5f) << c.name;
        EXPECT_NEAR(white.y, 1.0f, 1e-6f) << c.name;
    }
}

// sRGB -> XYZ (white Y = 1) by OpenColorIO 2.1.
const struct {
    // Encoded sRGB, not linear light: 0.5 gives Y = 0.2140, so the transfer curve has to be undone
    // before the matrix is applied. The last row lies below the curve's 0.04045 threshold and
    // covers its linear segment.
    glm::vec3 rgb;
    glm::vec3 xyz;
} ocio_srgb_xyz[] = {
    {{1.0f, 1.0f, 1.0f}, {0.9504559f, 1.0000000f, 1.0890577f}},
    {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
    {{1.0f, 0.0f, 0.0f}, {0.4123908f, 0.2126390f, 0.0193308f}},
    {{0.0f, 1.0f, 0.0f}, {0.3575843f, 0.7151687f, 0.1191948f}},
    {{0.0f, 0.0f, 1.0f}, {0.1804808f, 0.0721923f, 0.9505321f}},
    {{0.5f, 0.5f, 0.5f}, {0.2034367f, 0.2140411f, 0.2331032f}},
    {{0.2f, 0.6f, 0.9f}, {0.2696722f, 0.2916992f, 0.7870697f}},
    {{0.9f, 0.3f, 0.1f}, {0.3527196f, 0.2205363f, 0.0334780f}},
    {{0.03f, 0.02f, 0.01f}, {0.0016504f, 0.0016563f, 0.0009649f}},
};

TEST(XyzTransform, MatchesOpenColorIo) {
    const xyz_transform t;
    for (const auto& c : ocio_srgb_xyz) {
        // The transform puts white at Y = 100 and the table at Y = 1, hence the factor. The
        // tolerance applies to the larger scale, so 2e-4 is 2e-6 of white.
        expect_near(t.from_rgb(c.rgb), c.xyz * 100.0f, 2e-4f, "from_rgb " + str(c.rgb));
        expect_near(t.to_rgb(c.xyz * 100.0f), c.rgb, 2e-5f, "to_rgb " + str(c.rgb));
    }
    expect_near(t.from_rgb({1.0f, 1.0f, 1.0f}), {95.05f, 100.0f, 108.91f}, 0.01f, "white");
}

TEST(LabTransform, MatchesLcmsFormulasOnOpenColorIoXyz) {
    const lab_transform lab;
    const lch_transform lch;
    // Rounded D65 white, slightly off the table's white (0.9504559, 1, 1.0890577). White therefore
    // gets a small a and b instead of zero: b is about 200 * (1 - cbrt(1.0890577 / 1.08883)) =
    // -0.014, which the tolerance of 0.02 at the end of the test allows for.
    const cmsCIEXYZ white{0.95047, 1.0, 1.08883};
    for (const auto& c : ocio_srgb_xyz) {
        const cmsCIEXYZ xyz{c.xyz.x, c.xyz.y, c.xyz.z};
        cmsCIELab ref;
        cmsXYZ2Lab(&white, &ref, &xyz);
        expect_near(lab.from_rgb(c.rgb), {float(ref.L), float(ref.a), float(ref.b)}, 2e-3f, "lab " + str(c.rgb));
        cmsCIELCh ref_lch;
        cmsLab2LCh(&ref_lch, &ref);
        const glm::vec3 got = lch.from_rgb(c.rgb);
        // The LCh channels are scaled to 0..1: L by 99.6549, C by 133.41 and the hue in degrees by
        // 360. L and C are capped at 1; white, with L = 100, would otherwise give 1.0035.
        EXPECT_NEAR(got.x, std::min(float(ref_lch.L) / 99.6549f, 1.0f), 2e-5f) << str(c.rgb);
        EXPECT_NEAR(got.y, std::min(float(ref_lch.C) / 133.41f, 1.0f), 2e-5f) << str(c.rgb);
        if (ref_lch.C > 1.0) { // the hue of a grey is noise
            EXPECT_NEAR(got.z, float(ref_lch.h) / 360.0f, 2e-5f) << str(c.rgb);
        }
    }
    const glm::vec3 white_lab = lab.from_rgb({1.0f, 1.0f, 1.0f});
    EXPECT_NEAR(white_lab.x, 100.0f, 1e-3f);
    EXPECT_NEAR(white_lab.y, 0.0f, 0.02f);
    EXPECT_NEAR(white_lab.z, 0.0f, 0.02f);
}

TEST(LabTransform, PlotMapsTheAbRange) {
    const lab_transform t;
    // The plot ignores L and maps a from -39.5..34.5 and b from -22.5..41 linearly to 0..1,
    // clamping what lies outside. For example a = 5 gives (5 + 39.5) / 74 = 0.601.
    EXPECT_EQ(t.to_xy({50.0f, -39.5f, -22.5f}), glm::vec2(0.0f, 0.0f));
    EXPECT_EQ(t.to_xy({50.0f, 34.5f, 41.0f}), glm::vec2(1.0f, 1.0f));
    EXPECT_EQ(t.to_xy({50.0f, 100.0f, -100.0f}), glm::vec2(1.0f, 0.0f));
    EXPECT_EQ(t.to_xy({50.0f, NAN, 0.0f}).x, 1.0f);
    // A plot point holds no lightness, so from_xy fills in L = 75; the round trip below therefore
    // turns L = 10 into 75.
    EXPECT_EQ(t.from_xy({1.0f, 1.0f}), glm::vec3(75.0f, 34.5f, 41.0f));
    EXPECT_EQ(t.from_xy({-1.0f, 2.0f}), glm::vec3(75.0f, -39.5f, 41.0f));
    expect_near(t.from_xy(t.to_xy({10.0f, 5.0f, -7.0f})), {75.0f, 5.0f, -7.0f}, 1e-5f, "round trip");
}

TEST(LchTransform, WheelCentreAndHueZeroOnTheRight) {
    const lch_transform t;
    // The centre has no direction, so its hue of 0.5 is a convention. In the other direction
    // chroma 0 makes the radius zero, and the hue 0.3 has no effect.
    expect_near(t.from_xy({0.5f, 0.5f}), {0.6f, 0.0f, 0.5f}, 1e-6f, "centre");
    EXPECT_EQ(t.to_xy({0.4f, 0.0f, 0.3f}), glm::vec2(0.5f, 0.5f));
    // Hue 0 sits at the left (angle pi), hue 0.5 at the right.
    const glm::vec2 h0 = t.to_xy({0.5f, 1.0f, 0.0f});
    // Full chroma lies 0.425 from the centre: 0.5 - 0.425 = 0.075.
    EXPECT_NEAR(h0.x, 0.075f, 1e-6f);
    EXPECT_NEAR(h0.y, 0.5f, 1e-6f);
    const glm::vec3 back = t.from_xy({0.8f, 0.3f});
    const glm::vec2 again = t.to_xy(back);
    EXPECT_NEAR(again.x, 0.8f, 1e-5f);
    EXPECT_NEAR(again.y, 0.3f, 1e-5f);
}

TEST(XyzLabLch, OtherPlotsReturnZerosAndEveryShiftApplies) {
    const xyz_transform xyz;
    const lab_transform lab;
    const lch_transform lch;
    const color_transform* all[] = {&xyz, &lab, &lch};
    const glm::vec3 v{0.3f, 0.4f, 0.5f};
    const glm::vec2 p{0.3f, 0.4f};
    for (const color_transform* t : all) {
        const std::string name = "space " + std::to_string(static_cast<int>(t->get_colorspace()));
        EXPECT_EQ(t->to_xy_hl(v), glm::vec2(0.0f)) << name;
        EXPECT_EQ(t->from_xy_hl(p), glm::vec3(0.0f)) << name;
        EXPECT_EQ(t->to_xy_cl1(v), glm::vec2(0.0f)) << name;
        EXPECT_EQ(t->to_xy_cl2(v), glm::vec2(0.0f)) << name;
        EXPECT_EQ(t->from_xy_cl1(p), glm::vec3(0.0f)) << name;
        EXPECT_EQ(t->from_xy_cl2(p), glm::vec3(0.0f)) << name;
        EXPECT_EQ(t->to_xy_hl1(v), glm::vec2(0.0f)) << name;
        EXPECT_EQ(t->to_xy_hl2(v), glm::vec2(0.0f)) << name;
        EXPECT_EQ(t->from_xy_hl1(p, p, 0.5f, 0.5f), glm::vec3(0.0f)) << name;
        EXPECT_EQ(t->from_xy_hl2(p, p, 0.5f, 0.5f), glm::vec3(0.0f)) << name;
        for (int type = 0; type <= 6; ++type)
            EXPECT_TRUE(t->has_color_shift(v, static_cast<ShiftType>(type))) << name << " type " << type;
    }
    // XYZ has no plain plot either, unlike Lab and LCh, so these two checks stand outside the
    // loop.
    EXPECT_EQ(xyz.to_xy(v), glm::vec2(0.0f));
    EXPECT_EQ(xyz.from_xy(p), glm::vec3(0.0f));
}

TEST(XyzLabLch, ColourShifts) {
    const glm::vec3 rgb{0.7f, 0.4f, 0.3f};
    fixed_remapper mover;
    mover.to = {0.5f, 0.5f};
    fixed_remapper still;
    still.to = {0.9f, 0.1f};
    still.moves = false;
    // -1 lies outside the 0..1 range of the plots, so an output that was not written stands out.
    glm::vec2 plot(-1.0f), moved(-1.0f);

    // XYZ answers with zeros, not with the input colour, so its result cannot be taken as
    // "unchanged".
    EXPECT_EQ(xyz_transform().get_color_shift(rgb, mover, ShiftType::wheel, plot, moved), glm::vec3(0.0f));

    const lab_transform lab;
    EXPECT_EQ(lab.get_color_shift(rgb, mover, ShiftType::cl1, plot, moved), rgb);
    // Lab reads the remapper's output point even when it reports no move.
    const glm::vec3 lab_c = lab.from_rgb(rgb);
    // The shifted colour keeps its own L and takes a and b from the plot point (0.9, 0.1): a =
    // -39.5 + 0.9 * 74 = 27.1 and b = -22.5 + 0.1 * 63.5 = -16.15. The L = 75 from from_xy is not
    // used.
    const glm::vec3 lab_out = lab.from_rgb(lab.get_color_shift(rgb, still, ShiftType::wheel, plot, moved));
    // Reads the plot point written by the call just above, so it has to come before the next
    // get_color_shift.
    EXPECT_EQ(plot, lab.to_xy(lab_c));
    const glm::vec3 target = lab.from_xy(still.to);
    expect_near(lab_out, {lab_c.x, target.y, target.z}, 0.05f, "lab, no move reported");

    const lch_transform lch;
    // Unlike Lab, LCh honours the answer "no move" and returns the input exactly.
    EXPECT_EQ(lch.get_color_shift(rgb, still, ShiftType::wheel, plot, moved), rgb);
    EXPECT_EQ(lch.get_color_shift(rgb, mover, ShiftType::wheel_hl, plot, moved), rgb);
    // Moved to the centre: chroma 0, a grey of the colour's lightness.
    const glm::vec3 grey = lch.get_color_shift(rgb, mover, ShiftType::wheel, plot, moved);
    EXPECT_NEAR(grey.r, grey.g, 1e-4f);
    EXPECT_NEAR(grey.g, grey.b, 1e-4f);
    // The lightness has to come from the input colour; from_xy alone would put in its fixed 0.6.
    EXPECT_NEAR(lch.from_rgb(grey).x, lch.from_rgb(rgb).x, 1e-4f);
}

} // namespace
