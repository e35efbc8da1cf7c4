// The render system: the frame state the shell writes at the start of every main-window frame, the
// built-in resources, the per-frame profiler lists and the callbacks that run once a command buffer's
// GPU work completed. Frame members and passes belong to the main thread: a pass, read-back, mipmap
// build or release called on another thread is refused with the resource system's line (see
// resource_system::backend_thread_or_refuse) and does nothing. frame_index may be read anywhere;
// frame_complete_callbacks is shared with completion handlers under frame_complete_mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "orvo/system/builtin_pass_desc.h"
#include "orvo/system/handles.h"
#include "orvo/system/profiler.h"
#include "orvo/system/render_pass_desc.h"
#include "orvo/system/texture_desc.h"

namespace orvo::system {

class geometry_builder;

struct float2 {
    float x = 0.0f;
    float y = 0.0f;
};

// Trackpad state of one window, written by the shell's gesture handlers and erased after each draw.
struct native_pan_zoom_gesture {
    float2 pan;
    float2 position; // view coordinates, top-left origin
    float zoom = 0.0f;
    bool has_pan = false;
    bool has_zoom = false;
};

// Runs a moved list of callbacks in order; destroying it unrun destroys them without calling them.
struct frame_callbacks_task {
    std::shared_ptr<std::vector<std::function<void()>>> callbacks;
    void operator()() const;
};

class render_system {
public:
    inline static render_system* ptr = nullptr;

    render_system();
    ~render_system() = default;
    render_system(const render_system&) = delete;
    render_system& operator=(const render_system&) = delete;

    std::uint64_t screenshot_frame = 0;
    std::function<void(texture, std::uint64_t)> screenshot_callback;
    std::atomic<std::uint64_t> frame_index{0};
    void* command_buffer = nullptr;
    void* async_command_buffer = nullptr;
    char* frame_arena = nullptr;
    std::uint64_t frame_arena_capacity = 0;
    std::uint32_t frame_arena_used = 0;
    std::uint32_t frame_arena_last_used = 0;

    texture empty_lut_texture;
    texture white_texture;
    shader lut_shader, lut_1d_shader, lut_tetra_shader, convert_shader, downsample_shader;
    shader lanczos_horiz_shader, lanczos_vert_shader, gaussian_horiz_shader, gaussian_vert_shader;
    shader geometry_shader;

    // Indexed by frame_index & 1: the pair filled in one frame stays untouched during the next and is
    // emptied at the start of the frame after.
    std::vector<profiler_task> cpu_profiler_tasks[2];
    std::vector<profiler_task> gpu_profiler_tasks[2];
    double frame_start_us = 0.0; // clock::now_us() at the start of the frame

    // Every buffer's callbacks, the async buffer's included, filed under that buffer.
    std::unordered_map<void*, std::vector<std::function<void()>>> frame_complete_callbacks;
    std::mutex frame_complete_mutex;
    std::unordered_map<void*, native_pan_zoom_gesture> native_pan_zoom;

    // Fills the back end's quad-slot ring, then makes the ten built-in shaders and the two built-in
    // textures; a failure leaves the member 0. Main thread, after the resource system exists.
    void init();
    // Releases the built-ins, the back end's pass state and every callback still held (unrun).
    // Main thread.
    void release();

    // Encodes one full-target pass through the back end. Main thread.
    void render_pass(const render_pass_desc& d);
    // Draws b's list into d.destination with one vertex upload and one draw per entry; the vertex
    // bytes are copied during the call. Main thread.
    void render_pass_geometry(const render_pass_geom_desc& d, const geometry_builder& b);

    // Built-in passes on the frame's command buffer, or on d.own_command_buffer where the desc has
    // one. A stale source or destination, or a built-in shader that failed to build, skips the pass
    // with an error line. Main thread.
    void convert_pass(const convert_pass_desc& d);
    void render_lut_pass(const render_lut_pass_desc& d);
    // Two-pass forms render through an intermediate texture of the texture pool (w x source height,
    // the destination's format) and hand it back through the delete queue.
    void downsample_pass(const downsample_pass_desc& d);
    void gaussian_blur_pass(const gaussian_blur_pass_desc& d);
    // Copies level 0 of t into dst three frames later and calls done(dst); a stale t, a dst smaller
    // than the texture or a call off the main thread does nothing but log one error line (done is
    // never called then). Main thread.
    void download_texture_data(texture t, range dst, std::function<void(range)> done);
    // Builds t's mip chain from level 0 on the frame's command buffer. Main thread.
    void generate_mipmap(texture t);
    static std::uint32_t render_pass_bits(const render_pass_desc& d) { return system::render_pass_bits(d); }
    static std::uint32_t render_pass_bits(const render_pass_geom_desc& d) { return system::render_pass_bits(d); }

    // Keeps f until the current command buffer completes; dropped when the task manager is not
    // running. Main thread.
    void on_frame_complete(std::function<void()> f);
    // Keeps f until the current async command buffer completes (per buffer, like on_frame_complete,
    // so that no callback runs before its own GPU work); dropped when the task manager is not
    // running. Main thread.
    void on_async_frame_complete(std::function<void()> f);
    // The one completion path: moves the callbacks of the completed buffer cb into one main-thread
    // task named task_name (registration order); nothing for a null cb, a buffer without callbacks or
    // a task manager that is not running. Any thread.
    void process_frame_complete_callbacks_for_buffer(void* cb, const char* task_name = "");
    // The same for the completed async buffer cb.
    void process_async_frame_complete_callbacks(void* cb) { process_frame_complete_callbacks_for_buffer(cb); }
    // Runs, on the calling thread, the callbacks registered while no command buffer was set.
    void process_frame_complete_callbacks();

    // Empties both lists of the current parity. Main thread, after frame_index and frame_start_us are set.
    void reset_current_frame_profilers();

    std::uint32_t current_parity() const { return static_cast<std::uint32_t>(frame_index.load() & 1u); }
};

class resource_system;
// Makes the ten built-in shaders into r's members, in creation order; a failure leaves a member 0.
// Main thread (render_system::init).
void create_builtin_shaders(render_system& r, resource_system& rs);

// frame_index of the render system, 0 when there is none. Any thread.
std::uint64_t current_frame_index();

} // namespace orvo::system
