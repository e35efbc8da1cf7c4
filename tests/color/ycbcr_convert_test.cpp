// YCbCr matrices of BT.601, BT.709 and BT.2020 and the conversions with offset and scale.
#include "orvo/color/ycbcr_convert.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace convert = orvo::color::convert;
using orvo::network::color_space;

constexpr color_space cs(int v) { return static_cast<color_space>(v); }

std::string str(const glm::vec3& v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Published coefficients (rows of the forward matrix, entries of the inverse), six decimals.
TEST(YcbcrMatrices, MatchThePublishedCoefficients) {
    // The other entries follow from the Y row. With BT.601's weights 0.299 for red and 0.114 for
    // blue, red takes 2 * (1 - 0.299) = 1.402 of Cr, blue 2 * (1 - 0.114) = 1.772 of Cb, and the
    // Cb row starts with -0.299 / 1.772 = -0.168736.
    const struct {
        const char* name;
        int space;
        glm::vec3 y_row, cb_row, cr_row;
        float r_from_cr, g_from_cb, g_from_cr, b_from_cb;
    } cases[] = {
        {"bt601",
         0,
         {0.299f, 0.587f, 0.114f},
         {-0.168736f, -0.331264f, 0.5f},
         {0.5f, -0.418688f, -0.081312f},
         1.402f,
         -0.344136f,
         -0.714136f,
         1.772f},
        {"bt709",
         1,
         {0.212639f, 0.715169f, 0.072192f},
         {-0.114592f, -0.385408f, 0.5f},
         {0.5f, -0.454155f, -0.045844f},
         1.574722f,
         -0.187314f,
         -0.468208f,
         1.855615f},
        {"bt2020",
         2,
         {0.262700f, 0.677998f, 0.059302f},
         {-0.139630f, -0.360370f, 0.5f},
         {0.5f, -0.459784f, -0.040215f},
         1.474600f,
         -0.164558f,
         -0.571355f,
         1.881397f},
    };
    for (const auto& c : cases) {
        const glm::mat3 f = convert::rgb_to_ycbcr_mat(cs(c.space));
        const glm::mat3 i = convert::ycbcr_to_rgb_mat(cs(c.space));
        for (int k = 0; k < 3; ++k) {
            // glm indexes columns first: f[k][0] is the weight of RGB channel k in Y, and i[0][k]
            // is the share of Y in channel k. That share is exactly 1, since each channel is Y
            // plus chroma terms.
            EXPECT_NEAR(f[k][0], c.y_row[k], 1e-6f) << c.name << " Y row " << k;
            EXPECT_NEAR(f[k][1], c.cb_row[k], 1e-6f) << c.name << " Cb row " << k;
            EXPECT_NEAR(f[k][2], c.cr_row[k], 1e-6f) << c.name << " Cr row " << k;
            EXPECT_EQ(i[0][k], 1.0f) << c.name << " Y column " << k;
        }
        // Red does not depend on Cb, nor blue on Cr. Exact zeros are required, which a numerically
        // inverted matrix might miss by a rounding error.
        EXPECT_EQ(i[1][0], 0.0f) << c.name;
        EXPECT_EQ(i[2][2], 0.0f) << c.name;
        EXPECT_NEAR(i[2][0], c.r_from_cr, 1e-6f) << c.name;
        EXPECT_NEAR(i[1][1], c.g_from_cb, 1e-6f) << c.name;
        EXPECT_NEAR(i[2][1], c.g_from_cr, 1e-6f) << c.name;
        EXPECT_NEAR(i[1][2], c.b_from_cb, 1e-6f) << c.name;
    }
}

TEST(YcbcrMatrices, EveryOtherValueSelectsBt709) {
    const glm::mat3 bt709 = convert::rgb_to_ycbcr_mat(cs(1));
    // Without these two checks the loop could pass even if the argument were ignored and one
    // matrix returned for every value.
    EXPECT_NE(convert::rgb_to_ycbcr_mat(cs(0)), bt709);
    EXPECT_NE(convert::rgb_to_ycbcr_mat(cs(2)), bt709);
    for (int v : {-1, 1, 3, 100, -100}) {
        EXPECT_EQ(convert::rgb_to_ycbcr_mat(cs(v)), bt709) << v;
        EXPECT_EQ(convert::ycbcr_to_rgb_mat(cs(v)), convert::ycbcr_to_rgb_mat(cs(1))) << v;
    }
}

TEST(YcbcrConvert, WhiteHasFullLumaAndNoChroma) {
    // The forward conversion subtracts the offset, so -0.5 lifts neutral chroma from 0 to +0.5. A
    // zero offset with unit scale leaves the matrix result as it is.
    const glm::vec3 none(0.0f), unit(1.0f), centred(0.0f, -0.5f, -0.5f);
    for (int v : {0, 1, 2}) {
        const glm::vec3 w = convert::rgb_to_ycbcr({1.0f, 1.0f, 1.0f}, cs(v), none, unit);
        EXPECT_NEAR(w.x, 1.0f, 1e-6f) << v;
        EXPECT_NEAR(w.y, 0.0f, 1e-6f) << v;
        EXPECT_NEAR(w.z, 0.0f, 1e-6f) << v;
        const glm::vec3 c = convert::rgb_to_ycbcr({1.0f, 1.0f, 1.0f}, cs(v), centred, unit);
        EXPECT_NEAR(c.y, 0.5f, 1e-6f) << v;
        EXPECT_NEAR(c.z, 0.5f, 1e-6f) << v;
    }
    // Blue carries Cb = +0.5, red Cr = +0.5.
    EXPECT_NEAR(convert::rgb_to_ycbcr({0.0f, 0.0f, 1.0f}, cs(1), none, unit).y, 0.5f, 1e-6f);
    // Cr is (R - Y) divided by twice (1 - red weight). For pure red R - Y equals 1 - red weight,
    // so the result is 0.5 whatever the weight.
    EXPECT_NEAR(convert::rgb_to_ycbcr({1.0f, 0.0f, 0.0f}, cs(1), none, unit).z, 0.5f, 1e-6f);
}

// 10-bit narrow range as offset and scale: Y' = 64..940, C = 64..960 around 512, in units of 1/1023.
TEST(YcbcrConvert, InverseUndoesForwardWithOffsetAndScale) {
    const glm::vec3 scale(876.0f / 1023.0f, 896.0f / 1023.0f, 896.0f / 1023.0f);
    const glm::vec3 offset(-64.0f / 876.0f, -512.0f / 896.0f, -512.0f / 896.0f);
    for (int v : {0, 1, 2}) {
        // The largest error over a grid of 5 * 5 * 5 = 125 colours is collected first, so a wrong
        // matrix is reported once per function instead of once per colour.
        float worst = 0.0f, worst_nc = 0.0f;
        for (int r = 0; r <= 4; ++r)
            for (int g = 0; g <= 4; ++g)
                for (int b = 0; b <= 4; ++b) {
                    const glm::vec3 rgb(r / 4.0f, g / 4.0f, b / 4.0f);
                    const glm::vec3 y = convert::rgb_to_ycbcr(rgb, cs(v), offset, scale);
                    // The clamping version can be held to the same limit because the grid stays
                    // within 0..1, where clamping can only move a result closer to the original.
                    const glm::vec3 back = convert::ycbcr_to_rgb(y, cs(v), offset, scale);
                    const glm::vec3 back_nc = convert::ycbcr_to_rgb_nc(y, cs(v), offset, scale);
                    for (int i = 0; i < 3; ++i) {
                        worst = std::max(worst, std::fabs(back[i] - rgb[i]));
                        worst_nc = std::max(worst_nc, std::fabs(back_nc[i] - rgb[i]));
                    }
                }
        EXPECT_LE(worst, 2e-6f) << v;
        EXPECT_LE(worst_nc, 2e-6f) << v;
    }
    // Black lands on code 64 and the chroma centre on 512.
    const glm::vec3 black = convert::rgb_to_ycbcr({0.0f, 0.0f, 0.0f}, cs(1), offset, scale);
    EXPECT_NEAR(black.x * 1023.0f, 64.0f * 1023.0f / 876.0f, 1e-3f);
}

TEST(YcbcrConvert, ClampedAndUnclampedOutOfGamut) {
    const glm::vec3 none(0.0f), unit(1.0f);
    const glm::vec3 outside{0.5f, 0.5f, -0.5f}; // strong Cb: blue above 1, red below 0
    // With the BT.709 factors blue is 0.5 + 0.5 * 1.855615 = 1.428 and red is 0.5 - 0.5 * 1.574722
    // = -0.287.
    const glm::vec3 nc = convert::ycbcr_to_rgb_nc(outside, cs(1), none, unit);
    const glm::vec3 cl = convert::ycbcr_to_rgb(outside, cs(1), none, unit);
    EXPECT_GT(nc.b, 1.0f) << str(nc);
    EXPECT_LT(nc.r, 0.0f) << str(nc);
    EXPECT_EQ(cl.b, 1.0f) << str(cl);
    EXPECT_EQ(cl.r, 0.0f) << str(cl);
    // A NaN channel is clamped to 1.
    const glm::vec3 nan_in{NAN, 0.0f, 0.0f};
    // The NaN sits in Y, which enters all three channels, so all three are NaN before the clamp.
    // The order of the comparisons in a clamp decides what NaN becomes, so rewriting it can change
    // this result.
    EXPECT_EQ(convert::ycbcr_to_rgb(nan_in, cs(0), none, unit), glm::vec3(1.0f));
    EXPECT_TRUE(std::isnan(convert::ycbcr_to_rgb_nc(nan_in, cs(0), none, unit).r));
}

TEST(YcbcrConvert, ZeroScaleIsNotGuarded) {
    // Each component has its own scale: the zero for Y makes a positive luma infinite, while Cb
    // stays finite.
    const glm::vec3 y = convert::rgb_to_ycbcr({0.5f, 0.2f, 0.1f}, cs(1), glm::vec3(0.0f), {0.0f, 1.0f, 1.0f});
    EXPECT_FALSE(std::isfinite(y.x));
    EXPECT_TRUE(std::isfinite(y.y));
}

} // namespace
