#include "orvo/color/lut_parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "orvo/core/task_manager.h"

namespace orvo::color {
namespace {

// Shared by the caller and the helper tasks; a helper that starts after the last block was taken
// finds nothing to do and never touches fn, which lives only as long as the call.
struct block_run {
    const std::function<void(unsigned)>* fn = nullptr;
    unsigned count = 0;
    std::atomic<unsigned> next{0};
    unsigned done = 0; // guarded by mutex
    std::mutex mutex;
    std::condition_variable finished;

    void work() {
        for (unsigned i = next++; i < count; i = next++) {
            (*fn)(i);
            std::lock_guard lock(mutex);
            if (++done == count)
                finished.notify_all();
        }
    }
};

} // namespace

void run_blocks(unsigned count, const std::function<void(unsigned)>& fn) {
    if (count == 0)
        return;
    auto run = std::make_shared<block_run>();
    run->fn = &fn;
    run->count = count;
    // Helpers on the core task manager; without a running manager they are dropped and the caller
    // takes every block.
    for (unsigned i = 1; i < count; ++i)
        core::task_manager::enqueue("orvo::color::smooth_lut", [run] { run->work(); });
    run->work();
    std::unique_lock lock(run->mutex);
    run->finished.wait(lock, [&] { return run->done == run->count; });
}

} // namespace orvo::color
