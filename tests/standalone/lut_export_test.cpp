#include "standalone/lut_export.h"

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
        v[4 * i] = r, v[4 * i + 1] = g, v[4 * i + 2] = b, v[4 * i + 3] = a;
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    auto lines = split(text, "\n");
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
    ASSERT_EQ(lines.size(), 5u + 262144u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("TITLE \"Halcyra Generated LUT (", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].back(), '"');
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "LUT_3D_SIZE 64");
    EXPECT_EQ(lines[4], "");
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
    EXPECT_EQ(lines[5], "1.0000 0.0000 0.4980");
}

TEST(LutCube, SizesOutsideTwoTo256AreRefused) {
    mapping_table m;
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
    EXPECT_TRUE(write_lut_file(lut_cube_text(m.v, 0, 2), path));
    EXPECT_EQ(lines_of(orvo::core::string_utils::load_file(path)).size(), 13u);
    EXPECT_FALSE(write_lut_file(lut_cube_text(m.v, 0, 2), dir + "/missing/grade.cube"));
    EXPECT_FALSE(orvo::fs::exists(dir + "/missing"));
    orvo::fs::remove_all(dir);
}
