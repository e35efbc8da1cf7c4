// Resampling and blur passes on the GL back end: the single and two-pass forms, filters on flat and
// structured images, and the intermediate texture's return.
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;
using rgba = std::array<int, 4>;

class gl_resample : public gl_test {
protected:
    texture target(int w, int h) { return make_texture(w, h, texture::pixel_format::rgba8_unorm, nullptr, true); }
    // Takes tightly packed pixels, four bytes each, so px must hold w * h * 4 bytes. The
    // description points into px without owning it, which is why px has to stay alive until
    // new_texture returns.
    texture image(int w, int h, const std::vector<std::uint8_t>& px) {
        texture_desc d;
        d.width = w;
        d.height = h;
        d.data = px.data();
        d.data_size = px.size();
        return services->resources().new_texture(d); // linear filtering
    }
    // Repeats one colour for each pixel, so flat(12, 8, c) gives 384 bytes. Components are
    // narrowed to a byte and must therefore lie in 0 to 255.
    std::vector<std::uint8_t> flat(int w, int h, rgba c) {
        std::vector<std::uint8_t> px;
        for (int i = 0; i < w * h; ++i)
            for (const int v : c)
                px.push_back(static_cast<std::uint8_t>(v));
        return px;
    }
    // Compares channel by channel without stopping at a mismatch, so one bad pixel reports its
    // other channels too. A tolerance of 0 demands the exact byte.
    void expect_near(texture t, int x, int y, rgba want, int tolerance, const std::string& what) {
        const rgba got = rgba_at(t, x, y);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], want[c], tolerance)
                << what << " pixel (" << x << ", " << y << ") got " << ::testing::PrintToString(got);
    }
};

TEST_F(gl_resample, every_filter_keeps_a_flat_image_flat) {
    // The four channels differ, so a pass that swaps or drops a channel fails here as well as one
    // that changes the brightness.
    const rgba grey{128, 64, 200, 255};
    const texture source = image(12, 8, flat(12, 8, grey));
    // Filter 3 appears twice on purpose: 12x8 to 8x6 shrinks by less than half, while 12x8 to 3x2
    // shrinks to a quarter and so takes the two-pass route.
    struct row {
        int filter;
        int out_w, out_h;
        int tolerance;
    };
    // 5 (detail-preserving) mixes linearised and gamma taps, which lifts flat areas by a level or so.
    for (const row r : {row{0, 6, 4, 0}, row{1, 6, 4, 1}, row{2, 6, 4, 1}, row{3, 8, 6, 1}, row{3, 3, 2, 1},
                        row{4, 6, 4, 1}, row{5, 6, 4, 2}, row{7, 6, 4, 1}}) {
        const texture dst = target(r.out_w, r.out_h);
        downsample_pass_desc d;
        d.source = source;
        d.destination = dst;
        d.filter_type = r.filter;
        begin_frame();
        services->render().downsample_pass(d);
        end_frame();
        // Two opposite corners and the middle, for 6x4 the pixels (0, 0), (5, 3) and (3, 2). At
        // the corners a wide kernel reaches past the source edge, where weights that are not
        // normalised or taps that are not clamped would darken the result.
        for (const auto& [x, y] : {std::pair{0, 0}, {r.out_w - 1, r.out_h - 1}, {r.out_w / 2, r.out_h / 2}})
            expect_near(dst, x, y, grey, r.tolerance,
                        "filter " + std::to_string(r.filter) + " to " + std::to_string(r.out_w) + "x" +
                            std::to_string(r.out_h));
        services->resources().release(dst);
    }
}

TEST_F(gl_resample, nearest_reads_one_texel_and_bilinear_averages) {
    // Red encodes the column (0, 60, 120, 180) and green the row (0, 200), so an output colour
    // tells which texels were read.
    std::vector<std::uint8_t> px;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            px.insert(px.end(), {static_cast<std::uint8_t>(60 * x), static_cast<std::uint8_t>(200 * y), 0, 255});
    const texture source = image(4, 2, px);
    const texture dst = target(2, 1);
    downsample_pass_desc d;
    d.source = source;
    d.destination = dst;
    // Halving puts each destination centre on a corner shared by four texels: pixel 0 maps to x =
    // 0.5 / 2 * 4 = 1.0 and y = 0.5 * 2 = 1.0. Rounding down then picks the texel to the right and
    // in the second row.
    d.filter_type = 0;
    begin_frame();
    services->render().downsample_pass(d);
    end_frame();
    expect_near(dst, 0, 0, {60, 200, 0, 255}, 0, "nearest");  // texel (1, 1)
    expect_near(dst, 1, 0, {180, 200, 0, 255}, 0, "nearest"); // texel (3, 1)

    // At the same shared corners linear filtering weighs four texels equally: red is (0 + 60) / 2
    // = 30 and (120 + 180) / 2 = 150, green is (0 + 200) / 2 = 100.
    d.filter_type = 7;
    begin_frame();
    services->render().downsample_pass(d);
    end_frame();
    expect_near(dst, 0, 0, {30, 100, 0, 255}, 1, "bilinear");
    expect_near(dst, 1, 0, {150, 100, 0, 255}, 1, "bilinear");
}

TEST_F(gl_resample, two_pass_forms_return_their_intermediate_three_frames_later) {
    auto& rs = services->resources();
    const texture source = image(16, 4, flat(16, 4, {90, 90, 90, 255}));
    const texture dst = target(4, 4);
    // Counted after source and destination exist, so any difference later comes from the pass
    // itself.
    const std::size_t live_before = rs.textures.live_handles().size();
    downsample_pass_desc d;
    d.source = source;
    d.destination = dst;
    d.filter_type = 3; // 16 -> 4 shrinks by more than half: horizontal then vertical Lanczos
    begin_frame();
    services->render().downsample_pass(d);
    end_frame();
    EXPECT_EQ(rs.textures.live_handles().size(), live_before + 1);
    expect_near(dst, 1, 2, {90, 90, 90, 255}, 1, "Lanczos two-pass");
    // Empty frames are enough to move the delayed release along; the pass is not run again, which
    // would add another intermediate.
    for (int i = 0; i < 3; ++i) {
        begin_frame();
        end_frame();
    }
    EXPECT_EQ(rs.textures.live_handles().size(), live_before);
}

TEST_F(gl_resample, gaussian_blur_spreads_a_point_by_its_weights_and_radius_0_copies) {
    std::vector<std::uint8_t> px = flat(5, 1, {0, 0, 0, 255});
    // Byte 8 is the red channel of the middle pixel, which leaves two black pixels on either side.
    px[2 * 4] = 255;
    const texture source = image(5, 1, px);
    const texture dst = target(5, 1);
    gaussian_blur_pass_desc d;
    d.source = source;
    d.destination = dst;
    d.radius = 0;
    begin_frame();
    services->render().gaussian_blur_pass(d);
    end_frame();
    expect_near(dst, 2, 0, {255, 0, 0, 255}, 0, "radius 0");
    expect_near(dst, 1, 0, {0, 0, 0, 255}, 0, "radius 0");

    // sigma 1, radius 1: weights 1 and e^-0.5 on each side, normalised by 1 + 2 e^-0.5. The single
    // row makes the vertical pass a no-op (its taps clamp to the same row).
    d.radius = 1;
    d.sigma = 1.0f;
    begin_frame();
    services->render().gaussian_blur_pass(d);
    end_frame();
    // The sum of weights is 1 + 2 * 0.6065 = 2.213, so the centre keeps 255 / 2.213 = 115.2 and
    // each neighbour gets 0.6065 of that, 69.9.
    expect_near(dst, 2, 0, {115, 0, 0, 255}, 1, "radius 1");
    expect_near(dst, 1, 0, {70, 0, 0, 255}, 1, "radius 1");
    // Two texels from the point, outside radius 1, so it must stay exactly black.
    expect_near(dst, 0, 0, {0, 0, 0, 255}, 0, "radius 1");
}

} // namespace
} // namespace orvo::system
