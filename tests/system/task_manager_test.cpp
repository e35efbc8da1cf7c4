/*
 * Checks the three routes work can take through task_manager: tasks run by workers, main-thread
 * tasks that wait for a drain, and pre-frame tasks with a drain of their own. It also covers the
 * ring_buffer template by itself, the refusals when a queue is full, and what happens to tasks
 * around start and stop. A started_manager makes the test's thread the main thread, a gate holds a
 * worker still so that queue contents are predictable, and eventually() polls for results from
 * workers. The log capture is shared, so tests that count lines clear it first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "orvo/system/globals.h"
#include "orvo/system/task_manager.h"
#include "tests/system/log_capture.h"

namespace orvo::system {
namespace {

using testing::count_lines;
using testing::log_lines;

// A started manager whose main thread is the test's thread.
struct started_manager {
    // The thread id is set before the workers start, because drains and inline runs compare the
    // caller with it. There is no stop() here: a test that does not call it leaves that to the
    // destruction of tm.
    explicit started_manager(int workers = 2) {
        get_globals()->main_thread = ::pthread_self();
        tm.start(workers);
    }
    task_manager tm;
};

// Waits (bounded) until pred holds; the bound only guards against a hang.
template <typename Pred>
bool eventually(Pred pred) {
    // The steady clock keeps the limit unaffected by changes to the system time. The predicate is
    // tested before the deadline, so it runs at least once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds a worker inside a task until opened.
struct gate {
    std::promise<void> opened;
    // Initialised from the promise, so it has to stay declared after it.
    std::shared_future<void> wait = opened.get_future().share();
    std::atomic<bool> entered{false};
    std::function<void()> task() {
        // The task keeps a pointer to the gate, which therefore has to outlive it. Setting the
        // flag before waiting tells the test that a worker has taken the task out of the queue and
        // is now held.
        return [this] {
            entered = true;
            wait.wait();
        };
    }
    // Call it once per gate: a second set_value on the same promise throws.
    void open() { opened.set_value(); }
};

TEST(ring_buffer, counters_wrap_at_2_pow_32_without_losing_order_or_capacity) {
    auto ring = std::make_unique<ring_buffer<int, 8>>();
    // Both counters start four steps before the wrap. After eight pushes the write counter is 4
    // and the read counter still 0xFFFFFFFC, and their unsigned difference is 8, so the ring
    // counts as full. Comparing the counters with a plain less-than would break here.
    ring->write_index = ring->read_index = 0xFFFFFFFCu;
    for (int i = 0; i < 8; ++i) {
        int v = i;
        ASSERT_TRUE(ring->push(v)) << i;
    }
    int extra = 99;
    EXPECT_FALSE(ring->push(extra)) << "a full ring refuses across the wrap";
    EXPECT_EQ(ring->pending(), 8u);
    for (int i = 0; i < 8; ++i) {
        int out = -1;
        ASSERT_TRUE(ring->take(out));
        EXPECT_EQ(out, i);
    }
    int none = -1;
    EXPECT_FALSE(ring->take(none));
    EXPECT_TRUE(ring->empty());
}

TEST(task_manager, start_creates_the_requested_number_of_workers) {
    // hardware_concurrency() may return 0 when the number is unknown, and at least one worker is
    // expected even then.
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const struct {
        // INT_MAX asks for more workers than the machine can have and is cut to the hardware
        // count.
        int count;
        std::size_t expected;
    } cases[] = {{INT_MAX, hw}, {2, 2}, {1, 1}};
    for (const auto& c : cases) {
        task_manager tm;
        tm.start(c.count);
        EXPECT_EQ(tm.worker_count(), c.expected) << "start(" << c.count << ")";
        ASSERT_NE(tm.m_context, nullptr);
        EXPECT_EQ(tm.m_context->threads.size(), c.expected);
        tm.stop();
    }
}

TEST(task_manager, main_thread_tasks_run_in_enqueue_order_only_at_the_drain) {
    started_manager m;
    std::vector<int> order;
    // Queuing from another thread and joining it before the check shows that enqueuing alone runs
    // nothing. The plain vector needs no lock, since the tasks touch it during the drain on this
    // thread.
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i)
            m.tm.enqueue_main_thread("producer", [&order, i] { order.push_back(i); });
    });
    producer.join();
    EXPECT_TRUE(order.empty());
    m.tm.process_main_thread_queue();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(task_manager, task_queued_by_a_main_thread_task_waits_for_the_next_drain) {
    started_manager m;
    int inner = 0;
    // A drain handles what was queued when it began. If it went on until the queue was empty, a
    // task that queues itself again would keep it from returning.
    m.tm.enqueue_main_thread("outer", [&] { m.tm.enqueue_main_thread("inner", [&] { ++inner; }); });
    m.tm.process_main_thread_queue();
    EXPECT_EQ(inner, 0);
    m.tm.process_main_thread_queue();
    EXPECT_EQ(inner, 1);
}

TEST(task_manager, pre_frame_tasks_run_only_from_the_pre_frame_drain) {
    started_manager m;
    int pre = 0;
    int main = 0;
    // The two kinds sit in separate queues, and draining one leaves the other untouched.
    m.tm.enqueue_main_thread_pre_frame("pre", [&] { ++pre; });
    m.tm.enqueue_main_thread("main", [&] { ++main; });
    m.tm.process_main_thread_queue();
    EXPECT_EQ(pre, 0);
    EXPECT_EQ(main, 1);
    m.tm.process_main_thread_queue_pre_frame();
    EXPECT_EQ(pre, 1);
    EXPECT_EQ(main, 1);
}

TEST(task_manager, inline_form_runs_at_once_on_the_main_thread_and_queues_elsewhere) {
    started_manager m;
    int ran = 0;
    // With the flag set, a call from the main thread runs the task before returning.
    m.tm.enqueue_main_thread("inline", true, [&] { ++ran; });
    EXPECT_EQ(ran, 1);

    // The same flag on another thread cannot run the task there, so it falls back to the queue and
    // waits for the drain.
    std::thread other([&] { m.tm.enqueue_main_thread("from worker", true, [&] { ++ran; }); });
    other.join();
    EXPECT_EQ(ran, 1);
    m.tm.process_main_thread_queue();
    EXPECT_EQ(ran, 2);

    m.tm.enqueue_main_thread("queued", false, [&] { ++ran; });
    EXPECT_EQ(ran, 2);
    m.tm.process_main_thread_queue();
    EXPECT_EQ(ran, 3);
}

TEST(task_manager, drains_from_another_thread_are_refused) {
    started_manager m;
    int ran = 0;
    m.tm.enqueue_main_thread("main", [&] { ++ran; });
    m.tm.enqueue_main_thread_pre_frame("pre", [&] { ++ran; });
    log_lines().clear();
    // Each refused drain logs one assert line and leaves its queue as it was, so the two tasks
    // still run when the main thread drains later.
    std::thread other([&] {
        m.tm.process_main_thread_queue();
        m.tm.process_main_thread_queue_pre_frame();
    });
    other.join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(count_lines("[debug assert]"), 2u);
    m.tm.process_main_thread_queue();
    m.tm.process_main_thread_queue_pre_frame();
    EXPECT_EQ(ran, 2);
}

TEST(task_manager, full_main_thread_ring_refuses_with_a_warning_and_runs_each_task_once) {
    started_manager m;
    // One counter more than the ring holds, so that the refused task has its own slot and a run of
    // it would be noticed.
    std::vector<int> runs(task_queue_capacity + 1, 0);
    log_lines().clear();
    // Indices 0 to 511 fit and 512 is turned away, which is why the warning names 't512'. The
    // caller learns of it through the false return value.
    for (std::uint32_t i = 0; i <= task_queue_capacity; ++i)
        EXPECT_EQ(m.tm.enqueue_main_thread("t" + std::to_string(i), [&runs, i] { ++runs[i]; }), i < task_queue_capacity)
            << "the caller sees the refusal of task " << i;
    EXPECT_EQ(count_lines("refused"), 1u);
    EXPECT_EQ(count_lines("'t512' refused"), 1u);

    m.tm.process_main_thread_queue();
    // A second drain would expose tasks left in the ring after they had run. Had the extra task
    // overwritten the oldest one, runs[0] would be 0.
    m.tm.process_main_thread_queue();
    for (std::uint32_t i = 0; i < task_queue_capacity; ++i)
        ASSERT_EQ(runs[i], 1) << "task " << i;
    EXPECT_EQ(runs[task_queue_capacity], 0) << "the refused task never runs";
}

TEST(task_manager, full_worker_ring_refuses_and_overwrites_nothing) {
    started_manager m(1);
    gate g;
    m.tm.enqueue("blocker", g.task());
    // The one worker has to be inside the gate before the ring is filled. Otherwise the blocker
    // might still occupy a slot, and the first refusal would come one task early.
    ASSERT_TRUE(eventually([&] { return g.entered.load(); }));

    std::vector<std::atomic<int>> runs(task_queue_capacity + 1);
    log_lines().clear();
    for (std::uint32_t i = 0; i <= task_queue_capacity; ++i)
        m.tm.enqueue("w" + std::to_string(i), [&runs, i] { ++runs[i]; });
    EXPECT_EQ(count_lines("task_manager::enqueue: worker queue full"), 1u);

    g.open();
    // A single worker takes tasks in order, so once the last accepted task has run, the earlier
    // ones have too.
    ASSERT_TRUE(eventually([&] { return runs[task_queue_capacity - 1].load() == 1; }));
    m.tm.stop();
    for (std::uint32_t i = 0; i < task_queue_capacity; ++i)
        ASSERT_EQ(runs[i].load(), 1) << "task " << i;
    EXPECT_EQ(runs[task_queue_capacity].load(), 0);
}

TEST(task_manager, worker_survives_a_throwing_task_and_logs_it) {
    // With one worker, the task after the throwing ones can run only if that same thread survived
    // them.
    started_manager m(1);
    log_lines().clear();
    std::atomic<int> after{0};
    m.tm.enqueue("thrower", [] { throw std::runtime_error("boom"); });
    // Calling an empty std::function throws std::bad_function_call, so it takes the same path as a
    // task that throws by itself.
    m.tm.enqueue("empty", std::function<void()>{});
    m.tm.enqueue("after", [&] { ++after; });
    ASSERT_TRUE(eventually([&] { return after.load() == 1; }));
    EXPECT_EQ(count_lines("task 'thrower' threw (boom)"), 1u);
    EXPECT_EQ(count_lines("task 'empty' threw"), 1u);
}

TEST(task_manager, drain_goes_on_after_a_throwing_task) {
    started_manager m;
    log_lines().clear();
    int after = 0;
    // The same promise for the main thread: the exception is caught per task, so it neither leaves
    // the drain nor costs the tasks behind it.
    m.tm.enqueue_main_thread("thrower", [] { throw std::runtime_error("bad"); });
    m.tm.enqueue_main_thread("after", [&] { ++after; });
    m.tm.process_main_thread_queue();
    EXPECT_EQ(after, 1);
    EXPECT_EQ(count_lines("task 'thrower' threw (bad)"), 1u);
}

TEST(task_manager, stop_from_its_own_worker_or_drain_task_is_refused_and_nothing_stops) {
    started_manager m(2);
    log_lines().clear();
    std::promise<void> returned;
    // A worker that stopped the manager from inside a task would wait for its own end. The promise
    // shows that stop() came back instead of hanging.
    m.tm.enqueue("stopper", [&] {
        m.tm.stop();
        returned.set_value();
    });
    returned.get_future().wait();
    int drained = 0;
    // The second case runs on the main thread, within a drain, and is refused as well, which makes
    // two log lines in total.
    m.tm.enqueue_main_thread("stopper", [&] { m.tm.stop(); });
    m.tm.enqueue_main_thread("after", [&] { ++drained; });
    m.tm.process_main_thread_queue();
    EXPECT_EQ(count_lines("task_manager::stop: called from one of its own tasks; refused"), 2u);
    EXPECT_EQ(drained, 1) << "the drain went on";
    EXPECT_TRUE(m.tm.is_running());
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i)
        m.tm.enqueue("after", [&] { ++ran; });
    EXPECT_TRUE(eventually([&] { return ran.load() == 4; })) << "both workers still run";
    // Called from outside any task, the same stop() goes through.
    m.tm.stop();
    EXPECT_FALSE(m.tm.is_running());
}

TEST(task_manager, worker_thread_names_are_cut_to_15_bytes) {
    started_manager m(1);
    std::promise<std::string> name;
    m.tm.enqueue("name", [&] {
        char buf[32] = {};
        ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
        name.set_value(buf);
    });
    // Linux allows 16 bytes for a thread name including the terminator and rejects longer ones, so
    // the name has to be cut before it is set. "task_manager::w" is exactly 15 characters.
    EXPECT_EQ(name.get_future().get(), "task_manager::w");
}

TEST(task_manager, status_lists_pending_names_oldest_first_and_busy_workers_by_index) {
    started_manager m(1);
    gate g;
    // The unnamed blocker shows up as "<no-name>" once it runs, whereas the unnamed pending task
    // below is listed with its empty name.
    m.tm.enqueue("", g.task());
    ASSERT_TRUE(eventually([&] { return g.entered.load(); }));
    m.tm.enqueue("second", [] {});
    m.tm.enqueue("", [] {});

    std::vector<std::string> pending;
    std::vector<task_status> running;
    m.tm.get_status(pending, running);
    EXPECT_EQ(pending, (std::vector<std::string>{"second", ""}));
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].name, "<no-name>");
    EXPECT_EQ(running[0].worker, 0);
    // busy() is false here, with two tasks waiting, and true further down, when nothing is pending
    // or running. Callers have to read it that way round.
    EXPECT_FALSE(m.tm.busy()) << "worker tasks are waiting";

    g.open();
    // The same vectors are passed on every poll, so this relies on get_status replacing their
    // contents, not appending to them.
    ASSERT_TRUE(eventually([&] {
        m.tm.get_status(pending, running);
        return pending.empty() && running.empty();
    }));
    EXPECT_TRUE(m.tm.busy());
}

TEST(task_manager, before_start_main_thread_forms_warn_and_drop) {
    get_globals()->main_thread = ::pthread_self();
    task_manager tm;
    log_lines().clear();
    int ran = 0;
    // Before start there is no context to queue into. The plain main-thread and pre-frame forms
    // warn, while the worker form and the form with the inline flag drop the task silently, so
    // exactly two lines are logged.
    tm.enqueue_main_thread("x", [&] { ++ran; });
    tm.enqueue_main_thread_pre_frame("x", [&] { ++ran; });
    tm.enqueue("x", [&] { ++ran; });
    tm.enqueue_main_thread("x", false, [&] { ++ran; });
    EXPECT_EQ(count_lines("task_manager::enqueue_main_thread m_context is empty"), 1u);
    EXPECT_EQ(count_lines("task_manager::enqueue_main_thread_pre_frame m_context is empty"), 1u);
    EXPECT_EQ(log_lines().lines().size(), 2u);
    tm.process_main_thread_queue();
    EXPECT_EQ(ran, 0);
}

TEST(task_manager, after_stop_nothing_is_queued_run_or_logged) {
    started_manager m;
    int ran = 0;
    // Still queued when stop() runs, so it is dropped and the later drain has nothing to run.
    m.tm.enqueue_main_thread("pending", [&] { ++ran; });
    m.tm.stop();
    log_lines().clear();
    m.tm.enqueue("x", [&] { ++ran; });
    m.tm.enqueue_main_thread("x", [&] { ++ran; });
    // Even the inline form on the main thread does nothing after stop(). Unlike before start, no
    // form logs a warning, although the context is null in both cases.
    m.tm.enqueue_main_thread("x", true, [&] { ++ran; });
    m.tm.enqueue_main_thread_pre_frame("x", [&] { ++ran; });
    m.tm.process_main_thread_queue();
    m.tm.process_main_thread_queue_pre_frame();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(log_lines().lines().empty());
    EXPECT_EQ(m.tm.m_context, nullptr);
    EXPECT_FALSE(m.tm.is_running());
}

TEST(task_manager, stop_lets_running_tasks_finish_and_drops_pending_ones) {
    started_manager m(1);
    gate g;
    std::atomic<int> finished{0};
    std::atomic<int> dropped{0};
    m.tm.enqueue("long", [&] {
        g.task()();
        ++finished;
    });
    ASSERT_TRUE(eventually([&] { return g.entered.load(); }));
    m.tm.enqueue("never", [&] { ++dropped; });
    // stop() blocks this thread until the running task ends, so another thread has to open the
    // gate. The delay gives stop() time to begin while the worker is still held and "never" is
    // still pending.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g.open();
    });
    m.tm.stop();
    opener.join();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(dropped.load(), 0);
}

TEST(task_manager, many_producers_reach_the_workers_without_loss) {
    started_manager m(4);
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&] {
            // Four producers with 100 tasks each make 400, fewer than the ring's 512 slots, so no
            // task is refused even if the workers are slow to start.
            for (int i = 0; i < 100; ++i)
                m.tm.enqueue("p", [&] { ++done; });
        });
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(eventually([&] { return done.load() == 400; }));
}

} // namespace
} // namespace orvo::system
