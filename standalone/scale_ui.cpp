// The scale widget on screen: the mapping strip with its outline, tick marks and labels of the
// scale type, the handles with their value labels, and the mouse handling that adds, drags,
// selects and marks handles. The buffer output goes through draw_scale_to_buffer.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <imgui.h>

#include "orvo/app/imgui/press_time.h"
#include "orvo/app/imgui/widgets.h"
#include "orvo/color/transfer_functions.h"
#include "orvo/core/string_utils.h"
#include "orvo/core/logger.h"
#include "standalone/false_color.h"
#include "standalone/preset_file.h"
#include "standalone/scale_tick_layout.h"
#include "standalone/scale_ticks.h"

namespace hyc {

namespace {

namespace tf = orvo::color::transfer_functions;

constexpr ImU32 col_white = 0xffffffff;
constexpr ImU32 col_red = 0xff0000ff;
constexpr ImU32 col_handle = 0xffc8c8c8;
constexpr ImU32 col_handle_hovered = 0xff0000c8;
constexpr ImU32 col_handle_dragged = 0xff00ff00;
constexpr ImU32 col_black = 0xff000000;

ImVec2 iv(const glm::vec2& v) { return ImVec2(v.x, v.y); }

// Scale positions (per cent) of the HDR handle range: the white level up to the mastering level.
struct hdr_range {
    float lo;
    float hi;
};

hdr_range hdr_range_of(const false_color_settings& settings) {
    return {100.0f * tf::linear_nits_to_pq(white_level_nits(settings.white_level_idx)),
            100.0f * tf::linear_nits_to_pq(settings.mastering_level)};
}

// The lower bound wins when the range is empty.
float clamp_hdr(float pos, const hdr_range& r) { return std::max(r.lo, std::min(pos, r.hi)); }

float random_channel() { return static_cast<float>(std::rand() % 1000 + 24) / 1023.0f; }

// The scale position a handle is drawn at: its own, on the scale; in HDR mode an unlocked handle
// inside the HDR range.
float shown_position(const indicator_data& handle, bool hdr, const hdr_range& range) {
    if (hdr && !handle.locked) {
        return clamp_hdr(handle.pos, range);
    }
    return std::clamp(handle.pos, 0.0f, 100.0f);
}

} // namespace

void CustomFontLoader::print(ImDrawList* list, const glm::vec2& pos, const char* text, std::uint32_t colour) const {
    if (list == nullptr || texture == 0) {
        return;
    }
    const ImTextureID id = ImGui::GetTextureID(orvo::system::texture{texture});
    if (id == nullptr) {
        return;
    }
    layout(pos, text,
           [&](const glyph_quad& q) { list->AddImage(id, iv(q.p0), iv(q.p1), iv(q.uv0), iv(q.uv1), colour); });
}

int false_color::draw_indicator(const false_color_settings& settings, ImDrawList* list, indicator_data& handle,
                                const glm::vec2& anchor, float height) {
    return draw_handle(settings, list, handle, anchor, height, false);
}

int false_color::draw_handle(const false_color_settings& settings, ImDrawList* list, indicator_data& handle,
                             const glm::vec2& anchor, float height, bool struck) {
    const bool down = ImGui::IsMouseDown(0);
    const bool clicked = ImGui::IsMouseClicked(0, false);
    const bool middle_clicked = ImGui::IsMouseClicked(2, false);
    const bool hdr = settings.mode == mode_hdr;
    const hdr_range range = hdr_range_of(settings);
    int result = 0;

    // Release: the handle settles inside its range. The clamp changes the mapping, so it counts as
    // a change. A release the widget did not see (the handle was not drawn then) settles it as well.
    if (handle.dragging && (ImGui::IsMouseReleased(0) || !down)) {
        handle.dragging = false;
        handle.last_mouse_pos = {0.0f, 0.0f};
        handle.pos = hdr ? clamp_hdr(handle.pos, range) : std::clamp(handle.pos, 0.0f, 100.0f);
        drag_lock = false;
        result = 2;
    }

    const float H = handle_height;
    const float L = ImGui::CalcTextSize(hdr ? "10000" : "100%").x;
    const float p = shown_position(handle, hdr, range);
    const float x0 = anchor.x;
    const float y = anchor.y + (100.0f - p) * height / 100.0f;

    ImGui::SetCursorScreenPos(ImVec2(x0, y - H / 2.0f));
    ImGui::Dummy(ImVec2(L + 4.0f + H, H));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 mouse = ImGui::GetMousePos();

    if ((hovered || struck) && clicked) {
        result = std::max(result, 1);
        if (!handle.dragging && !handle.locked && !drag_lock) {
            handle.dragging = true;
            handle.last_mouse_pos = {mouse.x, mouse.y};
            drag_lock = true;
        }
    }
    if (hovered && middle_clicked && !handle.locked) {
        handle.to_delete = true;
        result = 2;
    }

    ImU32 colour = hovered ? col_handle_hovered : col_handle;
    if (down && handle.dragging) {
        const float dy = mouse.y - handle.last_mouse_pos.y;
        handle.last_mouse_pos.y = mouse.y;
        if (height > 0.0f) {
            handle.pos += dy * -100.0f / height;
        }
        colour = col_handle_dragged;
        result = 2;
    }

    if (list != nullptr) {
        const float x1 = x0 + H + L + 4.0f;
        const ImVec2 tip(x0, y);
        const ImVec2 top(x0 + H, y - H / 2.0f);
        const ImVec2 bottom(x0 + H, y + H / 2.0f);
        list->AddTriangleFilled(tip, top, bottom, col_black);
        list->AddRectFilled(top, ImVec2(x1, y + H / 2.0f), col_black);
        list->AddLine(tip, top, colour, 1.0f);
        list->AddLine(tip, bottom, colour, 1.0f);
        list->AddLine(bottom, ImVec2(x1, y + H / 2.0f), colour, 1.0f);
        list->AddLine(top, ImVec2(x1, y - H / 2.0f), colour, 1.0f);
        list->AddLine(ImVec2(x1, y - H / 2.0f), ImVec2(x1, y + H / 2.0f), colour, 1.0f);

        static char label[8];
        label[0] = '\0';
        get_scale_value_label(settings.scale_type, std::clamp(handle.pos, 0.0f, 100.0f), label, sizeof label);
        const ImVec2 ts = ImGui::CalcTextSize(label);
        list->AddText(ImVec2(x0 + H + L - ts.x, y + 1.0f - ts.y / 2.0f), colour, label);
    }
    return result;
}

bool false_color::draw_false_color_scale(false_color_settings& settings, const false_color_scale_settings& scale) {
    if (!(scale.size.x > 0.0f) || !(scale.size.y > 0.0f)) {
        return false;
    }
    bool changed = false;
    const glm::vec2 margins{scale.margins.x >= 0.0f ? scale.margins.x : default_margins.x,
                            scale.margins.y >= 0.0f ? scale.margins.y : default_margins.y};
    const float inner_height = scale.size.y - 2.0f * margins.y;

    // The rectangle uses the width of the previous call; a width change shows from the next one.
    scale_min = scale.position + margins;
    scale_max = scale_min + glm::vec2(scale_width, inner_height);

    if (scale.compact != last_compact) {
        last_compact = scale.compact;
        changed = true;
    }
    const float target_width = scale.compact ? 26.0f : 40.0f;
    if (scale_width != target_width) {
        scale_width = target_width;
        changed = true;
    }

    if (scale.draw_to_texture || scale.draw_to_texture_1x) {
        draw_scale_to_texture(settings, scale);
    }

    ImDrawList* dl = scale.draw_list;
    const bool interactive = dl != nullptr && scale.interactive;
    std::vector<indicator_data>& list = followed_list(settings);
    const float strip_h = scale_max.y - scale_min.y;

    bool hovered = false;
    ImVec2 mouse(0.0f, 0.0f);
    std::int32_t struck = -1; // the handle a click on the strip lands on
    if (interactive && strip_h > 0.0f) {
        ImGui::SetCursorScreenPos(iv(scale_min));
        ImGui::Dummy(iv(scale_max - scale_min));
        hovered = ImGui::IsItemHovered();
        mouse = ImGui::GetMousePos();
        // The second click of a double click lands on the handle the first one added, whether or not
        // the two came in one frame: a click on the strip within a double click's time of that click
        // (the presses' own times) and as near to the handle's level as a double click may stray is
        // a click on the handle. Only that second click: the next one adds again.
        const bool clicked = hovered && ImGui::IsMouseClicked(0, false);
        const double press_time = clicked ? ImGui::GetMousePressTime(0) : 0.0;
        if (clicked && added >= 0 && static_cast<std::size_t>(added) < list.size() &&
            !list[static_cast<std::size_t>(added)].to_delete &&
            press_time - added_at <= static_cast<double>(ImGui::GetIO().MouseDoubleClickTime)) {
            const float p = shown_position(list[static_cast<std::size_t>(added)], settings.mode == mode_hdr,
                                           hdr_range_of(settings));
            const float level = scale_min.y + (100.0f - p) * strip_h / 100.0f;
            if (std::abs(mouse.y - level) <= ImGui::GetIO().MouseDoubleClickMaxDist) {
                struck = added;
            }
        }
        if (clicked) {
            added = -1;
        }
        if (clicked && struck < 0) {
            const float p = 100.0f - (mouse.y - scale_min.y) * 100.0f / strip_h;
            bool accept = true;
            if (settings.mode == mode_hdr) {
                const float nits = tf::pq_to_linear_nits(p / 100.0f);
                accept = !(nits < white_level_nits(settings.white_level_idx) || nits > settings.mastering_level);
            }
            // Every list the scale makes must read back as a preset.
            if (accept && list.size() >= preset_max_handles) {
                accept = false;
                notice = "A preset holds at most " + std::to_string(preset_max_handles) +
                         " handles: delete one to add another.";
                orvo::core::log()->info("false_color::draw_false_color_scale: handle not added, the list holds {}",
                                        list.size());
            }
            if (accept) {
                indicator_data h;
                h.pos = p;
                const float r = random_channel();
                const float g = random_channel();
                const float b = random_channel();
                h.rgba = {r, g, b, 1.0f};
                list.push_back(h);
                added = static_cast<std::int32_t>(list.size() - 1);
                added_at = press_time;
                changed = true;
            }
        }
    }

    if (dl != nullptr) {
        dl->AddImage(ImGui::GetTextureID(scale.mapping_texture), iv(scale_min), iv(scale_max), ImVec2(0, 1),
                     ImVec2(1, 0), col_white);
        dl->AddRect(iv(scale_min), iv(scale_max), hovered ? col_red : col_white, 0.0f, 0, 2.0f);
        if (hovered) {
            dl->AddLine(ImVec2(scale_min.x, mouse.y), ImVec2(scale_max.x, mouse.y), col_red, 1.0f);
        }

        // Ticks and labels, listed from the top of the scale down.
        if (font) {
            font->scale = scale.compact ? 0.3f : 0.5f;
            font->spacing = 2.0f;
        }
        layout_scale_ticks(
            *get_scale_values(settings.scale_type), font.get(), scale_width, strip_h, [&](const scale_tick_mark& m) {
                if (font && m.label[0] != '\0')
                    font->print(dl, {scale_min.x + m.label_pos.x, scale_min.y + m.label_pos.y}, m.label, col_white);
                if (m.tick_length > 0.0f) {
                    const float ty = scale_min.y + m.tick_y;
                    dl->AddLine(ImVec2(scale_min.x, ty), ImVec2(scale_min.x + m.tick_length, ty), col_white, 1.0f);
                    dl->AddLine(ImVec2(scale_max.x - m.tick_length - 2.0f, ty), ImVec2(scale_max.x - 2.0f, ty),
                                col_white, 1.0f);
                }
            });
    }

    if (interactive) {
        ImGui::PushSmallFont(false);
        // A preset keeps two handles at least: the last two cannot be marked for deletion.
        std::size_t kept = static_cast<std::size_t>(
            std::count_if(list.begin(), list.end(), [](const indicator_data& h) { return !h.to_delete; }));
        for (std::size_t j = 0; j < list.size(); ++j) {
            const bool was_marked = list[j].to_delete;
            const int r = draw_handle(settings, dl, list[j], {scale_max.x, scale_min.y}, strip_h,
                                      static_cast<std::int32_t>(j) == struck);
            // A drag of the added handle ends the double click.
            if (static_cast<std::int32_t>(j) == added && list[j].dragging && ImGui::IsMouseDragging(0)) {
                added = -1;
            }
            const bool marking = !was_marked && list[j].to_delete;
            if (marking) {
                if (kept <= 2) {
                    list[j].to_delete = false;
                    notice = "A preset keeps at least two handles.";
                } else {
                    --kept;
                }
            }
            // A middle click deletes without selecting: the popup stays with the handle it edits.
            if (r == 1 || (r == 2 && !marking)) {
                selected = static_cast<std::int32_t>(j);
            }
            if (r == 2) {
                changed = true;
            }
        }
        ImGui::PopFont();
        // No drag outlives the button, even when the dragged handle was not drawn this frame.
        if (!ImGui::IsMouseDown(0)) {
            drag_lock = false;
        }
    }

    if (scale.draw_to_buffer) {
        scale_buffer_output out;
        out.position = scale.position;
        out.size = scale.size;
        out.mapping = scale.mapping;
        out.mapping_packed = scale.mapping_packed;
        out.compact = scale.compact;
        out.buffer_scale = scale.buffer_scale;
        out.clear_buffer = scale.clear_buffer;
        out.place_in_buffer = scale.place_in_buffer;
        out.buffer = scale.buffer;
        out.buffer_size = scale.buffer_size;
        out.buffer_width = scale.buffer_width;
        out.buffer_height = scale.buffer_height;
        out.margins = scale.margins;
        draw_scale_to_buffer(settings, out);
    }
    return changed;
}

} // namespace hyc
