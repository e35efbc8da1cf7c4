// Textures on the GL back end: storage per format, upload and read-back, double buffers, copies,
// buffer uploads, handles that go stale.
#include <cstring>
#include <numeric>

#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;
using gl_textures = gl_test;

// Compares raw bytes after a round trip, so upload and read-back have to agree on channel order,
// component size and row stride for each format.
TEST_F(gl_textures, main_formats_read_back_the_bytes_they_were_given) {
    using pf = texture::pixel_format;
    for (const pf f :
         {pf::r8_unorm, pf::rg8_unorm, pf::rgba8_unorm, pf::bgra8_unorm, pf::rgba8_uint, pf::r16_unorm, pf::r16_float,
          pf::rgba16_float, pf::rgb10a2_unorm, pf::r32_float, pf::rg32_float, pf::rgba32_float}) {
        texture_desc probe;
        probe.width = 5; // odd width: rows are not 4-byte aligned
        probe.height = 3;
        probe.format = f;
        // The resource system's own size rule sets the length, and the read-back is later held to
        // the same length before memcmp runs over it.
        std::vector<std::uint8_t> bytes(resource_system::texture_bytes(probe));
        // Bit patterns every format keeps exactly: small integers, or the bytes of exact halves and floats.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 7 + 1) & 0x3F);
        // The integer pattern does not suit floats: bytes 8 and 9 would form the half 0x0039, a
        // subnormal that a conversion on the way may flush to zero. Normal values replace it.
        if (f == pf::r16_float || f == pf::rgba16_float || f == pf::r32_float || f == pf::rg32_float ||
            f == pf::rgba32_float) {
            if (f == pf::r16_float || f == pf::rgba16_float)
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) { // halves 1.0 + k/1024
                    // 0x3C00 is 1.0 and the low ten bits are the mantissa, so i = 2 gives 0x3C02,
                    // or 1 + 2/1024. The mask keeps i from carrying into the exponent.
                    const std::uint16_t h = static_cast<std::uint16_t>(0x3C00 | (i & 0x3FF));
                    std::memcpy(&bytes[i], &h, 2);
                }
            else
                for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
                    // i steps by 4, so the values are the whole numbers 0, 1, 2 and so on, which a
                    // 32-bit float holds exactly.
                    const float v = 0.25f * static_cast<float>(i);
                    std::memcpy(&bytes[i], &v, 4);
                }
        }
        const texture t = make_texture(5, 3, f, bytes.data());
        ASSERT_TRUE(services->resources().is_valid(t)) << static_cast<int>(f);
        const auto back = read_back(t, 0);
        ASSERT_EQ(back.size(), bytes.size());
        EXPECT_EQ(std::memcmp(back.data(), bytes.data(), bytes.size()), 0) << "format " << static_cast<int>(f);
    }
}

TEST_F(gl_textures, double_buffered_updates_write_the_other_texture) {
    const std::uint8_t first[4] = {1, 2, 3, 4};
    const std::uint8_t second[4] = {9, 8, 7, 6};
    const texture t = make_texture(1, 1, texture::pixel_format::rgba8_unorm, first);
    texture_data* slot = services->resources().get_texture_data(t);
    // The rest of the test depends on two separate GL textures; with a single one the update would
    // overwrite the first pixel.
    ASSERT_NE(slot->textures[0], slot->textures[1]);
    // Starting from the stored description keeps size and format unchanged, so the update differs
    // in its pixels.
    texture_desc up = slot->desc;
    up.data = second;
    services->resources().update_texture(t, up);
    EXPECT_EQ(slot->current, 1);
    EXPECT_EQ(std::memcmp(read_back(t, 1).data(), second, 4), 0);
    EXPECT_EQ(std::memcmp(read_back(t, 0).data(), first, 4), 0); // the frame before still reads this
}

TEST_F(gl_textures, a_released_texture_goes_stale_and_its_gl_objects_are_deleted) {
    const texture t = make_texture(4, 4, texture::pixel_format::rgba8_unorm);
    // The GL name has to be fetched before the release, because the handle yields nullptr
    // afterwards and the deletion could no longer be checked.
    const GLuint name = gl::gl_name(services->resources().get_texture_handle(t));
    ASSERT_TRUE(glIsTexture(name));
    services->resources().release(t);
    EXPECT_FALSE(services->resources().texture_is_valid(t));
    EXPECT_EQ(services->resources().get_texture_handle(t), nullptr);
    // No frame runs in between: a plain release deletes the GL texture at once, unlike the delayed
    // release of a pass's intermediate.
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(gl_textures, clone_and_buffer_upload_complete_through_the_frame) {
    std::vector<std::uint8_t> pixels(8 * 8 * 4);
    // 8 * 8 * 4 is 256 bytes, so each byte value from 0 to 255 occurs once and a shifted row or
    // swapped channel cannot go unnoticed.
    std::iota(pixels.begin(), pixels.end(), std::uint8_t{0});
    const texture src = make_texture(8, 8, texture::pixel_format::rgba8_unorm, pixels.data());
    const texture dst = make_texture(8, 8, texture::pixel_format::rgba8_unorm, nullptr, true);
    const texture up = make_texture(8, 8, texture::pixel_format::rgba8_unorm, nullptr, true);
    const gfx_buffer staging = services->resources().new_gfx_buffer({pixels.size(), gfx_buffer::mode::upload});
    // The staging buffer is filled before the frame starts, so the upload recorded below reads
    // finished data.
    services->resources().write(staging, pixels.data(), pixels.size(), 0);

    int cloned = 0, uploaded = 0;
    begin_frame();
    services->resources().clone_texture(src, dst, [&] { ++cloned; });
    services->resources().update_texture_async(
        up, staging, [&] { ++uploaded; }, nullptr);
    end_frame();
    // Waiting for the queue makes the counts below deterministic; otherwise the copy might still
    // be running when they are read.
    queue.wait_idle();
    EXPECT_EQ(cloned, 1);   // the copy's handler runs at completion
    EXPECT_EQ(uploaded, 0); // frame callbacks wait for the next main-thread drain
    // An empty frame gives the upload callback its drain. The clone count is checked again
    // afterwards to show that its handler does not run twice.
    begin_frame();
    end_frame();
    EXPECT_EQ(cloned, 1);
    EXPECT_EQ(uploaded, 1);
    EXPECT_EQ(std::memcmp(read_back(dst).data(), pixels.data(), pixels.size()), 0);
    EXPECT_EQ(std::memcmp(read_back(up).data(), pixels.data(), pixels.size()), 0);
}

TEST_F(gl_textures, download_fills_the_destination_three_frames_later) {
    const std::uint8_t px[4] = {10, 20, 30, 40};
    const texture t = make_texture(1, 1, texture::pixel_format::bgra8_unorm, px);
    std::uint8_t out[4] = {};
    bool done = false;
    begin_frame();
    // The range and the lambda refer to out and done on this stack, so both must outlive the three
    // frames. The bytes come back in bgra order, as they were given, and need no swizzle.
    download_texture_data_backend(&services->render(), services->resources().get_texture_data(t), {out, 4},
                                  [&](range) { done = true; });
    end_frame();
    for (int i = 0; i < 3; ++i) {
        // Checked before each further frame, so the callback must still be pending after zero, one
        // and two of them and have run after the third.
        EXPECT_FALSE(done);
        begin_frame();
        end_frame();
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(std::memcmp(out, px, 4), 0);
}

TEST_F(gl_textures, mip_views_view_one_level_and_refuse_missing_levels) {
    texture_desc d;
    d.width = 16;
    d.height = 8;
    // Five levels are the full chain for 16x8, down to 1x1, numbered 0 to 4.
    d.mip_levels = 5;
    const texture t = services->resources().new_texture(d);
    // Level 2 halves each side twice: 16 >> 2 = 4 and 8 >> 2 = 2.
    const texture view = services->resources().new_texture_mip_view(t, 2);
    ASSERT_TRUE(services->resources().is_valid(view));
    EXPECT_EQ(services->resources().get_texture_data(view)->desc.width, 4);
    EXPECT_EQ(services->resources().get_texture_data(view)->desc.height, 2);
    // Level 7 lies past the last level, 4, so the result is an empty handle and one log line.
    EXPECT_FALSE(services->resources().new_texture_mip_view(t, 7));
    EXPECT_EQ(testing::count_lines("new_texture_mip_view_backend: no level 7"), 1u);
}

TEST_F(gl_textures, download_and_mipmaps_use_the_current_texture_of_a_double_buffered_one) {
    // Two uniform images, 10 and 200, make it plain which of the two textures an operation used.
    std::vector<std::uint8_t> first(2 * 2 * 4, 10), second(2 * 2 * 4, 200);
    texture_desc d;
    d.width = d.height = 2;
    d.mip_levels = 2;
    d.data = first.data();
    d.data_size = first.size();
    auto& rs = services->resources();
    const texture t = rs.new_texture(d);
    d.data = second.data();
    rs.update_texture(t, d);
    texture_data* slot = rs.get_texture_data(t);
    // The update has to have moved current to 1; with current at 0 the checks below could not tell
    // the right texture from a fixed index 0.
    ASSERT_EQ(slot->current, 1);

    std::vector<std::uint8_t> out(second.size());
    bool done = false;
    begin_frame();
    services->render().generate_mipmap(t);
    services->render().download_texture_data(t, {out.data(), out.size()}, [&](range) { done = true; });
    end_frame();
    for (int i = 0; i < 3; ++i) {
        begin_frame();
        end_frame();
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(out, second);
    std::uint8_t level1[4] = {};
    // Reads level 1 straight from GL, past the resource system. It is a single texel, four bytes,
    // and averaging a uniform 200 must give 200 again.
    glGetTextureImage(gl::gl_name(slot->textures[slot->current]), 1, GL_RGBA, GL_UNSIGNED_BYTE, sizeof level1, level1);
    EXPECT_EQ(std::vector<int>(level1, level1 + 4), std::vector<int>(4, 200));
}

TEST_F(gl_textures, creation_is_not_misled_by_an_error_left_by_earlier_gl_calls) {
    // An error some earlier, unrelated call left behind (reported to nobody: debug output off).
    glDisable(GL_DEBUG_OUTPUT);
    // 0xFFFF is no GL capability, so this raises GL_INVALID_ENUM, and the error flag stays set
    // until something calls glGetError.
    glEnable(0xFFFF);
    glEnable(GL_DEBUG_OUTPUT);
    const texture t = make_texture(4, 4, texture::pixel_format::rgba8_unorm);
    EXPECT_TRUE(services->resources().is_valid(t));
    glDisable(GL_DEBUG_OUTPUT);
    // Raised a second time because creating the texture may have consumed the first error, and
    // buffer creation needs a leftover error of its own.
    glEnable(0xFFFF);
    glEnable(GL_DEBUG_OUTPUT);
    const gfx_buffer b = services->resources().new_gfx_buffer({256, gfx_buffer::mode::upload});
    ASSERT_TRUE(b);
    EXPECT_NE(services->resources().get_gfx_buffer_data(b)->contents, nullptr);
    EXPECT_EQ(testing::count_lines("could not be made"), 0u);
    EXPECT_EQ(testing::count_lines("texture storage failed"), 0u);
}

TEST_F(gl_textures, a_gpu_buffer_that_cannot_be_made_gives_no_handle) {
    auto& rs = services->resources();
    const std::size_t before = rs.gfx_buffers.live_handles().size();
    // 2^63 is one more than a signed 64-bit GLsizeiptr can hold, so no GL buffer of that size can
    // exist.
    EXPECT_FALSE(rs.new_gfx_buffer({std::uint64_t{1} << 63, gfx_buffer::mode::upload}));
    // A failed creation must also give back its slot, or each failure would leave a live handle
    // with no buffer behind it.
    EXPECT_EQ(rs.gfx_buffers.live_handles().size(), before);
    EXPECT_EQ(testing::count_lines("create_gfx_buffer_backend: buffer of 9223372036854775808 bytes could not be made"),
              1u);
}

} // namespace
} // namespace orvo::system
