// The shell's end of the completion path: when the GPU finished one of a main-window frame's
// command buffers, the callbacks the render system filed under that buffer move onto the main-thread
// queue as one task, so they run in the main-thread queue step of a later frame. Both forms go
// through render_system::process_frame_complete_callbacks_for_buffer. Main thread (where the shell
// polls its queue's fences).
#pragma once

namespace orvo {

struct crossplatform_app {
    // The frame's main buffer completed. Nothing without a render system or a running task manager.
    static void execute_complete_frame_callbacks(void* command_buffer);
    // The frame's async buffer completed: the same path for the callbacks filed under it.
    static void execute_async_complete_frame_callbacks(void* command_buffer);
};

} // namespace orvo

namespace orvo::shell {
inline void execute_complete_frame_callbacks(void* command_buffer) {
    crossplatform_app::execute_complete_frame_callbacks(command_buffer);
}
inline void execute_async_complete_frame_callbacks(void* command_buffer) {
    crossplatform_app::execute_async_complete_frame_callbacks(command_buffer);
}
} // namespace orvo::shell
