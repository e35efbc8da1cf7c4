// Stand-ins for the render-layer services the shell needs before that layer provides them: its
// start-up and release, and the frame-state members of the render system (the frame's command
// buffers, the frame arena, completion callbacks and the screenshot request). Everything here is
// meant to be swapped for the layer's own members once they exist; the start-up pair is defined
// weak so that the layer's definitions take precedence when linked. Main thread unless noted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvo/system/handles.h"
#include "orvo/system/system_desc.h"

namespace orvo::system {

// Starts, in order: the logger (when log_path is set and none runs), the main-thread record, the
// clock, the memory pool, the task manager (one worker per hardware thread), the scheduler, the
// resource pools and the render system. Called once, by the main window's controller.
void init(const system_desc& desc);
// Tears down what init started, in reverse, the logger last. Pending delayed releases are dropped.
void release();

} // namespace orvo::system

namespace orvo::system::shim {

// The render system's frame state written by the shell at the start of every main-window frame.
struct frame_state {
    void* command_buffer = nullptr;       // valid only during the frame that set it
    void* async_command_buffer = nullptr;
    std::uint8_t* frame_arena = nullptr;
    std::uint64_t frame_arena_capacity = 0;
    std::uint32_t frame_arena_used = 0;
    std::uint32_t frame_arena_last_used = 0;

    std::uint64_t screenshot_frame = 0; // 0 = none
    std::function<void(texture, std::uint64_t)> screenshot_callback;

    // Callbacks per command buffer; guarded by frame_complete_mutex (the completion path takes them).
    std::map<void*, std::vector<std::function<void()>>> frame_complete_callbacks;
    std::mutex frame_complete_mutex;
    // Run after the frame's async command buffer completed; main thread only.
    std::vector<std::function<void()>> async_frame_complete_callbacks;
};

// The one frame state; empty outside init..release.
frame_state& frame();

// Registers fn to run on the main thread once the GPU finished the current frame's command buffer.
// Outside a frame (no command buffer) fn is dropped with a warning.
void on_frame_complete(std::function<void()> fn);
// Registers fn to run after the current frame's async command buffer completed.
void on_async_frame_complete(std::function<void()> fn);
// Asks the shell to copy what the main window shows in `frame` into a texture and hand it to
// `callback` (main thread, a later frame).
void request_screenshot(std::uint64_t frame, std::function<void(texture, std::uint64_t)> callback);

} // namespace orvo::system::shim
