/*
 * Hands a completed command buffer to the render system when one exists; the two entry points
 * differ only in the function name passed along with it.
 */
#include "orvo/app/frame_callbacks.h"

#include "orvo/system/render_system.h"

namespace orvo {

void crossplatform_app::execute_complete_frame_callbacks(void* command_buffer) {
    if (auto* rs = system::render_system::ptr)
        rs->process_frame_complete_callbacks_for_buffer(command_buffer, __PRETTY_FUNCTION__);
}

void crossplatform_app::execute_async_complete_frame_callbacks(void* command_buffer) {
    if (auto* rs = system::render_system::ptr)
        rs->process_frame_complete_callbacks_for_buffer(command_buffer, __PRETTY_FUNCTION__);
}

} // namespace orvo
