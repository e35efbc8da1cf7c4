// One window of the shell: its GLFW window with a GL 4.5 core context, its own ImGui and 3D plot
// contexts, two frames in flight, the frame (draw) and the orderly close. The main window's
// controller also starts and releases the render layer and the core task manager's workers. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "orvo/app/button_stamps.h"
#include "orvo/app/frame_demand.h"
#include "orvo/app/frame_pacing.h"
#include "orvo/app/frames_in_flight.h"
#include "orvo/app/gl_frame.h"
#include "orvo/app/input_queue.h"
#include "orvo/app/presented_frame.h"
#include "orvo/app/title_bar_drag.h"
#include "orvo/app/ui_activity.h"
#include "orvo/system/handles.h"

struct GLFWwindow;
struct ImGuiContext;
namespace ImPlot3D {
struct ImPlot3DContext;
}

namespace orvo::shell {

class view_controller {
public:
    // Creates the window hidden at the settings' size, its GL context (failure is fatal: message box
    // and abort), the ImGui and plot contexts with the UI kit's theme and fonts, and for the main
    // window the render layer and the GPU information lines.
    explicit view_controller(bool secondary);
    // Closes the window when window_will_close has not run yet.
    ~view_controller();
    view_controller(const view_controller&) = delete;
    view_controller& operator=(const view_controller&) = delete;

    GLFWwindow* window() const { return m_window; }
    bool is_secondary() const { return m_secondary; }
    bool is_closed() const { return m_closed; }
    int preferred_fps() const { return m_preferred_fps; }
    ImGuiContext* imgui_context() const { return m_imgui; }
    // Set while the secondary-window code places a new window: its moves and resizes are not saved.
    void set_restore_in_progress(bool on) { m_restore_in_progress = on; }
    bool restore_in_progress() const { return m_restore_in_progress; }
    // A secondary window is paused while iconified; the main window never is.
    bool is_paused() const { return m_paused; }
    title_bar_drag& title_bar_strip() { return m_title_bar; }

    // Installs the window's input callbacks and the renderer back ends: the view is live from now on.
    void load_view();
    // Makes this window's GL, ImGui and plot contexts current.
    void make_current();
    // The rate the next frame of this window runs at.
    int target_fps() const;
    bool frame_due(frame_timer::clock::time_point now) const { return m_timer.due(now); }
    frame_timer::clock::duration time_to_next_frame(frame_timer::clock::time_point now) const {
        return m_timer.wait_time(now);
    }

    // Whether the next frame is to be drawn (frame_demand); `work_ran` tells that main-thread work
    // ran since the previous frame. Main window: also application requests and queued frame work.
    bool frame_needed(frame_timer::clock::time_point now, bool work_ran);
    // Time until a frame that nothing asks for is due (the idle frame, or a text field's caret showing
    // or hiding, as the last frame_needed saw it); max() when every frame is drawn.
    frame_timer::clock::duration time_to_idle_frame(frame_timer::clock::time_point now) const;
    // An input or window event reached this window: a frame is wanted from now on.
    void note_event() {
        m_signals.events = true;
        note_wanted();
    }
    // The pointer moved over this window: a frame is wanted from now on, with fewer frames after it.
    void note_pointer_moved() {
        m_signals.pointer_moved = true;
        note_wanted();
    }

    // One frame of this window (the whole frame loop step). Closes the window when a quit was asked.
    void draw();
    // Completes the submissions the GPU has finished.
    void poll_completions();
    // The orderly close; runs once. For the main window: waits for the frames in flight, calls the
    // application's shutdown(), releases the screenshot textures and the render layer, tears ImGui
    // down (writing its layout file) and calls on_exit().
    void window_will_close();

    // A key, mouse-button, character or focus event for the UI library, taken by the next frame
    // that can (input_queue).
    void queue_input(const input_event& event) { m_input.push(event); }

    // Input forwarded by the window callbacks.
    void on_drop(int count, const char** paths);
    void on_focus(bool focused);
    void on_iconify(bool iconified);
    // A left-button press or release at the cursor; true when the drag strip took it.
    bool on_mouse_button(int button, int action, const button_stamps::stamp& at);
    // When and where the button event the toolkit hands on now was made.
    button_stamps::stamp button_stamp(int button, bool press);
    // Notes the button events waiting for the loop's next poll (call just before it).
    void peek_input();
    void on_cursor_moved(double x, double y);
    void on_moved();
    void on_resized();

private:
    void note_wanted() {
        if (!m_frame_wanted_since)
            m_frame_wanted_since = frame_timer::clock::now();
    }
    bool has_active_text_input() const;
    bool ui_active() const;
    // After a frame: the signals it leaves for the next one (a popup opened or closed, something new
    // drawn).
    void frame_ended(bool screen_changed);
    double redraw_period() const;
    void release_font_pixels();
    // The platform back end's frame start, with the queued input this frame takes.
    void new_platform_frame();
    // Modifier keys the library does not hold but an event after a focus gain reports held.
    void assume_modifiers(int mods);
    void key_changed(int key, bool down);
    void update_modifier_flags();
    void frame_main(int fb_width, int fb_height);
    void frame_secondary(int fb_width, int fb_height);
    void wait_for_frame_slot();
    void complete(frame_buffer& buffer);
    void take_screenshot(int width, int height);
    void notify_screenshot();
    void save_imgui_settings();
    void teardown_imgui();

    bool m_secondary = false;
    bool m_closed = false;
    bool m_view_loaded = false;
    bool m_close_in_progress = false; // a detached modal close started
    bool m_restore_in_progress = false;
    bool m_paused = false;
    title_bar_drag m_title_bar;
    input_queue m_input;
    button_stamps m_button_stamps;
    std::optional<std::pair<double, double>> m_pointer; // where the pointer was last reported
    int m_assumed_modifiers = 0;                        // modifier bits held since before a focus gain, not yet let go
    GLFWwindow* m_window = nullptr;
    ImGuiContext* m_imgui = nullptr;
    ImPlot3D::ImPlot3DContext* m_implot3d = nullptr;
    std::string m_ini_path; // layout file, written by the shell itself (atomically)
    int m_preferred_fps = 60;
    frame_timer m_timer;
    frame_demand m_demand;
    draw_watchdog m_watchdog; // main window only
    // Since when the next frame has been wanted; empty while none is.
    std::optional<frame_timer::clock::time_point> m_frame_wanted_since;
    frame_signals m_signals{true, false, false, false};
    frame_signals m_frame_signals{}; // what the frame being drawn is drawn for
    popup_watch m_popups;
    // What is on screen; main window: the frames since it was presented that kept it.
    presented_frame m_presented;
    std::int64_t m_frames_kept = 0;
    frame_timer::clock::time_point m_last_frame{};
    bool m_active = true;                // the last frame_needed answer
    bool m_font_pixels_released = false; // the atlas's CPU copies were dropped after the upload
    frames_in_flight m_in_flight;
    void* m_backend_device = nullptr; // render back end's device (main window only)
    void* m_backend_queue = nullptr;  // this window's command queue
    bool m_core_workers = false;      // this controller started the core task manager's workers
    std::unique_ptr<std::uint8_t[]> m_frame_arena;

    struct screen_texture {
        std::uint64_t frame = 0;
        system::texture texture;
    };
    screen_texture m_screen_texture[2];
    std::uint32_t m_screen_texture_idx = 0;
};

// The drag strip of a main window without a title bar starts this many points from the left.
inline constexpr double main_drag_start_x = 400.0;

// Size of the per-frame scratch arena handed to the render system.
inline constexpr std::uint64_t frame_arena_bytes = 1'048'576;

// Frames of one window that may be queued on the GPU, and the frames-in-flight wait that keeps to
// it: a main frame commits two buffers (async, then main), a secondary frame one. Waiting until
// fewer than 3 (main) or 2 (secondary) buffers are unfinished means the frame before the previous
// one has completed.
inline constexpr int frames_in_flight_limit = 2;
inline constexpr std::size_t main_frame_slot_wait = 3;
inline constexpr std::size_t secondary_frame_slot_wait = 2;

} // namespace orvo::shell
