#include "orvo/image/bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "orvo/core/processors.h"
#include "orvo/core/task_manager.h"

namespace orvo::image {

namespace {

// A helper that starts after the last piece was taken finds nothing to do and never touches `fn`,
// which lives only as long as the call.
struct band_run {
    const std::function<void(std::uint32_t)>* fn = nullptr;
    std::uint32_t count = 0;
    std::atomic<std::uint32_t> next{0};
    std::uint32_t done = 0;   // guarded by mutex
    std::exception_ptr error; // the first piece that threw; guarded by mutex
    std::mutex mutex;
    std::condition_variable finished;

    void work() {
        for (std::uint32_t i = next++; i < count; i = next++) {
            std::exception_ptr thrown;
            try {
                (*fn)(i);
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (thrown && !error)
                error = thrown;
            if (++done == count)
                finished.notify_all();
        }
    }

    // Until every piece has run; then the first exception, if any, is rethrown.
    void wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done == count; });
        if (error)
            std::rethrow_exception(error);
    }
};

} // namespace

void run_bands(std::uint32_t count, const std::function<void(std::uint32_t)>& fn) {
    if (count == 0)
        return;
    auto run = std::make_shared<band_run>();
    run->fn = &fn;
    run->count = count;
    const std::uint32_t helpers = std::min(count - 1, core::usable_processors() - 1);
    for (std::uint32_t i = 0; i < helpers; ++i)
        core::task_manager::enqueue("orvo::image::tiff_bands", [run] { run->work(); });
    run->work();
    run->wait();
}

void run_beside(const std::function<void()>& here, const std::function<void()>& beside) {
    const std::function<void(std::uint32_t)> fn = [&](std::uint32_t) { beside(); };
    auto run = std::make_shared<band_run>();
    run->fn = &fn;
    run->count = 1;
    core::task_manager::enqueue("orvo::image::tiff_bands", [run] { run->work(); });
    std::exception_ptr thrown;
    try {
        here();
    } catch (...) {
        thrown = std::current_exception();
    }
    // `beside` may not outlive this call: it runs, or has run, before the caller goes on.
    run->work();
    if (thrown) {
        std::unique_lock lock(run->mutex);
        run->finished.wait(lock, [&] { return run->done == run->count; });
        std::rethrow_exception(thrown);
    }
    run->wait();
}

} // namespace orvo::image
