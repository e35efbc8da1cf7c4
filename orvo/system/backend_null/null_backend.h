// The recording null back end: defines the back-end seam without a GPU. Every call is recorded with
// its function name and a short argument text, and reports the success value set for that function
// (true unless a test changed it), so portable logic runs and is checked without a display. The
// recorder is thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::system::null_backend {

struct call {
    std::string function; // e.g. "system_init_backend"
    std::string detail;   // the arguments that matter, as text
};

// Every call since the last reset, in call order.
std::vector<call> calls();
// Number of recorded calls of one function.
std::size_t count(std::string_view function);
// Forgets the calls and the success values.
void reset();

// The value a function reports from now on; its effect on the records follows that value.
void set_success(std::string_view function, bool ok);
bool success(std::string_view function);

// Recorded calls made off the main thread while one is recorded, by function name, since the last
// reset: calls the GL back end could not serve.
std::vector<std::string> off_thread_calls();

// Back-end side: records one call.
void record(std::string_view function, std::string detail);
// A distinct non-null fake native object.
void* new_object();
// Pipelines built since the last render_release_backend.
std::size_t pipeline_count();

} // namespace orvo::system::null_backend
