#include "standalone/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "orvo/system/task_manager.h"

namespace hyc {

namespace {

// Small enough to balance uneven rows, large enough that claiming costs nothing.
constexpr std::size_t min_rows_per_chunk = 8;
constexpr std::size_t chunks_per_worker = 4;

// Shared with the helper tasks, which may start after the call has returned: they then find no
// chunk left and never touch the body.
struct row_job {
    const std::function<void(std::size_t, std::size_t)>* body = nullptr;
    std::size_t rows = 0;
    std::size_t chunk = 0;
    std::size_t chunks = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<int> active{0};

    // Claims and runs chunks until none is left.
    void run() {
        for (std::size_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
            const std::size_t first = c * chunk;
            (*body)(first, std::min(rows, first + chunk));
        }
    }
};

} // namespace

void parallel_rows(std::size_t rows, const std::function<void(std::size_t, std::size_t)>& body) {
    if (rows == 0) {
        return;
    }
    orvo::system::task_manager* tasks = orvo::system::task_manager::ptr;
    const std::size_t workers = tasks != nullptr && tasks->is_running() ? tasks->worker_count() : 0;
    if (workers == 0 || rows < 2 * min_rows_per_chunk) {
        body(0, rows);
        return;
    }
    auto job = std::make_shared<row_job>();
    job->body = &body;
    job->rows = rows;
    job->chunk = std::max(min_rows_per_chunk, rows / ((workers + 1) * chunks_per_worker));
    job->chunks = (rows + job->chunk - 1) / job->chunk;
    const std::size_t helpers = std::min(workers, job->chunks - 1);
    for (std::size_t i = 0; i < helpers; ++i) {
        tasks->enqueue("parallel_rows", [job] {
            // Counted before the first claim, so the caller cannot miss a helper that got a chunk.
            job->active.fetch_add(1);
            job->run();
            if (job->active.fetch_sub(1) == 1) {
                job->active.notify_all();
            }
        });
    }
    job->run();
    for (int a = job->active.load(); a != 0; a = job->active.load()) {
        job->active.wait(a);
    }
}

} // namespace hyc
