// The settings file "config.ini" shared with the plug-in of the same family: the record and its
// reader and writers. Main thread; nothing throws to the caller.
#pragma once

#include <cstdint>
#include <string>

namespace hyc {

struct OfxConfig {
    bool debug_log = false;
    bool shared_mem = false;
    std::int32_t background_color = 1; // 0 grey, anything else black
    bool dark_theme = true;
    std::int32_t preset_window_w = 1100;
    std::int32_t preset_window_h = 500;
    std::int32_t default_preset = 0;
    bool use_d3d = true;
    std::int32_t remote_port = 1234;
    std::int32_t transmitter_port = 2234;
    std::int32_t window_w = 1600;
    std::int32_t window_h = 1000;
    std::int32_t window_x = 100;
    std::int32_t window_y = 100;
    bool fullscreen = false;
    bool remote_stay_on_top = false;
    std::string session_text; // carried with the record, never stored in the file
    std::string remote_ip = "127.0.0.1";
    bool session_flag_a = false; // carried with the record, never stored in the file
    bool session_flag_b = false;
    bool session_flag_c = false;

    bool operator==(const OfxConfig&) const = default;
};

struct ConfigUtils {
    static OfxConfig read_false_color_ofx_config();
    // Reads the per-user file whatever `name` holds; no file gives the defaults silently, a file that
    // cannot be read or is rejected whole gives the defaults and one error line; a missing or bad key
    // one error line for that key.
    static OfxConfig read_ofx_config(const std::string& name);
    static bool save_false_color_ofx_config(OfxConfig config);
    // Writes the per-user file (and copies in host containers, which do not exist on this platform).
    static bool save_ofx_config(const std::string& name, OfxConfig config);
    // Replaces the file at `path` atomically; false (with an error line) when it could not be written,
    // the previous file then stays as it was. The folder is not created.
    static bool save_ofx_config_in(OfxConfig config, const std::string& path);

    // The text `save_ofx_config_in` writes.
    static std::string to_ini_text(const OfxConfig& config);
};

} // namespace hyc
