// The false-colour pass on the GL back end: each processing mode's measure, the mapping lookup, the
// blend by the mapping's alpha and by the opacity, and the opaque output, read back from a row of
// five pixels.
#include <array>
#include <cstdint>
#include <vector>

#include "shaders/false_color_shader.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;

// The picture: white, black, grey 128, an orange (luma 0.31) and a light red whose alpha is 0.
constexpr std::array<std::uint8_t, 20> picture = {255, 255, 255, 255, 0,   0,  0,  255, 128, 128,
                                                  128, 255, 200, 50,  10, 255, 255, 128, 128, 0};

class false_color_pass : public gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        if (IsSkipped())
            return;
        image = make_texture(5, 1, texture::pixel_format::rgba8_unorm, picture.data());
        target = make_texture(5, 1, texture::pixel_format::rgba8_unorm, nullptr, true);
        shader_desc s;
        s.name = "false color";
        s.desc = shaders::false_color_program_shader_desc();
        program = services->resources().new_shader(s);
        ASSERT_TRUE(program);
    }

    // The 1 x 1024 mapping with entry i = (i / 1023, 1 - i / 1023, 0.5, alpha): its red channel reads
    // back the measured value.
    texture ramp(float alpha) {
        std::vector<float> entries(1024 * 4);
        for (int i = 0; i < 1024; ++i) {
            const float v = static_cast<float>(i) / 1023.0f;
            entries[static_cast<std::size_t>(i) * 4 + 0] = v;
            entries[static_cast<std::size_t>(i) * 4 + 1] = 1.0f - v;
            entries[static_cast<std::size_t>(i) * 4 + 2] = 0.5f;
            entries[static_cast<std::size_t>(i) * 4 + 3] = alpha;
        }
        texture_desc d;
        d.width = 1;
        d.height = 1024;
        d.format = texture::pixel_format::rgba32_float;
        d.min_filter = d.mag_filter = 1;
        d.wrap_u = d.wrap_v = d.wrap_w = 1;
        d.data = entries.data();
        d.data_size = entries.size() * sizeof(float);
        return services->resources().new_texture(d);
    }

    // One pass as the application encodes it; returns the five output pixels.
    std::vector<std::array<int, 4>> run(int mode, float opacity, texture mapping) {
        shaders::false_color_fs_params params{};
        params.image_size[0] = 5.0f;
        params.image_size[1] = 1.0f;
        params.opacity = opacity;
        params.processing_mode = mode;
        render_pass_desc d;
        d.destination = target;
        d.shader = program;
        d.width = 5;
        d.height = 1;
        d.load_action = 2;
        d.textures[0] = {0, image};
        d.textures[1] = {1, mapping};
        d.uniforms[0] = {&params, sizeof params};
        begin_frame();
        services->render().render_pass(d);
        end_frame();
        std::vector<std::array<int, 4>> out;
        for (int x = 0; x < 5; ++x)
            out.push_back(rgba_at(target, x, 0));
        return out;
    }

    texture image;
    texture target;
    shader program;
};

TEST_F(false_color_pass, each_mode_measures_its_value_and_reads_the_mapping_there) {
    const texture mapping = ramp(1.0f);
    struct mode_case {
        const char* name;
        int mode;
        std::array<int, 5> red; // expected red = 255 x measured value, per pixel
    };
    // Luma: white reads the last entry, black the first. Saturation (2) takes d / s above mid
    // lightness and d / (2 - s) at or below it; HSL saturation d / (1 - |s - 1|). Grey has d = 0.
    const mode_case cases[] = {
        {"luminosity", 0, {255, 0, 128, 79, 155}},
        {"hue paints as luminosity", 4, {255, 0, 128, 79, 155}},
        {"saturation (2)", 2, {0, 0, 0, 162, 85}},
        {"saturation", 3, {0, 0, 0, 231, 255}},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = run(c.mode, 1.0f, mapping);
        for (int x = 0; x < 5; ++x) {
            EXPECT_NEAR(out[static_cast<std::size_t>(x)][0], c.red[static_cast<std::size_t>(x)], 2) << "pixel " << x;
            EXPECT_NEAR(out[static_cast<std::size_t>(x)][1], 255 - c.red[static_cast<std::size_t>(x)], 2)
                << "pixel " << x;
            EXPECT_NEAR(out[static_cast<std::size_t>(x)][2], 128, 1) << "pixel " << x;
            EXPECT_EQ(out[static_cast<std::size_t>(x)][3], 255) << "opaque whatever the picture's alpha";
        }
    }
}

TEST_F(false_color_pass, zero_opacity_or_a_transparent_entry_shows_the_picture) {
    struct pass_case {
        const char* name;
        float opacity;
        float entry_alpha;
    };
    for (const pass_case& c : {pass_case{"opacity 0 (Space held)", 0.0f, 1.0f}, pass_case{"entry alpha 0", 1.0f, 0.0f}}) {
        SCOPED_TRACE(c.name);
        const auto out = run(0, c.opacity, ramp(c.entry_alpha));
        for (int x = 0; x < 5; ++x) {
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(out[static_cast<std::size_t>(x)][static_cast<std::size_t>(ch)],
                            picture[static_cast<std::size_t>(x * 4 + ch)], 1)
                    << "pixel " << x << " channel " << ch;
            EXPECT_EQ(out[static_cast<std::size_t>(x)][3], 255);
        }
    }
}

TEST_F(false_color_pass, half_opacity_mixes_the_painted_and_the_plain_picture) {
    const auto out = run(0, 0.5f, ramp(1.0f));
    // White: painted (255, 0, 128), plain (255, 255, 255).
    EXPECT_NEAR(out[0][0], 255, 2);
    EXPECT_NEAR(out[0][1], 128, 2);
    EXPECT_NEAR(out[0][2], 191, 2);
}

} // namespace
} // namespace orvo::system
