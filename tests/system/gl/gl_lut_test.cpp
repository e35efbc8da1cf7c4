// LUT resources on the GL back end: a `.cube` file loaded as a LUT resource and applied through the
// built-in LUT pass matches the colour module's lookup of the same file, and the textures hold the
// table's texels (16-bit ones for half-float textures).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orvo/color/lut.h"
#include "orvo/core/fs.h"
#include "orvo/core/utils.h"
#include "orvo/system/half_float.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

class gl_lut : public testing::gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        dir = core::utils::temp_filename();
        fs::create_directories(dir);
        ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    }
    void TearDown() override {
        if (services)
            for (const resource_id id : services->resources().luts.live_handles())
                services->resources().release(lut{id});
        gl_test::TearDown();
        ::unsetenv("XDG_CACHE_HOME");
        fs::remove_all(dir);
    }
    std::string dir;
};

// A smooth, non-linear colour change on N points, red index fastest.
std::vector<float> graded_table(unsigned n) {
    std::vector<float> t;
    for (unsigned b = 0; b < n; ++b)
        for (unsigned g = 0; g < n; ++g)
            for (unsigned r = 0; r < n; ++r) {
                const float x = float(r) / float(n - 1), y = float(g) / float(n - 1), z = float(b) / float(n - 1);
                t.push_back(0.05f + 0.9f * std::pow(y, 1.2f));
                t.push_back(0.5f * z + 0.3f * x + 0.1f);
                t.push_back(1.0f - 0.8f * x * x);
            }
    return t;
}

TEST_F(gl_lut, the_lut_pass_maps_pixels_as_the_cpu_lookup_of_the_same_file) {
    constexpr unsigned n = 17;
    const std::string path = dir + "/graded.cube";
    ASSERT_TRUE(color::lut::save(graded_table(n), n, path, 3, "graded"));

    std::vector<std::uint8_t> px;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            px.insert(px.end(), {static_cast<std::uint8_t>(x * 36), static_cast<std::uint8_t>(y * 36),
                                 static_cast<std::uint8_t>((x * 7 + y * 23) % 256), 255});
    px[0] = px[1] = px[2] = 255; // white
    const texture source = make_texture(8, 8, texture::pixel_format::rgba8_unorm, px.data());
    const texture dst = make_texture(8, 8, texture::pixel_format::rgba8_unorm, nullptr, true);

    lut_desc d;
    d.path = path;
    d.create_texture = true; // nearest sampling: the tetrahedral program reads texel centres
    const lut handle = services->resources().new_lut(d);
    ASSERT_TRUE(services->resources().lut_ready(handle)) << ::testing::PrintToString(testing::log_lines().lines());

    begin_frame();
    render_lut_pass_desc pass;
    pass.lut = handle;
    pass.source = source;
    pass.destination = dst;
    services->render().render_lut_pass(pass);
    end_frame();

    color::lut cpu;
    ASSERT_TRUE(cpu.load_mmap(path, false));
    const auto out = read_back(dst);
    for (int i = 0; i < 64; ++i) {
        std::uint8_t e[3];
        const auto p = static_cast<std::size_t>(i) * 4;
        ASSERT_TRUE(cpu.get_mapping_8_3d(px[p], px[p + 1], px[p + 2], e[0], e[1], e[2]));
        // Tetrahedral on the GPU against trilinear on the CPU, both on a table that is nearly
        // linear within a cell, then 8-bit rounding against truncation.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(std::to_integer<int>(out[p + static_cast<std::size_t>(c)]), e[c], 3)
                << "pixel " << i << " channel " << c;
        EXPECT_EQ(std::to_integer<int>(out[p + 3]), 255);
    }
    services->resources().release(source);
    services->resources().release(dst);
}

TEST_F(gl_lut, textures_hold_the_table_and_half_float_textures_its_16_bit_form) {
    auto& rs = services->resources();
    lut_desc d;
    d.size = 5; // an identity, generated
    d.create_texture = true;
    d.nearest_filter = false;
    const lut full = rs.new_lut(d);
    d.half_float = true;
    const lut half = rs.new_lut(d);
    ASSERT_TRUE(rs.lut_ready(full));
    ASSERT_TRUE(rs.lut_ready(half));
    const lut_data* slot = rs.luts.lookup(full.id);
    const std::size_t floats = 5 * 5 * 5 * 4;

    const auto f32 = read_back(rs.get_lut_texture(full));
    ASSERT_EQ(f32.size(), floats * 4);
    EXPECT_EQ(std::memcmp(f32.data(), slot->texels.get(), f32.size()), 0);

    const auto f16 = read_back(rs.get_lut_texture(half));
    ASSERT_EQ(f16.size(), floats * 2);
    for (std::size_t i = 0; i < floats; ++i) {
        std::uint16_t got = 0;
        std::memcpy(&got, f16.data() + i * 2, 2);
        ASSERT_EQ(got, float_to_half(slot->texels[i])) << "float " << i;
    }
}

} // namespace
} // namespace orvo::system
