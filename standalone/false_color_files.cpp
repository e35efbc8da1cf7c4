// The engine's preset files and LUT exports: thin members over the format readers and writers.
#include <vector>

#include "orvo/core/logger.h"
#include "orvo/core/string_utils.h"
#include "standalone/false_color.h"
#include "standalone/legacy_preset_file.h"
#include "standalone/lut_export.h"
#include "standalone/preset_file.h"

namespace hyc {

bool false_color::deserialize(const char* text, false_color_settings& settings) {
    std::vector<indicator_data>& list = preset_text_mode(text) == mode_hdr ? hdr_indicators : sdr_indicators;
    return hyc::deserialize(text, list, settings);
}

std::string false_color::serialize(const false_color_settings& settings) {
    return hyc::serialize(active_indicators(settings), settings);
}

bool false_color::import_preset(const char* path, false_color_settings& settings) {
    using orvo::core::string_utils::ends_with;
    const std::string file = path ? path : "";
    if (ends_with(file, ".hyc") || ends_with(file, ".hycp"))
        return import_legacy_preset(file.c_str(), settings);
    const std::string text = orvo::core::string_utils::load_file(file);
    if (text.empty())
        return false;
    return deserialize(text.c_str(), settings);
}

bool false_color::export_preset(const char* path, const false_color_settings& settings) {
    const std::string file = path ? path : "";
    if (orvo::core::string_utils::save_file(serialize(settings), file))
        return true;
    orvo::core::log()->error("false_color::export_preset: could not write {}", file);
    return false;
}

bool false_color::import_legacy_preset(const char* path, false_color_settings& settings) {
    const std::string text = orvo::core::string_utils::load_file(path ? path : "");
    return import_legacy_preset_from_str(text.c_str(), settings);
}

bool false_color::import_legacy_preset_from_str(const char* text, false_color_settings& settings) {
    return read_legacy_preset_text(text, sdr_indicators, settings);
}

std::string false_color::generate_lut_cube(const false_color_settings& settings, int size) {
    std::vector<float> mapping(mapping_floats, 0.0f);
    process(settings, mapping.data());
    return lut_cube_text(mapping, settings.mode, size);
}

std::string false_color::generate_lut_vlt(const false_color_settings& settings, int /*size*/) {
    std::vector<float> mapping(mapping_floats, 0.0f);
    process(settings, mapping.data());
    return lut_vlt_text(mapping, settings.mode);
}

bool false_color::save_lut(const std::string& path, const false_color_settings& settings, int size) {
    return write_lut_file(generate_lut_cube(settings, size), path);
}

bool false_color::save_lut_vlt(const std::string& path, const false_color_settings& settings, int size) {
    return write_lut_file(generate_lut_vlt(settings, size), path);
}

} // namespace hyc
