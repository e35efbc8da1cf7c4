// The false-colour engine: the SDR and HDR handle lists, the scale state, the bitmap font and the
// operations that build the mapping table, load built-in presets and colour pixels on the CPU.
// Main thread only for one engine (no locks); process_buffer makes its own engine per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "orvo/system/geometry_builder.h"
#include "orvo/system/handles.h"
#include "orvo/system/texture_desc.h"
#include "standalone/bitmap_font.h"
#include "standalone/false_color_scale_settings.h"
#include "standalone/false_color_types.h"
#include "standalone/mapping.h"

namespace hyc {

struct preset_mends;

// The default handle lists of a new engine.
std::vector<indicator_data> default_sdr_indicators();
std::vector<indicator_data> default_hdr_indicators();

// What the scale's buffer output draws into: the colour bar, ticks, labels and border.
struct scale_buffer_output {
    glm::vec2 position{0.0f, 0.0f};  // unscaled buffer coordinates of the scale's area
    glm::vec2 size{0.0f, 0.0f};      // either component <= 0 draws nothing
    const void* mapping = nullptr;   // 1024 entries, null: no colour bar
    std::int32_t mapping_packed = 0; // 0: float RGBA entries; else packed R << 24 | G << 16 | B << 8 | A
    bool compact = false;            // smaller tick labels
    float buffer_scale = 1.0f;
    bool clear_buffer = true;       // zero the buffer first
    bool place_in_buffer = false;   // false: the whole buffer is the strip
    std::uint8_t* buffer = nullptr; // RGBA8, rows of buffer_width pixels
    std::uint64_t buffer_size = 0;  // bytes; writes stay inside it when non-zero
    std::uint32_t buffer_width = 0;
    std::uint32_t buffer_height = 0;
    glm::vec2 margins{-1.0f, -1.0f}; // components below 0 take the engine's default margins
};

// Replaces `texture` by resource_system::new_or_update_texture of it and `desc` (created when 0,
// else brought to the description) and returns true. Main thread.
bool ensure_texture_size(orvo::system::texture& texture, const orvo::system::texture_desc& desc);

class false_color {
public:
    // Sample layouts of process_buffer: 8-bit (/255), 16-bit (/65535) or float channels.
    enum pixel_format : std::int32_t { uint8 = 0, uint16 = 1, float32 = 2 };

    false_color();
    ~false_color();
    false_color(const false_color&) = delete;
    false_color& operator=(const false_color&) = delete;

    // Creates the font loader when there is none and loads the scale font; `cpu_only` skips the
    // atlas texture. Returns the loader's result (true).
    bool init(bool cpu_only);
    // Releases and destroys the font loader; safe without one.
    void release();

    // The list every operation works on: HDR when `mode` is 1, else SDR.
    std::vector<indicator_data>& active_indicators(const false_color_settings& settings);

    // Builds the table (mapping_floats floats) from the active list, which is pruned and sorted.
    void process(const false_color_settings& settings, float* out);
    // The same as 1024 packed entries R << 24 | G << 16 | B << 8 | A, channels clamped to 0..255.
    void process(const false_color_settings& settings, unsigned int* out);
    // Colours one pixel from a table built beforehand; reads only. Any thread for one table.
    void process_pixel(const false_color_settings& settings, const false_color_pixel_settings& pixel) const;

    // Replaces the SDR list with built-in preset `index` (0..15); an index outside that range
    // logs one line and changes nothing.
    void load_legacy_preset(int index);

    // Reads a format-4 preset text into the list of the mode the text declares (the other list is
    // not touched) and into `settings`; false when it cannot be read (the state then holds what
    // was read so far).
    bool deserialize(const char* text, false_color_settings& settings);
    // Format-4 text of the active list.
    std::string serialize(const false_color_settings& settings);
    // Reads a ".hy4" file, or a legacy ".hyc"/".hycp" one (suffix matched without case), all or
    // nothing: false, with both lists and `settings` as they were, when the file is no regular file,
    // is larger than preset_max_bytes, does not read, or yields fewer than 2 or more than
    // preset_max_handles handles.
    bool import_preset(const char* path, false_color_settings& settings);
    // Writes the active list as a format-4 file, replacing `path` atomically; false on failure.
    bool export_preset(const char* path, const false_color_settings& settings);
    // Legacy presets always fill the SDR list. The path is read like import_preset's; the state keeps
    // what was read so far on a failure.
    bool import_legacy_preset(const char* path, false_color_settings& settings);
    bool import_legacy_preset_from_str(const char* text, false_color_settings& settings);

    // 3D LUTs of the current mapping. The .cube takes any size 2..256; the .vlt grid is always 17
    // points per side. The writers replace `path` atomically and return false (with an error line)
    // when the size is refused or the file could not be written.
    bool save_lut(const std::string& path, const false_color_settings& settings, int size);
    bool save_lut_vlt(const std::string& path, const false_color_settings& settings, int size);
    std::string generate_lut_cube(const false_color_settings& settings, int size);
    std::string generate_lut_vlt(const false_color_settings& settings, int size);

    // Colours `src` into `dst` from a preset text and burns the scale in. Any thread; each call
    // has its own engine. Rows are packed; `channels` is 3 or 4.
    static void process_buffer(const std::string& preset, const void* src, void* dst, int width, int height,
                               int channels, pixel_format format);
    // The colouring and burn-in of process_buffer on this engine's active list for `settings`.
    void colour_buffer(const false_color_settings& settings, const void* src, void* dst, int width, int height,
                       int channels, pixel_format format);

    // Burns the scale of the active list into `out.buffer`. Labels need init(); without a font
    // they are skipped.
    void draw_scale_to_buffer(const false_color_settings& settings, const scale_buffer_output& out);

    // The scale's decorations (tick marks, labels, border; no colour bar) into the caller's
    // double-size texture *scale.texture_2x through a geometry pass, and with draw_to_texture_1x
    // reduced into *scale.texture_1x. Uses the current scale_width; `geometry` holds this call's
    // list. Needs the render system; without it, or without a texture pointer, that output is
    // skipped. Main thread.
    void draw_scale_to_texture(const false_color_settings& settings, const false_color_scale_settings& scale);

    // The scale widget (scale_ui.cpp): draws the strip, ticks, labels and handles and handles the
    // mouse; true when the mapping must be rebuilt. Main thread, inside an ImGui window of the
    // current frame when `scale.draw_list` is set.
    bool draw_false_color_scale(false_color_settings& settings, const false_color_scale_settings& scale);
    // One handle; `anchor` is the strip's top-right corner, `height` the strip's height.
    // 0 nothing, 1 clicked, 2 changed (dragged, released or marked for deletion).
    int draw_indicator(const false_color_settings& settings, ImDrawList* list, indicator_data& handle,
                       const glm::vec2& anchor, float height);
    // The settings panel and the popup of the selected handle (settings_panel.cpp); true when a
    // control changed a value. Main thread, inside an ImGui window of the current frame.
    bool draw_false_color_settings(false_color_settings& settings, false_color_scale_settings& scale);

    // A short text for the user about an edit the scale refused (a full or an almost empty list);
    // the caller shows it and clears it.
    std::string notice;

    // Scale widget state.
    bool drag_lock = false;
    // The handle the popup edits, an index into the active list. Every build of the table moves it
    // with its handle (-1 once the handle is deleted); a new list (a preset loaded, the other list
    // made active) leaves no handle selected.
    std::int32_t selected = -1;
    glm::vec2 scale_min{0.0f, 0.0f};
    glm::vec2 scale_max{0.0f, 0.0f};
    glm::vec2 popup_size{0.0f, 0.0f};
    float handle_height = 14.0f;
    glm::vec2 default_margins{15.0f, 30.0f};
    float scale_width = 40.0f; // 26 when compact
    bool last_compact = false;

    orvo::system::geometry_builder geometry; // texture output of the scale
    std::unique_ptr<CustomFontLoader> font;
    std::vector<indicator_data> sdr_indicators;
    std::vector<indicator_data> hdr_indicators;

private:
    // A preset text of either format into the lists and `settings`, the mended values into `mends`.
    bool read_text(const char* text, false_color_settings& settings, bool legacy, preset_mends* mends);

    // The active list; when it is not the list the handle indices point into, they are dropped.
    std::vector<indicator_data>& followed_list(const false_color_settings& settings);
    // The lists were replaced: no index points at a handle.
    void forget_handles();
    // draw_indicator, where `struck` makes a left click on the strip a click on this handle.
    int draw_handle(const false_color_settings& settings, ImDrawList* list, indicator_data& handle,
                    const glm::vec2& anchor, float height, bool struck);

    // The handle the last click on the strip added (an index like `selected`, -1 none) while a second
    // click of a double click may land on it instead of adding another under it, and when that first
    // click was pressed (ImGui::GetMousePressTime).
    std::int32_t added = -1;
    double added_at = 0.0;
    // The list the indices point into: 0 SDR, 1 HDR, -1 not seen yet.
    std::int32_t followed = -1;
};

} // namespace hyc
