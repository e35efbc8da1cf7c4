#include "orvo/app/frame_callbacks.h"

#include <functional>
#include <utility>
#include <vector>

#include "orvo/system/render_system.h"
#include "orvo/system/task_manager.h"

namespace orvo {

void crossplatform_app::execute_complete_frame_callbacks(void* command_buffer) {
    auto* tm = system::task_manager::ptr;
    auto* rs = system::render_system::ptr;
    if (!rs || !tm || !command_buffer)
        return;
    auto& fs = *rs;
    std::lock_guard lock(fs.frame_complete_mutex);
    auto it = fs.frame_complete_callbacks.find(command_buffer);
    if (it == fs.frame_complete_callbacks.end())
        return;
    auto callbacks = std::make_shared<std::vector<std::function<void()>>>(std::move(it->second));
    fs.frame_complete_callbacks.erase(it);
    tm->enqueue_main_thread(__PRETTY_FUNCTION__, [callbacks] {
        for (auto& fn : *callbacks)
            if (fn)
                fn();
    });
}

void crossplatform_app::execute_async_complete_frame_callbacks() {
    auto* tm = system::task_manager::ptr;
    if (!system::render_system::ptr || !tm)
        return;
    tm->enqueue_main_thread(__PRETTY_FUNCTION__, [] {
        auto* render = system::render_system::ptr;
        if (!render)
            return;
        auto callbacks = std::move(render->async_frame_complete_callbacks);
        render->async_frame_complete_callbacks.clear();
        for (auto& fn : callbacks)
            if (fn)
                fn();
    });
}

} // namespace orvo
