/*
 * Checks when the resource system's delete queue runs its items. A test sets the render frame
 * index, enqueues actions that count or record their run, then hands chosen frame numbers to
 * process_delete_queue. An item falls due at its enqueue frame plus 3 plus the extra frames asked
 * for, and the number passed to the process call decides what is due, while render().frame_index
 * matters only at enqueue time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

using testing::count_lines;
using testing::log_lines;
using testing::system_services;

TEST(delete_queue, item_queued_in_frame_f_runs_at_frame_f_plus_3) {
    system_services s;
    s.render().frame_index = 10;
    int runs = 0;
    s.resources().enqueue_custom_action([&] { ++runs; }, 0);

    // Queued at 10 with no extra frames, the item is due at 10 + 3 + 0 = 13, so these three passes
    // must leave it waiting.
    for (std::uint64_t frame : {10u, 11u, 12u}) {
        s.resources().process_delete_queue(frame);
        EXPECT_EQ(runs, 0) << "ran early at frame " << frame;
    }
    s.resources().process_delete_queue(13);
    EXPECT_EQ(runs, 1);
    s.resources().process_delete_queue(14);
    EXPECT_EQ(runs, 1) << "an item runs once";
}

TEST(delete_queue, extra_frames_add_to_the_delay_and_due_items_run_in_queue_order) {
    system_services s;
    std::vector<std::string> order;
    s.render().frame_index = 5;
    // Queued first but due last, so it shows that a waiting item at the front does not hold back
    // later items that are already due.
    s.resources().enqueue_custom_action([&] { order.push_back("late"); }, 2); // due at 10
    s.resources().enqueue_custom_action([&] { order.push_back("a"); }, 0);    // due at 8
    s.resources().enqueue_delayed([&] { order.push_back("b"); });             // due at 8
    s.render().frame_index = 6;
    s.resources().enqueue_custom_action([&] { order.push_back("c"); }, 0); // due at 9

    s.resources().process_delete_queue(8);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    s.resources().process_delete_queue(9);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s.resources().delete_queue_size(), 1u) << "the later item keeps waiting";
    s.resources().process_delete_queue(10);
    EXPECT_EQ(order.back(), "late");
}

TEST(delete_queue, items_queued_by_an_action_wait_for_a_later_call) {
    system_services s;
    int inner = 0;
    // The second pass uses the same frame 3 and runs the inner item, so that item was already due;
    // only the boundary between calls held it back.
    s.resources().enqueue_delayed([&] { s.resources().enqueue_delayed([&] { ++inner; }); });
    s.resources().process_delete_queue(3);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(s.resources().delete_queue_size(), 1u);
    s.resources().process_delete_queue(3);
    EXPECT_EQ(inner, 1);
}

TEST(delete_queue, each_run_logs_the_item_frame_and_the_current_frame_at_trace) {
    system_services s;
    log_lines().clear();
    s.render().frame_index = 10;
    s.resources().enqueue_delayed([] {});
    s.resources().process_delete_queue(13);
    EXPECT_EQ(count_lines("Deleting resource with frame id:10 in frame:13"), 1u);
}

TEST(delete_queue, custom_action_is_dropped_unless_the_task_manager_runs) {
    system_services s;
    int runs = 0;
    s.tasks().stop();
    s.resources().enqueue_custom_action([&] { ++runs; }, 0);
    // The pointer is put back before the pass, so the null case covers the enqueue alone.
    task_manager* saved = task_manager::ptr;
    task_manager::ptr = nullptr;
    s.resources().enqueue_custom_action([&] { ++runs; }, 0);
    task_manager::ptr = saved;

    // Frame 1000 is far past any due frame here, so zero runs mean the actions were dropped, not
    // still waiting.
    s.resources().process_delete_queue(1000);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(s.resources().delete_queue_size(), 0u);
}

TEST(delete_queue, clearing_drops_items_without_running_them) {
    system_services s;
    int runs = 0;
    s.resources().enqueue_delayed([&] { ++runs; });
    s.resources().clear_delete_queue();
    s.resources().process_delete_queue(1000);
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace orvo::system
