// Texture operations of the resource system on the recording null back end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "orvo/system/backend_null/null_backend.h"
#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

class texture_ops : public ::testing::Test {
protected:
    void SetUp() override {
        testing::log_lines();
        // The recorded calls are shared by the whole process, so counts left by an earlier test
        // would otherwise add to this one.
        null_backend::reset();
    }
    testing::system_services services;
    // Bound from the member above it, so the order of these two declarations matters.
    resource_system& rs = services.resources();
};

// Filters, wrap, flags and buffering stay at their defaults, which several tests below rely on.
texture_desc desc_of(int w, int h, texture::pixel_format f = texture::pixel_format::rgba8_unorm) {
    texture_desc d;
    d.width = w;
    d.height = h;
    d.format = f;
    return d;
}

TEST_F(texture_ops, default_desc_gives_linear_clamped_rgba8_with_one_reference) {
    const texture t = rs.new_texture(desc_of(1, 1));
    texture_data* slot = rs.get_texture_data(t);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->desc.format, texture::pixel_format::rgba8_unorm);
    EXPECT_EQ(slot->desc.min_filter, 1);
    EXPECT_EQ(slot->desc.mag_filter, 1);
    EXPECT_EQ(slot->desc.wrap_u, 1);
    EXPECT_EQ(slot->ref_count.load(), 1);
    // The slot made the native textures itself and so has to release them.
    EXPECT_TRUE(slot->owns_textures);
    EXPECT_TRUE(rs.is_valid(t));
    EXPECT_NE(rs.get_texture_handle(t), nullptr);
}

TEST_F(texture_ops, failed_native_creation_leaves_a_live_but_invalid_texture) {
    // Has to be set before the texture is made, since the native texture is created inside
    // new_texture.
    null_backend::set_success("create_texture_backend", false);
    const texture t = rs.new_texture(desc_of(4, 4));
    // The two checks differ: texture_is_valid asks whether the handle names a live slot, is_valid
    // also needs a native texture. Code about to draw needs the second one.
    EXPECT_TRUE(rs.texture_is_valid(t));
    EXPECT_FALSE(rs.is_valid(t));
    EXPECT_EQ(rs.get_texture_handle(t), nullptr);
}

TEST_F(texture_ops, double_buffered_updates_alternate_and_keep_the_stored_desc) {
    const texture t = rs.new_texture(desc_of(2, 2));
    texture_data* slot = rs.get_texture_data(t);
    void* first = slot->textures[0];
    void* second = slot->textures[1];
    // A default desc is double buffered, so one creation call yields two native textures.
    ASSERT_NE(first, second);
    // 2 x 2 pixels of 4 bytes, exactly one full image.
    std::uint8_t pixels[16] = {};
    texture_desc up = desc_of(2, 2);
    up.data = pixels;
    up.data_size = sizeof pixels;
    up.label = "renamed";
    // Size and format match the slot, so the pixels go into the native texture that is not
    // current, which then becomes current. The second update flips back to the first.
    rs.update_texture(t, up);
    EXPECT_EQ(rs.get_texture_handle(t), second);
    rs.update_texture(t, up);
    EXPECT_EQ(rs.get_texture_handle(t), first);
    EXPECT_EQ(null_backend::count("update_texture_backend"), 2u);
    // Still the one creation from new_texture: updates of the same shape reuse the native
    // textures.
    EXPECT_EQ(null_backend::count("create_texture_backend"), 1u);
    EXPECT_STREQ(slot->desc.label, ""); // the old label stays
}

TEST_F(texture_ops, a_format_change_recreates_under_the_same_handle) {
    const texture t = rs.new_texture(desc_of(2, 2));
    // The native texture cannot hold the new format, so it is released and made again. Holders of
    // the handle keep a valid texture and need not be told.
    rs.update_texture(t, desc_of(2, 2, texture::pixel_format::rgba16_float));
    EXPECT_TRUE(rs.is_valid(t));
    EXPECT_EQ(rs.get_texture_data(t)->desc.format, texture::pixel_format::rgba16_float);
    // The buffer index starts over with the new native textures.
    EXPECT_EQ(rs.get_texture_data(t)->current, 0);
    EXPECT_EQ(null_backend::count("create_texture_backend"), 2u);
    EXPECT_EQ(null_backend::count("release_texture_resources_backend"), 1u);
}

TEST_F(texture_ops, references_delay_the_free_and_the_handle_then_goes_stale) {
    const texture t = rs.new_texture(desc_of(2, 2));
    // The return value is the count after adding, and so two releases are needed to free the
    // texture.
    EXPECT_EQ(rs.add_ref(t), 2);
    rs.release(t);
    EXPECT_TRUE(rs.texture_is_valid(t));
    rs.release(t);
    EXPECT_FALSE(rs.texture_is_valid(t));
    EXPECT_EQ(rs.get_texture_data(t), nullptr);
    rs.release(t); // stale: nothing
    EXPECT_EQ(null_backend::count("release_texture_resources_backend"), 1u);
    const texture again = rs.new_texture(desc_of(2, 2));
    // The freed index is used again, but the whole id differs, which is how an old handle to a
    // reused slot is recognised as stale.
    EXPECT_EQ(resource_index(again.id), resource_index(t.id));
    EXPECT_NE(again, t);
}

TEST_F(texture_ops, concurrent_last_releases_free_exactly_once) {
    for (int round = 0; round < 50; ++round) {
        null_backend::reset();
        const texture t = rs.new_texture(desc_of(1, 1));
        // One reference from creation plus seven make eight, one for each thread below. Exactly
        // one of the threads drops the last.
        for (int i = 0; i < 7; ++i)
            rs.add_ref(t);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] { rs.release(t); });
        for (auto& th : threads)
            th.join();
        // The free was claimed off the main thread: it runs on the main thread.
        rs.process_delete_queue(current_frame_index() + resource_system::delete_queue_delay);
        // Native calls belong on the main thread, even if another thread dropped the last
        // reference.
        ASSERT_TRUE(null_backend::off_thread_calls().empty()) << "round " << round;
        ASSERT_FALSE(rs.texture_is_valid(t)) << "round " << round;
        ASSERT_EQ(null_backend::count("release_texture_resources_backend"), 1u) << "round " << round;
    }
}

TEST_F(texture_ops, enqueued_release_runs_three_frames_later) {
    services.render().frame_index = 7;
    const texture t = rs.new_texture(desc_of(2, 2));
    rs.enqueue_release(t);
    // The release was queued in frame 7 and is due in frame 7 + 3 = 10, so frame 9 is one too
    // early.
    rs.process_delete_queue(9);
    EXPECT_TRUE(rs.texture_is_valid(t));
    rs.process_delete_queue(10);
    EXPECT_FALSE(rs.texture_is_valid(t));
}

TEST_F(texture_ops, the_pool_refuses_the_texture_after_the_last_slot) {
    std::vector<texture> all;
    for (std::uint32_t i = 0; i < resource_system::max_textures; ++i)
        all.push_back(rs.new_texture(desc_of(1, 1)));
    EXPECT_TRUE(all.back());
    // Keeps only the lines the refusal writes, so the count below can be exact.
    testing::log_lines().clear();
    texture_desc d = desc_of(640, 360);
    d.render_target = true;
    d.label = "extra";
    EXPECT_FALSE(rs.new_texture(d));
    EXPECT_EQ(testing::count_lines("resource_system::new_texture: failed to allocate texture slot (max_textures=16384, "
                                   "size=640x360, format=22, render_target=true, label='extra')"),
              1u);
    for (texture t : all)
        rs.release(t);
}

TEST_F(texture_ops, a_mip_view_is_shifted_and_holds_its_parent) {
    // Level 3 halves each side three times: 1000 >> 3 is 125 and 600 >> 3 is 75.
    texture_desc d = desc_of(1000, 600);
    d.mip_levels = 10;
    d.flags = 1;
    const texture t = rs.new_texture(d);
    const texture view = rs.new_texture_mip_view(t, 3);
    texture_data* v = rs.get_texture_data(view);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->desc.width, 125);
    EXPECT_EQ(v->desc.height, 75);
    // The parent is marked as pooled, but a view must not inherit the mark, or it could be parked
    // and handed out as a texture of its own.
    EXPECT_EQ(v->desc.flags & 1u, 0u);
    EXPECT_EQ(v->parent, t);
    EXPECT_EQ(rs.get_texture_data(t)->ref_count.load(), 2);
    // Drops the count from 2 to 1; the view's own reference keeps the parent alive.
    rs.release(t);
    EXPECT_TRUE(rs.texture_is_valid(t));
    rs.release(view); // releases the parent's last reference too
    EXPECT_FALSE(rs.texture_is_valid(t));
}

TEST_F(texture_ops, a_lut_hands_out_its_texture_only_when_ready_and_release_all_frees_it) {
    // The slot is filled by hand, so the test controls the state without running a load.
    const lut l{rs.luts.emplace()};
    lut_data* slot = rs.luts.lookup(l.id);
    ASSERT_NE(slot, nullptr);
    const texture t = rs.new_texture(desc_of(4, 4));
    // The slot takes over the only reference; there is no add_ref, so freeing the lut's texture
    // frees t.
    slot->texture = t;
    // The texture is already set, so only the state can make the two calls below refuse it.
    slot->state = 2; // texture pending
    EXPECT_FALSE(rs.lut_ready(l));
    EXPECT_FALSE(rs.get_lut_texture(l));
    slot->state = resource_system::lut_state_ready;
    EXPECT_TRUE(rs.lut_ready(l));
    EXPECT_EQ(rs.get_lut_texture(l), t);
    EXPECT_FALSE(rs.lut_ready(lut{}));

    testing::log_lines().clear();
    rs.release_all_lut();
    EXPECT_FALSE(rs.is_valid(t));
    EXPECT_TRUE(rs.luts.is_live(l.id)); // the slot stays taken
    EXPECT_FALSE(rs.get_lut_texture(l));
    EXPECT_EQ(testing::count_lines("Released 1 luts"), 1u);
    // release_all_lut empties the slot without giving it up, so the test removes it itself.
    rs.luts.remove(l.id);
}

TEST(texture_desc_rules, bytes_per_pixel_and_sizes) {
    struct row {
        texture::pixel_format format;
        int bytes;
    };
    using pf = texture::pixel_format;
    // Formats without a fixed colour size, namely none, the depth formats and a value outside the
    // enum, all give 0 instead of failing.
    for (const row r : {row{pf::none, 0}, row{pf::r8_unorm, 1}, row{pf::r16_float, 2}, row{pf::rg8_uint, 2},
                        row{pf::rgba8_unorm, 4}, row{pf::bgra8_unorm, 4}, row{pf::rg11b10_float, 4},
                        row{pf::rgba16_float, 8}, row{pf::rg32_float, 8}, row{pf::rgba32_float, 16},
                        row{pf::depth32_float, 0}, row{pf::depth32_float_stencil8, 0}, row{static_cast<pf>(99), 0}})
        EXPECT_EQ(texture_pixelformat_bytesize(r.format), r.bytes) << static_cast<int>(r.format);

    EXPECT_EQ(resource_system::texture_bytes(desc_of(3840, 2160)), 3840ull * 2160 * 4);
    texture_desc cube = desc_of(64, 64, pf::rgba32_float);
    // Depth multiplies the size here without the type being set: 64 x 64 x 64 x 16 is 4194304
    // bytes.
    cube.depth = 64;
    EXPECT_EQ(resource_system::texture_bytes(cube), 64ull * 64 * 64 * 16);
    EXPECT_EQ(resource_system::texture_bytes(desc_of(100, 100, pf::depth32_float)), 0u);
    // 70000 x 70000 is 4.9 billion, already more than 32 bits hold, so the product must be formed
    // in 64 bits.
    EXPECT_EQ(resource_system::texture_bytes(desc_of(70000, 70000, pf::rgba32_float)), 70000ull * 70000 * 16);

    // The last level is the one where the longer side reaches 1: 1920 >> 10 is 1. An empty size
    // gives level 0 instead of a logarithm of zero.
    EXPECT_EQ(resource_system::max_mip_map_level(desc_of(1920, 1080)), 10);
    EXPECT_EQ(resource_system::max_mip_map_level(desc_of(1, 1)), 0);
    EXPECT_EQ(resource_system::max_mip_map_level(desc_of(0, 0)), 0);
}

TEST_F(texture_ops, slots_keep_their_own_copy_of_the_label) {
    // Callers pass labels built on the fly; a texture and its mip views must not point into them.
    auto text = std::make_unique<std::string>("picture 1");
    texture_desc d = desc_of(8, 8);
    d.mip_levels = 3;
    d.label = text->c_str();
    const texture t = rs.new_texture(d);
    const texture view = rs.new_texture_mip_view(t, 1);
    ASSERT_TRUE(view);
    // Destroys the caller's string before the labels are read, so a slot that kept the pointer
    // would read freed memory.
    text.reset();
    EXPECT_STREQ(rs.get_texture_data(t)->desc.label, "picture 1");
    EXPECT_STREQ(rs.get_texture_data(view)->desc.label, "picture 1");

    // Re-created under a new label: the view keeps the text it was made with.
    auto renamed = std::make_unique<std::string>("picture 2");
    texture_desc other = desc_of(16, 16);
    other.label = renamed->c_str();
    // The new size re-creates the texture and replaces its label. A view that shared the parent's
    // text would change or dangle here.
    rs.update_texture(t, other);
    renamed.reset();
    EXPECT_STREQ(rs.get_texture_data(t)->desc.label, "picture 2");
    EXPECT_STREQ(rs.get_texture_data(view)->desc.label, "picture 1");

    texture_desc unnamed = desc_of(1, 1);
    // A null label is stored as an empty string, so readers of the slot need no null check.
    unnamed.label = nullptr;
    EXPECT_STREQ(rs.get_texture_data(rs.new_texture(unnamed))->desc.label, "");
}

} // namespace
} // namespace orvo::system
