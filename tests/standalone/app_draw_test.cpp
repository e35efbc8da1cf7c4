// The application's frame on headless ImGui frames, the recording null back end and the native menu
// model: the Preset menu, Space over the false-colour pass, the scale's refusals reaching the user,
// presets that read back as the program wrote them, and the File menu's files through the dialog
// layer's scripted responder.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "orvo/app/imgui/extra_settings.h"
#include "orvo/app/imgui/os_menu.h"
#include "orvo/app/menu/menu_model.h"
#include "orvo/app/shell_state.h"
#include "orvo/core/fs.h"
#include "orvo/core/platform/scripted_responder.h"
#include "orvo/core/string_utils.h"
#include "orvo/system/backend_null/null_backend.h"
#include "standalone/app.h"
#include "standalone/preset_file.h"
#include "standalone/presets.h"
#include "tests/core/test_folder.h"
#include "tests/standalone/imgui_frame_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/system/system_services.h"

namespace hyc::test {
namespace {

namespace sys = orvo::system;
namespace nb = orvo::system::null_backend;
namespace scripted = orvo::core::platform::scripted;
using orvo::menu::menu;
using orvo::menu::menu_item;

// The started application drawing its frames, with the shell's main menu model.
class app_draw : public imgui_frame {
protected:
    static constexpr int space_key = 12;
    static constexpr int enter_key = 13;
    static constexpr int right_key = 14;

    sys::testing::system_services services;
    orvo::test::temp_folder dir;
    a app;
    std::shared_ptr<menu> main_menu;
    bool use_os_menu_before = ImGui::g_use_os_menu;

    void SetUp() override {
        imgui_frame::SetUp();
        scripted::reset();
        ImGui::GetIO().KeyMap[ImGuiKey_Space] = space_key;
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = enter_key;
        ImGui::GetIO().KeyMap[ImGuiKey_RightArrow] = right_key;
        ImGui::g_use_os_menu = true;
        main_menu = std::make_shared<menu>("main");
        for (const char* title : {"Halcyra Standalone", "Window"}) {
            menu_item item;
            item.title = title;
            item.submenu = std::make_shared<menu>(title);
            main_menu->add_item(item);
        }
        orvo::menu::set_main_menu(main_menu);
        ImGui::OsMenuInitialize();
        ASSERT_TRUE(app.init());
        draw_frame(); // builds the menus and lays out the windows
    }

    void TearDown() override {
        app.shutdown();
        orvo::menu::set_main_menu(nullptr);
        ImGui::g_use_os_menu = use_os_menu_before;
        scripted::reset();
        imgui_frame::TearDown();
    }

    void draw_frame(ImVec2 mouse = ImVec2(-1.0f, -1.0f), bool left = false, bool middle = false) {
        frame(mouse, left, middle, [&] { app.draw(); });
    }
    void click_at(ImVec2 pos, bool middle = false) {
        draw_frame(pos);
        draw_frame(pos, !middle, middle);
        draw_frame(pos);
    }
    // The user reads the message and presses Enter.
    void dismiss_message() {
        draw_frame();
        ImGui::GetIO().KeysDown[enter_key] = true;
        draw_frame();
        ImGui::GetIO().KeysDown[enter_key] = false;
        draw_frame();
        EXPECT_TRUE(app.user_message.empty()) << app.user_message;
    }
    void choose(const std::string& menu_title, const std::string& item_title) {
        menu_item* item = main_menu->item_with_title(menu_title)->submenu->item_with_title(item_title);
        ASSERT_NE(item, nullptr) << item_title;
        item->action(*item);
        draw_frame();
    }
    // The user picks the File menu's item and answers its dialog with `path`.
    void choose_file(const std::string& item_title, const std::string& path) {
        scripted::push_ok(path);
        choose("File", item_title);
        EXPECT_EQ(scripted::pending_answers(), 0u) << item_title << " showed no dialog";
    }
    // One frame; the texts drawn in "General Settings", as ImGui's log takes them (clipped or not),
    // an item a line or in braces. The log ends with the first window that ends after it starts,
    // here that one.
    std::string settings_panel_text() {
        static std::string captured;
        captured.clear();
        ImGuiIO& io = ImGui::GetIO();
        const auto set_before = io.SetClipboardTextFn;
        io.SetClipboardTextFn = [](void*, const char* text) { captured = text; };
        frame(ImVec2(-1.0f, -1.0f), false, false, [&] {
            ImGui::LogToClipboard();
            app.draw();
        });
        io.SetClipboardTextFn = set_before;
        return captured;
    }
    // Whether `text` holds `label` as a whole item: at a line's start, ending the line or the item.
    static bool has_label(const std::string& text, const std::string& label) {
        for (std::size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
            const std::size_t end = at + label.size();
            const bool starts = at == 0 || text[at - 1] == '\n' || (at >= 2 && text.compare(at - 2, 2, "{ ") == 0);
            if (starts && (end == text.size() || text[end] == '\n' || text[end] == ' '))
                return true;
        }
        return false;
    }
    // A point on the middle of the scale's strip as the last frame placed it.
    ImVec2 on_strip() const {
        return ImVec2(app.engine.scale_min.x + 5.0f, (app.engine.scale_min.y + app.engine.scale_max.y) * 0.5f);
    }
};

TEST_F(app_draw, a_preset_from_the_menu_paints_in_luminosity_whatever_the_mode_was) {
    // "Flanders" differs from the start list; the comparison is of the sorted list a frame builds.
    false_color reference;
    reference.load_legacy_preset(2);
    false_color_settings luminosity;
    std::vector<float> mapping(mapping_floats);
    reference.process(luminosity, mapping.data());
    const std::string flanders = serialize(reference.sdr_indicators, luminosity);
    ASSERT_NE(serialize(app.engine.sdr_indicators, luminosity), flanders);
    for (const int mode : {mode_hdr, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        app.settings.mode = mode;
        app.engine.sdr_indicators = default_sdr_indicators();
        draw_frame();
        choose("Preset", legacy_preset_names[2]);
        EXPECT_EQ(app.settings.mode, 0);
        EXPECT_TRUE(serialize(app.engine.sdr_indicators, app.settings) == flanders);
    }
}

TEST_F(app_draw, holding_space_paints_the_plain_picture_and_release_brings_the_colours_back) {
    app.settings.opacity = 0.6f;
    struct press {
        bool held;
        float opacity;
    };
    for (const press p : {press{true, 0.0f}, press{true, 0.0f}, press{false, 0.6f}}) {
        ImGui::GetIO().KeysDown[space_key] = p.held;
        draw_frame();
        EXPECT_EQ(app.space_held, p.held);
        EXPECT_EQ(app.pass_params.opacity, p.opacity) << "space " << p.held;
    }
    EXPECT_EQ(app.settings.opacity, 0.6f) << "the setting itself is untouched";
}

// A frame whose pass would read what the last pass read keeps the result target as it is.
TEST_F(app_draw, the_overlay_is_painted_again_only_when_something_the_pass_reads_changes) {
    const auto picture = [&](const std::string& name, char fill) {
        const std::string path = dir / name;
        EXPECT_TRUE(orvo::core::string_utils::save_file("P6\n2 1\n255\n" + std::string(6, fill), path));
        return path;
    };
    const std::string dark = picture("dark.ppm", '\x20'), bright = picture("bright.ppm", '\x60');
    ASSERT_TRUE(orvo::fs::create_directories(dir / "pair"));
    const std::string first = picture("pair/1.ppm", '\x30');
    picture("pair/2.ppm", '\x50');
    ImGuiIO& io = ImGui::GetIO();
    const struct {
        const char* what;
        std::function<void()> change;
        std::size_t passes;  // over the three frames after the change
        std::size_t uploads; // of the mapping texture, over those frames
    } steps[] = {
        {"nothing", [] {}, 0, 0},
        {"the mouse over the overlay", [&] { draw_frame(on_strip()); }, 0, 0},
        {"a key that does nothing", [&] { io.AddInputCharacter('a'); }, 0, 0},
        {"the opacity", [&] { app.settings.opacity = 0.3f; }, 1, 0},
        {"Space pressed", [&] { io.KeysDown[space_key] = true; }, 1, 0},
        {"the opacity while Space is held", [&] { app.settings.opacity = 0.7f; }, 0, 0},
        {"Space released", [&] { io.KeysDown[space_key] = false; }, 1, 0},
        {"the mode", [&] { app.settings.mode = 3; }, 1, 0},
        // Rebuilt at the end of the first frame, painted by the next.
        {"a handle moved",
         [&] {
             app.engine.sdr_indicators[1].pos += 5.0f;
             app.mapping_dirty = true;
         },
         1, 1},
        {"the same mapping rebuilt", [&] { app.mapping_dirty = true; }, 0, 0},
        {"a picture loaded", [&] { app.load_from_file(dark); }, 1, 0},
        {"another picture of the same size and depth", [&] { app.load_from_file(bright); }, 1, 0},
        {"the same file loaded again", [&] { app.load_from_file(bright); }, 1, 0},
        {"a float picture of that size",
         [&] {
             const std::string path = dir / "float.pfm";
             ASSERT_TRUE(orvo::core::string_utils::save_file("PF\n2 1\n-1.0\n" + std::string(24, '\0'), path));
             app.load_from_file(path);
         },
         1, 0},
        // The frame after the first load paints it and steps to the second, which the next frame
        // paints.
        {"two pictures of one size, the second stepped to in the frame that paints the first",
         [&] {
             app.load_from_file(first);
             io.KeysDown[right_key] = true;
             draw_frame();
             io.KeysDown[right_key] = false;
             EXPECT_NE(app.current_path, first);
         },
         2, 0},
    };
    // The passes get their quads from the started render layer.
    struct started_passes {
        sys::render_system& render;
        explicit started_passes(sys::render_system& r) : render(r) { render.init(); }
        ~started_passes() { render.release(); }
    } started(services.render());
    draw_frame();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        nb::reset();
        s.change();
        for (int i = 0; i < 3; ++i)
            draw_frame();
        EXPECT_EQ(nb::count("render_pass_backend"), s.passes);
        std::size_t uploads = 0;
        for (const nb::call& c : nb::calls())
            uploads += c.function == "update_texture_backend" && c.detail.ends_with("label=false color mapping");
        EXPECT_EQ(uploads, s.uploads);
    }
}

// The frame that loads a picture, by an arrow step or File > Open..., paints its target before the
// overlay shows it: the target holds no pass yet, and a frame that showed it so would show the
// checkerboard through it. The frames after it keep it.
TEST_F(app_draw, the_frame_that_loads_a_picture_paints_it_before_the_overlay_shows_it) {
    ASSERT_TRUE(orvo::fs::create_directories(dir / "steps"));
    const std::string first = dir / "steps/1.ppm", second = dir / "steps/2.ppm";
    ASSERT_TRUE(orvo::core::string_utils::save_file("P6\n2 1\n255\n" + std::string(6, '\x30'), first));
    ASSERT_TRUE(orvo::core::string_utils::save_file("P6\n4 2\n255\n" + std::string(24, '\x50'), second));
    struct started_passes {
        sys::render_system& render;
        explicit started_passes(sys::render_system& r) : render(r) { render.init(); }
        ~started_passes() { render.release(); }
    } started(services.render());
    ImGuiIO& io = ImGui::GetIO();
    const struct {
        const char* what;
        std::function<void()> load_frame; // draws the frame that loads
        const std::string& loaded;
    } cases[] = {
        {"File > Open...", [&] { choose_file("Open...", first); }, first},
        {"Right pressed",
         [&] {
             io.KeysDown[right_key] = true;
             draw_frame();
             io.KeysDown[right_key] = false;
         },
         second},
        {"Right pressed while another value waits for its pass",
         [&] {
             orvo::shell::g_input_waiting = true;
             app.settings.opacity = 0.25f;
             io.KeysDown[right_key] = true;
             draw_frame();
             io.KeysDown[right_key] = false;
             orvo::shell::g_input_waiting = false;
         },
         first},
    };
    draw_frame();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        draw_frame();
        nb::reset();
        c.load_frame();
        EXPECT_EQ(app.current_path, c.loaded);
        std::vector<std::size_t> passes = {nb::count("render_pass_backend")};
        for (int i = 0; i < 2; ++i) {
            nb::reset();
            draw_frame();
            passes.push_back(nb::count("render_pass_backend"));
        }
        EXPECT_EQ(passes, (std::vector<std::size_t>{1, 0, 0}));
    }
    EXPECT_EQ(app.pass_params.opacity, 0.25f);
}

// Input that waits for later frames holds the pass: characters typed into a field faster than the
// frames come run the pass once, for the value they leave, in the frame that takes the last of them.
// A picture loaded meanwhile is painted at once: its target holds nothing yet.
TEST_F(app_draw, input_that_waits_holds_the_pass_for_the_value_it_leaves) {
    const std::string path = dir / "waiting.ppm";
    ASSERT_TRUE(orvo::core::string_utils::save_file("P6\n2 1\n255\n" + std::string(6, '\x40'), path));
    struct started_passes {
        sys::render_system& render;
        explicit started_passes(sys::render_system& r) : render(r) { render.init(); }
        ~started_passes() {
            orvo::shell::g_input_waiting = false;
            render.release();
        }
    } started(services.render());
    draw_frame();
    const struct {
        const char* what;
        bool waiting;
        std::function<void()> change;
        std::size_t passes;
    } steps[] = {
        {"a value typed while more input waits", true, [&] { app.settings.opacity = 0.1f; }, 0},
        {"another", true, [&] { app.settings.opacity = 0.12f; }, 0},
        {"a picture loaded while input waits", true, [&] { app.load_from_file(path); }, 1},
        {"a value typed after it", true, [&] { app.settings.opacity = 0.123f; }, 0},
        {"the last of the input taken", false, [&] { app.settings.opacity = 0.8f; }, 1},
        {"nothing more", false, [] {}, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        nb::reset();
        orvo::shell::g_input_waiting = s.waiting;
        s.change();
        draw_frame();
        EXPECT_EQ(nb::count("render_pass_backend"), s.passes);
    }
    EXPECT_EQ(app.pass_params.opacity, 0.8f);
}

// The pass reads 8-bit and 16-bit pictures as integer codes and float pictures as they are.
TEST_F(app_draw, the_pass_is_told_the_channel_depth_of_the_picture_shown) {
    EXPECT_EQ(app.pass_params.unorm_bits, 8) << "the sample picture";
    auto netpbm = [&](const std::string& name, const std::string& header, std::size_t bytes) {
        const std::string path = dir / name;
        EXPECT_TRUE(orvo::core::string_utils::save_file(header + std::string(bytes, '\x40'), path));
        return path;
    };
    struct depth_case {
        std::string path;
        int bits;
    };
    for (const depth_case& c : {depth_case{netpbm("float.pfm", "PF\n2 1\n-1.0\n", 24), 0},
                                depth_case{netpbm("sixteen.ppm", "P6\n2 1\n65535\n", 12), 16},
                                depth_case{netpbm("eight.ppm", "P6\n2 1\n255\n", 6), 8}}) {
        app.load_from_file(c.path);
        ASSERT_EQ(app.current_path, c.path);
        draw_frame();
        EXPECT_EQ(app.pass_params.unorm_bits, c.bits) << c.path;
    }
}

TEST_F(app_draw, a_click_on_a_full_scale_adds_nothing_and_tells_the_user) {
    std::vector<indicator_data>& list = app.engine.sdr_indicators;
    list.resize(preset_max_handles, list[3]);
    click_at(on_strip());
    EXPECT_EQ(list.size(), preset_max_handles);
    EXPECT_EQ(app.user_message, "A preset holds at most 1024 handles: delete one to add another.");
}

// Every state the panel and the scale reach exports to a file that imports to the same state.
TEST_F(app_draw, whatever_the_program_exports_it_imports_to_the_same_state) {
    struct reachable {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<reachable> states = {
        {"the start state", [] {}},
        {"a full scale made by clicks",
         [this] {
             std::vector<indicator_data>& list = app.engine.sdr_indicators;
             list.resize(preset_max_handles - 2, list[3]);
             click_at(on_strip());
             click_at(ImVec2(on_strip().x, app.engine.scale_min.y + 1.0f));
             click_at(on_strip()); // refused
             EXPECT_EQ(app.engine.sdr_indicators.size(), preset_max_handles);
             EXPECT_FALSE(app.user_message.empty());
             dismiss_message();
         }},
        {"the panel's HDR extremes",
         [this] {
             false_color_settings& s = app.settings;
             s.mode = mode_hdr;
             s.mastering_level = 10000.0f;
             s.white_level_idx = 2;
             s.blur = 45;
             s.opacity = 0.0f;
             s.scale_type = scale_hlg;
             app.engine.hdr_indicators.front().pos = 0.0f;
             app.engine.hdr_indicators.back().pos = 100.0f;
         }},
        {"two handles left after deleting",
         [this] {
             std::vector<indicator_data>& list = app.engine.sdr_indicators;
             list.assign(4, indicator_data{});
             for (std::size_t i = 0; i < list.size(); ++i)
                 list[i].pos = 10.0f + 25.0f * static_cast<float>(i);
             draw_frame();
             for (const float pos : {35.0f, 60.0f, 85.0f}) {
                 const float y = app.engine.scale_min.y +
                                 (100.0f - pos) * (app.engine.scale_max.y - app.engine.scale_min.y) / 100.0f;
                 click_at(ImVec2(app.engine.scale_max.x + 20.0f, y), true);
             }
             EXPECT_EQ(app.engine.sdr_indicators.size(), 2u);
             EXPECT_EQ(app.user_message, "A preset keeps at least two handles.");
             dismiss_message();
         }},
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(states[i].name);
        app.settings = false_color_settings{};
        app.engine.sdr_indicators = default_sdr_indicators();
        app.engine.hdr_indicators = default_hdr_indicators();
        draw_frame();
        states[i].make();
        draw_frame();
        const std::string path = dir / ("state" + std::to_string(i) + ".hy4");
        app.export_preset_file(path);
        ASSERT_TRUE(app.user_message.empty()) << app.user_message;

        a other;
        other.import_preset_file(path);
        EXPECT_TRUE(other.user_message.empty()) << other.user_message;
        EXPECT_EQ(serialize(other.engine.active_indicators(other.settings), other.settings),
                  serialize(app.engine.active_indicators(app.settings), app.settings));
    }
}

// The save dialog's filter matches the ending in any letter case, so the name the user types is the
// file written; a name without the ending gets it.
TEST_F(app_draw, an_export_writes_the_name_typed_in_the_save_dialog) {
    const struct {
        const char* item;
        const char* typed;
        const char* written;
        const char* content; // a line only this kind of file holds
    } rows[] = {
        {"Export 3D LUT (cube)", "Grade.CUBE", "Grade.CUBE", "LUT_3D_SIZE 64"},
        {"Export 3D LUT (cube)", "Grade.Cube", "Grade.Cube", "LUT_3D_SIZE 64"},
        {"Export 3D LUT (cube)", "grade", "grade.cube", "LUT_3D_SIZE 64"},
        {"Export 3D LUT (vlt)", "Grade.VLT", "Grade.VLT", "LUT_3D_SIZE 17"},
        {"Export 3D LUT (vlt)", "grade", "grade.vlt", "LUT_3D_SIZE 17"},
        {"Export preset...", "Look.HY4", "Look.HY4", "\"ranges\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.item) + " " + r.typed);
        orvo::test::temp_folder out;
        choose_file(r.item, out / r.typed);
        EXPECT_TRUE(app.user_message.empty()) << app.user_message;
        std::vector<std::string> files;
        orvo::fs::enum_dir(
            out.path(), [&](const std::string& f) { files.push_back(f); }, true);
        EXPECT_EQ(files, std::vector<std::string>{out / r.written});
        EXPECT_NE(orvo::core::string_utils::load_file(out / r.written).find(r.content), std::string::npos);
    }
}

// A preset's custom range paints and exports as stored, also beyond the scale; only what the range
// sliders cannot take is mended, with a warning, and the panel's range lines name the kept bounds.
TEST_F(app_draw, an_imported_custom_range_paints_and_exports_as_stored) {
    const auto preset = [](const std::string& min, const std::string& max, int scale = 0) {
        return R"({"use_custom_range": "true", "custom_min_rgba": {"r": "0", "a": "1"},)"
               R"( "custom_max_rgba": {"r": "1", "a": "1"}, "scale_type": ")" +
               std::to_string(scale) + R"(", "custom_min": ")" + min + R"(", "custom_max": ")" + max +
               R"(", "ranges": [{"pos": "0", "rgba": {"a": "1"}}, {"pos": "100", "rgba": {"a": "1"}}]})";
    };
    const float bound = preset_max_custom_bound;
    const struct {
        const char* min;
        const char* max;
        int scale; // 0 per cent, 1 8-bit, 3 millivolts
        float read_min, read_max;
        const char* mended; // the warning's list; empty: no warning
        const char* min_line;
        const char* max_line;
    } rows[] = {
        {"-3", "150", 0, -3.0f, 150.0f, "", "Min -3%", "Max 150%"},
        {"-3", "150", 1, -3.0f, 150.0f, "", "Min -7", "Max 382"},
        {"-1e35", "1e35", 0, -1e35f, 1e35f, "", "Min -1e+35%", "Max 1e+35%"},
        {"-1e35", "1e35", 3, -1e35f, 1e35f, "", "Min -7e+35", "Max 7e+35"},
        {"-3e9", "2147483648", 0, -3e9f, 2147483648.0f, "", "Min -3e+09%", "Max 2.1474836e+09%"},
        {"-3e38", "3e38", 0, -bound, bound, "custom_min -3e+38 -> -1.6615349e+35, custom_max 3e+38 -> 1.6615349e+35",
         "Min -1.6615349e+35%", "Max 1.6615349e+35%"},
        {"nan", "inf", 0, 40.0f, 70.0f, "custom_min nan -> 40, custom_max inf -> 70", "Min 40%", "Max 70%"},
        {"1e999", "-1e999", 0, 40.0f, 70.0f, "custom_min 1e999 -> 40, custom_max -1e999 -> 70", "Min 40%", "Max 70%"},
        {"90", "20", 0, 20.0f, 20.0f, "custom_min 90 -> 20", "Min 20%", "Max 20%"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.min) + ".." + r.max + " scale " + std::to_string(r.scale));
        const std::string path = dir / "range.hy4";
        ASSERT_TRUE(orvo::core::string_utils::save_file(preset(r.min, r.max, r.scale), path));
        orvo::test::log_capture log;
        choose_file("Import preset...", path);
        // The panel's range sliders and the scale with the rebuilt mapping, and the texts drawn.
        const std::string panel = settings_panel_text();
        EXPECT_TRUE(app.user_message.empty()) << app.user_message;
        EXPECT_EQ(app.settings.custom_min, r.read_min);
        EXPECT_EQ(app.settings.custom_max, r.read_max);
        const std::string line = "false_color::import_preset: " + path + ": mended values the panel cannot show: ";
        EXPECT_EQ(log.contains(line), *r.mended != '\0') << log.text();
        if (*r.mended) {
            EXPECT_TRUE(log.contains(line + r.mended)) << log.text();
        }
        EXPECT_TRUE(has_label(panel, r.min_line)) << panel;
        EXPECT_TRUE(has_label(panel, r.max_line)) << panel;
        ASSERT_EQ(app.mapping_buffer.size(), static_cast<std::size_t>(mapping_floats));
        for (const float v : app.mapping_buffer)
            ASSERT_TRUE(std::isfinite(v));
    }

    // The -3..150 range: entry 512 lies at t = (512 - a) / (b - a) with a = -30.72 and b = 1536.
    ASSERT_TRUE(orvo::core::string_utils::save_file(preset("-3", "150"), dir / "wide.hy4"));
    choose_file("Import preset...", dir / "wide.hy4");
    draw_frame();
    EXPECT_NEAR(app.mapping_buffer[512 * 4], 0.346f, 5e-4f);
    EXPECT_NEAR(app.mapping_buffer[0], 30.72f / 1566.72f, 1e-5f);
    choose_file("Export preset...", dir / "again");
    const std::string text = orvo::core::string_utils::load_file(dir / "again.hy4");
    EXPECT_NE(text.find(R"("custom_min": "-3")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("custom_max": "150")"), std::string::npos) << text;
}

} // namespace
} // namespace hyc::test
