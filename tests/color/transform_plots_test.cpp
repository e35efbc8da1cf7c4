// Plots (wheels, colour lines, hue lines), has_color_shift and get_color_shift of the HSV, HSP and
// HSL families.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/color/color_transform.h"
#include "tests/support/log_capture.h"

namespace {

using namespace orvo::color;

constexpr color_space all_nine[] = {color_space::hsv, color_space::hsv_log, color_space::hsv_log2,
                                    color_space::hsp, color_space::hsp_log, color_space::hsp_log2,
                                    color_space::hsl, color_space::hsl_log, color_space::hsl_log2};

std::string str(const glm::vec2& v) {
    std::string text = "(";
    text += std::to_string(v.x) + ", " + std::to_string(v.y) + ")";
    return text;
}
std::string str(const glm::vec3& v) {
    std::string text = "(";
    text += std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
    return text;
}

void expect_near(const glm::vec2& got, const glm::vec2& want, float tol, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tol) << what << ": got " << str(got);
    EXPECT_NEAR(got.y, want.y, tol) << what << ": got " << str(got);
}
void expect_near(const glm::vec3& got, const glm::vec3& want, float tol, const std::string& what) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << what << ": got " << str(got);
}

struct params {
    float key_hue = 0.0f;
    float line_hue = 0.0f;
    float tolerance = 0.05f;
    bool weight_by_radius = false;
    float rotation = 0.0f;
};

std::unique_ptr<color_transform> make(color_space space, const params& p = {}) {
    return color_transform_utils::create(space, p.key_hue, p.line_hue, p.tolerance, p.weight_by_radius, p.rotation);
}

// Moves every point to a fixed place, or reports no move without writing.
struct fixed_remapper : point_remapper {
    glm::vec2 to{0.0f, 0.0f};
    bool moves = true;
    mutable int calls = 0;
    bool remap(const glm::vec2&, glm::vec2& out) const override {
        ++calls;
        if (moves)
            out = to;
        return moves;
    }
};

// Reports a move but leaves the point where it is.
struct identity_remapper : point_remapper {
    bool remap(const glm::vec2& in, glm::vec2& out) const override {
        out = in;
        return true;
    }
};

TEST(HueWheel, RadiusIsSaturationAndHueZeroSitsLeft) {
    for (color_space s : all_nine) {
        const auto t = make(s);
        const std::string name = "space " + std::to_string(static_cast<int>(s));
        for (float h : {0.0f, 0.3f, 0.8f})
            expect_near(t->to_xy({h, 0.0f, 0.4f}), {0.5f, 0.5f}, 1e-6f, name + " grey");
        expect_near(t->to_xy({0.0f, 1.0f, 0.4f}), {0.075f, 0.5f}, 1e-6f, name + " hue 0");
        expect_near(t->to_xy({0.25f, 1.0f, 0.4f}), {0.5f, 0.925f}, 1e-6f, name + " hue 0.25");
        expect_near(t->to_xy({0.5f, 0.5f, 0.4f}), {0.7125f, 0.5f}, 1e-6f, name + " hue 0.5, half saturation");
    }
}

TEST(HueWheel, CentreGivesTheFamilysFixedValue) {
    const params rotated{.rotation = 0.3f};
    const struct {
        color_space space;
        glm::vec3 expected;
    } cases[] = {
        {color_space::hsv, {0.3f, 0.0f, 0.85f}},
        {color_space::hsl, {0.3f, 0.0f, 0.5f}},
        // atan2 at the centre gives 0, so the HSP hue is half a turn on.
        {color_space::hsp, {0.8f, 0.0f, 0.85f}},
    };
    for (const auto& c : cases)
        expect_near(make(c.space, rotated)->from_xy({0.5f, 0.5f}), c.expected, 1e-6f,
                    "space " + std::to_string(static_cast<int>(c.space)));
}

TEST(HueWheel, FromXyUndoesToXyWithRotation) {
    for (color_space s : {color_space::hsv, color_space::hsp, color_space::hsl}) {
        const auto t = make(s, {.rotation = 0.1f});
        for (float h : {0.05f, 0.3f, 0.55f, 0.9f})
            for (float sat : {0.2f, 0.7f, 1.0f}) {
                const glm::vec3 back = t->from_xy(t->to_xy({h, sat, 0.5f}));
                EXPECT_NEAR(back.x, h, 1e-5f) << static_cast<int>(s) << " hue " << h << " sat " << sat;
                EXPECT_NEAR(back.y, sat, 1e-5f) << static_cast<int>(s) << " hue " << h << " sat " << sat;
            }
    }
}

TEST(HueWheel, PointsOutsideTheWheelGiveFullSaturation) {
    for (color_space s : {color_space::hsv, color_space::hsp, color_space::hsl})
        EXPECT_EQ(make(s)->from_xy({1.5f, 0.5f}).y, 1.0f) << static_cast<int>(s);
}

TEST(BrightnessWheel, HspRadiusIsBrightnessOthersReturnZeros) {
    const auto hsp = make(color_space::hsp);
    expect_near(hsp->to_xy_hl({0.0f, 0.3f, 1.0f}), {0.075f, 0.5f}, 1e-6f, "hsp hue 0 at full brightness");
    expect_near(hsp->to_xy_hl({0.7f, 0.9f, 0.0f}), {0.5f, 0.5f}, 1e-6f, "hsp black");
    // Half-way out: brightness 0.5, saturation lum2sat(0.5) = 1.
    expect_near(hsp->from_xy_hl({0.2875f, 0.5f}), {0.0f, 1.0f, 0.5f}, 1e-6f, "hsp half radius");
    expect_near(hsp->from_xy_hl({0.5f, 0.5f}), {0.0f, 0.0f, 0.0f}, 1e-6f, "hsp centre");
    for (color_space s : {color_space::hsv, color_space::hsl_log}) {
        const auto t = make(s);
        EXPECT_EQ(t->to_xy_hl({0.2f, 0.5f, 0.5f}), glm::vec2(0.0f, 0.0f));
        EXPECT_EQ(t->from_xy_hl({0.2f, 0.5f}), glm::vec3(0.0f, 0.0f, 0.0f));
    }
}

struct line_case {
    const char* name;
    params p;
    glm::vec3 value;
    glm::vec2 expected;
};

TEST(ColourLines, KeySideLeftOppositeRightOthersAtTheTop) {
    const params key01{.key_hue = 0.1f, .tolerance = 0.05f};
    // Both sides in tolerance at the same distance: exact binary hues.
    const params wide{.key_hue = 0.125f, .tolerance = 0.3f};
    const line_case line1[] = {
        {"grey", key01, {0.7f, 0.0f, 0.3f}, {0.5f, 0.7f}},
        {"near the key", key01, {0.12f, 0.6f, 0.4f}, {0.2f, 0.6f}},
        {"near the opposite", key01, {0.58f, 0.6f, 0.4f}, {0.8f, 0.6f}},
        {"far from both", key01, {0.35f, 0.6f, 0.4f}, {0.5f, 1.0f}},
        {"both in tolerance, key nearer", wide, {0.2f, 0.5f, 0.0f}, {0.25f, 1.0f}},
        {"tie goes right", wide, {0.375f, 0.5f, 0.0f}, {0.75f, 1.0f}},
    };
    // Line 2 works on key + 0.25 = 0.35 and its opposite 0.85, with no centre-top case.
    const line_case line2[] = {
        {"grey", key01, {0.7f, 0.0f, 0.3f}, {0.5f, 0.7f}},
        {"near the opposite", key01, {0.86f, 0.6f, 0.4f}, {0.8f, 0.6f}},
        {"near the key", key01, {0.35f, 0.6f, 0.4f}, {0.2f, 0.6f}},
        {"far from both goes left", key01, {0.6f, 0.6f, 0.4f}, {0.2f, 0.6f}},
    };
    for (color_space s : all_nine) {
        const std::string space = "space " + std::to_string(static_cast<int>(s)) + ", ";
        for (const auto& c : line1)
            expect_near(make(s, c.p)->to_xy_cl1(c.value), c.expected, 1e-6f, space + "line 1 " + c.name);
        for (const auto& c : line2)
            expect_near(make(s, c.p)->to_xy_cl2(c.value), c.expected, 1e-6f, space + "line 2 " + c.name);
    }
}

TEST(ColourLines, FromXyGivesTheSideHueSaturationAndFlippedThird) {
    const auto t = make(color_space::hsl, {.key_hue = 0.1f});
    expect_near(t->from_xy_cl1({0.2f, 0.6f}), {0.1f, 0.6f, 0.4f}, 1e-6f, "line 1 left");
    expect_near(t->from_xy_cl1({0.8f, 0.6f}), {0.6f, 0.6f, 0.4f}, 1e-6f, "line 1 right");
    expect_near(t->from_xy_cl1({-1.0f, 2.0f}), {0.1f, 1.0f, 0.0f}, 1e-6f, "line 1 clamped point");
    expect_near(t->from_xy_cl2({0.2f, 0.6f}), {0.35f, 0.6f, 0.4f}, 1e-6f, "line 2 left");
    expect_near(t->from_xy_cl2({0.9f, 0.6f}), {0.85f, 0.8f, 0.4f}, 1e-6f, "line 2 right");
    // The key hue is used as stored on the left; its opposite is taken of the clamped hue.
    const auto neg = make(color_space::hsv, {.key_hue = -0.1f});
    expect_near(neg->from_xy_cl1({0.3f, 0.5f}), {-0.1f, 0.4f, 0.5f}, 1e-6f, "negative key, left");
    expect_near(neg->from_xy_cl1({0.7f, 0.5f}), {0.5f, 0.4f, 0.5f}, 1e-6f, "negative key, right");
}

TEST(HueLines, AxisHueAtTheLeftEndOppositeAtTheRight) {
    // The rotation cancels out of the hue-line position.
    const params p{.line_hue = 0.3f, .rotation = 0.2f};
    const struct {
        color_space space;
        float line2_axis;
    } cases[] = {
        {color_space::hsv, 0.8f}, // opposite of the line hue
        {color_space::hsl, 0.8f},
        {color_space::hsp, 0.55f}, // a quarter turn on
    };
    for (const auto& c : cases) {
        const auto t = make(c.space, p);
        const std::string name = "space " + std::to_string(static_cast<int>(c.space));
        expect_near(t->to_xy_hl1({0.3f, 1.0f, 0.25f}), {0.075f, 0.75f}, 1e-5f, name + " line 1 axis");
        expect_near(t->to_xy_hl1({0.8f, 1.0f, 0.25f}), {0.925f, 0.75f}, 1e-5f, name + " line 1 opposite");
        expect_near(t->to_xy_hl1({0.55f, 1.0f, 1.5f}), {0.5f, 0.0f}, 1e-5f, name + " line 1 quarter turn");
        expect_near(t->to_xy_hl2({c.line2_axis, 1.0f, 0.25f}), {0.075f, 0.75f}, 1e-5f, name + " line 2 axis");
        expect_near(t->to_xy_hl1({0.3f, 0.0f, 0.25f}), {0.5f, 0.75f}, 1e-6f, name + " grey");
    }
}

// An unmoved point keeps its saturation but drifts in hue: the offset across the axis uses the
// factor 0.5 where the position along the line used the wheel radius 0.425.
TEST(HueLines, UnmovedPointKeepsSaturationButDriftsInHue) {
    const struct {
        params p;
        float hue;
        float expected_hue;
    } cases[] = {
        {{}, 0.125f, 0.13788f},
        {{.line_hue = 0.3f, .rotation = 0.2f}, 0.425f, 0.43788f},
        // On the axis and a quarter turn from it nothing moves.
        {{}, 0.0f, 0.0f},
        {{}, 0.25f, 0.25f},
    };
    for (color_space s : {color_space::hsv, color_space::hsp, color_space::hsl}) {
        for (const auto& c : cases) {
            const auto t = make(s, c.p);
            const glm::vec2 p = t->to_xy_hl1({c.hue, 1.0f, 0.6f});
            const glm::vec3 n = t->from_xy_hl1(p, p, 1.0f, c.hue);
            const std::string name = "space " + std::to_string(static_cast<int>(s)) + " hue " + std::to_string(c.hue);
            EXPECT_NEAR(n.x, c.expected_hue, 1e-4f) << name;
            EXPECT_NEAR(n.y, 1.0f, 1e-6f) << name;
            EXPECT_NEAR(n.z, 0.6f, 1e-6f) << name;
        }
    }
}

TEST(HueLines, MovedPointTakesTheSaturationOfItsPosition) {
    const auto t = make(color_space::hsv);
    const glm::vec2 p = t->to_xy_hl1({0.1f, 0.8f, 0.5f});
    // Moved by more than a sixth: the saturation is that of the new position.
    EXPECT_NEAR(t->from_xy_hl1(p, {0.9f, 0.2f}, 0.8f, 0.1f).y, 0.8f, 1e-6f);
    EXPECT_NEAR(t->from_xy_hl1(p, {0.9f, 0.2f}, 0.8f, 0.1f).z, 0.8f, 1e-6f);
    // Moved onto the centre line: grey.
    EXPECT_NEAR(t->from_xy_hl1(p, {0.5f, 0.5f}, 0.8f, 0.1f).y, 0.0f, 1e-6f);
    // Moved by a twelfth: half-way between the two saturations.
    const glm::vec2 q{p.x + 1.0f / 12.0f, 0.5f};
    EXPECT_NEAR(t->from_xy_hl1(p, q, 0.8f, 0.1f).y, 0.5f * std::fabs(1.0f - 2.0f * q.x) + 0.4f, 1e-5f);
}

TEST(HasColorShift, WheelAndHueLinesAlwaysColourLinesNearTheKey) {
    const params p{.key_hue = 0.1f, .tolerance = 0.05f};
    const glm::vec3 red{1.0f, 0.0f, 0.0f};       // hue 0: within 0.1 of the key, not of 0.35
    const glm::vec3 far{0.0f, 1.0f, 0.0f};       // hue 1/3: far from 0.1 and 0.6
    const glm::vec3 cyan{0.0f, 1.0f, 1.0f};      // hue 0.5
    const glm::vec3 line2_key{0.0f, 1.0f, 0.1f}; // hue 0.35
    const glm::vec3 grey{0.4f, 0.4f, 0.4f};
    const struct {
        const char* name;
        glm::vec3 rgb;
        int type;
        bool expected;
    } cases[] = {
        {"wheel, any colour", far, 0, true},       {"hue line 1, any colour", far, 4, true},
        {"hue line 2, any colour", far, 5, true},  {"grey, brightness wheel", grey, 1, true},
        {"grey, colour line 1", grey, 2, true},    {"grey, colour line 2", grey, 3, true},
        {"grey, unknown type", grey, 9, true},     {"far, colour line 1", far, 2, false},
        {"far, brightness wheel", far, 1, false},  {"far, unknown type", far, 9, false},
        {"red is too far at 0.05", red, 2, false}, {"cyan near the opposite 0.6", cyan, 2, false},
        {"line 2 key hue", line2_key, 3, true},    {"line 2 key hue on line 1", line2_key, 2, false},
    };
    const auto t = make(color_space::hsv, p);
    for (const auto& c : cases)
        EXPECT_EQ(t->has_color_shift(c.rgb, static_cast<ShiftType>(c.type)), c.expected) << c.name;
    // Within tolerance of the key and of its opposite.
    const auto wide = make(color_space::hsv, {.key_hue = 0.1f, .tolerance = 0.15f});
    EXPECT_TRUE(wide->has_color_shift(red, ShiftType::cl1));
    EXPECT_TRUE(wide->has_color_shift(cyan, ShiftType::cl1));
}

TEST(ColorShift, NoMoveOrNoPlotGivesTheInputColour) {
    const glm::vec3 rgb{0.8f, 0.4f, 0.2f};
    fixed_remapper still;
    still.moves = false;
    fixed_remapper mover;
    mover.to = {0.3f, 0.3f};
    const params p{.key_hue = 0.0556f, .tolerance = 0.05f}; // the colour's hue is 1/18
    for (color_space s : all_nine) {
        const auto t = make(s, p);
        const bool hsp = s == color_space::hsp || s == color_space::hsp_log || s == color_space::hsp_log2;
        const std::string name = "space " + std::to_string(static_cast<int>(s));
        glm::vec2 plot(-1.0f), moved(-1.0f);
        EXPECT_EQ(t->get_color_shift(rgb, still, ShiftType::wheel, plot, moved), rgb) << name;
        if (hsp) {
            EXPECT_EQ(t->get_color_shift(rgb, still, ShiftType::wheel_hl, plot, moved), rgb) << name;
            EXPECT_EQ(t->get_color_shift(rgb, still, ShiftType::cl1, plot, moved), rgb) << name;
            EXPECT_EQ(t->get_color_shift(rgb, still, ShiftType::cl2, plot, moved), rgb) << name;
        } else {
            EXPECT_EQ(t->get_color_shift(rgb, mover, ShiftType::wheel_hl, plot, moved), rgb) << name;
        }
        for (int type : {6, 42, -1})
            EXPECT_EQ(t->get_color_shift(rgb, mover, static_cast<ShiftType>(type), plot, moved), rgb) << name;
    }
}

TEST(ColorShift, WheelTakesTheHueAndSaturationOfTheRemappedPoint) {
    const auto t = make(color_space::hsv);
    fixed_remapper centre;
    centre.to = {0.5f, 0.5f};
    glm::vec2 plot(-1.0f), moved(-1.0f);
    const glm::vec3 rgb{1.0f, 0.5f, 0.25f};
    // The centre is grey at the colour's value.
    expect_near(t->get_color_shift(rgb, centre, ShiftType::wheel, plot, moved), {1.0f, 1.0f, 1.0f}, 1e-6f, "centre");
    expect_near(plot, t->to_xy(t->from_rgb(rgb)), 1e-6f, "plot point");
    expect_near(moved, {0.5f, 0.5f}, 0.0f, "remapped point");
    // Hue 0 at the left edge: pure red at the colour's value.
    fixed_remapper left;
    left.to = {0.075f, 0.5f};
    expect_near(t->get_color_shift(rgb, left, ShiftType::wheel, plot, moved), {1.0f, 0.0f, 0.0f}, 1e-5f, "left edge");
    // Weighted by the radius: at the centre w = 0.7071, so 29% of the old saturation stays.
    const auto weighted = make(color_space::hsv, {.weight_by_radius = true});
    const glm::vec3 out = weighted->get_color_shift(rgb, centre, ShiftType::wheel, plot, moved);
    EXPECT_NEAR(weighted->from_rgb(out).y, 0.75f * (1.0f - 0.70710677f), 1e-5f);
    // A remapper that keeps the point gives the colour back.
    const identity_remapper same;
    for (color_space s : all_nine)
        expect_near(make(s)->get_color_shift(rgb, same, ShiftType::wheel, plot, moved), rgb, 2e-4f,
                    "identity, space " + std::to_string(static_cast<int>(s)));
}

TEST(ColorShift, HspBrightnessWheelBlendsByTheDistanceMoved) {
    const auto t = make(color_space::hsp);
    glm::vec2 plot(-1.0f), moved(-1.0f);
    const glm::vec3 rgb{0.6f, 0.3f, 0.2f};
    const glm::vec3 c = t->from_rgb(rgb);
    // Not moved: w = 0 keeps the saturation and the radius is the brightness: the colour comes back.
    const identity_remapper same;
    const glm::vec3 out = t->get_color_shift(rgb, same, ShiftType::wheel_hl, plot, moved);
    expect_near(plot, t->to_xy_hl(c), 1e-6f, "plot point");
    expect_near(out, rgb, 1e-4f, "not moved");
    // Moved to the centre (black, saturation 0): the brightness keeps only its (1 - sat) share and
    // the saturation loses the share w of the distance moved.
    fixed_remapper centre;
    centre.to = {0.5f, 0.5f};
    const glm::vec3 o = t->from_rgb(t->get_color_shift(rgb, centre, ShiftType::wheel_hl, plot, moved));
    const glm::vec2 d = centre.to - t->to_xy_hl(c);
    const float w = std::sqrt(d.x * d.x + d.y * d.y) / 1.4142135f * 0.5f;
    EXPECT_NEAR(o.z, c.z * (1.0f - c.y), 1e-4f);
    EXPECT_NEAR(o.y, c.y * (1.0f - w), 1e-4f);
}

TEST(ColorShift, ColourLinesBlendByTheDistanceFromTheAxis) {
    // Colour on the key hue (0): takes the remapped saturation and third fully.
    const params p{.key_hue = 0.0f, .tolerance = 0.1f};
    const glm::vec3 on_axis{1.0f, 0.5f, 0.5f}; // hsv (0, 0.5, 1)
    fixed_remapper to_left_end;
    to_left_end.to = {0.0f, 0.75f}; // saturation 1, value 0.25
    glm::vec2 plot(-1.0f), moved(-1.0f);
    const auto hsv = make(color_space::hsv, p);
    expect_near(hsv->get_color_shift(on_axis, to_left_end, ShiftType::cl1, plot, moved), {0.25f, 0.0f, 0.0f}, 1e-5f,
                "hsv on the axis");
    // HSV and HSL keep their plot points local.
    expect_near(plot, {-1.0f, -1.0f}, 0.0f, "hsv plot point untouched");
    // ... and use the remapper's output even when it reports no move: q starts at (0, 0).
    fixed_remapper still;
    still.moves = false;
    expect_near(hsv->get_color_shift(on_axis, still, ShiftType::cl1, plot, moved), {1.0f, 0.0f, 0.0f}, 1e-5f,
                "hsv, no move reported");
    // HSP writes both points.
    const auto hsp = make(color_space::hsp, p);
    const glm::vec3 hsp_out = hsp->get_color_shift(on_axis, to_left_end, ShiftType::cl1, plot, moved);
    expect_near(plot, hsp->to_xy_cl1(hsp->from_rgb(on_axis)), 1e-6f, "hsp plot point");
    expect_near(moved, to_left_end.to, 0.0f, "hsp remapped point");
    // Saturation 1 and brightness 0.25 at the key hue: pure red.
    expect_near(hsp_out, {0.25f / std::sqrt(0.299f), 0.0f, 0.0f}, 1e-5f, "hsp on the axis");
    // Half the tolerance away: half of each.
    const auto t = make(color_space::hsl, p);
    const glm::vec3 half = t->to_rgb({0.05f, 0.5f, 0.5f});
    const glm::vec3 out = t->from_rgb(t->get_color_shift(half, to_left_end, ShiftType::cl1, plot, moved));
    expect_near(out, {0.05f, 0.75f, 0.375f}, 1e-4f, "hsl half-way");
}

TEST(ColorShift, ColourLinesWithoutAPositiveToleranceShiftNothing) {
    orvo::test::log_capture log;
    fixed_remapper mover;
    mover.to = {0.0f, 0.0f};
    for (float tol : {0.0f, -0.1f}) {
        log.clear();
        const auto t = make(color_space::hsv, {.tolerance = tol});
        EXPECT_EQ(log.at("warning").size(), 1u) << tol;
        glm::vec2 plot(-1.0f), moved(-1.0f);
        for (const glm::vec3& rgb : {glm::vec3(0.4f), glm::vec3(1.0f, 0.5f, 0.5f)}) {
            for (ShiftType type : {ShiftType::cl1, ShiftType::cl2}) {
                const glm::vec3 out = t->get_color_shift(rgb, mover, type, plot, moved);
                EXPECT_EQ(out, rgb) << "tolerance " << tol << ", " << str(rgb);
            }
        }
        EXPECT_FALSE(t->has_color_shift({1.0f, 0.5f, 0.5f}, ShiftType::cl1)) << tol;
    }
}

TEST(ColorShift, HueLinesCallTheRemapperAndIgnoreItsAnswer) {
    // hsv colour hue 0.125, saturation 1, value 1.
    const glm::vec3 rgb{1.0f, 0.75f, 0.0f};
    const identity_remapper same;
    glm::vec2 plot(-1.0f), moved(-1.0f);
    for (color_space s : {color_space::hsv, color_space::hsl}) {
        const auto t = make(s);
        const glm::vec3 out = t->get_color_shift(rgb, same, ShiftType::hl1, plot, moved);
        EXPECT_NEAR(t->from_rgb(out).x, 0.13788f, 1e-4f) << static_cast<int>(s);
        expect_near(plot, {-1.0f, -1.0f}, 0.0f, "plot point untouched");
        expect_near(moved, {-1.0f, -1.0f}, 0.0f, "remapped point untouched");
    }
    fixed_remapper still;
    still.moves = false;
    const auto t = make(color_space::hsv);
    // q stays at (0, 0): the left end at full brightness, the axis hue side.
    const glm::vec3 out = t->from_rgb(t->get_color_shift(rgb, still, ShiftType::hl2, plot, moved));
    EXPECT_EQ(still.calls, 1);
    EXPECT_NEAR(out.y, 1.0f, 1e-5f);
    EXPECT_NEAR(out.z, 1.0f, 1e-5f);
}

} // namespace
