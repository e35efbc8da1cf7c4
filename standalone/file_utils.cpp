/*
 * Each path is the application data folder, one fixed folder name and a fixed file name joined
 * together. The getters come in two forms: some join anew on every call, the others keep the first
 * result in a function-local static and hand out copies of it. If the data folder changed while
 * the process runs, only the first form would follow it.
 */
#include "standalone/file_utils.h"

#include "orvo/core/fs.h"
#include "orvo/core/utils.h"

namespace hyc {
namespace {

// All paths here go through this name, so changing it moves configuration, logs and ImGui state
// together and leaves files in the old folder unread.
constexpr const char* k_folder = "Halcyra";

std::string user_file(const char* name) {
    return orvo::fs::combine(orvo::core::utils::get_app_data_dir(false), k_folder, name);
}

} // namespace

std::string FileUtils::get_false_color_ofx_config_path() { return user_file("config.ini"); }
std::string FileUtils::get_false_color_preset_editor_log_path() { return user_file("preset_editor.log"); }

std::string FileUtils::get_false_color_preset_editor_imgui_log_path() {
    // C++ initialises this static once, even with concurrent first calls. Callers get a copy and
    // must keep it alive while they use its c_str().
    static const std::string path = user_file("preseteditorimgui.log");
    return path;
}

std::string FileUtils::get_false_color_preset_editor_imgui_ini_path() {
    static const std::string path = user_file("preseteditorimgui.ini");
    return path;
}

std::string FileUtils::get_hyc_app_dir() {
    // Joined directly instead of through user_file because the result is the folder itself,
    // without a file name.
    static const std::string path = orvo::fs::combine(orvo::core::utils::get_app_data_dir(false), k_folder);
    return path;
}

std::string FileUtils::get_false_color_ofx_log_path() { return user_file("ofx.log"); }
std::string FileUtils::get_remote_log_path() { return user_file("remote.log"); }

std::string FileUtils::get_remote_imgui_ini_path() {
    static const std::string path = user_file("imgui.ini");
    return path;
}

std::string FileUtils::get_remote_imgui_log_path() {
    static const std::string path = user_file("imgui.log");
    return path;
}

std::string FileUtils::get_adobepp_log_path() { return user_file("adbpp.log"); }
std::string FileUtils::get_fcpx_log_path() { return user_file("fcpx.log"); }
std::string FileUtils::get_diagnostics_log_path() { return user_file("diagnostics.log"); }
std::string FileUtils::get_ps_log_path() { return user_file("ps.log"); }

std::string FileUtils::get_ps_imgui_ini_path() {
    static const std::string path = user_file("psimgui.ini");
    return path;
}

std::string FileUtils::get_ps_imgui_log_path() {
    static const std::string path = user_file("psimgui.log");
    return path;
}

} // namespace hyc
