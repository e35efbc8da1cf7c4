// Enqueue + execute throughput of the task manager's worker queue and main-thread queue. Batches stay
// within the rings' 512-task capacity; each iteration waits until its batch has run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <pthread.h>

#include "orvo/system/globals.h"
#include "orvo/system/task_manager.h"

namespace {

using orvo::system::task_manager;

// Measures the cost of passing small tasks through a task_manager, which each benchmark starts
// before its loop and stops after it. For the worker queue, tasks count an atomic down and the one
// that takes it from 1 to 0 wakes the waiting benchmark thread. For the main-thread queue, the
// benchmark thread registers itself as the main thread, then enqueues and drains on its own.
void BM_worker_queue_enqueue_execute(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    task_manager tm;
    tm.start(workers);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> remaining{0};
    const std::function<void()> task = [&] {
        if (remaining.fetch_sub(1) == 1) {
            // The lock stops the wake-up from falling between the waiter's check of `remaining`
            // and its sleep, where it would be lost.
            std::lock_guard lock(m);
            cv.notify_one();
        }
    };
    for (auto _ : state) {
        // Set before the first enqueue, because workers may start counting down at once.
        remaining = batch;
        for (int i = 0; i < batch; ++i)
            tm.enqueue("bench", task);
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return remaining.load() == 0; });
    }
    tm.stop();
    state.SetItemsProcessed(state.iterations() * batch);
}
// Arguments are workers, then batch size: {4, 64} runs 64 tasks on four workers.
BENCHMARK(BM_worker_queue_enqueue_execute)->Args({1, 512})->Args({4, 512})->Args({4, 64})->UseRealTime();

void BM_main_thread_queue_enqueue_drain(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    orvo::system::get_globals()->main_thread = ::pthread_self();
    task_manager tm;
    tm.start(1);
    // A plain integer is enough, as the tasks run on this thread inside
    // process_main_thread_queue().
    std::uint64_t ran = 0;
    const std::function<void()> task = [&] { ++ran; };
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            tm.enqueue_main_thread("bench", task);
        tm.process_main_thread_queue();
    }
    tm.stop();
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_main_thread_queue_enqueue_drain)->Arg(1)->Arg(64)->Arg(512);

// Nothing is ever enqueued, so this gives the fixed cost of a drain call that finds no work.
void BM_main_thread_queue_empty_drain(benchmark::State& state) {
    orvo::system::get_globals()->main_thread = ::pthread_self();
    task_manager tm;
    tm.start(1);
    for (auto _ : state)
        tm.process_main_thread_queue();
    tm.stop();
}
BENCHMARK(BM_main_thread_queue_empty_drain);

} // namespace
