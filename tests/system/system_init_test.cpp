// Start-up and release of the whole layer on the null back end. Own binary: release shuts the
// process logger down.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>

#include "orvo/core/logger.h"
#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/gfx_buffer.h"
#include "orvo/system/globals.h"
#include "orvo/system/memory_pool.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/system.h"
#include "orvo/system/task_manager.h"
#include "orvo/system/task_scheduler.h"
#include "orvo/system/texture_pool.h"
#include "shaders/compute_programs.h"
#include "tests/system/log_capture.h"

namespace orvo::system {
namespace {

// Walks the whole slot table and judges a slot by its generation, so it also counts textures whose
// handles the test does not hold.
int live_textures(resource_system& rs) {
    int n = 0;
    for (std::uint32_t i = 0; i < resource_system::max_textures; ++i)
        if (generation_is_live(rs.textures.at(i).generation))
            ++n;
    return n;
}

// The two empty textures belong to the check because they are published statically like the
// services and would otherwise keep stale handles after release().
bool all_null() {
    return !memory_pool::ptr && !task_manager::ptr && !task_scheduler::ptr && !resource_system::ptr &&
           !texture_pool::ptr && !gfx_buffer_pool::ptr && !render_system::ptr && !texture::empty_2d &&
           !texture::empty_3d;
}

// The second round proves that release() leaves nothing behind that would stop init() from working
// again in the same process.
TEST(system_init, publishes_every_service_and_release_clears_them_twice_over) {
    ASSERT_TRUE(all_null());
    for (int round = 0; round < 2; ++round) {
        system_desc d;
        // The descriptor has to carry the calling thread's id, since is_main_thread() below is
        // expected to recognise this thread.
        d.main_thread = ::pthread_self();
        init(d);
        ASSERT_TRUE(memory_pool::ptr && task_manager::ptr && task_scheduler::ptr && resource_system::ptr &&
                    texture_pool::ptr && gfx_buffer_pool::ptr && render_system::ptr);
        EXPECT_TRUE(is_main_thread());
        EXPECT_TRUE(task_manager::ptr->is_running());
        EXPECT_EQ(const_string_capacity(), 0x100000u);
        auto& rs = *resource_system::ptr;
        // A non-zero handle would not be enough here: is_valid also asks the resource system
        // whether the handle refers to a live texture.
        ASSERT_TRUE(rs.is_valid(texture::empty_2d));
        ASSERT_TRUE(rs.is_valid(texture::empty_3d));
        EXPECT_EQ(rs.get_texture_data(texture::empty_2d)->desc.format, texture::pixel_format::bgra8_unorm);
        EXPECT_EQ(rs.get_texture_data(texture::empty_3d)->desc.type, 1);
        EXPECT_TRUE(render_system::ptr->white_texture);

        // A delayed release still queued and a pooled texture parked at release time.
        const texture queued = rs.new_texture(texture_desc{});
        // Nothing drains the queue before release(), so this texture is still waiting when the
        // services go down.
        rs.enqueue_release(queued);
        texture_desc pd;
        pd.width = pd.height = 4;
        // Releasing a texture that came from the pool does not remove it there, as the count of 1
        // on the next line shows.
        rs.release(texture_pool::ptr->get_texture_async(pd));
        EXPECT_EQ(texture_pool::ptr->get_total_count(), 1u);
        // Five are accounted for: the two empty textures, the white texture, the queued one and
        // the pooled one. The lower bound leaves room for others made during start-up.
        EXPECT_GE(live_textures(rs), 5);

        release();
        EXPECT_TRUE(all_null());
        EXPECT_EQ(const_string_capacity(), 0u);
    }
}

// The second call has to be harmless, and release() has to clear the done flag so that a later
// init() can have its own deferred start.
TEST(system_init, deferred_start_runs_once) {
    system_desc d;
    d.main_thread = ::pthread_self();
    init(d);
    EXPECT_FALSE(is_deferred_init_done());
    init_deferred();
    init_deferred();
    EXPECT_TRUE(is_deferred_init_done());
    EXPECT_FALSE(resource_system::ptr->is_compute_available()) << "compute was not enabled";
    release();
    EXPECT_FALSE(is_deferred_init_done());
}

TEST(system_init, the_deferred_start_begins_compute_and_release_frees_every_compute_object) {
    testing::log_lines();
    // A release() in an earlier test has shut the logger down, so capture has to be started again
    // before log lines can be counted.
    testing::restart_capture();
    // The call counts are kept by the back end across tests, so they are cleared before the exact
    // numbers below mean anything.
    null_backend::reset();
    system_desc d;
    d.main_thread = ::pthread_self();
    d.enable_compute = true;
    init(d);
    auto& rs = *resource_system::ptr;
    // Enabling compute in the descriptor is just a request: init() leaves it off and
    // init_deferred() starts it.
    EXPECT_FALSE(rs.is_compute_available());
    init_deferred();
    init_deferred();
    EXPECT_EQ(null_backend::count("init_compute_backend"), 1u);
    EXPECT_EQ(testing::count_lines("orvo::system::init_deferred complete"), 1u);
    ASSERT_TRUE(rs.is_compute_available());

    // One compute state and two buffers are left alive on purpose, so the release log has known
    // numbers to show.
    compute_desc cd;
    cd.name = "fill";
    cd.shader_descs[0] = shaders::pattern_fill_program_shader_desc();
    ASSERT_TRUE(rs.new_compute(cd));
    rs.new_compute_buffer({16, nullptr, 0});
    rs.new_compute_buffer({16, nullptr, 0});
    testing::log_lines().clear();
    release();
    const std::vector<std::string> released = testing::log_lines().lines();
    // Gives the position of a line, or the end if it is absent. Positions can then be compared to
    // check the order of two lines.
    const auto at = [&](const char* line) { return std::find(released.begin(), released.end(), line); };
    EXPECT_NE(at("Released 2 compute buffers"), released.end()) << ::testing::PrintToString(released);
    EXPECT_NE(at("Released 1 compute states"), released.end()) << ::testing::PrintToString(released);
    // Buffers have to go before the states. The presence checks above rule out the end position
    // for either line.
    EXPECT_LT(at("Released 2 compute buffers"), at("Released 1 compute states"));
    EXPECT_EQ(null_backend::count("release_all_compute_buffers_backend"), 2u);
    EXPECT_EQ(null_backend::count("release_all_compute_backend"), 1u);
    EXPECT_FALSE(get_globals()->compute_available);
    // release() has ended the logger again, so capture is restored for the tests that follow.
    testing::restart_capture();
}

TEST(system_init, start_up_and_release_log_their_lines_verbatim_and_in_order) {
    testing::log_lines();
    testing::restart_capture();
    testing::log_lines().clear();
    system_desc d;
    d.main_thread = ::pthread_self();
    init(d);
    const std::vector<std::string> start_up = testing::log_lines().lines();
    const std::vector<std::string> expected_start_up{
        "shared shader cache store '3D LUT shader'",
        "shared shader cache store '1D LUT shader'",
        "shared shader cache store '3D LUT shader (tetrahedral)'",
        "shared shader cache store 'Convert pass shader'",
        "shared shader cache store 'Downsample pass shader'",
        "shared shader cache store 'Lanczos pass vert shader'",
        "shared shader cache store 'Lanczos pass shader'",
        "shared shader cache store 'Gaussian pass vert shader'",
        "shared shader cache store 'Gaussian pass shader'",
        "shared shader cache store 'Geometry pass shader'",
    };
    // Comparing whole vectors makes an extra, missing or reordered start-up line fail, so adding a
    // shared shader store means extending this list.
    EXPECT_EQ(start_up, expected_start_up);

    // A texture still held at release is freed by the release-all step.
    resource_system::ptr->new_texture(texture_desc{});
    testing::log_lines().clear();
    release();
    const std::vector<std::string> released = testing::log_lines().lines();
    ASSERT_FALSE(released.empty());
    const auto at = [&](const char* line) { return std::find(released.begin(), released.end(), line); };
    // The count is 1, so the empty and white textures made by init() are not part of it.
    EXPECT_NE(at("Released 1 textures"), released.end()) << ::testing::PrintToString(released);
    // This also fails when the lut line is missing, because its position would then be the end,
    // which is not before the texture line.
    EXPECT_LT(at("Released 0 luts"), at("Released 1 textures")) << ::testing::PrintToString(released);
    // The logger has to go last, or the release lines of the other services would be lost.
    EXPECT_EQ(released.back(), "Shutting down the logger.");
    testing::restart_capture();
}

} // namespace
} // namespace orvo::system
