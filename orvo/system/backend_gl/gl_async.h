// Off-thread command buffers of the GL back end. GL runs on the main thread only, so the GPU worker
// and the texture downloader build records of GL commands on their own threads; committing hands a
// record to the main thread, which executes it in the main window's context (the stored queue's)
// between timestamp queries and a fence
// (gl_async_poll, reached through the task manager's main-thread queue and each frame's poll), and a
// record whose fence signalled has its handlers run on the completion thread.
#pragma once

namespace orvo::system::gl {

// Main thread: executes the committed records and completes those whose fence signalled, waiting
// at most wait_ns for the oldest. Does nothing on other threads, while another context is current, or
// before gfx_async_init_backend.
void gl_async_poll(unsigned long long wait_ns = 0);

} // namespace orvo::system::gl
