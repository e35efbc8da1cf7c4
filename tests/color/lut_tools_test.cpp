// Files of our `.cube` writer in other programs: ffmpeg's lut3d filter applies one to 8-bit pixels
// and OpenColorIO's ociobakelut re-bakes one; both must agree with our reading of the file within
// one output step. Each case is skipped when its program is not installed.
#include <cmath>
#include <cstdlib>

#include "orvo/color/lut.h"
#include "tests/color/lut_fixture.h"

namespace orvo::color {
namespace {

using testing::lut_test;

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A smooth colour change with every channel depending on all three inputs.
std::vector<float> graded_table(unsigned n) {
    std::vector<float> t;
    for (unsigned b = 0; b < n; ++b)
        for (unsigned g = 0; g < n; ++g)
            for (unsigned r = 0; r < n; ++r) {
                const float x = float(r) / float(n - 1), y = float(g) / float(n - 1), z = float(b) / float(n - 1);
                t.push_back(0.05f + 0.6f * std::pow(y, 1.3f) + 0.3f * x * z);
                t.push_back(0.5f * z + 0.3f * x + 0.1f * y);
                t.push_back(1.0f - 0.7f * x * x - 0.2f * y);
            }
    return t;
}

TEST_F(lut_test, ffmpeg_applies_our_file_as_our_trilinear_lookup_does) {
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    constexpr unsigned n = 33;
    const std::string cube = folder / "graded.cube";
    ASSERT_TRUE(lut::save(graded_table(n), n, cube, 3, "graded"));
    // 32 x 32 rgb24 pixels over the whole cube, white and black included.
    std::string in;
    for (int i = 0; i < 32 * 32; ++i) {
        in.push_back(static_cast<char>((i * 37) % 256));
        in.push_back(static_cast<char>((i * 11 + 3) % 256));
        in.push_back(static_cast<char>((i * 101) % 256));
    }
    in[0] = in[1] = in[2] = static_cast<char>(255);
    in[3] = in[4] = in[5] = 0;
    testing::write_text(folder / "in.rgb", in);
    const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s 32x32 -i '" + folder / "in.rgb" +
                            "' -vf \"lut3d=file='" + cube + "':interp=trilinear\" -f rawvideo -pix_fmt rgb24 '" +
                            folder / "out.rgb" + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string out = testing::read_bytes(folder / "out.rgb");
    ASSERT_EQ(out.size(), in.size());

    lut ours;
    ASSERT_TRUE(ours.load_mmap(cube, false));
    int worst = 0;
    for (std::size_t p = 0; p < in.size(); p += 3) {
        std::uint8_t e[3];
        ASSERT_TRUE(ours.get_mapping_8_3d(static_cast<std::uint8_t>(in[p]), static_cast<std::uint8_t>(in[p + 1]),
                                          static_cast<std::uint8_t>(in[p + 2]), e[0], e[1], e[2]));
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(static_cast<std::uint8_t>(out[p + static_cast<std::size_t>(c)]) - e[c]);
            worst = std::max(worst, d);
            ASSERT_LE(d, 1) << "pixel " << p / 3 << " channel " << c;
        }
    }
    RecordProperty("largest_difference", worst);
}

TEST_F(lut_test, opencolorio_rebakes_our_file_to_the_same_table) {
    if (!have("ociobakelut"))
        GTEST_SKIP() << "ociobakelut not installed";
    for (const unsigned n : {2u, 17u, 33u}) {
        const auto table = graded_table(n);
        const std::string cube = folder / ("ours" + std::to_string(n) + ".cube");
        const std::string baked = folder / ("baked" + std::to_string(n) + ".cube");
        ASSERT_TRUE(lut::save(table, n, cube, 3, "graded"));
        const std::string cmd = "ociobakelut --lut '" + cube + "' --format iridas_cube --cubesize " +
                                std::to_string(n) + " '" + baked + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        lut back;
        ASSERT_TRUE(back.load_slow(baked, false)) << n;
        ASSERT_EQ(back.size, n);
        // One step of our six-decimal text, plus float rounding on both sides.
        for (std::size_t i = 0; i < table.size(); ++i)
            ASSERT_NEAR(back.values[i], table[i], 1.5e-6) << "N " << n << " float " << i;
    }
}

} // namespace
} // namespace orvo::color
