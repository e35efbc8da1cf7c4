// The abstract application the shell drives, and the window and frame services it offers. An
// application derives from orvo::app, implements the five pure operations and hands itself with an
// app_settings record to orvo::app::run. Every operation is called on the main thread; the services
// are main thread only unless their comment says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvo/app/app_settings.h"
#include "orvo/system/handles.h"

namespace orvo {

// One screen's extended-dynamic-range figures (1.0 everywhere on this platform).
struct edr_info {
    float max_potential = 1.0f;
    float max_reference = 1.0f;
    float max_current = 1.0f;
    std::int32_t screen_index = 0;
};

class app {
public:
    virtual ~app() = default;

    // First call of run(), before any window exists; false makes run() return at once.
    virtual bool on_entry() = 0;
    // Last call when the main window closes, after shutdown() and the render layer's release.
    virtual void on_exit() = 0;
    // Once, after the main window, its GL context, ImGui and the render layer exist. Result unused.
    virtual bool init() = 0;
    // Once per main-window frame, inside its ImGui frame, after the main-thread queues ran.
    virtual void draw() = 0;
    virtual void draw_secondary() {}
    // When the main window closes, after its frames in flight finished; before the render layer goes.
    virtual void shutdown() = 0;
    // A positive t lowers the main window's rate to 1/t frames per second (at most the preferred one).
    virtual double idle_wait_timeout_seconds() const { return 0.0; }
    // A positive t: the windows draw only when something can change what they show (input, window
    // events, queued work, request_redraw(), held keys or buttons, text input, a live resize, a popup
    // opening or closing) and a few frames after that, until a frame draws what the one before it
    // drew; otherwise one frame every t seconds, so an unchanged picture, or a popup left open, costs
    // no drawing. 0: every frame the pacing allows.
    virtual double redraw_on_demand_seconds() const { return 0.0; }
    // Logs what the application counts of its frames, once, with the shell's own count: when the main
    // window closes (before shutdown()) or the process ends.
    virtual void log_frame_counts() const {}
    virtual void set_secondary_window_enabled(bool) {}
    virtual void save_secondary_window_geometry(const std::string&) {}
    virtual std::string get_secondary_window_geometry() const { return {}; }
    virtual void save_secondary_window_open(bool) {}
    virtual bool get_secondary_window_open() const { return false; }
    virtual void save_secondary_window_hide_titlebar(bool) {}
    virtual bool get_secondary_window_hide_titlebar() const { return false; }
    // The three defaults below post their work to the main queue; any thread.
    virtual void request_secondary_window_open(bool open);
    virtual void apply_secondary_window_geometry();
    virtual void apply_secondary_window_decoration();
    virtual void sync_config_now() {}
    virtual void on_open_urls(std::vector<std::string>) {}
    // Paths of dropped files that pass the drop filter; x, y in window points, top-left origin.
    virtual void on_file_drop(const std::vector<std::string>&, float, float) {}
    // Never called on this platform: the toolkit reports no dragging phase.
    virtual void on_file_dropping(const std::vector<std::string>&, float, float, bool&) {}

    // The shell's one entry; main thread, once. Returns when on_entry refuses, when a modal run ends
    // or when the main window has closed. An exception leaving the loop is logged and rethrown.
    static void run(app& application, const app_settings& settings);

    // "x;y;w;h;screen" of the main window's content rectangle; "0;0;0;0;-1" without one. The text
    // lives in the core's formatting ring.
    const char* get_window_state() const;
    // Only sets the quit flag; the next frame closes its window.
    void quit();
    // The main window draws its next frame even when nothing else asks for one; any thread (a
    // sleeping loop sees it within its wake-up interval).
    void request_redraw();
    // Input the main window received waits for its later frames: the frame being drawn is not the
    // last of a burst, and what it would show only changes again. Main thread.
    bool input_waiting() const;
    const char* backend_version() const;
    // Seconds per frame from ImGui's running frame-rate average of the current context.
    double get_frame_duration() const;
    // GPU time of the last completed main-window frame; 0 before the first. Any thread.
    double execution_time_ms();
    std::uint64_t get_frame_count() const;
    // The drawable's pixel format, which screenshot textures share: rgba8_unorm here.
    system::texture::pixel_format get_pixel_fmt();
    // 0 none, 1 Rec.709, any other value sRGB. Stored for the views; the GL drawable is always sRGB.
    void set_colorspace(std::int32_t value);
    std::string get_app_url_args() const;
    // No screen reports extended range here: both fill 1.0 values.
    bool get_current_edr_info(edr_info& info);
    bool get_all_edr_info(std::vector<edr_info>& list);
    // The main window (a GLFWwindow*), null before it exists.
    void* get_window_handle() const;
    std::shared_ptr<void> get_shared_ctx();
    // Posts the toggle to the main queue; any thread.
    void toggle_stay_on_top();
    bool is_stay_on_top() const;
    void toggle_fullscreen();
    bool is_fullscreen() const;
    const std::vector<std::string>& get_app_args() const;
};

// Resizes the main window's content to width x height points; its top edge stays. Nothing without
// a main window.
void app_set_window_content_size(std::int32_t width, std::int32_t height);
// The main window's content size in points; 0, 0 without one.
void app_get_window_content_size(std::int32_t& width, std::int32_t& height);

} // namespace orvo
