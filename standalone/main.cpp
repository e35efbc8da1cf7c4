// Halcyra Standalone entry point: reads config.ini, builds the title and the per-user paths, and
// hands the one application object with its start-up settings to the shell.
#include <string>

#include "orvo/app/app.h"
#include "orvo/app/app_settings.h"
#include "orvo/core/string_utils.h"
#include "standalone/app.h"
#include "standalone/config_utils.h"
#include "standalone/display_connection.h"
#include "standalone/file_utils.h"
#include "standalone/window_size.h"

int main() {
    hyc::OfxConfig config = hyc::ConfigUtils::read_false_color_ofx_config();

    static const std::string window_title =
        orvo::core::string_utils::string_format_to("Halcyra Standalone {}.{}.{} | 2022{}", 4, 0, 7, "");

    const std::string log_path = hyc::FileUtils::get_false_color_preset_editor_log_path();
    const std::string imgui_log_path = hyc::FileUtils::get_false_color_preset_editor_imgui_log_path();
    const std::string imgui_ini_path = hyc::FileUtils::get_false_color_preset_editor_imgui_ini_path();

    static hyc::a app;

    // A size saved on a larger screen must not push the window off this one. The connection the size
    // is read through stays open while the shell runs: closing it before the shell opens its own
    // would leave a server that resets with its last client resetting just then.
    const hyc::display_connection display;
    std::int32_t screen_w = 0;
    std::int32_t screen_h = 0;
    const bool have_screen = display.default_screen_size(screen_w, screen_h);
    std::int32_t window_w = config.window_w;
    std::int32_t window_h = config.window_h;
    hyc::clamp_window_size(window_w, window_h, have_screen, screen_w - 10, screen_h - 10);

    orvo::app_settings settings;
    settings.title = window_title.c_str();
    settings.log_path = log_path.c_str();
    settings.imgui_log_path = imgui_log_path.c_str();
    settings.imgui_ini_path = imgui_ini_path.c_str();
    settings.load_unicode_font = false;
    settings.load_polish_font = false;
    settings.start_fullscreen = config.fullscreen;
    settings.window_x = 10;
    settings.window_y = 10;
    settings.window_width = window_w;
    settings.window_height = window_h;
    settings.modal = false;
    settings.log_level = 0;
    settings.edr = false;
    settings.enable_compute = false;
    settings.gpu_capture = false;
    settings.stay_on_top = false;
    settings.raise_priority = false;
    settings.small_font_factor = 0.0f;
    settings.black_background = true;
    settings.ui_scaling = 0.0f;
    settings.preferred_fps = 60;
    settings.device = nullptr;
    settings.use_os_menu = true;
    settings.transparent_titlebar = false;
    settings.secondary_window = true;
    settings.detach_on_modal_close = false;

    orvo::app::run(app, settings);
    return 0;
}
