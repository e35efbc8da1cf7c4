// The false-colour tool's application: the one object the shell drives. It owns the picture, the
// mapping texture, the result target and the false-colour shader, the mapping settings and the
// engine, loads pictures, steps through a folder and draws the per-frame interface (app_draw.cpp).
// Every operation runs on the main thread, inside the shell's calls.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "orvo/app/app.h"
#include "orvo/system/handles.h"
#include "shaders/false_color_shader.h"
#include "standalone/false_color.h"
#include "standalone/false_color_scale_settings.h"
#include "standalone/kept_buffer_release.h"

namespace hyc {

// The checkerboard drawn behind the overlay; 0 until init. Freed with the render system's pools.
extern orvo::system::texture g_checkerboard_tex;

// Update glue. This platform has no application-update framework: setup finds no controller and
// check() only logs that no updater is available.
class UpdaterEntry {
public:
    static void setup();
    static void check();
};

// The move-to-Applications helper has no counterpart here; a no-op kept for the start-up order.
void setup_pf();
// Nothing to build: the shell's main menu (application and "Window" menus) is this tool's menu.
void setup_macos_menu();

// Draws `texture` in the current ImGui window at its size, shrunk to fit the available region with
// its aspect kept and centred, inside a 2 px black frame. Returns the drawn size; (0, 0) and nothing
// drawn for a zero or stale handle.
glm::vec2 ImageFitCentered(orvo::system::texture texture);

// The folder step the arrow keys ask for in this frame: -1 previous (Left wins), 1 next, 0 none, and
// always 0 while a text field has the keyboard. Main thread, inside a frame.
int arrow_key_step();

class a : public orvo::app {
public:
    a();
    ~a() override;
    a(const a&) = delete;
    a& operator=(const a&) = delete;

    bool on_entry() override;
    void on_exit() override;
    bool init() override;
    void draw() override;
    void shutdown() override;
    // What the windows show changes only through input and the work it starts: they draw on demand.
    double redraw_on_demand_seconds() const override;
    // "a::draw: the overlay was painted N times, the last time after K frames that kept it".
    void log_frame_counts() const override;

    // Replaces the picture by the file's. A file that gives no picture (missing, unreadable, damaged,
    // unsupported, too large for the GPU, or an exception while loading) leaves the picture as it was,
    // logs one line and leaves "Could not open <file>." with the reason in user_message.
    void load_from_file(const std::string& path);
    // The neighbouring picture of the current one's folder in name order, wrapping around. Entries
    // that do not open are passed over in the direction of the step with one log line each; when no
    // other entry opens the current picture is reloaded and user_message says so, once for it.
    void load_next_file();
    void load_previous_file();

    // The File menu's actions once their dialog chose `path`. An export appends its ending when the
    // path lacks it. A failure logs (the engine's line) and leaves a short text in user_message.
    void import_preset_file(const std::string& path);
    void export_preset_file(std::string path);
    void export_lut_cube_file(std::string path);
    void export_lut_vlt_file(std::string path);

    orvo::system::shader false_color_shader;
    orvo::system::texture image_texture;   // rgba8_unorm, rgba16_unorm or rgba32_float (the picture's depth)
    orvo::system::texture mapping_texture; // 1 x 1024 rgba32_float
    orvo::system::texture result_texture;  // render target of the picture's size
    std::vector<std::uint8_t> sample_rgba;
    bool fit_scale_to_window_height = false;
    bool scale_outside_image = false;
    std::vector<float> mapping_buffer;
    false_color_settings settings;
    false_color_scale_settings scale_settings;
    false_color engine;
    bool mapping_dirty = true;
    std::string current_path;
    bool space_held = false;
    // The uniform block of this frame's false-colour pass (the picture's own colours while Space is
    // held: opacity 0).
    shaders::false_color_fs_params pass_params{};
    // A short text for the user about a failed file operation (a failed picture load: two lines);
    // shown in a modal popup until dismissed.
    std::string user_message;

private:
    // What a false-colour pass reads, by content: handles of released textures come back for new
    // ones. The result target keeps what the last pass painted while a frame's pass would read the
    // same: such a frame encodes no pass.
    struct overlay_source {
        std::uint64_t picture_serial = 0; // the picture and its target
        std::uint64_t mapping_serial = 0;
        shaders::false_color_fs_params params{};
        int target_width = 0, target_height = 0;
        bool operator==(const overlay_source& other) const;
    };

    std::vector<float> previous_mapping; // the mapping before the last rebuild
    std::future<void> sample_ready;      // on_entry's preparation of sample_rgba, taken by init

    std::uint64_t picture_serial = 0;          // counts the pictures given a texture and target
    std::uint64_t mapping_serial = 0;          // counts the rebuilds that changed the mapping
    std::uint64_t uploaded_mapping_serial = 0; // the rebuild whose entries the texture holds
    std::optional<overlay_source> painted_overlay;
    std::uint64_t frames_overlay_kept = 0; // frames since the last pass
    std::uint64_t overlay_passes = 0;
    std::uint64_t last_pass_after_kept = 0; // frames that kept the overlay before the last pass

    void prepare_sample();
    std::string stepping_dead_end; // the picture whose folder stepping found no other in
    // The loader keeps the last picture's buffer for the next; it goes back a few seconds after the
    // last load, so that stepping reuses it and a picture looked at holds only its own memory.
    kept_buffer_release kept_buffer{std::chrono::seconds(5)};

    void report_load_failure(const std::string& path, const std::string& reason);
    // load_from_file without the report: false with the reason for the user (empty when there is no
    // render system).
    bool open_picture(const std::string& path, std::string& reason);
    bool read_picture(const std::string& path, std::string& reason);
    void step_file(int direction);
    void draw_menus();
    void draw_file_menu();
    void draw_settings_window();
    void draw_overlay_window();
    void draw_message();
    // The false-colour pass into result_texture, when what it reads changed since the last one.
    void paint_overlay();
    void upload_mapping();
};

} // namespace hyc
