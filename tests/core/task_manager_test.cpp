// The core task manager: worker count and names, the ring's capacity, refusal while stopping, pending
// tasks dropped at stop, a throwing task, the status lists and the calls without a context.
#include "orvo/core/task_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>

#include <pthread.h>

#include "tests/support/log_capture.h"

namespace orvo::core {
namespace {

// Holds a worker inside a task until opened; `entered` is set once the worker runs it.
struct gate {
    std::promise<void> opened;
    // A shared_future can be copied, which the task needs because std::function requires a
    // copyable callable.
    std::shared_future<void> wait = opened.get_future().share();
    std::promise<void> in;
    std::future<void> entered = in.get_future();
    std::function<void()> task() {
        // Captures this as well, so the gate must outlive the task's start. A promise can be set
        // only once, so one gate serves one task run.
        return [this, w = wait] {
            in.set_value();
            w.wait();
        };
    }
    void open() { opened.set_value(); }
};

// Counts finished tasks; wait_for blocks (bounded) until `n` have finished.
struct counter {
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    std::function<void()> task() {
        return [this] {
            // The count changes under the mutex that wait_for holds while it checks, so no wake-up
            // is lost between its check and its sleep.
            std::lock_guard l(m);
            ++done;
            cv.notify_all();
        };
    }
    bool wait_for(int n) {
        std::unique_lock l(m);
        // Returns false after 30 seconds, so a lost task fails the test instead of hanging it.
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return done >= n; });
    }
};

// Stops the manager at the end of a test even when an assertion failed.
struct stop_at_exit {
    // Does nothing if the test has already stopped the manager. Declared after the objects that
    // tasks refer to, it is destroyed before them, so the workers are gone by the time those
    // objects are.
    ~stop_at_exit() { task_manager::stop(); }
};

TEST(core_task_manager, start_creates_the_requested_workers_once) {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // INT_MAX is cut to the number of hardware threads. Zero and negative counts still create a
    // context, but one without workers.
    for (const auto& [count, expected] : {std::pair{INT_MAX, std::size_t{hw}}, {2, 2}, {0, 0}, {-3, 0}}) {
        stop_at_exit guard;
        task_manager::start(count);
        ASSERT_NE(task_manager::m_context, nullptr) << count;
        EXPECT_EQ(task_manager::m_context->threads.size(), expected) << count;
        task_manager::start(5);
        EXPECT_EQ(task_manager::m_context->threads.size(), expected) << "a second start is ignored";
    }
    // The guard inside the loop stopped the manager at the end of the last round.
    EXPECT_EQ(task_manager::m_context, nullptr);
}

TEST(core_task_manager, workers_are_named_and_run_every_queued_task) {
    std::promise<std::string> name;
    counter c;
    stop_at_exit guard;
    task_manager::start(2);
    task_manager::enqueue("name", [&] {
        char buffer[16] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    });
    for (int i = 0; i < 100; ++i)
        task_manager::enqueue("count", c.task());
    EXPECT_EQ(name.get_future().get(), "task_manager::w"); // cut to the kernel's 15 bytes
    ASSERT_TRUE(c.wait_for(100));
}

TEST(core_task_manager, a_full_ring_refuses_the_513th_task_with_a_warning) {
    test::log_capture log;
    gate g;
    counter c;
    stop_at_exit guard;
    task_manager::start(1);
    task_manager::enqueue("held", g.task());
    // Without this wait the held task might still occupy a slot of the ring, and the 512 tasks
    // below would be one too many.
    g.entered.wait();
    for (std::uint32_t i = 0; i < core_task_capacity; ++i)
        task_manager::enqueue("queued", c.task());
    EXPECT_TRUE(log.at("warning").empty());
    task_manager::enqueue("one too many", c.task());
    const auto warnings = log.at("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "task_manager::enqueue: queue full (512 pending), task 'one too many' refused");
    g.open();
    ASSERT_TRUE(c.wait_for(static_cast<int>(core_task_capacity)));
    // stop() joins the worker, so c.done can be read below without the mutex. It also gives a
    // wrongly accepted extra task no chance to run later unnoticed.
    task_manager::stop();
    EXPECT_EQ(c.done, static_cast<int>(core_task_capacity)) << "each accepted task ran once, the refused one never";
}

TEST(core_task_manager, stop_refuses_new_tasks_with_a_warning_and_drops_pending_ones_unrun) {
    test::log_capture log;
    task_manager::start(1);
    gate g;
    task_manager::enqueue("held", g.task());
    g.entered.wait();
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i)
        task_manager::enqueue("pending", [&] { ++ran; });

    // Runs in its own thread because stop() blocks until the held task ends, and this thread has
    // to open the gate.
    std::thread stopper([] { task_manager::stop(); });
    // stop() sets the flag, then waits in the join for the held task.
    auto& ctx = *task_manager::m_context;
    // Waits until stopping is really set; otherwise the late task could be accepted as an ordinary
    // pending one.
    for (bool stopping = false; !stopping; std::this_thread::yield()) {
        std::lock_guard l(ctx.workers_mutex);
        stopping = ctx.stopping;
    }
    // Adds 100 where a pending task adds 1, so a wrong total tells which kind has run.
    task_manager::enqueue("late", [&] { ran += 100; });
    g.open();
    stopper.join();

    EXPECT_EQ(task_manager::m_context, nullptr);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(log.contains("task_manager::enqueue: stopping, task 'late' refused")) << log.text();
}

TEST(core_task_manager, stop_from_one_of_its_own_tasks_is_refused_and_every_worker_stays) {
    test::log_capture log;
    stop_at_exit guard;
    task_manager::start(2);
    std::promise<void> returned;
    task_manager::enqueue("stopper", [&] {
        // A worker that joined itself would never return, so the call has to be refused and the
        // task goes on to the next line.
        task_manager::stop();
        returned.set_value();
    });
    returned.get_future().wait();
    EXPECT_NE(task_manager::m_context, nullptr);
    EXPECT_TRUE(log.contains("task_manager::stop: called from one of its own tasks; refused")) << log.text();
    counter c;
    for (int i = 0; i < 4; ++i)
        task_manager::enqueue("after", c.task());
    EXPECT_TRUE(c.wait_for(4)) << "the workers still run";
    // From outside the workers the same call is accepted, so the refusal left the manager in a
    // state that can still be stopped.
    task_manager::stop();
    EXPECT_EQ(task_manager::m_context, nullptr);
}

TEST(core_task_manager, a_throwing_task_is_logged_and_the_worker_goes_on) {
    test::log_capture log;
    std::promise<void> after;
    stop_at_exit guard;
    // With a single worker the tasks run one after another, so both errors are already logged when
    // the last task sets its promise.
    task_manager::start(1);
    task_manager::enqueue("thrower", [] { throw std::runtime_error("boom"); });
    // Calling an empty std::function throws std::bad_function_call, which must be caught like an
    // exception from the task itself.
    task_manager::enqueue("empty", std::function<void()>{});
    task_manager::enqueue("after", [&] { after.set_value(); });
    after.get_future().wait();
    const auto errors = log.at("error");
    ASSERT_EQ(errors.size(), 2u) << log.text();
    EXPECT_EQ(errors[0], "task_manager::worker: task 'thrower' threw (boom)");
    EXPECT_NE(errors[1].find("task_manager::worker: task 'empty' threw"), std::string::npos) << errors[1];
}

TEST(core_task_manager, status_lists_pending_names_oldest_first_and_busy_workers) {
    // Two gates for two workers: with both closed, no worker can take the tasks queued later, so
    // the pending list stays fixed while it is examined.
    gate named, unnamed; // outlive the manager's workers
    stop_at_exit guard;
    task_manager::start(2);
    task_manager::enqueue("held", named.task());
    task_manager::enqueue("", unnamed.task());
    named.entered.wait();
    unnamed.entered.wait();
    EXPECT_TRUE(task_manager::busy()) << "no task waiting";
    task_manager::enqueue("first", [] {});
    task_manager::enqueue("", [] {});
    task_manager::enqueue("third", [] {});
    // Both workers are still held, but busy() turns false as soon as tasks are waiting.
    EXPECT_FALSE(task_manager::busy());

    std::vector<std::string> pending;
    std::vector<job_status> running;
    task_manager::get_status(pending, running);
    // A pending task without a name is listed as an empty string; the placeholder appears only in
    // the list of running tasks.
    EXPECT_EQ(pending, (std::vector<std::string>{"first", "", "third"}));
    ASSERT_EQ(running.size(), 2u);
    EXPECT_NE(running[0].worker, running[1].worker);
    // Either worker may have taken either task, so the names are sorted before they are compared.
    std::vector<std::string> names{running[0].name, running[1].name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"<no-name>", "held"}));
    // The guard's stop() joins the workers at the end of the test, so both gates must be open by
    // then.
    named.open();
    unnamed.open();
}

TEST(core_task_manager, without_a_context_every_call_is_a_quiet_no_op) {
    test::log_capture log;
    ASSERT_EQ(task_manager::m_context, nullptr);
    bool ran = false;
    task_manager::enqueue("dropped", [&] { ran = true; });
    // Both lists start with an entry to show that get_status clears them even when there is no
    // manager.
    std::vector<std::string> pending{"x"};
    std::vector<job_status> running{{"y", 1}};
    task_manager::get_status(pending, running);
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(running.empty());
    EXPECT_FALSE(task_manager::busy());
    task_manager::stop();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

} // namespace
} // namespace orvo::core
