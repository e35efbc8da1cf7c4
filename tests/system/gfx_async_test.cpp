/*
 * Drives the gfx_async queue and its gfx_processor worker on the null back end, checking how
 * queued tasks are split into command buffers and what their completions report. Most tests push
 * tasks built by a journal: the worker encodes and commits them in batches, then the completions
 * add their ids and contexts and wake the waiting test. A gate task keeps the worker busy while
 * more tasks pile up, which makes the batch limits predictable. Pushes go through
 * gfx_processor::ptr, so they are refused while it is null; a processor that was not started
 * accepts them only until its queue is full.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/gfx_async.h"
#include "tests/system/async_fixture.h"
#include "tests/system/log_capture.h"

namespace orvo::system {
namespace {

using testing::async_services;
using testing::gate;

// Completions seen by the tasks of a test, in the order they ran.
struct journal {
    // Guards all the vectors below, which are filled from other threads. A test may read them
    // without the lock once wait_completed has returned for its last expected task, since that
    // wait took the same mutex after the final write.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> encoded;
    std::vector<int> completed;
    std::vector<gfx_async::context> contexts;
    std::vector<bool> on_completion_thread;

    // The callbacks keep a pointer to this journal and a copy of the id, so a test must wait for
    // its tasks, or stop the worker, before the journal goes out of scope.
    gfx_async::task task(int id) {
        gfx_async::task t;
        t.encode = [this, id](const gfx_async::context&) {
            std::lock_guard lock(mutex);
            encoded.push_back(id);
        };
        t.on_complete = [this, id](const gfx_async::context& c) {
            std::lock_guard lock(mutex);
            completed.push_back(id);
            contexts.push_back(c);
            on_completion_thread.push_back(gfx_async_is_completion_thread_backend());
            // Notified with the mutex still held, so the waiting test cannot return and destroy cv
            // while notify_all is running.
            cv.notify_all();
        };
        return t;
    }
    std::size_t completed_count() {
        std::lock_guard lock(mutex);
        return completed.size();
    }
    bool wait_completed(std::size_t n) {
        std::unique_lock lock(mutex);
        // The predicate counts completions that came before the wait as well. After 60 seconds it
        // gives false, so a lost completion fails the test instead of hanging it.
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return completed.size() >= n; });
    }
};

class gfx_async_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The back end's call counts and the captured log lines outlive a test, so both are
        // emptied before the worker can add to them.
        null_backend::reset();
        testing::log_lines().clear();
        worker = std::make_unique<gfx_processor>();
        gfx_processor::ptr = worker.get();
        worker->start();
    }
    void TearDown() override {
        if (worker)
            worker->stop();
        // Cleared only after the worker has stopped and before it is destroyed, so the global
        // pointer does not dangle between tests. Tests that stop the worker themselves make the
        // stop above a second call.
        gfx_processor::ptr = nullptr;
        worker.reset();
    }

    // Declared before the worker, so the services are built first and destroyed last.
    async_services services;
    std::unique_ptr<gfx_processor> worker;
};

TEST_F(gfx_async_test, eleven_waiting_tasks_are_recorded_as_ten_then_one_in_push_order) {
    gate g;
    journal j;
    ASSERT_TRUE(gfx_async::push(g.task()));
    g.wait_entered();
    // The worker is inside the gate's batch by now, so all eleven tasks are waiting together when
    // it collects the next one.
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(gfx_async::push(j.task(i)));
    g.release();
    ASSERT_TRUE(j.wait_completed(11));

    const std::vector<int> order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(j.encoded, order);
    EXPECT_EQ(j.completed, order);
    // A batch takes at most ten entries: ids 0 to 9 share the command buffer of id 0, and id 10 is
    // left for another.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(j.contexts[static_cast<std::size_t>(i)].command_buffer, j.contexts[0].command_buffer) << i;
    EXPECT_NE(j.contexts[10].command_buffer, j.contexts[0].command_buffer);
    EXPECT_EQ(gfx_async::concurrent_tasks(), 1u);
    EXPECT_EQ(null_backend::count("gfx_async_commit_backend"), 3u); // the gate's batch, 10, 1
    for (std::size_t i = 0; i < j.on_completion_thread.size(); ++i)
        EXPECT_TRUE(j.on_completion_thread[i]) << i;
}

TEST_F(gfx_async_test, a_task_without_encode_completes_with_success_and_the_batch_gpu_time) {
    journal j;
    gfx_async::task t = j.task(7);
    // With nothing to record the task still joins a batch, so its context carries that batch's
    // command buffer and GPU time.
    t.encode = nullptr;
    int tag = 0;
    t.user_data = &tag;
    ASSERT_TRUE(gfx_async::push(t));
    ASSERT_TRUE(j.wait_completed(1));
    EXPECT_TRUE(j.contexts[0].success);
    EXPECT_NE(j.contexts[0].command_buffer, nullptr);
    EXPECT_EQ(j.contexts[0].user_data, &tag);
    EXPECT_DOUBLE_EQ(j.contexts[0].gpu_time, 0.001);
}

TEST_F(gfx_async_test, a_group_shares_one_command_buffer_and_one_completion_in_member_order) {
    journal j;
    std::vector<gfx_async::task> members{j.task(1), j.task(2), j.task(3)};
    int tag = 0;
    for (auto& m : members)
        m.user_data = &tag;
    ASSERT_TRUE(gfx_async::push_task_group(members.data(), members.size()));
    ASSERT_TRUE(j.wait_completed(3));
    EXPECT_EQ(j.encoded, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(j.completed, (std::vector<int>{1, 2, 3}));
    // The members share one command buffer, and their completions get a null user_data even though
    // every member had set its own.
    for (const auto& c : j.contexts) {
        EXPECT_EQ(c.command_buffer, j.contexts[0].command_buffer);
        EXPECT_EQ(c.user_data, nullptr);
    }
    // The whole group counts as one entry here, not as three.
    EXPECT_EQ(gfx_async::concurrent_tasks(), 1u);
    EXPECT_EQ(null_backend::count("gfx_async_commit_backend"), 1u);
}

TEST_F(gfx_async_test, an_empty_group_takes_one_batch_slot_and_calls_nothing) {
    gfx_async::task_chain<gfx_async::task_chain_group> empty;
    empty.execute(); // an empty chain pushes nothing
    // A null array with a count of 0 is accepted, unlike the empty chain above, which does not
    // push.
    ASSERT_TRUE(gfx_async::push_task_group(nullptr, 0));
    journal j;
    ASSERT_TRUE(gfx_async::push(j.task(1)));
    ASSERT_TRUE(j.wait_completed(1));
    // The group and the task may share a batch; either way both were taken.
    EXPECT_TRUE(gfx_async::idle());
    EXPECT_GE(null_backend::count("gfx_async_commit_backend"), 1u);
}

TEST_F(gfx_async_test, serial_chains_push_separate_entries_and_empty_their_list) {
    journal j;
    gfx_async::task_chain<gfx_async::task_chain_serial> chain;
    // A serial chain queues its tasks as separate entries, so nothing here asserts a shared
    // command buffer, only the order. Executing the chain also empties its list.
    chain.tasks = {j.task(1), j.task(2)};
    chain.execute();
    EXPECT_TRUE(chain.tasks.empty());
    ASSERT_TRUE(j.wait_completed(2));
    EXPECT_EQ(j.completed, (std::vector<int>{1, 2}));
}

TEST_F(gfx_async_test, tasks_queued_at_stop_complete_unrun_with_success_false) {
    gate g;
    journal j;
    ASSERT_TRUE(gfx_async::push(g.task()));
    g.wait_entered();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(gfx_async::push(j.task(i)));
    // Stopping has to wait for the worker, which the gate still holds, so it runs on a thread of
    // its own.
    std::thread stopper([&] { worker->stop(); });
    // The gate may open only once the stop has cleared running. Opened sooner, the worker could
    // take the three waiting tasks as a normal batch and encode them.
    while (worker->running)
        std::this_thread::yield();
    g.release();
    stopper.join();
    EXPECT_TRUE(j.encoded.empty());
    // The completions still come in push order, with a null command buffer because no batch was
    // made for them. The join above makes the unlocked reads valid.
    ASSERT_EQ(j.completed, (std::vector<int>{0, 1, 2}));
    for (const auto& c : j.contexts) {
        EXPECT_FALSE(c.success);
        EXPECT_EQ(c.command_buffer, nullptr);
    }
}

TEST_F(gfx_async_test, while_the_task_manager_stops_batches_free_their_slot_without_completions) {
    // Stopped before any push, so the completions of every batch in this test are dropped while
    // the worker itself goes on encoding.
    services.services().tasks().stop();
    journal j;
    std::atomic<int> encoded{0};
    for (int i = 0; i < 5; ++i) {
        gfx_async::task t = j.task(i);
        // Replaces the journal's encode with a counter the loop can poll, since no completion will
        // arrive to wait for.
        t.encode = [&encoded](const gfx_async::context&) { ++encoded; };
        ASSERT_TRUE(gfx_async::push(t));
        while (encoded.load() <= i) // one batch each: more than the two in-flight slots
            std::this_thread::yield();
    }
    worker->stop(); // returns only once both in-flight slots are free again
    EXPECT_EQ(j.completed_count(), 0u);
    EXPECT_EQ(null_backend::count("gfx_async_commit_backend"), 5u);
}

TEST(gfx_async_without_worker, every_push_refuses_and_runs_nothing) {
    ASSERT_EQ(gfx_processor::ptr, nullptr);
    bool ran = false;
    gfx_async::task t;
    t.encode = [&](const gfx_async::context&) { ran = true; };
    t.on_complete = [&](const gfx_async::context&) { ran = true; };
    EXPECT_FALSE(gfx_async::push(t));
    EXPECT_FALSE(gfx_async::push_task_array(&t, 1));
    EXPECT_FALSE(gfx_async::push_task_group(&t, 1));
    EXPECT_FALSE(gfx_async::upload({}));
    EXPECT_FALSE(gfx_async::download({}));
    EXPECT_FALSE(gfx_async::copy({}));
    gfx_async::task_chain<gfx_async::task_chain_serial> chain;
    chain.tasks = {t};
    // The list is emptied even though the push behind it is refused, so these tasks are not kept
    // for a later try.
    chain.execute();
    EXPECT_TRUE(chain.tasks.empty());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(gfx_async::idle());
    EXPECT_EQ(gfx_async::size_approx(), 0u);
    EXPECT_EQ(gfx_async::concurrent_tasks(), 0u);
}

TEST(gfx_async_queue, a_full_queue_refuses_with_the_info_line) {
    testing::log_lines().clear();
    gfx_processor p; // not started: nothing takes tasks out
    gfx_processor::ptr = &p;
    std::size_t queued = 0;
    // The limit of 100000 ends the loop if the queue should keep growing. Otherwise the loop stops
    // at the first refused push, which is not counted.
    while (gfx_async::push({}) && queued < 100000)
        ++queued;
    // Cleared before p leaves scope, so the global does not point at a destroyed processor.
    gfx_processor::ptr = nullptr;
    EXPECT_GE(queued, 100u); // the blocks made at construction, and no more
    EXPECT_LT(queued, 100000u);
    EXPECT_EQ(testing::count_lines(fmt::format("gfx_processor::push task list: {}", queued)), 1u);
}

TEST_F(gfx_async_test, transfer_tasks_with_stale_handles_record_nothing_and_complete_as_failed) {
    journal j;
    gfx_async::upload_task u;
    // These ids belong to no live resource, and the download and copy tasks below keep their
    // default handles, so both kinds of bad handle are covered.
    u.texture = texture{12345};
    u.buffer = gfx_buffer{777};
    u.on_complete = j.task(1).on_complete;
    gfx_async::download_task d;
    d.on_complete = j.task(2).on_complete;
    gfx_async::copy_task c;
    c.on_complete = j.task(3).on_complete;
    // The pushes succeed, because handles are not checked at this point; the failure shows only in
    // the completion.
    ASSERT_TRUE(gfx_async::upload(u));
    ASSERT_TRUE(gfx_async::download(d));
    ASSERT_TRUE(gfx_async::copy(c));
    ASSERT_TRUE(j.wait_completed(3));
    EXPECT_EQ(null_backend::count("gfx_async_upload_task_backend"), 0u);
    EXPECT_EQ(null_backend::count("gfx_async_download_task_backend"), 0u);
    EXPECT_EQ(null_backend::count("gfx_async_copy_task_backend"), 0u);
    for (const auto& ctx : j.contexts)
        EXPECT_FALSE(ctx.success);
}

TEST_F(gfx_async_test, a_staging_buffer_smaller_than_the_copy_records_nothing) {
    auto& rs = services.services().resources();
    texture_desc td;
    // 4 x 4 pixels of 4 bytes make a 64-byte copy: the 16-byte buffer is too small, the 64-byte
    // one fits exactly.
    td.width = td.height = 4;
    td.format = texture::pixel_format::rgba8_unorm;
    const texture t = rs.new_texture(td);
    const gfx_buffer small = rs.new_gfx_buffer({16, gfx_buffer::mode::upload});
    const gfx_buffer fits = rs.new_gfx_buffer({64, gfx_buffer::mode::upload});
    const std::vector<std::uint8_t> pixels(64, 1);
    journal j;
    ASSERT_TRUE(gfx_async::upload({t, small, pixels.data(), pixels.size(), j.task(1).on_complete}));
    // A width and height of 0 ask for the whole texture, so this needs 64 bytes as well.
    ASSERT_TRUE(gfx_async::download({0, 0, 0, 0, t, small, j.task(2).on_complete}));
    ASSERT_TRUE(gfx_async::upload({t, fits, pixels.data(), pixels.size(), j.task(3).on_complete}));
    ASSERT_TRUE(j.wait_completed(3));
    EXPECT_EQ(null_backend::count("gfx_async_upload_task_backend"), 1u);
    EXPECT_EQ(null_backend::count("gfx_async_download_task_backend"), 0u);
    EXPECT_EQ(testing::count_lines("is too small"), 2u);
    std::lock_guard lock(j.mutex);
    ASSERT_EQ(j.completed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(j.contexts[i].success, j.completed[i] == 3) << "task " << j.completed[i];
    rs.release(small);
    rs.release(fits);
    rs.release(t);
}

} // namespace
} // namespace orvo::system
