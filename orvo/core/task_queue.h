// A locked first-in first-out list of functions returning bool, drained by its owner: a function
// that returns false stays queued for the next execute_all. Any thread may queue; the owner drains.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace orvo::core {

struct task_queue {
    // Appends fn (moved in).
    void queue(std::function<bool()> fn);

    // Runs every function queued before the call, oldest first, with no lock held; those returning
    // false go back behind whatever was queued meanwhile (functions may queue more work: it waits for
    // the next call). A throwing or empty function (std::bad_function_call) is dropped and its
    // exception propagates; the batch's functions after it stay queued, ahead of later work.
    void execute_all();

    // Takes the oldest function off the queue, then runs it with no lock held, so it may queue work
    // on this queue. Its result is not used: it is never re-queued. Does nothing when empty.
    void execute_one();

    std::deque<std::function<bool()>> tasks; // pending, oldest first; guarded by tasks_mutex
    std::mutex tasks_mutex;
};

} // namespace orvo::core
