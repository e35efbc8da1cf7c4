// The completion path of a main-window frame: the callbacks the render system collected for a
// command buffer, and its async list, moved onto the main-thread queue as one task each, so they run
// in the main-thread queue step of a later frame. Called where the shell learns that the GPU
// finished a submission.
#pragma once

namespace orvo {

struct crossplatform_app {
    // Moves the callbacks filed under command_buffer out (under the frame-complete mutex) and queues
    // one main-thread task that calls them in registration order. Nothing without a render system.
    static void execute_complete_frame_callbacks(void* command_buffer);
    // Queues one main-thread task that takes the async list (leaving it empty) and calls it in order.
    static void execute_async_complete_frame_callbacks();
};

} // namespace orvo

namespace orvo::shell {
inline void execute_complete_frame_callbacks(void* command_buffer) {
    crossplatform_app::execute_complete_frame_callbacks(command_buffer);
}
inline void execute_async_complete_frame_callbacks() { crossplatform_app::execute_async_complete_frame_callbacks(); }
} // namespace orvo::shell
