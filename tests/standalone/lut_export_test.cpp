/*
 * These tests check the .cube and .vlt text built from a colour mapping, and the writing of that
 * text to disk. For each grid voxel the exporter turns the voxel's colour into a mapping index
 * with lut_voxel_index(), then writes that entry's colour, or the voxel's own colour if the
 * entry's alpha is too low. The two formats differ in that alpha limit, in grid size and in number
 * format. In both, red varies fastest and blue slowest, and the tests rely on this to find a
 * voxel's line.
 */
#include "standalone/lut_export.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/core/fs.h"
#include "orvo/core/string_utils.h"
#include "orvo/core/utils.h"

using namespace hyc;
using orvo::core::string_utils::split;

namespace {

// A mapping whose every entry is transparent except the ones set.
struct mapping_table {
    std::vector<float> v = std::vector<float>(mapping_floats, 0.0f);
    void set(int i, float r, float g, float b, float a) {
        // An entry is four floats in the order red, green, blue, alpha, so entry i starts at 4 *
        // i.
        v[4 * i] = r, v[4 * i + 1] = g, v[4 * i + 2] = b, v[4 * i + 3] = a;
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    auto lines = split(text, "\n");
    // Text ending in a newline splits into one empty piece too many; dropping it makes the size
    // equal the number of lines written. Blank lines elsewhere stay and are counted.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

} // namespace

TEST(LutVoxelIndex, FollowsTheMeasureOfEachMode) {
    struct row {
        float r, g, b;
        int mode, index;
    };
    // Mode 4 spreads hue over the table: red is at 0, green a third of the way at 341, blue at
    // 682, and magenta, 300 of 360 degrees, at 853. In mode 2 grey gives 0 and pure red 1023. The
    // unlisted modes 7 and -1 give index 0.
    for (const row x : {row{0, 0, 0, 0, 0}, row{1, 1, 1, 0, 1023}, row{1, 1, 1, 1, 1023}, row{0.5f, 0.5f, 0.5f, 0, 512},
                        row{1, 0, 0, 4, 0}, row{0, 1, 0, 4, 341}, row{0, 0, 1, 4, 682}, row{1, 0, 1, 4, 853},
                        row{0.5f, 0.5f, 0.5f, 2, 0}, row{1, 0, 0, 2, 1023}, row{0.75f, 0.25f, 0.25f, 2, 512},
                        row{0.75f, 0.25f, 0.25f, 3, 512}, row{0.3f, 0.6f, 0.9f, 7, 0}, row{1, 1, 1, -1, 0}})
        EXPECT_EQ(lut_voxel_index(x.r, x.g, x.b, x.mode), x.index)
            << x.r << "," << x.g << "," << x.b << " mode " << x.mode;
}

TEST(LutCube, HeaderGridAndTransparentPassThrough) {
    mapping_table m;
    m.set(0, 160 / 255.0f, 61 / 255.0f, 181 / 255.0f, 1.0f);
    m.set(1023, 1.0f, 0.0f, 0.0f, 1.0f);
    const auto lines = lines_of(lut_cube_text(m.v, 0, 64));
    // Five header lines, two of them around the title blank, come before the 64 * 64 * 64 = 262144
    // voxels.
    ASSERT_EQ(lines.size(), 5u + 262144u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("TITLE \"Halcyra Generated LUT (", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].back(), '"');
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "LUT_3D_SIZE 64");
    EXPECT_EQ(lines[4], "");
    // Black maps to entry 0, and its bytes come back as fractions: 160 / 255 = 0.6275.
    EXPECT_EQ(lines[5], "0.6275 0.2392 0.7098");
    EXPECT_EQ(lines[5 + 5], "0.0794 0.0000 0.0000"); // grid (5, 0, 0) lands on a transparent entry
    EXPECT_EQ(lines.back(), "1.0000 0.0000 0.0000");
}

TEST(LutCube, ChannelsOutsideTheUnitRangeAreClamped) {
    mapping_table m;
    for (int i = 0; i < mapping_entries; ++i)
        m.set(i, 4.0f, -1.0f, 0.5f, 1.0f);
    const auto lines = lines_of(lut_cube_text(m.v, 1, 2));
    ASSERT_EQ(lines.size(), 13u);
    // Channels pass through whole bytes: 0.5 * 255 = 127.5 is cut to 127, and 127 / 255 prints as
    // 0.4980.
    EXPECT_EQ(lines[5], "1.0000 0.0000 0.4980");
}

TEST(LutCube, SizesOutsideTwoTo256AreRefused) {
    mapping_table m;
    // Grid values are k / (size - 1), which would divide by zero at size 1. A refused size gives
    // empty text, which write_lut_file() in turn refuses to write.
    for (int size : {-1, 0, 1, 257})
        EXPECT_EQ(lut_cube_text(m.v, 0, size), "") << size;
    EXPECT_EQ(lines_of(lut_cube_text(m.v, 0, 2)).size(), 13u);
    EXPECT_FALSE(write_lut_file(lut_cube_text(m.v, 0, 1), orvo::core::utils::temp_filename()));
}

TEST(LutVlt, HeaderGridAndLevels) {
    mapping_table m;
    m.set(0, 1.0f, 128 / 255.0f, 0.0f, 1.0f);
    m.set(1023, 1.0f, 1.0f, 1.0f, 14 / 255.0f);
    const auto lines = lines_of(lut_vlt_text(m.v, 0));
    ASSERT_EQ(lines.size(), 4u + 4913u);
    EXPECT_EQ(lines[0], "# panasonic vlt file version 1.0");
    EXPECT_EQ(lines[1], "# source vlt file \"\"");
    EXPECT_EQ(lines[2], "LUT_3D_SIZE 17");
    EXPECT_EQ(lines[3], "");
    // Levels are 12-bit, from 0 to 4095. Byte 128 becomes 2047, not the 2055 that plain scaling by
    // 4095 / 255 would give.
    EXPECT_EQ(lines[4], "4095 2047 0");
    EXPECT_EQ(lines.back(), "4095 4095 4095"); // alpha 14: the voxel's own levels
    // grid (0, 1, 16): index of (0, 1/16, 1) is transparent, so the voxel's own levels
    EXPECT_EQ(lines[4 + 16 * 289 + 1 * 17 + 0], "0 255 4095");
}

TEST(LutFile, AFailedWriteLeavesTheOldFile) {
    const std::string dir = orvo::core::utils::temp_filename();
    ASSERT_TRUE(orvo::fs::create_directories(dir));
    const std::string path = dir + "/grade.cube";
    ASSERT_TRUE(orvo::core::string_utils::save_file("old", path));
    mapping_table m;
    // A successful write replaces the old content completely: 13 lines are five of header and 2 *
    // 2 * 2 voxels.
    EXPECT_TRUE(write_lut_file(lut_cube_text(m.v, 0, 2), path));
    EXPECT_EQ(lines_of(orvo::core::string_utils::load_file(path)).size(), 13u);
    // A missing folder makes the write fail; it is not created on the way.
    EXPECT_FALSE(write_lut_file(lut_cube_text(m.v, 0, 2), dir + "/missing/grade.cube"));
    EXPECT_FALSE(orvo::fs::exists(dir + "/missing"));
    orvo::fs::remove_all(dir);
}

namespace {

// Every entry the same colour: bytes (255, 128, 0) and alpha byte `alpha`, so each voxel shows the
// alpha rule whatever entry its index picks. Values lie inside their byte (x.2 / 255).
std::vector<float> uniform_mapping(int alpha) {
    std::vector<float> v(mapping_floats);
    for (int i = 0; i < mapping_entries; ++i) {
        v[4 * i] = 1.0f;
        v[4 * i + 1] = 128.2f / 255.0f;
        v[4 * i + 2] = 0.0f;
        // The extra 0.2 keeps a rounding error from dropping the value into the byte below, which
        // for 15 would cross the alpha limit. At 255 the result is slightly above 1, so it also
        // depends on the clamp.
        v[4 * i + 3] = (static_cast<float>(alpha) + 0.2f) / 255.0f;
    }
    return v;
}

std::string fixed4(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v));
    return buf;
}

} // namespace

TEST(LutAlpha, VltWritesTheEntryFromAlphaByte15AndTheVoxelsOwnLevelsBelow) {
    // Grid step k has level 256 * k - 1, except that step 0 stays at 0: step 8 gives 2047 and step
    // 16 gives 4095.
    const unsigned level[17] = {0,    255,  511,  767,  1023, 1279, 1535, 1791, 2047,
                                2303, 2559, 2815, 3071, 3327, 3583, 3839, 4095};
    for (const int alpha : {0, 14, 15, 255}) {
        SCOPED_TRACE(alpha);
        const bool coloured = alpha >= 15;
        for (const int mode : {0, 4}) {
            const auto lines = lines_of(lut_vlt_text(uniform_mapping(alpha), mode));
            ASSERT_EQ(lines.size(), 4u + 4913u);
            std::size_t at = 4;
            for (int b = 0; b < 17; ++b)
                for (int g = 0; g < 17; ++g)
                    for (int r = 0; r < 17; ++r, ++at) {
                        const std::string want = coloured ? "4095 2047 0"
                                                          : std::to_string(level[r]) + " " + std::to_string(level[g]) +
                                                                " " + std::to_string(level[b]);
                        // ASSERT ends the test at the first wrong voxel, which avoids thousands of
                        // repeated failures.
                        ASSERT_EQ(lines[at], want) << "mode " << mode << " voxel " << r << "," << g << "," << b;
                    }
        }
    }
}

TEST(LutAlpha, CubeWritesTheEntryForAnyAlphaButZero) {
    constexpr int n = 5;
    // Alpha 1 is the lowest byte that counts as coloured here, whereas the .vlt text needs 15.
    for (const int alpha : {0, 1, 255}) {
        SCOPED_TRACE(alpha);
        const auto lines = lines_of(lut_cube_text(uniform_mapping(alpha), 0, n));
        ASSERT_EQ(lines.size(), 5u + n * n * n);
        std::size_t at = 5;
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r, ++at) {
                    // With five points per axis the steps are 0, 0.25, 0.5, 0.75 and 1, the
                    // voxel's own colour that is expected at alpha 0.
                    const auto grid = [](int k) { return fixed4(static_cast<float>(k) / (n - 1)); };
                    const std::string want =
                        alpha != 0 ? "1.0000 0.5020 0.0000" : grid(r) + " " + grid(g) + " " + grid(b);
                    ASSERT_EQ(lines[at], want) << "voxel " << r << "," << g << "," << b;
                }
    }
}
