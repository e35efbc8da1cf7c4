// The "General Settings" controls of the false-colour engine and the popup with the options of the
// selected handle, placed beside the scale from the strip rectangle of the previous frame.
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "orvo/app/imgui/widgets.h"
#include "orvo/core/string_utils.h"
#include "standalone/false_color.h"
#include "standalone/scale_ticks.h"

namespace hyc {

namespace {

// Icon font glyphs as UTF-8: long arrow up, paint brush, long arrow down.
constexpr const char* icon_up = "\xef\x85\xb6";     // U+F176
constexpr const char* icon_colour = "\xef\x87\xbc"; // U+F1FC
constexpr const char* icon_down = "\xef\x85\xb5";   // U+F175

// Combo items, one list a line. An item that starts with a digit begins a literal of its own, as
// "\0" followed by digits would read as one octal escape.
// clang-format off
constexpr const char* mode_items = "Luminosity\0HDR\0Saturation\0Saturation (2)\0Hue\0";
constexpr const char* scale_items = "IRE\0" "8-bit\0" "10-bit\0mV\0PQ\0HLG\0";
constexpr const char* white_items = "100 nits\0" "203 nits\0" "300 nits\0";
// clang-format on

constexpr ImGuiWindowFlags popup_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_AlwaysAutoResize;
static_assert(popup_flags == 107);

const char* caption(const char* icon, const char* text) {
    return orvo::core::string_utils::string_format_to("{} {}", icon, text);
}

} // namespace

bool false_color::draw_false_color_settings(false_color_settings& settings, false_color_scale_settings& scale) {
    bool changed = false;

    float opacity_pc = settings.opacity * 100.0f;
    if (ImGui::SliderFloat("Opacity", &opacity_pc, 0.0f, 100.0f, "%.0f%%", 0)) {
        settings.opacity = opacity_pc / 100.0f;
        changed = true;
    }
    int blur = settings.blur;
    if (ImGui::SliderInt("Blur", &blur, 0, 45, "%d", 0)) {
        settings.blur = blur;
        changed = true;
    }
    changed |= ImGui::Checkbox("Compact scale", &scale.compact);

    int mode = settings.mode;
    if (ImGui::Combo("Mode", &mode, mode_items, -1)) {
        settings.mode = mode;
        if (mode == mode_hdr) {
            settings.scale_type = scale_pq;
        } else if (mode >= 2 && mode <= 4) {
            settings.scale_type = scale_ire;
        }
        changed = true;
    }
    {
        ImGui::Disabler off(settings.mode != 0, nullptr);
        int type = settings.scale_type;
        if (ImGui::Combo("Scale", &type, scale_items, -1)) {
            settings.scale_type = static_cast<::hyc::scale_type>(std::clamp(type, 0, scale_type_count - 1));
            changed = true;
        }
    }
    {
        ImGui::Disabler off(settings.mode != mode_hdr, nullptr);
        changed |= ImGui::SliderFloat("Mastering", &settings.mastering_level, 1000.0f, 10000.0f, "%.0f nits", 0);
        int white = settings.white_level_idx;
        if (ImGui::Combo("White level", &white, white_items, -1)) {
            settings.white_level_idx = white;
            changed = true;
        }
    }

    ImGui::Separator();
    changed |= ImGui::Checkbox("Custom range", &settings.use_custom_range);
    if (settings.use_custom_range) {
        // Room for every bound a preset keeps (up to +-preset_max_custom_bound: "-1.6615349e+35%").
        static char min_label[32];
        static char max_label[32];
        get_scale_value_label(settings.scale_type, settings.custom_min, min_label, sizeof min_label);
        ImGui::Text("Min %s", min_label);
        ImGui::SameLine(0.0f, -1.0f);
        changed |= ImGui::ColorEdit4("##min_colour", &settings.custom_min_rgba.x, ImGuiColorEditFlags_NoInputs);
        const float upper = settings.custom_max;
        changed |= ImGui::SliderFloat("##Min", &settings.custom_min, 0.0f, upper, "", 0);

        get_scale_value_label(settings.scale_type, settings.custom_max, max_label, sizeof max_label);
        ImGui::Text("Max %s", max_label);
        ImGui::SameLine(0.0f, -1.0f);
        changed |= ImGui::ColorEdit4("##max_colour", &settings.custom_max_rgba.x, ImGuiColorEditFlags_NoInputs);
        const float lower = settings.custom_min;
        changed |= ImGui::SliderFloat("##Max", &settings.custom_max, lower, 100.0f, "", 0);
    }

    // After the mode combo: a switch between the SDR and HDR lists closes the popup.
    std::vector<indicator_data>& list = followed_list(settings);
    if (!scale.interactive || selected < 0 || selected >= static_cast<std::int32_t>(list.size())) {
        return changed;
    }
    const std::size_t i = static_cast<std::size_t>(selected);
    const bool hdr = settings.mode == mode_hdr;
    const bool last = i + 1 == list.size();

    const float x = scale_max.x + handle_height + 40.0f;
    const float yh = (100.0f - list[i].pos) * (scale_max.y - scale_min.y) / 100.0f + scale_min.y;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float y = std::min(yh, viewport->Pos.y + viewport->Size.y - popup_size.y - 4.0f);
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::Begin("Handle##false_color_handle_popup", nullptr, popup_flags);
    // A click into the window under the popup brings that window to the front; the popup goes back on
    // top of it, but stays below any open menu, combo list or modal.
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    }

    if (!last && !hdr) {
        if (ImGui::Checkbox(caption(icon_up, "Grey above"), &list[i].grayscale_up)) {
            list[i + 1].grayscale_down = list[i].grayscale_up;
            changed = true;
        }
    }
    if (!last) {
        changed |= ImGui::Checkbox(caption(icon_up, "Solid above"), &list[i].sharp_up);
    }
    changed |= ImGui::ColorEdit4(caption(icon_colour, "Colour"), &list[i].rgba.x, ImGuiColorEditFlags_NoInputs);
    if (i > 0) {
        changed |= ImGui::Checkbox(caption(icon_down, "Solid below"), &list[i].sharp_down);
    }
    if (i > 0 && !hdr) {
        if (ImGui::Checkbox(caption(icon_down, "Grey below"), &list[i].grayscale_down)) {
            list[i - 1].grayscale_up = list[i].grayscale_down;
            changed = true;
        }
    }

    const ImVec2 size = ImGui::GetWindowSize();
    popup_size = {size.x, size.y};
    ImGui::End();
    return changed;
}

} // namespace hyc
