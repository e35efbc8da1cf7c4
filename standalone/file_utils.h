// Paths of the per-user files of the tool and its sibling hosts, all inside one "Halcyra" folder
// of the user's settings folder. Pure text work: nothing is checked or created. Any thread.
#pragma once

#include <string>

namespace hyc {

struct FileUtils {
    static std::string get_false_color_ofx_config_path();
    static std::string get_false_color_preset_editor_log_path();
    static std::string get_false_color_preset_editor_imgui_log_path(); // computed once per process
    static std::string get_false_color_preset_editor_imgui_ini_path(); // computed once per process
    static std::string get_hyc_app_dir();                              // computed once per process
    static std::string get_false_color_ofx_log_path();
    static std::string get_remote_log_path();
    static std::string get_remote_imgui_ini_path(); // computed once per process
    static std::string get_remote_imgui_log_path(); // computed once per process
    static std::string get_adobepp_log_path();
    static std::string get_fcpx_log_path();
    static std::string get_diagnostics_log_path();
    static std::string get_ps_log_path();
    static std::string get_ps_imgui_ini_path(); // computed once per process
    static std::string get_ps_imgui_log_path(); // computed once per process
};

} // namespace hyc
