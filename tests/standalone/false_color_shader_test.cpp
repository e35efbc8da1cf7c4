// The false-colour pass on the GL back end: each processing mode's measure, the mapping lookup, the
// blend by the mapping's alpha and by the opacity, and the opaque output, read back from a row of
// five pixels; hue on the entries the LUT export picks; the grid of the .cube export painted with
// the entry of the CPU, also when the driver's division is a few units off; huge float colours
// painted with the entry of the CPU, also when the driver divides by a reciprocal flushed to 0; so
// are subnormal float colours, which a driver may flush to 0.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "orvo/core/string_utils.h"
#include "shaders/false_color_shader.h"
#include "standalone/false_color.h"
#include "standalone/lut_export.h"
#include "standalone/mapping_index.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;

// The picture: white, black, grey 128, an orange (luma 0.31) and a light red whose alpha is 0.
constexpr std::array<std::uint8_t, 20> picture = {255, 255, 255, 255, 0,  0,   0,   255, 128, 128,
                                                  128, 255, 200, 50,  10, 255, 255, 128, 128, 0};

// The 64^3 grid of the application's .cube export, as the export computes its inputs, red fastest.
std::vector<float> grid_colours_rgba() {
    constexpr int n = 64;
    std::vector<float> px;
    px.reserve(n * n * n * 4);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                px.insert(px.end(), {static_cast<float>(r) / 63.0f, static_cast<float>(g) / 63.0f,
                                     static_cast<float>(b) / 63.0f, 1.0f});
    return px;
}

// Entry i of a mapping that names itself in every path: red (i % 32 * 8 + 0.5) / 255 and green
// (i / 32 * 8 + 0.5) / 255 survive the export's byte packing and an 8-bit read-back alike, blue
// i / 1024 is exact in float for the CPU and the shader.
std::vector<float> self_naming_mapping() {
    std::vector<float> m(hyc::mapping_floats);
    for (int i = 0; i < hyc::mapping_entries; ++i) {
        m[static_cast<std::size_t>(i) * 4 + 0] = (static_cast<float>(i % 32 * 8) + 0.5f) / 255.0f;
        m[static_cast<std::size_t>(i) * 4 + 1] = (static_cast<float>(i / 32 * 8) + 0.5f) / 255.0f;
        m[static_cast<std::size_t>(i) * 4 + 2] = static_cast<float>(i) / 1024.0f;
        m[static_cast<std::size_t>(i) * 4 + 3] = 1.0f;
    }
    return m;
}

// The entry that wrote the two bytes of a .cube value pair (red and green of the line).
int entry_of_cube_line(const std::string& line) {
    float r = 0, g = 0, b = 0;
    if (std::sscanf(line.c_str(), "%f %f %f", &r, &g, &b) != 3)
        return -1;
    const int rb = static_cast<int>(r * 255.0f + 0.5f);
    const int gb = static_cast<int>(g * 255.0f + 0.5f);
    return gb / 8 * 32 + rb / 8;
}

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
        ASSERT_TRUE(program) << ::testing::PrintToString(testing::log_lines().lines());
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
        return mapping_of(entries);
    }

    // Entry i = ((i % 32) x 8, (i / 32) x 8, 0) / 255, opaque: an 8-bit read-back names the entry.
    texture numbered_entries() {
        std::vector<float> entries(1024 * 4);
        for (int i = 0; i < 1024; ++i) {
            entries[static_cast<std::size_t>(i) * 4 + 0] = static_cast<float>(i % 32 * 8) / 255.0f;
            entries[static_cast<std::size_t>(i) * 4 + 1] = static_cast<float>(i / 32 * 8) / 255.0f;
            entries[static_cast<std::size_t>(i) * 4 + 3] = 1.0f;
        }
        return mapping_of(entries);
    }

    texture mapping_of(const std::vector<float>& entries) {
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

    // One pass as the application encodes it; returns the output pixels of the one-row picture.
    std::vector<std::array<int, 4>> run(int mode, float opacity, texture mapping) {
        return run_on(image, target, 5, mode, opacity, mapping);
    }
    std::vector<std::array<int, 4>> run_on(texture picture, texture out, int width, int mode, float opacity,
                                           texture mapping) {
        render(picture, out, width, 1, mode, opacity, mapping);
        std::vector<std::array<int, 4>> pixels;
        for (int x = 0; x < width; ++x)
            pixels.push_back(rgba_at(out, x, 0));
        return pixels;
    }

    void render(texture picture, texture out, int width, int height, int mode, float opacity, texture mapping) {
        shaders::false_color_fs_params params{};
        params.image_size[0] = static_cast<float>(width);
        params.image_size[1] = static_cast<float>(height);
        params.opacity = opacity;
        params.processing_mode = mode;
        render_pass_desc d;
        d.destination = out;
        d.shader = program;
        d.width = width;
        d.height = height;
        d.load_action = 2;
        d.textures[0] = {0, picture};
        d.textures[1] = {1, mapping};
        d.uniforms[0] = {&params, sizeof params};
        begin_frame();
        services->render().render_pass(d);
        end_frame();
    }

    // Paints `colours` (RGBA floats, side x side of them at most) in each of `modes` with `program`
    // and expects each colour's entry from the CPU colouring and the shared rule, and, for the .cube
    // export's 64^3 grid, from the exported text as well.
    void expect_painted_as_cpu(const std::vector<float>& colours, int side, std::initializer_list<int> modes,
                               bool cube_grid) {
        const std::size_t count = colours.size() / 4;
        std::vector<float> texels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4, 0.0f);
        ASSERT_LE(colours.size(), texels.size());
        std::copy(colours.begin(), colours.end(), texels.begin());
        const std::vector<float> entries = self_naming_mapping();
        const texture picture = make_texture(side, side, texture::pixel_format::rgba32_float, texels.data());
        const texture out = make_texture(side, side, texture::pixel_format::rgba32_float, nullptr, true);
        const texture mapping = mapping_of(entries);
        ASSERT_TRUE(picture && out && mapping);

        hyc::false_color engine;
        for (const int mode : modes) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            render(picture, out, side, side, mode, 1.0f, mapping);
            const std::vector<std::byte> bytes = read_back(out);
            ASSERT_EQ(bytes.size(), texels.size() * sizeof(float));
            std::vector<float> gpu(texels.size());
            std::memcpy(gpu.data(), bytes.data(), bytes.size());

            std::vector<std::string> lines;
            if (cube_grid) {
                lines = orvo::core::string_utils::split(hyc::lut_cube_text(entries, mode, 64), "\n");
                ASSERT_GE(lines.size(), 5u + count);
            }

            hyc::false_color_settings settings;
            settings.mode = mode;
            settings.opacity = 1.0f;
            int mismatches = 0;
            for (std::size_t k = 0; k < count && mismatches < 5; ++k) {
                const float* c = &colours[k * 4];
                float painted[4] = {};
                hyc::false_color_pixel_settings px;
                px.input = c;
                px.output = painted;
                px.mapping = entries.data();
                engine.process_pixel(settings, px);
                const int cpu = static_cast<int>(painted[2] * 1024.0f);
                const int shader = static_cast<int>(gpu[k * 4 + 2] * 1024.0f);
                const int exported = cube_grid ? entry_of_cube_line(lines[5 + k]) : cpu;
                if (cpu != hyc::mapping_index(mode, c[0], c[1], c[2]) || shader != cpu || exported != cpu) {
                    ++mismatches;
                    ADD_FAILURE() << "colour " << c[0] << "," << c[1] << "," << c[2] << ": CPU " << cpu << ", shader "
                                  << shader << (cube_grid ? ", .cube " : "")
                                  << (cube_grid ? std::to_string(exported) : "") << ", rule "
                                  << hyc::mapping_index(mode, c[0], c[1], c[2]);
                }
            }
        }
    }

    // Paints with the program of `desc` from now on.
    void use_program(const char* name, const shaders::sg_shader_desc* desc) {
        shader_desc s;
        s.name = name;
        s.desc = desc;
        program = services->resources().new_shader(s);
        ASSERT_TRUE(program) << ::testing::PrintToString(testing::log_lines().lines());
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
    for (const pass_case& c :
         {pass_case{"opacity 0 (Space held)", 0.0f, 1.0f}, pass_case{"entry alpha 0", 1.0f, 0.0f}}) {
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

TEST_F(false_color_pass, hue_reads_the_entry_the_lut_export_picks) {
    struct hue_case {
        std::array<std::uint8_t, 3> rgb;
        int entry; // trunc(hue x 1024) of the export's rule
    };
    const hue_case cases[] = {
        {{255, 0, 0}, 0},    {{0, 255, 0}, 341},    {{0, 0, 255}, 682},   {{255, 0, 255}, 853},
        {{200, 50, 10}, 35}, {{17, 130, 201}, 577}, {{128, 128, 128}, 0}, {{10, 200, 120}, 440},
    };
    constexpr int n = static_cast<int>(std::size(cases));
    std::vector<std::uint8_t> pixels;
    for (const hue_case& c : cases)
        pixels.insert(pixels.end(), {c.rgb[0], c.rgb[1], c.rgb[2], 255});
    const texture colours = make_texture(n, 1, texture::pixel_format::rgba8_unorm, pixels.data());
    const texture out = make_texture(n, 1, texture::pixel_format::rgba8_unorm, nullptr, true);
    const auto read = run_on(colours, out, n, 4, 1.0f, numbered_entries());
    for (int x = 0; x < n; ++x) {
        const auto& p = read[static_cast<std::size_t>(x)];
        const int entry = (p[1] + 4) / 8 * 32 + (p[0] + 4) / 8;
        EXPECT_EQ(entry, cases[x].entry) << "pixel " << x << " read back " << p[0] << "," << p[1] << "," << p[2];
    }
}

// The pass's text with its native division `x / y` taken by `quotient`, the GLSL text of
// `float native_quotient(float x, float y)`, as a driver's division may be.
std::string with_native_division(const char* quotient) {
    std::string s = shaders::false_color_fs_source_glsl450;
    const std::regex division(R"(float native = (\w+) / (\w+);)");
    std::smatch m;
    const bool found = std::regex_search(s, m, division);
    EXPECT_TRUE(found) << "the native division of div_rn";
    if (!found)
        return s;
    s.replace(static_cast<std::size_t>(m.position(0)), static_cast<std::size_t>(m.length(0)),
              "float native = native_quotient(" + m[1].str() + ", " + m[2].str() + ");");
    const std::size_t at = s.find("float div_rn(");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        s.insert(at, std::string(quotient) + "\n");
    return s;
}

// The pass's description with `source` (which outlives it) as its fragment text.
shaders::sg_shader_desc program_with_fragment(const std::string& source) {
    shaders::sg_shader_desc d = *shaders::false_color_program_shader_desc();
    d.fragment_func.source = source.c_str();
    return d;
}

// A few units in the last place off, by an amount that depends on the operands.
const shaders::sg_shader_desc* noisy_division_program() {
    static const std::string source = with_native_division(R"(float native_quotient(float x, float y) {
    float q = x / y;
    int off = int(((floatBitsToUint(x) * 2654435761u) ^ floatBitsToUint(y)) >> 29) % 7 - 3;
    return isnan(q) || isinf(q) || q == 0.0 ? q : uintBitsToFloat(uint(int(floatBitsToUint(q)) + off));
})");
    static const shaders::sg_shader_desc desc = program_with_fragment(source);
    return &desc;
}

// x times the reciprocal of y, each flushed to zero below the normal range: the reciprocal of a
// divisor from 2^126 up is 0.
const shaders::sg_shader_desc* flushed_reciprocal_program() {
    static const std::string source = with_native_division(R"(float flushed(float v) {
    return abs(v) < 1.17549435e-38 ? uintBitsToFloat(floatBitsToUint(v) & 0x80000000u) : v;
}
float native_quotient(float x, float y) { return flushed(x * flushed(1.0 / y)); })");
    static const shaders::sg_shader_desc desc = program_with_fragment(source);
    return &desc;
}

TEST_F(false_color_pass, every_mode_paints_each_grid_colour_with_the_entry_of_the_cpu_and_the_exported_cube) {
    expect_painted_as_cpu(grid_colours_rgba(), 512, {0, 1, 2, 3, 4, 7}, true);
}

TEST_F(false_color_pass, a_native_division_a_few_units_off_still_paints_each_grid_colour_with_the_cpu_entry) {
    use_program("false color, noisy division", noisy_division_program());
    expect_painted_as_cpu(grid_colours_rgba(), 512, {2, 3, 4}, true);
}

// Float colours whose channels combine 0, 0.25 and 1 with values from 10^37 to the largest float:
// their saturations divide by sums from 2^126 up, their hues by differences as large, and a red's
// hue below 0 may be subnormal. Then reds of 2^127 whose hue, -b / 2^127 / 6, is 0 or below it
// from b = 3.5 x 2^-22 up (where -b / 2^127 rounds to 4 units of 2^-149 and keeps a sixth).
std::vector<float> huge_colours_rgba() {
    const float values[] = {0.0f, 0.25f, 1.0f, 1e37f, 9e37f, 1e38f, 3e38f, std::numeric_limits<float>::max()};
    std::vector<float> px;
    for (const float b : values)
        for (const float g : values)
            for (const float r : values)
                px.insert(px.end(), {r, g, b, 1.0f});
    const float unit = std::ldexp(1.0f, -22);
    for (const float b : {3.0f * unit, std::nextafter(3.5f * unit, 0.0f), 3.5f * unit, 4.5f * unit})
        px.insert(px.end(), {std::ldexp(1.0f, 127), 0.0f, b, 1.0f});
    return px;
}

TEST_F(false_color_pass, huge_float_colours_get_the_cpu_entry_with_or_without_a_flushed_reciprocal_division) {
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "x times a flushed 1 / y" : "the driver's division");
        if (flushed)
            use_program("false color, flushed reciprocal", flushed_reciprocal_program());
        expect_painted_as_cpu(huge_colours_rgba(), 32, {0, 2, 3, 4}, false);
    }
}

// Colours whose measure changes where a driver flushes subnormal operands or results to 0: each
// with its entries in modes 3 and 4 (the CPU's, pinned), then every colour of three channels taken
// from values about the subnormal range, the normal floats below 2^-100 and ordinary ones.
struct subnormal_case {
    const char* name;
    std::array<float, 3> rgb;
    int saturation; // mode 3
    int hue;        // mode 4
};
constexpr float least_normal = std::numeric_limits<float>::min();
const subnormal_case subnormal_cases[] = {
    {"a subnormal channel", {1e-40f, 0.0f, 0.0f}, 1023, 0},
    {"a subnormal max - min of normal channels", {1.5f * least_normal, least_normal, 1.25f * least_normal}, 1023, 938},
    {"a subnormal green - blue under a red", {0.8f, 0.0f, 1e-40f}, 1023, 1023},
    {"a subnormal green - blue of normal channels", {0.8f, least_normal, 1.5f * least_normal}, 1023, 1023},
    {"subnormal channels, red largest", {3e-40f, 1e-40f, 2e-40f}, 1023, 938},
    {"subnormal channels, green largest", {1e-40f, 3e-40f, 0.0f}, 1023, 284},
    {"a red of -0 under subnormal green and blue", {-0.0f, 1e-40f, 1e-40f}, 1023, 512},
};

std::vector<float> subnormal_colours_rgba() {
    std::vector<float> px;
    for (const subnormal_case& c : subnormal_cases)
        px.insert(px.end(), {c.rgb[0], c.rgb[1], c.rgb[2], 1.0f});
    const float sub = std::numeric_limits<float>::denorm_min();
    const float small = std::ldexp(1.0f, -100);
    const float values[] = {0.0f,
                            -0.0f,
                            sub,
                            3.0f * sub,
                            1e-40f,
                            std::nextafter(least_normal, 0.0f),
                            least_normal,
                            std::nextafter(least_normal, 1.0f),
                            1.5f * least_normal,
                            2.0f * least_normal,
                            std::ldexp(1.0f, -104),
                            std::nextafter(small, 0.0f),
                            small,
                            std::nextafter(small, 1.0f),
                            1e-3f,
                            0.8f,
                            1.0f,
                            std::numeric_limits<float>::max(),
                            -1e-40f,
                            -least_normal,
                            -0.5f};
    for (const float b : values)
        for (const float g : values)
            for (const float r : values)
                px.insert(px.end(), {r, g, b, 1.0f});
    return px;
}

TEST_F(false_color_pass, subnormal_float_colours_get_the_cpu_entry_with_or_without_a_flushed_reciprocal_division) {
    for (const subnormal_case& c : subnormal_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hyc::mapping_index(3, c.rgb[0], c.rgb[1], c.rgb[2]), c.saturation);
        EXPECT_EQ(hyc::mapping_index(4, c.rgb[0], c.rgb[1], c.rgb[2]), c.hue);
    }
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "x times a flushed 1 / y" : "the driver's division");
        if (flushed)
            use_program("false color, flushed reciprocal", flushed_reciprocal_program());
        expect_painted_as_cpu(subnormal_colours_rgba(), 100, {0, 2, 3, 4}, false);
    }
}

// The pass spells the rule's weights with the same single-precision values (no GL needed).
TEST(false_color_pass_source, spells_the_luma_weights_and_the_entry_scale_of_the_shared_rule) {
    const std::string source = shaders::false_color_fs_source_glsl450;
    for (const float w : {hyc::luma_weight_r, hyc::luma_weight_g, hyc::luma_weight_b}) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(w));
        EXPECT_NE(source.find(text), std::string::npos) << "weight " << text;
    }
    EXPECT_NE(source.find("v * 1024.0"), std::string::npos);
    EXPECT_NE(source.find(">= 1023.0 ? 1023"), std::string::npos);
    static_assert(hyc::mapping_index_scale == 1024.0f && hyc::mapping_last_index == 1023);
}

} // namespace
} // namespace orvo::system
