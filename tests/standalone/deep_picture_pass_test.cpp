// Pictures through the false-colour pass on the GL back end, uploaded the way the application
// uploads a loaded picture: a grey ramp painted with a mapping band narrower than one 8-bit step
// (the 16-bit and float ramps reach the band, the 8-bit ramp steps over it), every 8-bit and
// 16-bit code read as the CPU reads it, and the entry that 8-bit colours combining every code of
// two channels and 16-bit colours beside entry boundaries are painted with, against the CPU
// colouring and the LUT export; a float picture of colours from 0 to the largest float, subnormal
// ones among them; a float picture whose inf and NaN pixels sit among finite ones.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "orvo/image/image.h"
#include "shaders/false_color_shader.h"
#include "standalone/app_texture_desc.h"
#include "standalone/false_color.h"
#include "standalone/lut_export.h"
#include "standalone/mapping.h"
#include "standalone/mapping_index.h"
#include "standalone/picture_pixels.h"
#include "standalone/pixel_measure.h"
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

    // The record's pixels as the application uploads them.
    texture upload(const image::image& record) {
        std::vector<std::uint8_t> scratch;
        const hyc::picture_upload pixels = hyc::picture_rgba(record, scratch);
        texture_desc d = hyc::picture_texture_desc(record.get_width(), record.get_height(), pixels.bytes.data(),
                                                   pixels.bytes.size());
        d.format = pixels.format;
        const texture picture = services->resources().new_texture(d);
        EXPECT_TRUE(picture);
        return picture;
    }

    // One pass over the whole picture into `out` (the picture's size), with the uniforms the
    // application sets for this picture.
    void paint(texture picture, texture out, int mode, texture with) {
        const texture_desc& pd = services->resources().get_texture_data(picture)->desc;
        shaders::false_color_fs_params params{};
        params.image_size[0] = static_cast<float>(pd.width);
        params.image_size[1] = static_cast<float>(pd.height);
        params.opacity = 1.0f;
        params.processing_mode = mode;
        params.unorm_bits = hyc::picture_unorm_bits(pd.format);
        render_pass_desc pass;
        pass.destination = out;
        pass.shader = program;
        pass.width = pd.width;
        pass.height = pd.height;
        pass.load_action = 2;
        pass.textures[0] = {0, picture};
        pass.textures[1] = {1, with};
        pass.uniforms[0] = {&params, sizeof params};
        begin_frame();
        services->render().render_pass(pass);
        end_frame();
    }

    // Pixels of the ramp painted pure red by the band.
    int band_pixels(const image::image& ramp) {
        paint(upload(ramp), target, 0, mapping);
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

// A record of `width` x `height` pixels of four `bits`-bit channels (alpha opaque), pixel i holding
// the codes colour(i).
template <typename Colour>
image::image code_record(int bits, int width, int height, const Colour& colour) {
    image::image img;
    img.width = static_cast<std::uint16_t>(width);
    img.height = static_cast<std::uint16_t>(height);
    img.channels = 4;
    img.bits_per_channel = static_cast<std::uint8_t>(bits);
    img.format = image::ImageFileFormat::oiio;
    const std::size_t n = std::size_t(width) * std::size_t(height);
    std::uint8_t* p = img.allocate_pixels(n * 4 * std::size_t(bits / 8));
    const std::uint32_t opaque = (1u << bits) - 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const std::array<std::uint32_t, 3> c = colour(i);
        const std::array<std::uint32_t, 4> codes = {c[0], c[1], c[2], opaque};
        for (std::size_t k = 0; k < 4; ++k) {
            if (bits == 8) {
                p[i * 4 + k] = static_cast<std::uint8_t>(codes[k]);
            } else {
                const auto v = static_cast<std::uint16_t>(codes[k]);
                std::memcpy(p + (i * 4 + k) * 2, &v, 2);
            }
        }
    }
    return img;
}

// The value the CPU colouring reads for a code of a `bits`-bit channel.
float cpu_value(std::uint32_t code, int bits) {
    return bits == 8 ? static_cast<float>(code) / 255.0f : static_cast<float>(code) / 65535.0f;
}

// Entry i of a mapping that names itself in an 8-bit read-back: red i & 255, green i >> 8.
std::vector<float> numbered_entries() {
    std::vector<float> m(hyc::mapping_floats, 0.0f);
    for (int i = 0; i < hyc::mapping_entries; ++i) {
        m[std::size_t(i) * 4 + 0] = static_cast<float>(i & 255) / 255.0f;
        m[std::size_t(i) * 4 + 1] = static_cast<float>(i >> 8) / 255.0f;
        m[std::size_t(i) * 4 + 3] = 1.0f;
    }
    return m;
}

// The entries of a picture painted with numbered_entries(), pixel by pixel.
std::vector<int> entries_of(const std::vector<std::byte>& rgba8) {
    std::vector<int> e(rgba8.size() / 4);
    for (std::size_t i = 0; i < e.size(); ++i)
        e[i] = std::to_integer<int>(rgba8[i * 4]) + 256 * std::to_integer<int>(rgba8[i * 4 + 1]);
    return e;
}

// With a transparent mapping the pass shows the values it measures: each code of each channel must
// read as the CPU reads it, bit for bit, whatever the driver's own conversion of the texels.
TEST_F(deep_picture_pass, every_8bit_and_16bit_code_is_measured_as_the_cpu_reads_it) {
    const std::vector<float> transparent(hyc::mapping_floats, 0.0f);
    const texture clear = services->resources().new_texture(hyc::mapping_texture_desc(transparent.data()));
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit");
        const std::uint32_t codes = 1u << bits;
        const int w = 256;
        const int h = static_cast<int>(codes / 256);
        const image::image record = code_record(bits, w, h, [codes](std::size_t i) {
            const auto c = static_cast<std::uint32_t>(i);
            return std::array<std::uint32_t, 3>{c, codes - 1 - c, (c * 97u + 31u) % codes};
        });
        const texture out = make_texture(w, h, texture::pixel_format::rgba32_float, nullptr, true);
        paint(upload(record), out, 0, clear);
        const std::vector<std::byte> bytes = read_back(out);
        ASSERT_EQ(bytes.size(), std::size_t(codes) * 16);
        int wrong = 0;
        for (std::uint32_t i = 0; i < codes && wrong < 5; ++i) {
            const std::array<std::uint32_t, 3> c = {i, codes - 1 - i, (i * 97u + 31u) % codes};
            for (std::size_t k = 0; k < 3; ++k) {
                float shown = 0.0f;
                std::memcpy(&shown, bytes.data() + (std::size_t(i) * 4 + k) * 4, 4);
                if (shown != cpu_value(c[k], bits)) {
                    ++wrong;
                    ADD_FAILURE() << "code " << c[k] << " reads " << shown << ", the CPU " << cpu_value(c[k], bits);
                }
            }
        }
    }
}

// 8-bit colours in which every code of each channel meets every code of a second channel, the
// third at 0, 17, .., 255: 3 x 16 slabs of 256 x 256 colours, 2048 x 1536 pixels.
std::array<std::uint32_t, 3> slab_colour(std::size_t i) {
    const auto slab = static_cast<std::uint32_t>(i >> 16);
    const std::size_t fixed = slab / 16;
    std::array<std::uint32_t, 3> c{};
    c[fixed] = slab % 16 * 17;
    c[(fixed + 1) % 3] = static_cast<std::uint32_t>(i & 255u);
    c[(fixed + 2) % 3] = static_cast<std::uint32_t>((i >> 8) & 255u);
    return c;
}

// In every mode the pass paints each slab colour with the entry of the .cube export's rule, which
// the CPU's 8-bit colouring follows for every colour (process_buffer_test).
TEST_F(deep_picture_pass, each_8bit_code_beside_every_code_of_a_second_channel_is_painted_with_the_cpu_entry) {
    constexpr int w = 2048;
    constexpr int h = 1536;
    const std::vector<float> numbered = numbered_entries();
    const texture picture = upload(code_record(8, w, h, slab_colour));
    const texture out = services->resources().new_texture(hyc::result_target_desc(w, h));
    const texture with = services->resources().new_texture(hyc::mapping_texture_desc(numbered.data()));
    for (const int mode : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        paint(picture, out, mode, with);
        const std::vector<int> shown = entries_of(read_back(out));
        ASSERT_EQ(shown.size(), std::size_t(w) * h);
        int wrong = 0;
        for (std::size_t i = 0; i < shown.size() && wrong < 5; ++i) {
            const std::array<std::uint32_t, 3> c = slab_colour(i);
            const int expected = hyc::lut_voxel_index(cpu_value(c[0], 8), cpu_value(c[1], 8), cpu_value(c[2], 8), mode);
            if (shown[i] != expected) {
                ++wrong;
                ADD_FAILURE() << "colour " << c[0] << "," << c[1] << "," << c[2] << ": screen " << shown[i]
                              << ", CPU and .cube " << expected;
            }
        }
    }
}

// 16-bit colours whose measure in `mode` lies within one float step of an entry boundary, where a
// channel read one step off gives the neighbouring entry. Along lines on which the measure grows
// or falls with one channel (any channel for luma, the largest for the saturations, the middle
// one for hue), the codes on both sides of each entry change, found by bisection.
std::vector<std::array<std::uint32_t, 3>> colours_beside_boundaries(int mode, std::size_t count) {
    using colour = std::array<std::uint32_t, 3>;
    auto value = [](const colour& c, std::size_t k) { return cpu_value(c[k], 16); };
    auto entry = [&](const colour& c) { return hyc::mapping_index(mode, value(c, 0), value(c, 1), value(c, 2)); };
    auto beside = [&](const colour& c) {
        const float s = hyc::mapping_measure(mode, value(c, 0), value(c, 1), value(c, 2)) * 1024.0f;
        if (!(s >= 1.0f) || s >= 1023.0f)
            return false;
        const float f = std::floor(s);
        return std::floor(std::nextafter(s, 0.0f)) != f || std::floor(std::nextafter(s, 2048.0f)) != f;
    };
    std::vector<colour> found;
    std::uint32_t seed = 12345;
    auto next_code = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (int line = 0; found.size() < count && line < 100000; ++line) {
        const std::size_t free = std::size_t(line % 3);
        const std::uint32_t a = next_code(), b = next_code();
        const std::uint32_t lo_code = std::min(a, b), hi_code = std::max(a, b);
        colour base{};
        base[(free + 1) % 3] = lo_code;
        base[(free + 2) % 3] = hi_code;
        std::uint32_t lo = 0, hi = 65535;
        if (mode == 2 || mode == 3) {
            lo = hi_code + 1;
        } else if (mode == 4) {
            lo = lo_code + 1;
            hi = hi_code - 1;
        }
        if (lo + 2 > hi)
            continue;
        auto at = [&](std::uint32_t code) {
            colour c = base;
            c[free] = code;
            return c;
        };
        const int first = entry(at(lo)), last = entry(at(hi));
        const bool rising = first <= last;
        std::uint32_t l = lo;
        for (int k = std::min(first, last) + 1; k <= std::max(first, last) && found.size() < count; ++k) {
            // The first code from lo on that lies past the boundary of entry k; it follows the one of
            // entry k - 1.
            std::uint32_t h = hi;
            while (l < h) {
                const std::uint32_t m = l + (h - l) / 2;
                if (rising ? entry(at(m)) >= k : entry(at(m)) < k)
                    h = m;
                else
                    l = m + 1;
            }
            for (const std::uint32_t code : {l - 1, l})
                if (code >= lo && code <= hi && beside(at(code)))
                    found.push_back(at(code));
        }
    }
    return found;
}

TEST_F(deep_picture_pass, sixteen_bit_colours_beside_entry_boundaries_are_painted_with_the_entry_of_the_cpu) {
    constexpr int w = 128;
    constexpr int h = 64;
    const std::vector<float> numbered = numbered_entries();
    const texture with = services->resources().new_texture(hyc::mapping_texture_desc(numbered.data()));
    const texture out = services->resources().new_texture(hyc::result_target_desc(w, h));
    for (const int mode : {0, 2, 3, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const auto colours = colours_beside_boundaries(mode, std::size_t(w) * h);
        ASSERT_EQ(colours.size(), std::size_t(w) * h);
        paint(upload(code_record(16, w, h, [&](std::size_t i) { return colours[i]; })), out, mode, with);
        const std::vector<int> shown = entries_of(read_back(out));
        int wrong = 0;
        for (std::size_t i = 0; i < colours.size() && wrong < 5; ++i) {
            const auto& c = colours[i];
            const float fr = cpu_value(c[0], 16), fg = cpu_value(c[1], 16), fb = cpu_value(c[2], 16);
            const int cpu = hyc::pixel_mapping_index(mode, fr, fg, fb);
            const int exported = hyc::lut_voxel_index(fr, fg, fb, mode);
            if (shown[i] != cpu || exported != cpu) {
                ++wrong;
                ADD_FAILURE() << "colour " << c[0] << "," << c[1] << "," << c[2] << ": screen " << shown[i] << ", CPU "
                              << cpu << ", .cube " << exported;
            }
        }
    }
}

// A float picture of colours from 0 to the largest float, each channel's bits drawn evenly from
// those of 0 .. the largest float: one channel in nine below 2^-100, one in 255 subnormal.
constexpr int spread_width = 1024;
constexpr int spread_height = 512;

std::array<float, 3> spread_colour(std::size_t i) {
    std::array<float, 3> c{};
    for (std::uint32_t k = 0; k < 3; ++k) {
        std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u + k * 0x9e3779b9u;
        h = (h ^ (h >> 15)) * 0x2c1b3c6du;
        h ^= h >> 12;
        const std::uint32_t bits = h % 0x7f800000u;
        std::memcpy(&c[k], &bits, 4);
    }
    return c;
}

// A float RGBA record of `w` x `h` pixels, opaque, pixel (x, y) of the colour `colour(x, y)` gives.
template <typename Colour>
image::image float_record(int w, int h, Colour colour) {
    image::image img;
    img.width = w;
    img.height = h;
    img.channels = 4;
    img.bits_per_channel = 32;
    img.format = image::ImageFileFormat::oiio;
    float* p = reinterpret_cast<float*>(img.allocate_pixels(std::size_t(w) * std::size_t(h) * 16));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::array<float, 3> c = colour(x, y);
            float* px = p + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4;
            std::copy(c.begin(), c.end(), px);
            px[3] = 1.0f;
        }
    return img;
}

image::image spread_record() {
    return float_record(spread_width, spread_height,
                        [](int x, int y) { return spread_colour(std::size_t(y) * spread_width + std::size_t(x)); });
}

// Subnormal channels, and differences of channels that are subnormal, are measured as the CPU
// measures them, though the driver may flush subnormal floats to 0.
TEST_F(deep_picture_pass, a_float_picture_from_0_to_the_largest_float_is_painted_with_the_cpu_entry_in_every_mode) {
    const std::vector<float> numbered = numbered_entries();
    const texture picture = upload(spread_record());
    const texture with = services->resources().new_texture(hyc::mapping_texture_desc(numbered.data()));
    const texture out = services->resources().new_texture(hyc::result_target_desc(spread_width, spread_height));
    for (const int mode : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        paint(picture, out, mode, with);
        const std::vector<int> shown = entries_of(read_back(out));
        ASSERT_EQ(shown.size(), std::size_t(spread_width) * spread_height);
        int wrong = 0;
        for (std::size_t i = 0; i < shown.size() && wrong < 5; ++i) {
            const std::array<float, 3> c = spread_colour(i);
            const int cpu = hyc::pixel_mapping_index(mode, c[0], c[1], c[2]);
            const int exported = hyc::lut_voxel_index(c[0], c[1], c[2], mode);
            if (shown[i] != cpu || exported != cpu) {
                ++wrong;
                ADD_FAILURE() << "colour " << c[0] << "," << c[1] << "," << c[2] << ": screen " << shown[i] << ", CPU "
                              << cpu << ", .cube " << exported;
            }
        }
    }
}

// A float picture of finite colours in 0..1.2 with an inf, -inf or NaN channel in every fourth
// pixel of every third row, each ringed by finite pixels: pixel i's RGB.
constexpr int spoilt_width = 64;
constexpr int spoilt_height = 12;
bool spoilt(int x, int y) { return x % 4 == 2 && y % 3 == 1; }

std::array<float, 3> spoilt_colour(int x, int y) {
    const std::uint32_t i = static_cast<std::uint32_t>(y * spoilt_width + x);
    std::array<float, 3> c{};
    for (std::uint32_t k = 0; k < 3; ++k)
        c[k] = static_cast<float>(((i * 2654435761u + k * 40503u) >> 20) & 4095u) / 3412.5f;
    if (spoilt(x, y)) {
        constexpr float inf = std::numeric_limits<float>::infinity();
        const float odd[] = {inf, -inf, std::numeric_limits<float>::quiet_NaN()};
        c[std::size_t(x / 4 % 3)] = odd[(x / 4 + y) % 3];
    }
    return c;
}

image::image spoilt_record() { return float_record(spoilt_width, spoilt_height, spoilt_colour); }

// An inf or NaN pixel is its own: every finite pixel around it gets the colour the CPU colouring
// gives it, in every mode.
TEST_F(deep_picture_pass, an_inf_or_nan_pixel_leaves_the_colour_of_its_finite_neighbours_to_the_cpu_rule) {
    const std::vector<float> numbered = numbered_entries();
    const texture picture = upload(spoilt_record());
    const texture with = services->resources().new_texture(hyc::mapping_texture_desc(numbered.data()));
    const texture out = services->resources().new_texture(hyc::result_target_desc(spoilt_width, spoilt_height));
    const hyc::false_color engine;
    for (const int mode : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        paint(picture, out, mode, with);
        const std::vector<std::byte> shown = read_back(out);
        ASSERT_EQ(shown.size(), std::size_t(spoilt_width) * spoilt_height * 4);
        hyc::false_color_settings settings;
        settings.mode = mode;
        settings.opacity = 1.0f;
        int wrong = 0;
        for (int y = 0; y < spoilt_height; ++y) {
            for (int x = 0; x < spoilt_width && wrong < 5; ++x) {
                if (spoilt(x, y))
                    continue;
                const std::array<float, 3> c = spoilt_colour(x, y);
                float cpu[4] = {};
                hyc::false_color_pixel_settings px;
                px.input = c.data();
                px.output = cpu;
                px.mapping = numbered.data();
                engine.process_pixel(settings, px);
                const std::size_t at = (std::size_t(y) * spoilt_width + std::size_t(x)) * 4;
                for (std::size_t k = 0; k < 3; ++k) {
                    const long expected = std::lround(cpu[k] * 255.0f);
                    const int screen = std::to_integer<int>(shown[at + k]);
                    if (screen != expected) {
                        ++wrong;
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": screen " << screen
                                      << ", CPU " << expected;
                        break;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace orvo::system
