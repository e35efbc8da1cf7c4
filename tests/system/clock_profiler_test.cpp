/*
 * Exercises the clock, the CPU and GPU profiler scopes, the GPU span history, the interval timers
 * and the statistics callback. The profiler tests steer a render system by hand: they set
 * frame_index and the frame start, open and close scopes, then read the task lists chosen by frame
 * parity. The GPU span history and the statistics callback are shared by the whole process, so
 * tests empty the history before logging and remove the callback after use. Timing checks rest on
 * lower bounds, with upper bounds taken from measured time or left wide, because a thread can be
 * delayed.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "orvo/system/clock.h"
#include "orvo/system/profiler.h"
#include "orvo/system/render_system.h"
#include "orvo/system/statistics.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

using testing::system_services;

TEST(clock, units_agree_and_time_only_moves_forward) {
    clock::setup();
    const std::uint64_t ns = clock::now_ns();
    const std::uint64_t us = clock::now_us();
    const std::uint64_t ms = clock::now_ms();
    // The finer unit is read first, so the later, coarser reading cannot be smaller once both are
    // in the same unit: 5,999,999 ns gives 5,999 us, and the next read is at least that. Reading
    // in the opposite order would fail whenever a unit boundary fell in between.
    EXPECT_LE(ns / 1000, us);
    EXPECT_LE(us / 1000, ms);
    EXPECT_LE(ms, clock::now_ns() / 1'000'000);
    std::uint64_t last = clock::now_ns();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = clock::now_ns();
        // Equal readings are accepted, since two calls can fall within one tick.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(clock, sleep_intervals_split_into_seconds_and_nanoseconds) {
    const struct {
        std::uint32_t value;
        bool micro;
        long sec;
        long nsec;
    } cases[] = {
        {1500, false, 1, 500'000'000}, {999, false, 0, 999'000'000},    {0, false, 0, 0},
        {2'000'001, true, 2, 1000},    {999'999, true, 0, 999'999'000},
    };
    for (const auto& c : cases) {
        // Whole seconds must move into tv_sec because tv_nsec has to stay below one billion:
        // 2,000,001 us leaves 1 us over, stored as 1000 ns.
        const timespec t = c.micro ? clock::sleep_interval_us(c.value) : clock::sleep_interval_ms(c.value);
        EXPECT_EQ(t.tv_sec, c.sec) << c.value << (c.micro ? " us" : " ms");
        EXPECT_EQ(t.tv_nsec, c.nsec) << c.value << (c.micro ? " us" : " ms");
    }
}

TEST(clock, sleep_lasts_at_least_the_time_asked) {
    const std::uint64_t before = clock::now_us();
    clock::sleep_ms(3);
    // Truncation to whole microseconds cannot hide a full sleep: 3000 us or more of real time
    // moves the truncated reading by at least 3000.
    EXPECT_GE(clock::now_us() - before, 3000u);
    const std::uint64_t mid = clock::now_us();
    clock::sleep_us(1500);
    EXPECT_GE(clock::now_us() - mid, 1500u);
}

TEST(profiler, cpu_scope_records_seconds_since_the_frame_start) {
    system_services s;
    auto& rs = s.render();
    rs.frame_index = 4;
    // The frame started 2 ms before the scope opens; the scope closes 3 ms of frame time later.
    // Both times may be late by the real time the steps took, never early.
    const double before_us = static_cast<double>(clock::now_us());
    rs.frame_start_us = before_us - 2000.0;
    {
        scoped_profiler_task scope("scope", 0xff112233);
        // Moving the frame start back stands in for 3 ms of waiting. The start time was already
        // taken at about 2 ms, so the end comes out at about 2 + 3 = 5 ms.
        rs.frame_start_us -= 3000.0;
    }
    // Measured after the scope has closed, so it covers the delay of both recorded times and can
    // serve as their upper slack.
    const double took = (static_cast<double>(clock::now_us()) - before_us) / 1e6;
    ASSERT_EQ(rs.cpu_profiler_tasks[0].size(), 1u);
    const auto& t = rs.cpu_profiler_tasks[0][0];
    constexpr double rounding = 1e-6;
    EXPECT_GE(t.start, 0.002 - rounding);
    EXPECT_LE(t.start, 0.002 + took + rounding);
    EXPECT_GE(t.end, 0.005 - rounding);
    EXPECT_LE(t.end, 0.005 + took + rounding);
    EXPECT_EQ(t.name, "scope");
    EXPECT_EQ(t.color, 0xff112233u);
}

TEST(profiler, scopes_go_to_the_list_of_the_frame_parity_and_reset_empties_only_it) {
    system_services s;
    auto& rs = s.render();
    rs.frame_index = 7;
    { scoped_profiler_task a("seven", 0); }
    { scoped_profiler_gpu_task g("gpu seven", 0); }
    // The list index is frame_index modulo 2: frame 7 writes to list 1 and frame 8 to list 0.
    rs.frame_index = 8;
    { scoped_profiler_task b("eight", 0); }
    ASSERT_EQ(rs.cpu_profiler_tasks[1].size(), 1u);
    EXPECT_EQ(rs.cpu_profiler_tasks[1][0].name, "seven");
    ASSERT_EQ(rs.cpu_profiler_tasks[0].size(), 1u);
    EXPECT_EQ(rs.cpu_profiler_tasks[0][0].name, "eight");
    ASSERT_EQ(rs.gpu_profiler_tasks[1].size(), 1u);
    EXPECT_EQ(rs.gpu_profiler_tasks[1][0].start, 0.0);

    // Frame 9 shares list 1 with frame 7, so the reset clears those entries and leaves frame 8's
    // list readable.
    rs.frame_index = 9;
    rs.reset_current_frame_profilers();
    EXPECT_TRUE(rs.cpu_profiler_tasks[1].empty());
    EXPECT_TRUE(rs.gpu_profiler_tasks[1].empty());
    EXPECT_EQ(rs.cpu_profiler_tasks[0].size(), 1u);
}

TEST(profiler, default_task_colour_has_every_bit_set) { EXPECT_EQ(profiler_task{}.color, 0xFFFFFFFFu); }

TEST(gpu_tasks, spans_are_stored_in_milliseconds_unless_paused) {
    clear_gpu_tasks();
    log_gpu_task("render", 0.5, 0.504, 0xff71cc2e);
    pause_gpu_tasks(true);
    // Dropped when logged, not held back: it is still absent after the pause ends.
    log_gpu_task("paused", 1.0, 2.0, 0);
    pause_gpu_tasks(false);
    const auto tasks = get_gpu_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_DOUBLE_EQ(tasks[0].start, 500.0);
    EXPECT_DOUBLE_EQ(tasks[0].end, 504.0);
    EXPECT_EQ(tasks[0].name, "render");
    EXPECT_EQ(tasks[0].color, 0xff71cc2eu);
}

TEST(gpu_tasks, history_is_bounded_and_keeps_the_most_recent_spans_in_order) {
    clear_gpu_tasks();
    // The extra 17 keeps the total from being a multiple of the capacity, so the history does not
    // end exactly where it began.
    const std::size_t total = gpu_task_history_capacity * 3 + 17;
    for (std::size_t i = 0; i < total; ++i)
        log_gpu_task("frame", static_cast<double>(i), static_cast<double>(i), 0);
    const auto tasks = get_gpu_tasks();
    ASSERT_EQ(tasks.size(), gpu_task_history_capacity);
    // The first surviving span is number total - capacity. With a capacity of 1000 that would be
    // 3017 - 1000 = 2017, stored as 2,017,000 ms.
    for (std::size_t i = 0; i < tasks.size(); ++i)
        ASSERT_DOUBLE_EQ(tasks[i].start, static_cast<double>(total - gpu_task_history_capacity + i) * 1000.0) << i;
    clear_gpu_tasks();
}

TEST(gpu_tasks, concurrent_completion_threads_lose_no_span) {
    clear_gpu_tasks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i)
                log_gpu_task("render", 0.0, 0.001, 0);
        });
    for (auto& t : threads)
        t.join();
    // Four threads of 100 spans each; the exact count also needs a history capacity of at least
    // 400.
    EXPECT_EQ(get_gpu_tasks().size(), 400u);
    clear_gpu_tasks();
}

TEST(perf_timer, elapsed_is_false_right_after_and_true_once_the_interval_passed) {
    std::uint64_t last = perf_timer_ms::now();
    const std::uint64_t start = last;
    EXPECT_FALSE(perf_timer_ms::elapsed(last, 100));
    // A false result leaves last alone, so repeated polling keeps measuring from the same point; a
    // true result moves it up to the current time.
    EXPECT_EQ(last, start);
    last = start - 150; // as if set 150 ms ago
    EXPECT_TRUE(perf_timer_ms::elapsed(last, 100));
    EXPECT_GE(last, start);
}

TEST(perf_timer, scope_timers_write_the_elapsed_time_on_exit) {
    // The odd start value shows that the timer wrote its result. Only the millisecond value gets
    // an upper bound, as 12345 us could pass on a slow machine.
    std::uint32_t ms = 12345;
    std::uint32_t us = 12345;
    {
        perf_timer_ms t1(ms);
        perf_timer_mcs t2(us);
        clock::sleep_ms(2);
    }
    EXPECT_GE(ms, 2u);
    EXPECT_LT(ms, 12345u);
    EXPECT_GE(us, 2000u);
}

TEST(statistics, callback_receives_texture_and_memory_events_until_removed) {
    std::vector<stats_event> seen;
    statistics::set_callback([&](const stats_event& e) { seen.push_back(e); });
    texture_desc d;
    d.width = 32;
    d.height = 16;
    statistics::on_texture_allocation(d);
    statistics::on_memory_allocation(4096);
    // The lambda holds a reference to seen, so it must be removed before seen is destroyed. The 1
    // byte event that follows must not arrive.
    statistics::set_callback({});
    statistics::on_memory_allocation(1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, 1);
    EXPECT_EQ(seen[0].desc.width, 32);
    EXPECT_EQ(seen[0].bytes, 0u);
    EXPECT_EQ(seen[1].kind, 2);
    EXPECT_EQ(seen[1].desc.width, 0);
    EXPECT_EQ(seen[1].bytes, 4096u);
}

TEST(statistics, enum_textures_visits_every_live_texture_with_its_handle) {
    system_services s;
    auto& pool = s.resources().textures;
    const resource_id a = pool.emplace();
    const resource_id b = pool.emplace();
    const resource_id c = pool.emplace();
    // Removing the middle entry leaves a gap between two live ones, which the walk must skip.
    pool.remove(b);
    std::vector<resource_id> seen;
    statistics::enum_textures([&](texture_data* slot, texture t) {
        EXPECT_EQ(slot, pool.lookup(t.id));
        seen.push_back(t.id);
    });
    EXPECT_EQ(seen, (std::vector<resource_id>{a, c}));
}

} // namespace
} // namespace orvo::system
