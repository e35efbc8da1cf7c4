// The per-frame interface of the application: the false-colour pass (only when what it reads
// changed), the keys, the File, View and Preset menus, the dock layout, "General Settings" with its
// hints, "Original Image", "Halcyra Overlay" with the checkerboard and the scale, and the mapping's
// rebuild when a setting may have changed it (its texture is written only when its entries did).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include <imgui.h>

#include "orvo/app/imgui/compat.h"
#include "orvo/app/imgui/os_menu.h"
#include "orvo/app/imgui/widgets.h"
#include "orvo/core/file_dialogs.h"
#include "orvo/core/logger.h"
#include "orvo/core/string_utils.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "shaders/false_color_shader.h"
#include "standalone/app.h"
#include "standalone/app_texture_desc.h"
#include "standalone/picture_pixels.h"
#include "standalone/presets.h"

namespace hyc {

namespace sys = orvo::system;
namespace dialogs = orvo::core::file_dialogs;

namespace {

// The titles are also ImGui's window identifiers: the dock layout and the Begin calls must use the
// same strings, or a window would not land in its node.
constexpr const char* settings_title = "General Settings";
constexpr const char* original_title = "Original Image";
constexpr const char* overlay_title = "Halcyra Overlay";
// ImGui shows only the part before "##" but uses the whole string as the identifier.
constexpr const char* message_popup = "Halcyra##file_message";

// The docked windows sit on a fixed layout; dragging their body must not move them.
constexpr ImGuiWindowFlags docked_flags = ImGuiWindowFlags_NoMove;

// `suffix` (lower case) is matched without case, as the dialog's filter and the preset import do, so
// the file the user chose is the one written.
std::string with_suffix(std::string path, const char* suffix) {
    // "look.HY4" stays as it is for ".hy4", and "look" becomes "look.hy4".
    if (!orvo::core::string_utils::ends_with_nocase(path, suffix)) {
        path += suffix;
    }
    return path;
}

// "/a/b.png" gives "b.png"; a path without a slash comes back whole.
std::string file_name(const std::string& path) {
    const std::size_t sep = path.find_last_of('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

} // namespace

int arrow_key_step() {
    // Arrows typed into a text field move its caret, not the picture.
    if (ImGui::GetIO().WantTextInput) {
        return 0;
    }
    // The `true` accepts key repeat, so a held arrow keeps stepping through the folder.
    if (ImGui::IsKeyPressed(ImGuiKey_LeftArrow, true)) {
        return -1;
    }
    return ImGui::IsKeyPressed(ImGuiKey_RightArrow, true) ? 1 : 0;
}

void a::import_preset_file(const std::string& path) {
    if (!engine.import_preset(path.c_str(), settings)) {
        user_message = "Could not import the preset " + file_name(path) + ".";
    }
    // Set after a failed import too. That costs one rebuild, but upload_mapping writes no texture
    // when the entries come out the same.
    mapping_dirty = true;
}

void a::export_preset_file(std::string path) {
    // The ending is added before the write, so the failure message names the file that was
    // actually tried.
    path = with_suffix(std::move(path), ".hy4");
    if (!engine.export_preset(path.c_str(), settings)) {
        user_message = "Could not write the preset " + file_name(path) + ".";
    }
}

void a::export_lut_cube_file(std::string path) {
    path = with_suffix(std::move(path), ".cube");
    if (!engine.save_lut(path, settings, 64)) {
        user_message = "Could not write the 3D LUT " + file_name(path) + ".";
    }
}

void a::export_lut_vlt_file(std::string path) {
    path = with_suffix(std::move(path), ".vlt");
    if (!engine.save_lut_vlt(path, settings, 17)) {
        user_message = "Could not write the 3D LUT " + file_name(path) + ".";
    }
}

// The order within a frame matters. The overlay pass comes first because the overlay window shows
// its target; the keys and menus may then replace the picture; the windows follow and may change
// settings; the mapping is rebuilt last. A changed mapping therefore reaches the overlay in the
// next frame, which upload_mapping requests.
void a::draw() {
    space_held = ImGui::IsKeyDown(ImGuiKey_Space);
    const sys::texture shown = image_texture;
    paint_overlay();
    const std::uint64_t painted_serial = picture_serial;

    const int step = arrow_key_step();
    if (step < 0) {
        load_previous_file();
    } else if (step > 0) {
        load_next_file();
    }

    draw_menus();
    // A picture loaded in this frame (a step or File > Open...) is painted before the overlay shows
    // its target, which holds no pass yet.
    if (picture_serial != painted_serial) {
        paint_overlay();
    }

    const ImGuiID dock =
        ImGui::DockSpaceOverViewport(0, ImGui::GetMainViewport(), ImGuiDockNodeFlags_PassthruCentralNode, nullptr);
    // Runs only while the dock node is unsplit. Once split, later frames skip it, so splitter
    // positions the user has dragged are kept. In a 1600 x 1000 area the right column gets about
    // 400 pixels, of which the lower 350 hold the original picture and the upper 650 the settings;
    // the overlay takes the remaining 1200.
    if (ImGuiDockNode* node = ImGui::DockBuilderGetNode(dock); node != nullptr && !node->IsSplitNode()) {
        ImGuiID left = 0;
        const ImGuiID right = ImGui::DockBuilderSplitNode(dock, ImGuiDir_Right, 0.25f, nullptr, &left);
        ImGuiID right_top = 0;
        const ImGuiID right_bottom = ImGui::DockBuilderSplitNode(right, ImGuiDir_Down, 0.35f, nullptr, &right_top);
        ImGui::DockBuilderDockWindow(settings_title, right_top);
        ImGui::DockBuilderDockWindow(original_title, right_bottom);
        ImGui::DockBuilderDockWindow(overlay_title, left);
        if (ImGuiDockNode* n = ImGui::DockBuilderGetNode(right_top)) {
            n->LocalFlags |= ImGuiDockNodeFlags_NoTabBar;
        }
        if (ImGuiDockNode* n = ImGui::DockBuilderGetNode(left)) {
            n->LocalFlags |= ImGuiDockNodeFlags_NoTabBar;
        }
        // Ends the building of the layout, so it has to follow the splits, the window assignments
        // and the flag changes.
        ImGui::DockBuilderFinish(dock);
    }

    draw_settings_window();

    ImGui::Begin(original_title, nullptr, docked_flags);
    if (image_texture) {
        ImageFitCentered(image_texture);
    }
    ImGui::End();

    draw_overlay_window();
    draw_message();

    // The menus, the settings window and the scale can all set this flag, so testing it after them
    // gives one rebuild per frame however many changes were made.
    if (mapping_dirty) {
        upload_mapping();
    }
    // A new picture or mapping gets one more frame: a new mapping shows from there on.
    if (image_texture != shown) {
        request_redraw();
    }
}

void a::log_frame_counts() const {
    orvo::core::log()->info("a::draw: the overlay was painted {} times, the last time after {} frames that kept it",
                            overlay_passes, last_pass_after_kept);
}

// Comparing bytes also makes a NaN equal to itself, where comparing floats would cause a pass in
// every frame. 0.0 and -0.0 count as different, which costs at most a needless pass.
bool a::overlay_source::operator==(const overlay_source& other) const {
    // The uniform block is compared as the bytes the pass uploads (it has no padding).
    return picture_serial == other.picture_serial && mapping_serial == other.mapping_serial &&
           target_width == other.target_width && target_height == other.target_height &&
           std::memcmp(&params, &other.params, sizeof params) == 0;
}

// Builds the uniform block, compares it and the serials with what the last pass used, and encodes
// a pass only when they differ. Without a picture, a target or either system it returns early and
// leaves the counters and painted_overlay untouched.
void a::paint_overlay() {
    if (!image_texture || !result_texture || !sys::render_system::ptr || !sys::resource_system::ptr) {
        return;
    }
    const sys::texture_data* data = sys::resource_system::ptr->get_texture_data(image_texture);
    if (data == nullptr) {
        return;
    }
    const sys::texture_data* target = sys::resource_system::ptr->get_texture_data(result_texture);
    // A reference to the member, not a local: the pass is given a pointer to this block, which
    // thus stays valid after the function returns.
    shaders::false_color_fs_params& params = pass_params;
    params = {};
    params.image_size[0] = static_cast<float>(data->desc.width);
    params.image_size[1] = static_cast<float>(data->desc.height);
    // Pressing or releasing Space changes this value when the set opacity is not 0, and so leads
    // to a new pass by the comparison below.
    params.opacity = space_held ? 0.0f : settings.opacity;
    params.processing_mode = settings.mode;
    params.flip_y = 0;
    params.gamma_fix = 0;
    params.linear = 0;
    params.masteringNits = 0.0f;
    params.unorm_bits = picture_unorm_bits(data->desc.format);

    // The target keeps what the last pass painted until something the pass reads changes.
    const overlay_source source{picture_serial, mapping_serial, params, target != nullptr ? target->desc.width : 0,
                                target != nullptr ? target->desc.height : 0};
    // While input waits for later frames, a pass would show a value they change again: the target
    // keeps the last pass, and the frame that takes the last of the input paints what it left. A new
    // picture's target holds no pass yet and is painted at once.
    const bool target_painted = painted_overlay && painted_overlay->picture_serial == picture_serial;
    // An empty painted_overlay never equals `source`, so the first call paints. If a drag moves
    // the opacity from 0.5 over 0.6 to 0.7 while more input waits, the frames in between keep the
    // old picture and the frame that finds no input waiting paints 0.7 once.
    if (painted_overlay == source || (target_painted && input_waiting())) {
        ++frames_overlay_kept;
        return;
    }
    if (frames_overlay_kept > 0) {
        orvo::core::log()->debug("a::draw: the overlay is painted again after {} frames that kept it",
                                 frames_overlay_kept);
    }
    ++overlay_passes;
    // The order of these two lines matters: after 12 kept frames, 12 is stored for
    // log_frame_counts before the count restarts at 0.
    last_pass_after_kept = frames_overlay_kept;
    frames_overlay_kept = 0;
    // Holds the serial of the mapping as it stands now. When upload_mapping raises it at the end
    // of the frame, the next comparison fails and the overlay is painted with the new entries.
    painted_overlay = source;

    sys::render_pass_desc pass;
    pass.destination = result_texture;
    pass.shader = false_color_shader;
    pass.width = data->desc.width;
    pass.height = data->desc.height;
    pass.grid_width = 0;
    pass.grid_height = 0;
    pass.viewport = {0.0f, 0.0f, 0.0f, 0.0f};
    pass.load_action = 2;
    pass.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    pass.textures[0] = {0, image_texture};
    pass.textures[1] = {1, mapping_texture};
    pass.uniforms[0] = {&params, sizeof params};
    pass.vertex_source = 0;
    pass.primitive = sys::render_pass_desc::triangle_strip;
    pass.blend = false;
    pass.blend_mode = 0;
    pass.own_command_buffer = nullptr;
    pass.vertex_descriptor = true;
    pass.label = "";
    sys::render_system::ptr->render_pass(pass);
}

void a::upload_mapping() {
    // The swap keeps the last entries for the comparison without copying them and lets the two
    // buffers trade their memory. mapping_buffer then holds entries from an older rebuild, or
    // none, until process fills it. On the first call previous_mapping is empty, so the sizes
    // differ and the serial goes from 0 to 1.
    previous_mapping.swap(mapping_buffer);
    mapping_buffer.resize(mapping_floats);
    engine.process(settings, mapping_buffer.data());
    if (mapping_buffer != previous_mapping) {
        ++mapping_serial;
        request_redraw();
    }
    // The mapping is rebuilt every frame the Preset menu is begun; the texture is written only when
    // the entries changed, so that such a frame writes no texture and can keep the screen.
    if (sys::resource_system::ptr && mapping_texture && uploaded_mapping_serial != mapping_serial) {
        sys::resource_system::ptr->update_texture(mapping_texture, mapping_texture_desc(mapping_buffer.data()));
        uploaded_mapping_serial = mapping_serial;
    }
    mapping_dirty = false;
}

void a::draw_menus() {
    if (!ImGui::OsBeginMainMenuBar()) {
        return;
    }
    if (ImGui::OsBeginMenu("File", true, false)) {
        draw_file_menu();
        ImGui::OsEndMenu();
    }
    if (ImGui::OsBeginMenu("View", true, false)) {
        if (ImGui::OsMenuItem("Scale outside image", nullptr, scale_outside_image, true)) {
            scale_outside_image = !scale_outside_image;
        }
        // With the scale outside the image this item is ticked but disabled. The user's own choice
        // in fit_scale_to_window_height is not touched and shows again when the other option is
        // turned off.
        const bool fit_checked = scale_outside_image || fit_scale_to_window_height;
        if (ImGui::OsMenuItem("Fit scale to window height", nullptr, fit_checked, !scale_outside_image)) {
            fit_scale_to_window_height = !fit_scale_to_window_height;
        }
        ImGui::OsEndMenu();
    }
    if (ImGui::OsBeginMenu("Preset", true, false)) {
        for (int i = 0; i < legacy_preset_count; ++i) {
            if (ImGui::OsMenuItem(legacy_preset_names[static_cast<std::size_t>(i)], nullptr, false, true)) {
                // The mode is reset together with the preset, so one chosen earlier does not carry
                // over.
                settings.mode = 0;
                engine.load_legacy_preset(i);
            }
            mapping_dirty = true;
        }
        ImGui::OsEndMenu();
    }
    ImGui::OsEndMainMenuBar();
}

// Each item acts only when its dialog returns true, so a false return changes nothing. A picture
// opened here is noticed by draw through picture_serial right after the menus.
void a::draw_file_menu() {
    if (ImGui::OsMenuItem("Open...", nullptr, false, true)) {
        std::string path;
        if (dialogs::open("", path, "", nullptr)) {
            load_from_file(path);
        }
    }
    ImGui::OsSeparator();
    if (ImGui::OsMenuItem("Import preset...", nullptr, false, true)) {
        std::string path;
        if (dialogs::open("hyc,hycp,hy4", path, "", nullptr)) {
            import_preset_file(path);
        }
    }
    if (ImGui::OsMenuItem("Export preset...", nullptr, false, true)) {
        std::string path;
        if (dialogs::save("hy4", path, "", nullptr)) {
            export_preset_file(std::move(path));
        }
    }
    ImGui::OsSeparator();
    if (ImGui::OsMenuItem("Export 3D LUT (cube)", nullptr, false, true)) {
        std::string path;
        if (dialogs::save("cube", path, "", nullptr)) {
            export_lut_cube_file(std::move(path));
        }
    }
    if (ImGui::OsMenuItem("Export 3D LUT (vlt)", nullptr, false, true)) {
        std::string path;
        if (dialogs::save("vlt", path, "", nullptr)) {
            export_lut_vlt_file(std::move(path));
        }
    }
    ImGui::OsSeparator();
    if (ImGui::OsMenuItem("Check for updates...", nullptr, false, true)) {
        UpdaterEntry::check();
    }
}

void a::draw_settings_window() {
    ImGui::Begin(settings_title, nullptr, docked_flags);
    // True asks for a rebuild, which draw performs later in this same frame.
    if (engine.draw_false_color_settings(settings, scale_settings)) {
        mapping_dirty = true;
    }
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    const float w = ImGui::GetContentRegionAvail().x;

    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8.0f);
    // With ImGui's default packing the bytes are alpha, blue, green, red from the top: 0xe6322d2d
    // is red 45, green 45, blue 50 at alpha 230.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, static_cast<ImU32>(0xe6322d2d));
    ImGui::PushStyleColor(ImGuiCol_Border, static_cast<ImU32>(0xff504646));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 10.0f));
    // The height of 0 together with AutoResizeY lets the box grow with its lines of text.
    ImGui::BeginChildFlags("##hints", ImVec2(w, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    ImGui::PushStyleColor(ImGuiCol_Text, static_cast<ImU32>(0xffb9b4b4));
    ImGui::SetWindowFontScale(1.3f);
    ImGui::Text("%s Hints", "\xef\x83\xab");
    // The font scale stays with the window until it is set again, so it is put back to 1.0 for the
    // lines after the heading.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Spacing();
    ImGui::Text("%s Click scale to add range", "\xef\x81\xa7");
    ImGui::Text("%s Middle-click handle to delete", "\xef\x87\xb8");
    ImGui::Text("%s Hold Space to bypass overlay", "\xef\x81\xb0");
    ImGui::Text("%s Load any image from File menu", "\xef\x80\xbe");
    ImGui::Text("%s Export to 3D LUT in File menu", "\xef\x86\xb2");
    ImGui::PopStyleColor();
    ImGui::EndChildFlags();
    // Pops the rounding, border size and padding, and the next line the background and border
    // colours. The text colour was already popped inside the child. A push added above needs its
    // count raised here, or the style leaks into other windows.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    ImGui::End();
}

void a::draw_overlay_window() {
    ImGui::Begin(overlay_title, nullptr, docked_flags);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImDrawList* dl = ImGui::GetWindowDrawList();

    if (g_checkerboard_tex) {
        const ImTextureID checks = ImGui::GetTextureID(g_checkerboard_tex);
        const int rows = static_cast<int>(avail.y / 256.0f);
        const int columns = static_cast<int>(avail.x / 256.0f);
        // The bounds are inclusive so that a partial tile covers the rest. At a width of 600,
        // columns is 2 and tiles start at 0, 256 and 512; the last is 88 wide and samples u up to
        // 0.34375, which keeps the checks unscaled. At exactly 512 the third tile has no width and
        // is skipped. The tiles are added before the picture, so they lie behind it.
        for (int r = 0; r <= rows; ++r) {
            for (int c = 0; c <= columns; ++c) {
                const ImVec2 p0(origin.x + 256.0f * static_cast<float>(c), origin.y + 256.0f * static_cast<float>(r));
                const ImVec2 p1(std::min(origin.x + avail.x, p0.x + 256.0f),
                                std::min(origin.y + avail.y, p0.y + 256.0f));
                if (p1.x <= p0.x || p1.y <= p0.y) {
                    continue;
                }
                dl->AddImage(checks, p0, p1, ImVec2(0, 0), ImVec2((p1.x - p0.x) / 256.0f, (p1.y - p0.y) / 256.0f),
                             0xffffffff);
            }
        }
    }

    const float offset = scale_settings.compact ? 70.0f : 84.0f;
    if (scale_outside_image) {
        // Leaves a strip of `offset` pixels on the left for the scale, so the picture is fitted
        // into the remaining width.
        ImGui::SetCursorScreenPos(ImVec2(origin.x + offset, origin.y));
    }
    const glm::vec2 size = result_texture ? ImageFitCentered(result_texture) : glm::vec2(0.0f, 0.0f);

    scale_settings.draw_list = dl;
    if (scale_outside_image) {
        scale_settings.position = {origin.x, origin.y};
        // The scale fills exactly the strip that was kept free, over the full height.
        scale_settings.size = {offset, avail.y};
    } else if (!fit_scale_to_window_height && (size.x != 0.0f || size.y != 0.0f)) {
        // Repeats the centring of ImageFitCentered to lay the scale over the picture. With 1000 x
        // 800 available and a picture drawn at 800 x 600, it starts at (100, 100) from the origin.
        // The max keeps the offset from going negative.
        scale_settings.position = {origin.x + std::max((avail.x - size.x) * 0.5f, 0.0f),
                                   origin.y + std::max((avail.y - size.y) * 0.5f, 0.0f)};
        scale_settings.size = size;
    } else {
        // Taken when the scale is to fit the window, and also when no picture was drawn and its
        // size is (0, 0).
        scale_settings.position = {origin.x, origin.y};
        scale_settings.size = {avail.x, avail.y};
    }
    scale_settings.mapping_texture = mapping_texture;
    if (engine.draw_false_color_scale(settings, scale_settings)) {
        mapping_dirty = true;
    }
    if (!engine.notice.empty()) {
        // Replaces any message still waiting. The explicit clear is needed because a moved-from
        // string has an unspecified value and might otherwise show again. draw_message runs after
        // this window, so the text appears in the same frame.
        user_message = std::move(engine.notice);
        engine.notice.clear();
    }
    ImGui::End();
}

// user_message is the popup's state: any non-empty text opens it, and the IsPopupOpen test avoids
// opening it again in each frame. A text set while the popup is open replaces the one shown.
void a::draw_message() {
    if (!user_message.empty() && !ImGui::IsPopupOpen(message_popup)) {
        ImGui::OpenPopup(message_popup);
    }
    if (ImGui::BeginPopupModal(message_popup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(user_message.c_str());
        // The `false` ignores key repeat, so holding Enter does not also dismiss a message that
        // follows.
        if (ImGui::Button("OK", ImVec2(120.0f, 0.0f)) || ImGui::IsKeyPressed(ImGuiKey_Enter, false)) {
            // Without clearing the text, the next frame would open the popup again.
            user_message.clear();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

} // namespace hyc
