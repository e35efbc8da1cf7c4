/*
 * Checks the text the engine writes as presets and LUTs, and how it reads presets back. The
 * fixture gives each test its own temporary directory, engine and settings. The tests compare the
 * text an engine method returns with the file its save or export counterpart leaves on disk, load
 * presets into a second engine, or provoke failures and look for side effects. The last test hands
 * an exported cube to ffmpeg and compares the picture with the text.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "orvo/core/fs.h"
#include "orvo/core/string_utils.h"
#include "orvo/core/utils.h"
#include "standalone/false_color.h"

using namespace hyc;
using orvo::core::string_utils::load_file;
using orvo::core::string_utils::save_file;
using orvo::core::string_utils::split;

namespace {

// GoogleTest builds a new fixture object per test, so a test may resize indicator lists without
// affecting the next one.
class EngineFiles : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test writes into a directory
    // that was not created.
    void SetUp() override { ASSERT_TRUE(orvo::fs::create_directories(dir)); }
    void TearDown() override { orvo::fs::remove_all(dir); }
    std::string at(const std::string& name) const { return orvo::fs::combine(dir, name); }

    std::string dir = orvo::core::utils::temp_filename();
    false_color engine;
    false_color_settings settings;
};

std::vector<std::string> lines_of(const std::string& text) {
    auto lines = split(text, "\n");
    // A final newline would leave an empty last piece. Dropping it makes size() the number of
    // lines and back() the last data row, which the cube and vlt checks rely on.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(EngineFiles, DefaultStateExportsTheTenSdrHandles) {
    const std::string text = engine.serialize(settings);
    EXPECT_EQ(count(text, "\"pos\""), 10u);
    EXPECT_EQ(count(text, "\"ind_id\""), 0u);
    // Pins the layout byte for byte: numbers and booleans are quoted, and floats carry nine
    // significant digits, so 0.63f appears as 0.629999995. The fragment runs into the second
    // handle to cover the separator and the order.
    const std::string first_handle = "    \"ranges\": [\n"
                                     "        {\n"
                                     "            \"pos\": \"0\",\n"
                                     "            \"locked\": \"true\",\n"
                                     "            \"rgba\": {\n"
                                     "                \"r\": \"0.629999995\",\n"
                                     "                \"g\": \"0.239999995\",\n"
                                     "                \"b\": \"0.709999979\",\n"
                                     "                \"a\": \"1\"\n"
                                     "            },\n"
                                     "            \"grayscale_up\": \"false\",\n"
                                     "            \"grayscale_down\": \"false\",\n"
                                     "            \"sharp_up\": \"false\",\n"
                                     "            \"sharp_down\": \"true\"\n"
                                     "        },\n"
                                     "        {\n"
                                     "            \"pos\": \"2.5\",\n";
    EXPECT_NE(text.find(first_handle), std::string::npos) << text;
    EXPECT_TRUE(orvo::core::string_utils::ends_with(text, "        }\n    ]\n}\n"));
    ASSERT_TRUE(engine.export_preset(at("default.hy4").c_str(), settings));
    EXPECT_EQ(load_file(at("default.hy4")), text);
}

TEST_F(EngineFiles, ImportFillsTheListOfTheFilesModeAndSwitchesToIt) {
    false_color_settings hdr = settings;
    hdr.mode = 1;
    // Three entries make this list recognisable after the import.
    engine.hdr_indicators.resize(3);
    ASSERT_TRUE(engine.export_preset(at("hdr.hy4").c_str(), hdr));
    const auto sdr_before = engine.sdr_indicators.size();

    false_color other;
    false_color_settings s; // mode 0
    // Emptied first, so the three entries found later can only come from the file.
    other.hdr_indicators.clear();
    ASSERT_TRUE(other.import_preset(at("hdr.hy4").c_str(), s));
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(other.hdr_indicators.size(), 3u);
    EXPECT_EQ(other.sdr_indicators.size(), sdr_before);

    // The fixture's settings still have mode 0, because only the copy was switched to 1; this file
    // therefore carries the SDR list.
    ASSERT_TRUE(engine.export_preset(at("sdr.hy4").c_str(), settings));
    other.sdr_indicators.clear();
    ASSERT_TRUE(other.import_preset(at("sdr.hy4").c_str(), s));
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(other.sdr_indicators.size(), sdr_before);
    EXPECT_EQ(other.hdr_indicators.size(), 3u);
}

TEST_F(EngineFiles, ImportChoosesTheReaderBySuffix) {
    // Sixteen slider numbers, which the import must turn into two indicators.
    const std::string legacy = R"({"transparency": 0.5, "saturation": 0, "sliders": [1, 1, 0, 0, 1, 1, 0, 1,)"
                               R"( 0, 0, 0, 1, 1, 1, 0, 1]})";
    for (const char* name : {"old.hyc", "old.hycp", "OLD.HYC", "old.hyCP"}) {
        ASSERT_TRUE(save_file(legacy, at(name)));
        // A new engine per file, so one successful import cannot hide a failure of the next name.
        false_color e;
        false_color_settings s;
        EXPECT_TRUE(e.import_preset(at(name).c_str(), s)) << name;
        EXPECT_EQ(e.sdr_indicators.size(), 2u) << name;
        EXPECT_EQ(s.opacity, 0.5f) << name;
    }
    false_color e;
    false_color_settings s;
    EXPECT_FALSE(e.import_preset(at("missing.hy4").c_str(), s));
    ASSERT_TRUE(save_file("", at("empty.hy4")));
    EXPECT_FALSE(e.import_preset(at("empty.hy4").c_str(), s));
    EXPECT_EQ(e.sdr_indicators.size(), default_sdr_indicators().size()); // nothing read: nothing changed

    // A legacy text under the format-4 suffix misses the format's keys.
    ASSERT_TRUE(save_file(legacy, at("old.hy4")));
    EXPECT_FALSE(e.import_preset(at("old.hy4").c_str(), s));
    EXPECT_EQ(e.sdr_indicators.size(), default_sdr_indicators().size());
}

// All three exports aim at a directory that does not exist. They must report failure without
// creating it, and the file of the same name one level up must keep its text.
TEST_F(EngineFiles, AFailedExportKeepsTheOldFile) {
    ASSERT_TRUE(save_file("old", at("p.hy4")));
    EXPECT_FALSE(engine.export_preset(at("missing/p.hy4").c_str(), settings));
    EXPECT_FALSE(engine.save_lut(at("missing/l.cube"), settings, 64));
    EXPECT_FALSE(engine.save_lut_vlt(at("missing/l.vlt"), settings, 17));
    EXPECT_FALSE(orvo::fs::exists(at("missing")));
    EXPECT_EQ(load_file(at("p.hy4")), "old");
}

TEST_F(EngineFiles, DefaultSdrCubeAndVltHaveTheirKnownEnds) {
    const auto cube = lines_of(engine.generate_lut_cube(settings, 64));
    // Five lines precede the 64 x 64 x 64 = 262144 samples; the vlt below has four before its 17 x
    // 17 x 17 = 4913.
    ASSERT_EQ(cube.size(), 5u + 262144u);
    EXPECT_EQ(cube[3], "LUT_3D_SIZE 64");
    // The first sample is black and takes the first handle's colour, cut to bytes: 0.63 x 255 =
    // 160.65 becomes 160, and 160 / 255 prints as 0.6275.
    EXPECT_EQ(cube[5], "0.6275 0.2392 0.7098");
    EXPECT_EQ(cube.back(), "1.0000 0.0000 0.0000");

    const auto vlt = lines_of(engine.generate_lut_vlt(settings, 17));
    ASSERT_EQ(vlt.size(), 4u + 4913u);
    EXPECT_EQ(vlt[4], "2559 1023 3071");
    EXPECT_EQ(vlt.back(), "4095 0 0");

    ASSERT_TRUE(engine.save_lut(at("a.cube"), settings, 64));
    EXPECT_EQ(load_file(at("a.cube")), engine.generate_lut_cube(settings, 64));
    ASSERT_TRUE(engine.save_lut_vlt(at("a.vlt"), settings, 17));
    EXPECT_EQ(load_file(at("a.vlt")), engine.generate_lut_vlt(settings, 17));
}

// Reads a binary PPM (P6, 8-bit) written by ffmpeg.
static bool read_ppm(const std::string& path, int& w, int& h, std::vector<unsigned char>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255)
        return false;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow pixel bytes whose value happens to be whitespace, such as 10 or 32.
    in.get();
    rgb.resize(static_cast<std::size_t>(w) * h * 3);
    // A file with fewer bytes than the header promises makes read() fail, so the function returns
    // false.
    return static_cast<bool>(in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())));
}

TEST_F(EngineFiles, FfmpegAppliesTheCubeVoxelForVoxel) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string cube_text = engine.generate_lut_cube(settings, 64);
    ASSERT_TRUE(engine.save_lut(at("grade.cube"), settings, 64));
    // haldclutsrc=8 draws a 512 x 512 picture holding each colour of a 64-step grid once, red
    // fastest, which is the order of the cube's rows. Nearest interpolation keeps ffmpeg from
    // blending neighbouring voxels, so pixel n corresponds to row n.
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i haldclutsrc=8 -frames:v 1 -vf lut3d=file='" +
                                at("grade.cube") + "':interp=nearest -pix_fmt rgb24 '" + at("out.ppm") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(read_ppm(at("out.ppm"), w, h, rgb));
    ASSERT_EQ(w * h, 64 * 64 * 64);
    const auto lines = lines_of(cube_text);
    int mismatches = 0;
    // The limit is tested between pixels, so a pixel begun at four mismatches can still bring the
    // total to seven.
    for (int n = 0; n < w * h && mismatches < 5; ++n) {
        float expected[3];
        ASSERT_EQ(std::sscanf(lines[static_cast<std::size_t>(5 + n)].c_str(), "%f %f %f", &expected[0], &expected[1],
                              &expected[2]),
                  3);
        for (int c = 0; c < 3; ++c) {
            // Adding 0.5 rounds to the nearest byte: 0.6275 x 255 is about 160.01 and gives 160.
            // The four-decimal text would otherwise truncate to the byte below when it was rounded
            // down.
            const int want = static_cast<int>(expected[c] * 255.0f + 0.5f);
            const int got = rgb[static_cast<std::size_t>(3 * n + c)];
            if (std::abs(want - got) > 1) {
                ADD_FAILURE() << "voxel " << n << " channel " << c << ": file " << want << ", ffmpeg " << got;
                ++mismatches;
            }
        }
    }
}
