// Deep pictures through the false-colour pass on the GL back end: a grey ramp uploaded the way the
// application uploads a loaded picture, painted with a mapping band narrower than one 8-bit step.
// The 16-bit and float ramps reach the band; the same ramp in 8 bits steps over it.
#include <cmath>
#include <cstring>
#include <vector>

#include "orvo/image/image.h"
#include "shaders/false_color_shader.h"
#include "standalone/app_texture_desc.h"
#include "standalone/picture_pixels.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;

constexpr int ramp_width = 256;
// Grey 0.49 .. 0.52 from left to right: 8-bit codes 125 .. 132 only.
double ramp_value(int x) { return 0.49 + 0.03 * x / (ramp_width - 1); }

// The ramp as a loader delivers it: four channels of `bits` bits.
image::image ramp_record(int bits) {
    image::image img;
    img.width = ramp_width;
    img.height = 1;
    img.channels = 4;
    img.bits_per_channel = static_cast<std::uint8_t>(bits);
    img.format = image::ImageFileFormat::oiio;
    std::uint8_t* p = img.allocate_pixels(std::uint64_t(ramp_width) * 4 * (bits / 8));
    for (int x = 0; x < ramp_width; ++x) {
        const double v = ramp_value(x);
        for (int k = 0; k < 4; ++k) {
            const std::size_t i = std::size_t(x) * 4 + k;
            if (bits == 8) {
                p[i] = static_cast<std::uint8_t>(k == 3 ? 255 : std::lround(v * 255));
            } else if (bits == 16) {
                const auto s = static_cast<std::uint16_t>(k == 3 ? 65535 : std::lround(v * 65535));
                std::memcpy(p + i * 2, &s, 2);
            } else {
                const float f = k == 3 ? 1.0f : static_cast<float>(v);
                std::memcpy(p + i * 4, &f, 4);
            }
        }
    }
    return img;
}

class deep_picture_pass : public gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        if (IsSkipped())
            return;
        shader_desc s;
        s.name = "false color";
        s.desc = shaders::false_color_program_shader_desc();
        program = services->resources().new_shader(s);
        ASSERT_TRUE(program);
        // Transparent everywhere but entries 515 and 516, opaque red: the values 0.50293 .. 0.50488
        // that trunc(v x 1024) sends there, between the 8-bit codes 128 (0.50196, entry 514) and
        // 129 (0.50588, entry 518).
        std::vector<float> entries(1024 * 4, 0.0f);
        for (int i = 515; i <= 516; ++i) {
            entries[std::size_t(i) * 4 + 0] = 1.0f;
            entries[std::size_t(i) * 4 + 3] = 1.0f;
        }
        mapping = services->resources().new_texture(hyc::mapping_texture_desc(entries.data()));
        target = make_texture(ramp_width, 1, texture::pixel_format::rgba8_unorm, nullptr, true);
        ASSERT_TRUE(mapping);
        ASSERT_TRUE(target);
    }

    // Pixels of the ramp painted pure red by the band.
    int band_pixels(const image::image& ramp) {
        std::vector<std::uint8_t> scratch;
        const hyc::picture_upload pixels = hyc::picture_rgba(ramp, scratch);
        texture_desc d = hyc::picture_texture_desc(ramp_width, 1, pixels.bytes.data(), pixels.bytes.size());
        d.format = pixels.format;
        const texture picture = services->resources().new_texture(d);
        EXPECT_TRUE(picture);
        shaders::false_color_fs_params params{};
        params.image_size[0] = static_cast<float>(ramp_width);
        params.image_size[1] = 1.0f;
        params.opacity = 1.0f;
        params.processing_mode = 0;
        render_pass_desc pass;
        pass.destination = target;
        pass.shader = program;
        pass.width = ramp_width;
        pass.height = 1;
        pass.load_action = 2;
        pass.textures[0] = {0, picture};
        pass.textures[1] = {1, mapping};
        pass.uniforms[0] = {&params, sizeof params};
        begin_frame();
        services->render().render_pass(pass);
        end_frame();
        int red = 0;
        for (int x = 0; x < ramp_width; ++x) {
            const auto px = rgba_at(target, x, 0);
            red += px[0] >= 250 && px[1] <= 5 && px[2] <= 5 ? 1 : 0;
        }
        return red;
    }

    shader program;
    texture mapping;
    texture target;
};

TEST_F(deep_picture_pass, a_band_narrower_than_an_8bit_step_shows_on_16bit_and_float_ramps_only) {
    struct ramp_case {
        const char* name;
        int bits;
        texture::pixel_format format;
        bool reaches_band;
    };
    const ramp_case cases[] = {
        {"8-bit", 8, texture::pixel_format::rgba8_unorm, false},
        {"16-bit", 16, texture::pixel_format::rgba16_unorm, true},
        {"float", 32, texture::pixel_format::rgba32_float, true},
    };
    for (const ramp_case& c : cases) {
        SCOPED_TRACE(c.name);
        const image::image ramp = ramp_record(c.bits);
        std::vector<std::uint8_t> scratch;
        EXPECT_EQ(hyc::picture_rgba(ramp, scratch).format, c.format);
        const int red = band_pixels(ramp);
        // The band spans 2/1024 of the scale, 16.6 steps of this ramp.
        if (c.reaches_band) {
            EXPECT_GE(red, 15);
            EXPECT_LE(red, 18);
        } else {
            EXPECT_EQ(red, 0);
        }
    }
}

} // namespace
} // namespace orvo::system
