/*
 * Loads a saved window layout into the current ImGui context, treating an absent file as normal
 * and logging one that was refused.
 */
#include "orvo/app/imgui/layout_file.h"

#include <imgui.h>

#include "orvo/core/logger.h"
#include "orvo/core/regular_file.h"

namespace ImGui {

bool LoadLayoutFile(const std::string& path) {
    if (path.empty())
        return false;
    std::string text;
    const orvo::fs::file_refusal refusal = orvo::fs::read_regular_file(path, k_max_layout_file_bytes, text);
    if (refusal == orvo::fs::file_refusal::missing)
        return false;
    if (refusal != orvo::fs::file_refusal::none) {
        orvo::core::log()->warn("LoadLayoutFile: layout file {} {}, starting with the default layout", path,
                                orvo::fs::describe(refusal));
        return false;
    }
    // ImGui parses its own copy of the text, so the local string may go afterwards.
    LoadIniSettingsFromMemory(text.data(), text.size());
    return true;
}

} // namespace ImGui
