#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

using testing::system_services;
using namespace std::chrono_literals;

scheduler_time in(std::chrono::milliseconds d) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() + d);
}

struct recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> order;
    std::function<void()> note(int v) {
        return [this, v] {
            std::lock_guard lock(mutex);
            order.push_back(v);
            cv.notify_all();
        };
    }
    bool wait_for_count(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return order.size() >= n; });
    }
};

TEST(task_scheduler, timers_reach_the_workers_earliest_first) {
    system_services s({.workers = 1});
    recorder r;
    // Deadlines from one instant, far enough ahead that the 30 cannot come due (and run alone) before
    // the others are scheduled, however long a loaded machine holds this thread between the calls.
    const scheduler_time base = in(0ms);
    s.scheduler().schedule_at(base + 900ms, r.note(30));
    s.scheduler().schedule_at(base + 300ms, r.note(10));
    s.scheduler().schedule_at(base + 600ms, r.note(20));
    ASSERT_TRUE(r.wait_for_count(3));
    EXPECT_EQ(r.order, (std::vector<int>{10, 20, 30}));
}

TEST(task_scheduler, timer_already_due_runs_at_the_next_pass) {
    system_services s({.workers = 1});
    recorder r;
    s.scheduler().schedule_at(in(-1000ms), r.note(1));
    EXPECT_TRUE(r.wait_for_count(1));
}

TEST(task_scheduler, stop_drops_pending_timers_unrun_and_later_schedules_are_ignored) {
    system_services s({.workers = 1});
    recorder r;
    s.scheduler().schedule_at(in(60'000ms), r.note(1));
    EXPECT_EQ(s.scheduler().pending(), 1u);
    s.scheduler().stop();
    EXPECT_EQ(s.scheduler().pending(), 0u);
    s.scheduler().schedule_at(in(0ms), r.note(2));
    s.scheduler().stop(); // a second stop only sets the flag again
    EXPECT_EQ(s.scheduler().pending(), 0u);
    EXPECT_TRUE(r.order.empty());
}

TEST(task_scheduler, due_timer_with_the_task_manager_stopped_stays_queued) {
    system_services s({.workers = 1});
    s.tasks().stop();
    recorder r;
    s.scheduler().schedule_at(in(0ms), r.note(1));
    // The thread leaves as soon as it finds the due timer with nowhere to go.
    std::unique_lock lock(r.mutex);
    EXPECT_FALSE(r.cv.wait_for(lock, 200ms, [&] { return !r.order.empty(); }));
    EXPECT_EQ(s.scheduler().pending(), 1u);
}

} // namespace
} // namespace orvo::system
