// Start-up settings of the shell: filled once by the program's entry and handed to orvo::app::run,
// which keeps its own copy. A plain record; texts are borrowed and must outlive run().
#pragma once

#include <cstdint>

namespace orvo {

struct app_settings {
    const char* title = nullptr;     // window title (UTF-8)
    const char* log_path = nullptr;  // log file for the render layer's logger; null: no logger
    const char* imgui_log_path = ""; // ImGui log file of every window
    const char* imgui_ini_path = ""; // ImGui layout file of the main window
    bool load_unicode_font = false;  // merge the embedded CJK-capable font
    bool load_polish_font = false;   // merge the font with the Polish letters
    bool start_fullscreen = false;
    std::int32_t window_x = 10; // content origin in screen points, top-left origin
    std::int32_t window_y = 10;
    std::int32_t window_width = 1280; // content size in points
    std::int32_t window_height = 720;
    bool modal = false;         // run() returns when the main window closes
    std::uint8_t log_level = 0; // an orvo::core::LogLevel
    bool edr = false;           // extended range drawables (not available: always SDR)
    bool enable_compute = false;
    bool gpu_capture = false;
    bool stay_on_top = false;
    bool raise_priority = false;
    float small_font_factor = 0.0f;
    bool black_background = true;
    float ui_scaling = 0.0f;         // 0.5 or less means 1.0
    std::int32_t preferred_fps = 60; // clamped to 30..240
    void* device = nullptr;          // GPU device; null: the window's own GL context
    bool use_os_menu = true;         // route the UI kit's menu calls to the menu model
    bool transparent_titlebar = false;
    bool secondary_window = true;
    bool detach_on_modal_close = false;
};

} // namespace orvo
