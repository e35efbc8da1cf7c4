#include "standalone/config_utils.h"

#include <filesystem>
#include <locale>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "orvo/core/fs.h"
#include "orvo/core/logger.h"
#include "orvo/core/regular_file.h"
#include "orvo/core/string_utils.h"
#include "orvo/core/utils.h"
#include "standalone/file_utils.h"

namespace pt = boost::property_tree;

namespace hyc {
namespace {

// Numbers and flags convert in the classic locale whatever the process's global locale is.
template <typename T>
T get_value(const pt::ptree& tree, const char* key) {
    return tree.get<T>(
        key, pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>(std::locale::classic()));
}

// A key that is absent keeps its default and is added to `missing`; a bad value keeps the default
// with an error line of its own.
template <typename T>
void read_key(const pt::ptree& tree, const char* key, T& field, std::vector<const char*>& missing) {
    if (!tree.get_child_optional(key)) {
        missing.push_back(key);
        return;
    }
    try {
        field = get_value<T>(tree, key);
    } catch (const std::exception& e) {
        orvo::core::log()->error("Utils::read_ofx_config (field: {}) exception {}", key, e.what());
    }
}

// The settings file is a few hundred bytes; anything far larger is no settings file.
constexpr std::uint64_t config_max_bytes = 1u << 20;

// Parses the file at `path` like the INI reader does, but only a regular file within the size limit
// is opened (a FIFO would block the start-up). Errors name the file as the INI reader's do.
void read_ini_file(const std::string& path, pt::ptree& tree) {
    std::string text;
    const orvo::fs::file_refusal refusal = orvo::fs::read_regular_file(path, config_max_bytes, text);
    if (refusal == orvo::fs::file_refusal::too_large)
        throw pt::ini_parser_error("file is larger than " + std::to_string(config_max_bytes) + " bytes", path, 0);
    if (refusal != orvo::fs::file_refusal::none)
        throw pt::ini_parser_error(std::string("cannot open file: ") + orvo::fs::describe(refusal), path, 0);
    // Editors on other systems may start the file with a UTF-8 byte-order mark, and a file saved again
    // by another such editor with a second one; none is part of the first key.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    std::size_t marks = 0;
    while (std::string_view(text).substr(marks).starts_with(bom))
        marks += bom.size();
    text.erase(0, marks);
    std::istringstream in(text);
    try {
        pt::read_ini(in, tree);
    } catch (const pt::ini_parser_error& e) {
        throw pt::ini_parser_error(e.message(), path, e.line());
    }
}

template <typename T>
void put_value(pt::ptree& tree, const char* key, const T& value) {
    tree.put(key, value,
             pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>(std::locale::classic()));
}

} // namespace

OfxConfig ConfigUtils::read_false_color_ofx_config() { return read_ofx_config("Halcyra"); }

OfxConfig ConfigUtils::read_ofx_config(const std::string& /*name*/) {
    const std::string path = FileUtils::get_false_color_ofx_config_path();
    OfxConfig config;
    pt::ptree tree;
    // No file: the defaults, silently. A file that cannot be reached or read, or that the reader
    // rejects: the defaults and one line with the reason (the reader's text names the file).
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return config;
    if (ec) {
        orvo::core::log()->error("Utils::read_ofx_config exception {}: {}", path, ec.message());
        return config;
    }
    try {
        read_ini_file(path, tree);
    } catch (const std::exception& e) {
        orvo::core::log()->error("Utils::read_ofx_config exception {}", e.what());
        return config;
    }

    std::vector<const char*> missing;
    try {
        std::string background;
        read_key(tree, "mode", background, missing);
        read_key(tree, "debug_log", config.debug_log, missing);
        read_key(tree, "shared_mem", config.shared_mem, missing);
        read_key(tree, "background_color", background, missing);
        config.background_color = background == "Gray" ? 0 : 1;
        read_key(tree, "dark_theme", config.dark_theme, missing);
        read_key(tree, "preset_window_w", config.preset_window_w, missing);
        read_key(tree, "preset_window_h", config.preset_window_h, missing);
        read_key(tree, "default_preset", config.default_preset, missing);
        read_key(tree, "use_d3d", config.use_d3d, missing);
        read_key(tree, "transmitter_port", config.transmitter_port, missing);
        read_key(tree, "remote_port", config.remote_port, missing);
        read_key(tree, "remote_ip", config.remote_ip, missing);
        read_key(tree, "window_w", config.window_w, missing);
        read_key(tree, "window_h", config.window_h, missing);
        read_key(tree, "window_x", config.window_x, missing);
        read_key(tree, "window_y", config.window_y, missing);
        read_key(tree, "fullscreen", config.fullscreen, missing);
        read_key(tree, "remote_stay_on_top", config.remote_stay_on_top, missing);
    } catch (const std::exception& e) {
        orvo::core::log()->error("Utils::read_ofx_config exception {}", e.what());
    }
    // "mode" only stands in for a missing "background_color"; the writer never writes it.
    if (tree.get_child_optional("background_color"))
        std::erase_if(missing, [](const char* key) { return std::string_view(key) == "mode"; });
    if (!missing.empty()) {
        std::string keys;
        for (const char* key : missing)
            keys += (keys.empty() ? "" : ", ") + std::string(key);
        orvo::core::log()->info("Utils::read_ofx_config: {} has no {} ({}): {}", path, keys,
                                missing.size() == 1 ? "1 key" : std::to_string(missing.size()) + " keys",
                                missing.size() == 1 ? "its default applies" : "their defaults apply");
    }
    config.dark_theme = true;
    return config;
}

bool ConfigUtils::save_false_color_ofx_config(OfxConfig config) {
    return save_ofx_config("Halcyra", std::move(config));
}

bool ConfigUtils::save_ofx_config(const std::string& name, OfxConfig config) {
    bool ok = save_ofx_config_in(config, FileUtils::get_false_color_ofx_config_path());
    for (const std::string& folder :
         {orvo::core::utils::get_app_data_sandbox_free(name), orvo::core::utils::get_app_data_sandbox_full(name)}) {
        try {
            if (!folder.empty() && orvo::fs::exists(folder))
                ok = save_ofx_config_in(config, orvo::fs::combine(folder, "config.ini")) && ok;
        } catch (const std::exception& e) {
            orvo::core::log()->error("Utils::save_ofx_config exception {}", e.what());
        }
    }
    return ok;
}

std::string ConfigUtils::to_ini_text(const OfxConfig& c) {
    pt::ptree tree;
    put_value(tree, "debug_log", c.debug_log);
    put_value(tree, "shared_mem", c.shared_mem);
    tree.put("background_color", c.background_color == 0 ? "Gray" : "Black");
    put_value(tree, "dark_theme", c.dark_theme);
    put_value(tree, "preset_window_w", c.preset_window_w);
    put_value(tree, "preset_window_h", c.preset_window_h);
    put_value(tree, "default_preset", c.default_preset);
    put_value(tree, "use_d3d", c.use_d3d);
    put_value(tree, "transmitter_port", c.transmitter_port);
    put_value(tree, "remote_port", c.remote_port);
    tree.put("remote_ip", c.remote_ip);
    put_value(tree, "window_w", c.window_w);
    put_value(tree, "window_h", c.window_h);
    put_value(tree, "window_x", c.window_x);
    put_value(tree, "window_y", c.window_y);
    put_value(tree, "fullscreen", c.fullscreen);
    put_value(tree, "remote_stay_on_top", c.remote_stay_on_top);
    std::ostringstream out;
    pt::write_ini(out, tree);
    return out.str();
}

bool ConfigUtils::save_ofx_config_in(OfxConfig config, const std::string& path) {
    orvo::core::log()->info("Utils::save_ofx_config_in file({})", path);
    try {
        if (orvo::core::string_utils::save_file(to_ini_text(config), path))
            return true;
        orvo::core::log()->error("Utils::save_ofx_config_in could not write {}", path);
    } catch (const std::exception& e) {
        orvo::core::log()->error("Utils::save_ofx_config_in exception {}", e.what());
    } catch (...) {
        orvo::core::log()->error("Utils::save_ofx_config_in unknown exception");
    }
    return false;
}

} // namespace hyc
