// The engine's preset files and LUT exports: thin members over the format readers and writers.
#include <string_view>
#include <utility>
#include <vector>

#include "orvo/core/logger.h"
#include "orvo/core/regular_file.h"
#include "orvo/core/string_utils.h"
#include "standalone/false_color.h"
#include "standalone/legacy_preset_file.h"
#include "standalone/lut_export.h"
#include "standalone/preset_file.h"

namespace hyc {
namespace {

bool is_legacy_preset_path(const std::string& path) {
    // Endings match in any letter case, as the file dialog's filter does.
    using orvo::core::string_utils::ends_with_nocase;
    return ends_with_nocase(path, ".hyc") || ends_with_nocase(path, ".hycp");
}

// The preset file's text; empty (with a log line) for anything but a readable regular file within the
// preset size limit. Checked before a byte is read, so FIFOs and devices never block or flood.
std::string read_preset_file(const std::string& path, const char* reader) {
    std::string text;
    const orvo::fs::file_refusal refusal = orvo::fs::read_regular_file(path, preset_max_bytes, text);
    if (refusal == orvo::fs::file_refusal::too_large)
        orvo::core::log()->error("{}: {} is larger than {} bytes", reader, path, preset_max_bytes);
    else if (refusal != orvo::fs::file_refusal::none)
        orvo::core::log()->error("{}: {} {}", reader, path, orvo::fs::describe(refusal));
    else if (text.empty())
        orvo::core::log()->error("{}: {} is empty", reader, path);
    return text;
}

} // namespace

bool false_color::deserialize(const char* text, false_color_settings& settings) {
    preset_mends mends;
    const bool ok = read_text(text, settings, false, &mends);
    log_preset_mends(mends, "false_color::deserialize", "preset text");
    return ok;
}

bool false_color::read_text(const char* text, false_color_settings& settings, bool legacy, preset_mends* mends) {
    forget_handles();
    if (legacy)
        return read_legacy_preset_text(text, sdr_indicators, settings, mends);
    std::vector<indicator_data>& list = preset_text_mode(text) == mode_hdr ? hdr_indicators : sdr_indicators;
    return hyc::deserialize(text, list, settings, mends);
}

std::string false_color::serialize(const false_color_settings& settings) {
    return hyc::serialize(active_indicators(settings), settings);
}

bool false_color::import_preset(const char* path, false_color_settings& settings) {
    const std::string file = path ? path : "";
    const bool legacy = is_legacy_preset_path(file);
    const std::string text = read_preset_file(file, "false_color::import_preset");
    if (text.empty())
        return false;

    // All or nothing: the readers change the state key by key, so both lists and the settings are put
    // back unless the whole preset was read and holds a usable number of handles.
    std::vector<indicator_data> sdr_before = sdr_indicators;
    std::vector<indicator_data> hdr_before = hdr_indicators;
    const false_color_settings settings_before = settings;
    const std::int32_t selected_before = selected;
    const std::int32_t added_before = added;
    preset_mends mends;
    bool ok = read_text(text.c_str(), settings, legacy, &mends);
    if (!ok && !legacy) // the legacy reader logs its own errors
        orvo::core::log()->error("false_color::import_preset: {} is no valid preset", file);
    if (ok) {
        const std::size_t handles = (legacy || settings.mode != mode_hdr ? sdr_indicators : hdr_indicators).size();
        if (handles < 2 || handles > preset_max_handles) {
            orvo::core::log()->error("false_color::import_preset: {} holds {} handles (a preset needs 2 to {})", file,
                                     handles, preset_max_handles);
            ok = false;
        }
    }
    if (!ok) {
        sdr_indicators = std::move(sdr_before);
        hdr_indicators = std::move(hdr_before);
        settings = settings_before;
        selected = selected_before;
        added = added_before;
    } else {
        log_preset_mends(mends, "false_color::import_preset", file);
    }
    return ok;
}

bool false_color::export_preset(const char* path, const false_color_settings& settings) {
    const std::string file = path ? path : "";
    if (orvo::core::string_utils::save_file(serialize(settings), file))
        return true;
    orvo::core::log()->error("false_color::export_preset: could not write {}", file);
    return false;
}

bool false_color::import_legacy_preset(const char* path, false_color_settings& settings) {
    const std::string file = path ? path : "";
    const std::string text = read_preset_file(file, "false_color::import_legacy_preset");
    preset_mends mends;
    const bool ok = read_text(text.c_str(), settings, true, &mends);
    log_preset_mends(mends, "false_color::import_legacy_preset", file);
    return ok;
}

bool false_color::import_legacy_preset_from_str(const char* text, false_color_settings& settings) {
    preset_mends mends;
    const bool ok = read_text(text, settings, true, &mends);
    log_preset_mends(mends, "false_color::import_legacy_preset", "preset text");
    return ok;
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
