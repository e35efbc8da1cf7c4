// Task queue order and retries, execute_one, the dispatcher and the async pools.
#include "orvo/core/task_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <unistd.h>
#include <thread>
#include <vector>

#include "orvo/core/async_pool.h"
#include "orvo/core/dispatcher.h"
#include "orvo/core/logger.h"
#include "orvo/core/main_queue.h"
#include "tests/support/log_capture.h"

namespace orvo::core {
namespace {

TEST(task_queue, a_function_returning_false_false_true_runs_three_times_then_is_gone) {
    task_queue q;
    int runs = 0;
    // The count goes up before the comparison, so the three calls return false, false and true. A
    // false return keeps the function for the next execute_all, not for another try in the same
    // one, which is why runs equals call after each pass.
    q.queue([&] { return ++runs == 3; });
    for (int call = 1; call <= 3; ++call) {
        q.execute_all();
        EXPECT_EQ(runs, call);
    }
    EXPECT_TRUE(q.tasks.empty());
    q.execute_all();
    EXPECT_EQ(runs, 3);
}

TEST(task_queue, work_queued_during_a_run_waits_and_retries_go_behind_it) {
    task_queue q;
    std::vector<std::string> order;
    q.queue([&] {
        order.push_back("A");
        return false;
    });
    q.queue([&] {
        order.push_back("B");
        // B adds C while execute_all is still running. C waits for the next pass, and A, which
        // returned false, ends up behind it, so the second pass runs C before A.
        q.queue([&] {
            order.push_back("C");
            return true;
        });
        return true;
    });
    q.execute_all();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
    order.clear();
    q.execute_all();
    EXPECT_EQ(order, (std::vector<std::string>{"C", "A"})) << "C then A";
}

TEST(task_queue, execute_one_removes_the_front_whatever_it_returns_and_may_queue_more) {
    task_queue q;
    q.execute_one(); // empty: nothing happens
    int front = 0, queued_by_front = 0;
    q.queue([&] {
        ++front;
        q.queue([&] { return ++queued_by_front > 0; }); // the lock is not held while it runs
        return false;
    });
    // Returning false makes execute_all keep a function, but execute_one drops it; the one task
    // left is the lambda that the front queued.
    q.execute_one();
    EXPECT_EQ(front, 1);
    ASSERT_EQ(q.tasks.size(), 1u) << "the front is gone, its new work is queued";
    q.execute_one();
    EXPECT_EQ(queued_by_front, 1);
    EXPECT_TRUE(q.tasks.empty());
}

TEST(task_queue, an_empty_function_throws_bad_function_call) {
    task_queue q;
    // queue takes an empty std::function without complaint; the error comes only when execute_all
    // calls it.
    q.queue({});
    EXPECT_THROW(q.execute_all(), std::bad_function_call);
}

TEST(task_queue, a_throwing_function_is_dropped_and_the_rest_of_its_batch_stays_queued) {
    task_queue q;
    std::vector<std::string> ran;
    q.queue([&] {
        ran.push_back("retry");
        return false;
    });
    q.queue([&]() -> bool { throw std::runtime_error("boom"); });
    q.queue([&] {
        ran.push_back("after");
        return true;
    });
    // The exception leaves execute_all in the middle of its batch. "retry" had already returned
    // false and "after" had not started, so both must survive and only the thrower is lost.
    EXPECT_THROW(q.execute_all(), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<std::string>{"retry"}));
    ASSERT_EQ(q.tasks.size(), 2u) << "the function after the thrower and the retry";
    q.execute_all();
    EXPECT_EQ(ran, (std::vector<std::string>{"retry", "after", "retry"})) << "unrun work first, then the retry";
}

TEST(dispatcher, runs_at_once_on_the_main_thread_and_posts_from_others) {
    bool ran = false;
    dispatcher::queue([&] { ran = true; });
    EXPECT_TRUE(ran);

    // Clears work left by earlier tests, so that the count of 1 below is this test's own post.
    main_queue::drain();
    bool posted = false;
    std::thread other([&] { dispatcher::queue([&] { posted = true; }); });
    other.join();
    // Waiting on the dispatcher does not run what was posted to the main thread; that takes a
    // drain, as the checks around it show.
    dispatcher::wait();
    EXPECT_FALSE(posted);
    EXPECT_EQ(main_queue::drain(), 1u);
    EXPECT_TRUE(posted);
}

TEST(async_pool, destroyed_with_a_pending_future_it_logs_once) {
    test::log_capture log;
    { AsyncPool empty("empty"); }
    EXPECT_TRUE(log.lines().empty());
    // Declared outside the pool's scope: a promise destroyed first would store a broken_promise
    // error and make the future ready, so it would no longer be pending when the pool goes.
    std::promise<void> never;
    {
        AsyncPool pool("pending");
        pool.futures.push_back(never.get_future());
    }
    EXPECT_EQ(log.at("error"), (std::vector<std::string>{"AsyncPool::~AsyncPool() not empty!"}));
}

// Destroyed at exit after the logger's own file (this file's statics are set up first): its
// "not empty" line must find the discarding logger, not a destroyed one.
AsyncPool g_pool_destroyed_after_the_logger("destroyed after the logger");

TEST(async_pool, a_pool_destroyed_after_the_logger_at_exit_logs_nothing_and_exits_cleanly) {
    // The threadsafe style runs the test binary afresh for the child, so the logger is started and
    // the exit happens there, not in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the destructors of statics, which is the moment under test; the future left
    // in the global pool means it is not empty by then.
    EXPECT_EXIT(
        {
            start_logger(::testing::TempDir() + "async_pool_exit_" + std::to_string(::getpid()) + ".log",
                         LogLevel::Default);
            std::promise<void> done;
            done.set_value();
            g_pool_destroyed_after_the_logger.futures.push_back(done.get_future());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(async_pool, the_core_pool_is_named_and_starts_empty) {
    EXPECT_EQ(g_tp.name, "orvo::core::utils");
    // The pool is global, so its list is read under its own mutex.
    std::lock_guard lock(g_tp.futures_mutex);
    EXPECT_TRUE(g_tp.futures.empty());
}

} // namespace
} // namespace orvo::core
