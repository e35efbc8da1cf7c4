// The render system's built-in passes on the GL back end: the convert pass with each flip, quarter
// turn and aspect mode, its value-range options, the three LUT programs and mipmap generation, read
// back from tiny targets.
#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;
using rgba = std::array<int, 4>;

// Draws tiny textures through the render system's built-in passes and compares the pixels read
// back with values worked out on the CPU. A test uploads a source with known colours, records one
// pass through run, which brackets it with begin_frame and end_frame, and only then reads the
// result. Where a pass has several modes, a table of rows pairs the settings with the expected
// pixels. The loop over such a table makes a new destination for each row, so the output of one
// row cannot satisfy the next.
class gl_builtin_passes : public gl_test {
protected:
    texture target(int w, int h, texture::pixel_format f = texture::pixel_format::rgba8_unorm) {
        return make_texture(w, h, f, nullptr, true);
    }
    void run(const std::function<void()>& pass) {
        begin_frame();
        pass();
        end_frame();
    }
};

// 4 x 2 source, every pixel distinct: red = 40 * x + 10, green = 100 * y + 50, blue 7 * (x + y).
std::vector<std::uint8_t> ramp_4x2() {
    std::vector<std::uint8_t> px;
    // Rows go in top to bottom with x fastest. The largest values, at (3, 1), are 130, 150 and 28,
    // so the casts to a byte lose nothing.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            px.insert(px.end(), {static_cast<std::uint8_t>(40 * x + 10), static_cast<std::uint8_t>(100 * y + 50),
                                 static_cast<std::uint8_t>(7 * (x + y)), 255});
    return px;
}

// Repeats the formula of ramp_4x2 and has to change with it; ramp_at(3, 1) is {130, 150, 28, 255}.
rgba ramp_at(int x, int y) { return {40 * x + 10, 100 * y + 50, 7 * (x + y), 255}; }

TEST_F(gl_builtin_passes, convert_flips_and_turns_move_each_pixel_where_expected) {
    const auto px = ramp_4x2();
    const texture source = make_texture(4, 2, texture::pixel_format::rgba8_unorm, px.data());
    struct row {
        const char* name;
        bool flip_x, flip_y;
        std::uint32_t rotation;
        int out_w, out_h;
        // Mapping from output back to source lets the check visit every output pixel, so none can
        // be left unwritten unnoticed.
        std::function<std::pair<int, int>(int, int)> source_of; // output pixel -> source pixel
    };
    // A quarter turn swaps the output size to 2 x 4. For the counter-clockwise row, output (0, 0)
    // reads source (3, 0), the top-right pixel {130, 50, 21, 255}.
    const row rows[] = {
        {"identity", false, false, 0, 4, 2,
         [](int x, int y) {
             return std::pair{x, y};
         }},
        {"flip x", true, false, 0, 4, 2,
         [](int x, int y) {
             return std::pair{3 - x, y};
         }},
        {"flip y", false, true, 0, 4, 2,
         [](int x, int y) {
             return std::pair{x, 1 - y};
         }},
        {"flip both", true, true, 0, 4, 2,
         [](int x, int y) {
             return std::pair{3 - x, 1 - y};
         }},
        // Clockwise: the source's bottom-left lands top-left.
        {"clockwise", false, false, 1, 2, 4,
         [](int x, int y) {
             return std::pair{y, 1 - x};
         }},
        {"counter-clockwise", false, false, 2, 2, 4,
         [](int x, int y) {
             return std::pair{3 - y, x};
         }},
    };
    for (const auto& r : rows) {
        const texture dst = target(r.out_w, r.out_h);
        convert_pass_desc d;
        d.source = source;
        d.destination = dst;
        d.flip_x = r.flip_x;
        d.flip_y = r.flip_y;
        d.rotation = r.rotation;
        run([&] { services->render().convert_pass(d); });
        for (int y = 0; y < r.out_h; ++y)
            for (int x = 0; x < r.out_w; ++x) {
                const auto [sx, sy] = r.source_of(x, y);
                // The comparison is exact because source and output have the same number of
                // pixels: each output pixel shows one source pixel, with no blending of
                // neighbours.
                EXPECT_EQ(rgba_at(dst, x, y), ramp_at(sx, sy)) << r.name << " at (" << x << ", " << y << ")";
            }
        services->resources().release(dst);
    }
}

TEST_F(gl_builtin_passes, convert_aspect_fitting_leaves_black_bars_outside_the_image) {
    const std::uint8_t grey[4] = {100, 150, 200, 255};
    // With a single source pixel the whole image has one colour, so the expected values depend
    // only on where the bars fall.
    const texture source = make_texture(1, 1, texture::pixel_format::rgba8_unorm, grey);
    constexpr rgba image{100, 150, 200, 255}, bar{0, 0, 0, 255};
    struct row {
        const char* name;
        std::array<float, 2> image_aspect, render_aspect;
        // Column 0 crosses bars above and below, and row 1 crosses bars at the sides. Row 0 would
        // not do for the second check, as it is itself a bar when the image is wider.
        std::array<rgba, 4> column_0_rows; // pixels (0, 0..3)
        std::array<rgba, 4> row_1_columns; // pixels (0..3, 1)
    };
    // A 16:9 image in a square of 4 pixels is 4 * 9 / 16 = 2.25 high and spans y 0.875 to 3.125,
    // which holds the pixel centres 1.5 and 2.5 only. A 1:2 image is 2 wide and covers columns 1
    // and 2. Zero ratios turn fitting off.
    const row rows[] = {
        {"wider image: bars above and below", {16, 9}, {1, 1}, {bar, image, image, bar}, {image, image, image, image}},
        {"taller image: bars left and right", {1, 2}, {1, 1}, {bar, bar, bar, bar}, {bar, image, image, bar}},
        {"equal ratios", {2, 1}, {4, 2}, {image, image, image, image}, {image, image, image, image}},
        {"no fitting", {0, 0}, {0, 0}, {image, image, image, image}, {image, image, image, image}},
    };
    for (const auto& r : rows) {
        const texture dst = target(4, 4);
        convert_pass_desc d;
        d.source = source;
        d.destination = dst;
        d.width = d.height = 4;
        d.image_aspect_ratio = r.image_aspect;
        d.render_aspect_ratio = r.render_aspect;
        run([&] { services->render().convert_pass(d); });
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rgba_at(dst, 0, i), r.column_0_rows[static_cast<std::size_t>(i)]) << r.name << " row " << i;
            EXPECT_EQ(rgba_at(dst, i, 1), r.row_1_columns[static_cast<std::size_t>(i)]) << r.name << " column " << i;
        }
        services->resources().release(dst);
    }
}

TEST_F(gl_builtin_passes, convert_swaps_clamps_and_scales_values_in_that_order) {
    // Red lies above 1 and blue below 0, so clamping shows at both ends; this needs a float format
    // for source and destination alike.
    const float value[4] = {2.0f, 0.25f, -0.5f, 0.75f};
    const texture source = make_texture(1, 1, texture::pixel_format::rgba32_float, value);
    struct row {
        const char* name;
        bool flip_rgb, clamp_rgb, scale;
        std::array<float, 4> expected;
    };
    // Scaling into 0.5..1 computes 0.5 + 0.5 * v after the clamp: green 0.25 becomes 0.625, and
    // blue goes from -0.5 to 0 to 0.5. Scaling first would turn blue into 0.25 instead. Alpha
    // stays 0.75 throughout.
    const row rows[] = {
        {"as is", false, false, false, {2.0f, 0.25f, -0.5f, 0.75f}},
        {"red and blue swapped", true, false, false, {-0.5f, 0.25f, 2.0f, 0.75f}},
        {"clamped", false, true, false, {1.0f, 0.25f, 0.0f, 0.75f}},
        {"clamped then scaled into 0.5..1", false, true, true, {1.0f, 0.625f, 0.5f, 0.75f}},
        {"swapped, clamped, scaled", true, true, true, {0.5f, 0.625f, 1.0f, 0.75f}},
    };
    for (const auto& r : rows) {
        const texture dst = target(1, 1, texture::pixel_format::rgba32_float);
        convert_pass_desc d;
        d.source = source;
        d.destination = dst;
        d.flip_rgb = r.flip_rgb;
        d.clamp_rgb = r.clamp_rgb;
        d.scale_to_range = r.scale;
        // Set for all rows, yet only scale_to_range makes it count: the row that just clamps
        // expects limits of 0 and 1, not 0.5 and 1.
        d.clamp_range = {0.5f, 1.0f};
        run([&] { services->render().convert_pass(d); });
        // The raw bytes are copied into floats because rgba holds integers and would lose values
        // such as 0.625.
        const auto bytes = read_back(dst);
        float got[4];
        std::memcpy(got, bytes.data(), sizeof got);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], r.expected[static_cast<std::size_t>(c)], 1e-5f) << r.name << " channel " << c;
        services->resources().release(dst);
    }
}

// A 2 x 2 x 2 LUT whose corners map (r, g, b) to (g, b, r); red index fastest.
std::vector<std::uint8_t> rotating_lut() {
    std::vector<std::uint8_t> t;
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                t.insert(t.end(), {static_cast<std::uint8_t>(255 * g), static_cast<std::uint8_t>(255 * b),
                                   static_cast<std::uint8_t>(255 * r), 255});
    return t;
}

TEST_F(gl_builtin_passes, lut_programs_map_colours_through_the_table_and_bypass_while_loading) {
    // Source pixels: red, green, blue, mid grey with alpha 0.
    const std::uint8_t src_px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 128, 128, 0};
    // The grey pixel has alpha 0, while every row expects 255, so the pass must write opaque
    // output whatever the source alpha is.
    const texture source = make_texture(4, 1, texture::pixel_format::rgba8_unorm, src_px);
    const auto table = rotating_lut();
    // The two 3D tables hold the same data and differ only in their filter, 1 for the trilinear
    // row and 0 for the tetrahedral one.
    const auto lut_texture = [&](int filter) {
        texture_desc d;
        d.type = 1;
        d.width = d.height = d.depth = 2;
        d.min_filter = d.mag_filter = filter;
        d.data = table.data();
        d.data_size = table.size();
        return services->resources().new_texture(d);
    };
    // 1D: luma picks a point of a 2-texel ramp from blue to red.
    const std::uint8_t ramp[8] = {0, 0, 255, 255, 255, 0, 0, 255};
    texture_desc ramp_desc;
    ramp_desc.width = 2;
    ramp_desc.height = 1;
    ramp_desc.data = ramp;
    ramp_desc.data_size = sizeof ramp;
    const texture ramp_texture = services->resources().new_texture(ramp_desc);

    const rgba rotated_red{0, 0, 255, 255}, rotated_green{255, 0, 0, 255}, rotated_blue{0, 255, 0, 255};
    // Linear filtering between the two texel centres: luma y reads texel position 2y - 0.5.
    auto luma_ramp = [](double y) {
        // Green has luma 0.587, so t = 0.674 and the result is {172, 0, 83, 255}. Blue has luma
        // 0.114, where t would be -0.272; the clamp makes it 0, the pure blue end of the ramp.
        const double t = std::clamp(2 * y - 0.5, 0.0, 1.0);
        return rgba{static_cast<int>(255 * t + 0.5), 0, static_cast<int>(255 * (1 - t) + 0.5), 255};
    };
    // The entry is added directly with nothing loaded into it, which gives a handle that is in the
    // table but has no LUT to apply.
    const lut loading{services->resources().luts.emplace()};
    struct row {
        const char* name;
        lut table_handle;
        texture table_texture;
        std::array<rgba, 4> expected;
        int tolerance;
    };
    // Grey has equal channels, so turning them round leaves it at 128 in both 3D rows. The
    // tolerance is in 8-bit steps and allows for rounding and filtering.
    const row rows[] = {
        {"trilinear", {}, lut_texture(1), {rotated_red, rotated_green, rotated_blue, {128, 128, 128, 255}}, 2},
        {"tetrahedral", {}, lut_texture(0), {rotated_red, rotated_green, rotated_blue, {128, 128, 128, 255}}, 1},
        {"1D by luma",
         {},
         ramp_texture,
         {luma_ramp(0.299), luma_ramp(0.587), luma_ramp(0.114), luma_ramp(128 / 255.0)},
         3},
        {"still loading: unchanged",
         loading,
         {},
         {rgba{255, 0, 0, 255}, rgba{0, 255, 0, 255}, rgba{0, 0, 255, 255}, rgba{128, 128, 128, 255}},
         1},
    };
    for (const auto& r : rows) {
        const texture dst = target(4, 1);
        render_lut_pass_desc d;
        // A row fills in either the handle or the texture and leaves the other empty.
        d.lut = r.table_handle;
        d.lut_texture = r.table_texture;
        d.source = source;
        d.destination = dst;
        run([&] { services->render().render_lut_pass(d); });
        for (int x = 0; x < 4; ++x) {
            const rgba got = rgba_at(dst, x, 0);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], r.expected[static_cast<std::size_t>(x)][c], r.tolerance)
                    << r.name << " pixel " << x << " channel " << c << " got " << ::testing::PrintToString(got);
        }
        services->resources().release(dst);
    }
    // The test added this entry itself, so it also takes it out, after the last pass that uses the
    // handle.
    services->resources().luts.remove(loading.id);
}

TEST_F(gl_builtin_passes, generate_mipmap_averages_level_0_into_the_next_level) {
    // Two red and two black pixels average to a red of 127.5, hence 128 with a tolerance of 1.
    // Copying a single pixel would give 0 or 255.
    const std::uint8_t px[16] = {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255};
    texture_desc d;
    d.width = d.height = 2;
    d.mip_levels = 2;
    d.data = px;
    // The 16 bytes cover level 0 alone; level 1 gets its content from generate_mipmap.
    d.data_size = sizeof px;
    const texture t = services->resources().new_texture(d);
    run([&] { services->render().generate_mipmap(t); });
    // The view makes level 1 readable as a texture of its own, whose single pixel is at (0, 0).
    const texture level1 = services->resources().new_texture_mip_view(t, 1);
    ASSERT_TRUE(level1);
    const rgba got = rgba_at(level1, 0, 0);
    EXPECT_NEAR(got[0], 128, 1) << ::testing::PrintToString(got);
    EXPECT_EQ(got[3], 255);
}

} // namespace
} // namespace orvo::system
