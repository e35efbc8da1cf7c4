// Frame-complete callbacks of the render system: kept per command buffer, run on the main thread as
// one task per completed buffer.
#include <gtest/gtest.h>

#include "orvo/system/backend_null/null_backend.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

// Callbacks are filed by command buffer pointer, so the addresses of three plain ints serve as
// distinct buffers and no GPU work is needed.
class frame_callbacks : public ::testing::Test {
protected:
    testing::system_services services;
    render_system& rs = services.render();
    int frame_a = 0, frame_b = 0, async_a = 0;
    void* a = &frame_a;
    void* b = &frame_b;
    void* async = &async_a;
};

TEST_F(frame_callbacks, run_in_registration_order_once_their_buffer_completed) {
    std::vector<int> order;
    rs.command_buffer = a;
    for (int i = 0; i < 3; ++i)
        rs.on_frame_complete([&order, i] { order.push_back(i); });
    // From here on registrations are filed under b, so completing a must run 0, 1 and 2 and leave
    // 99 waiting.
    rs.command_buffer = b;
    rs.on_frame_complete([&order] { order.push_back(99); });

    rs.process_frame_complete_callbacks_for_buffer(a);
    EXPECT_TRUE(order.empty()); // queued for the main thread's next drain
    services.tasks().process_main_thread_queue();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    rs.process_frame_complete_callbacks_for_buffer(a); // no entry: nothing
    services.tasks().process_main_thread_queue();
    EXPECT_EQ(order.size(), 3u);
    rs.process_frame_complete_callbacks_for_buffer(b);
    services.tasks().process_main_thread_queue();
    EXPECT_EQ(order.back(), 99);
}

TEST_F(frame_callbacks, one_completed_buffer_becomes_one_main_thread_task_with_the_given_name) {
    rs.command_buffer = a;
    rs.on_frame_complete([] {});
    rs.on_frame_complete([] {});
    // The test looks into the queue instead of draining it, because a drain would show that both
    // callbacks ran but not that they share one task.
    auto& queue = services.tasks().m_context->main_thread_queue;
    rs.process_frame_complete_callbacks_for_buffer(a, "completion");
    ASSERT_EQ(queue.pending(), 1u);
    task_context task;
    ASSERT_TRUE(queue.take(task));
    EXPECT_EQ(task.name, "completion");
    // The entry is gone once the task is queued, although that task has not been run here.
    EXPECT_TRUE(rs.frame_complete_callbacks.empty());
}

TEST_F(frame_callbacks, async_callbacks_wait_for_their_own_buffer) {
    int ran = 0;
    rs.command_buffer = a;
    rs.async_command_buffer = async;
    // update_texture_async off the frame's buffer registers on the async buffer.
    update_texture_async_backend(
        &services.resources(), texture{}, gfx_buffer{}, [&] { ++ran; }, nullptr);
    int later = 0;
    // The first callback was filed under the buffer current when it was registered, so replacing
    // the pointer does not move it.
    rs.async_command_buffer = b; // the next frame's async buffer
    update_texture_async_backend(
        &services.resources(), texture{}, gfx_buffer{}, [&] { ++later; }, nullptr);
    // Only the old buffer completes, so ran becomes 1 while later stays 0 until b completes.
    rs.process_async_frame_complete_callbacks(async);
    services.tasks().process_main_thread_queue();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(later, 0);
    rs.process_async_frame_complete_callbacks(b);
    services.tasks().process_main_thread_queue();
    EXPECT_EQ(later, 1);
}

TEST_F(frame_callbacks, are_dropped_while_the_task_manager_is_stopped) {
    int ran = 0;
    rs.command_buffer = a;
    // Stopped before the registration, so the checks below cover both steps together: after
    // registering and completing, nothing is held and nothing has run.
    services.tasks().stop();
    rs.on_frame_complete([&] { ++ran; });
    rs.process_frame_complete_callbacks_for_buffer(a);
    EXPECT_TRUE(rs.frame_complete_callbacks.empty());
    EXPECT_EQ(ran, 0);
}

TEST_F(frame_callbacks, release_drops_held_callbacks_unrun) {
    int ran = 0;
    rs.command_buffer = a;
    rs.on_frame_complete([&] { ++ran; });
    rs.init();
    rs.release();
    EXPECT_TRUE(rs.frame_complete_callbacks.empty());
    // Draining after the release shows that the callback was not handed to the main thread on the
    // way out either.
    services.tasks().process_main_thread_queue();
    EXPECT_EQ(ran, 0);
}

} // namespace
} // namespace orvo::system
