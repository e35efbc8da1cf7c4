/*
 * Keeps a process-wide script of dialog answers and a log of the requests that used it. A test
 * queues answers; dialog_backend_run logs the request, takes the front answer and calls it to get
 * the response. The queue, the log and the start-up settings sit in one object behind one mutex.
 * An answer must be queued before its dialog runs, since an empty queue yields an error at once
 * instead of waiting.
 */
#include "orvo/core/platform/scripted_responder.h"

#include <deque>
#include <mutex>
#include <utility>

namespace orvo::core::platform {
namespace {

constexpr const char* k_no_answer = "scripted responder: no answer queued";

struct script_state {
    std::mutex mutex;
    std::deque<scripted::responder> answers;
    std::vector<dialog_request> requests;
    bool init_ok = true;
    const char* init_error = nullptr;
    bool started = false;
};

// Built on first use, so code running during static initialisation can already queue answers.
script_state& state() {
    static script_state s;
    return s;
}

} // namespace

namespace scripted {

void push(dialog_response answer) {
    // A fixed answer becomes a responder that ignores the request, so both kinds share one queue.
    // The mutex is not recursive; locking it here too would deadlock in the other overload.
    push(responder([answer = std::move(answer)](const dialog_request&) { return answer; }));
}

void push(responder answer) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.answers.push_back(std::move(answer));
}

void push_ok(std::string path) { push(dialog_response{NFD_OKAY, {std::move(path)}, nullptr}); }
void push_cancel() { push(dialog_response{NFD_CANCEL, {}, nullptr}); }

void set_init_result(bool ok, const char* error) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.init_ok = ok;
    s.init_error = error;
}

std::vector<dialog_request> requests() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.requests;
}

std::size_t pending_answers() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.answers.size();
}

void reset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.answers.clear();
    s.requests.clear();
    s.init_ok = true;
    s.init_error = nullptr;
    s.started = false;
}

} // namespace scripted

bool dialog_backend_init(const char*& error) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.init_ok) {
        error = s.init_error;
        return false;
    }
    s.started = true;
    return true;
}

bool dialog_backend_active() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.started;
}

dialog_response dialog_backend_run(const dialog_request& request) {
    scripted::responder answer;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Logged before the queue is checked, so a dialog that finds no answer still shows up in
        // requests().
        s.requests.push_back(request);
        if (s.answers.empty())
            return {NFD_ERROR, {}, k_no_answer};
        answer = std::move(s.answers.front());
        s.answers.pop_front();
    }
    // Outside the lock: the answer may look at the script or wait for another thread.
    return answer ? answer(request) : dialog_response{NFD_ERROR, {}, k_no_answer};
}

} // namespace orvo::core::platform
