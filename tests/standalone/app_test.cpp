// The application object without a display: picture loading and folder stepping on the recording
// null back end, the arrow-key rule, the fitted picture widget, the window size clamp and the user's
// message after a failed file action.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "orvo/core/fs.h"
#include "orvo/core/string_utils.h"
#include "orvo/image/image.h"
#include "orvo/system/resource_system.h"
#include "standalone/app.h"
#include "standalone/name_order.h"
#include "standalone/window_size.h"
#include "orvo/system/backend_null/null_backend.h"
#include "tests/core/test_folder.h"
#include "tests/standalone/imgui_frame_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/system/system_services.h"

namespace hyc::test {
namespace {

namespace sys = orvo::system;
using orvo::image::image;

// The application over the null back end, with a folder of small pictures.
class app_files : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so services is in place before app
    // is constructed and is still there when app is destroyed.
    sys::testing::system_services services;
    orvo::test::temp_folder dir;
    a app;

    // Every picture gets the same plain colour, so the tests tell pictures apart by path, size or
    // texture handle, not by their pixels. The returned path is the full one, in the form the
    // tests compare with app.current_path.
    std::string picture(const std::string& name, std::uint16_t w, std::uint16_t h) {
        image img(w, h, 3, glm::vec3(40.0f, 120.0f, 200.0f));
        const std::string path = dir / name;
        img.save(path, orvo::image::ImageFileFormat::png, false, false);
        return path;
    }

    // A sound PNG of 1 x 100000 pixels in its header (the pixels are never read).
    void tall_png(const std::string& path) {
        // Starting from a real PNG keeps every other field well formed; just the height and the
        // checksum that covers it are rewritten.
        const std::string one = picture("one_pixel.png", 1, 1);
        std::string bytes = orvo::core::string_utils::load_file(one);
        // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 of length, 4 of type, 13
        // of data and 4 of CRC. The writes below reach up to byte 32. A failed ASSERT here leaves
        // this helper but not the test that called it.
        ASSERT_GT(bytes.size(), 33u);
        // PNG stores integers with the high byte first: 100000 is 0x000186A0 and is written as 00
        // 01 86 A0.
        const auto put_be32 = [&](std::size_t at, std::uint32_t v) {
            for (int k = 0; k < 4; ++k)
                bytes[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (24 - 8 * k));
        };
        put_be32(20, 100000); // IHDR height
        // The chunk's CRC-32 is computed bit by bit over bytes 12 to 28, the type and the 13 data
        // bytes without the length. The mask 0u - (crc & 1u) is all ones when the low bit is set
        // and zero otherwise, so the polynomial is mixed in without a branch. With the old
        // checksum a reader that verifies it would call the file damaged, and the refusal for size
        // would not be reached.
        std::uint32_t crc = 0xffffffffu;
        for (std::size_t i = 12; i < 29; ++i) {
            crc ^= static_cast<std::uint8_t>(bytes[i]);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        // The CRC is stored inverted, right after the data: 12 + 4 + 13 = 29.
        put_be32(29, ~crc);
        ASSERT_TRUE(orvo::core::string_utils::save_file(bytes, path));
        // The source picture is deleted so that it does not stay in the folder as one more entry.
        ASSERT_EQ(std::remove(one.c_str()), 0);
    }

    // Gives -1 x -1 for a handle without texture data, which equals no real picture size, so a
    // comparison fails instead of reading through a null pointer.
    glm::ivec2 size_of(sys::texture t) {
        const sys::texture_data* d = sys::resource_system::ptr->get_texture_data(t);
        return d ? glm::ivec2(d->desc.width, d->desc.height) : glm::ivec2(-1, -1);
    }
};

TEST_F(app_files, a_loaded_picture_replaces_texture_and_target_of_its_size) {
    const std::string path = picture("one.png", 7, 5);
    app.load_from_file(path);
    ASSERT_TRUE(app.image_texture);
    ASSERT_TRUE(app.result_texture);
    // The sides differ, so a swap of width and height would show.
    EXPECT_EQ(size_of(app.image_texture), glm::ivec2(7, 5));
    EXPECT_EQ(size_of(app.result_texture), glm::ivec2(7, 5));
    const sys::texture_data* target = sys::resource_system::ptr->get_texture_data(app.result_texture);
    EXPECT_TRUE(target->desc.render_target);
    EXPECT_EQ(target->desc.format, sys::texture::pixel_format::rgba8_unorm);
    EXPECT_EQ(app.current_path, path);
}

TEST_F(app_files, a_file_that_cannot_be_read_changes_nothing) {
    const std::string good = picture("good.png", 4, 4);
    app.load_from_file(good);
    // The handles are copied before the failing loads. Finding the same handles afterwards shows
    // that neither texture was replaced, which comparing sizes could not.
    const sys::texture picture_before = app.image_texture;
    const sys::texture target_before = app.result_texture;
    const std::string bad = dir / "broken.png";
    // The first four bytes are those of the PNG signature and the fifth is not, so the file looks
    // like a PNG by its start but cannot be decoded as one.
    ASSERT_TRUE(orvo::core::string_utils::save_file("\x89PNG not really", bad));
    app.load_from_file(bad);
    app.load_from_file(dir / "missing.png");
    EXPECT_EQ(app.image_texture, picture_before);
    EXPECT_EQ(app.result_texture, target_before);
    EXPECT_EQ(app.current_path, good);
}

TEST_F(app_files, a_picture_that_fails_to_load_says_why_and_logs_one_line) {
    const std::string good = picture("good.png", 4, 4);
    const std::string whole = orvo::core::string_utils::load_file(good);
    ASSERT_TRUE(orvo::core::string_utils::save_file("\x89PNG not really", dir / "broken.png"));
    ASSERT_TRUE(orvo::core::string_utils::save_file(whole.substr(0, whole.size() / 2), dir / "half.png"));
    ASSERT_TRUE(orvo::core::string_utils::save_file("", dir / "empty.png"));
    ASSERT_TRUE(orvo::core::string_utils::save_file("just words", dir / "notes.txt"));
    ASSERT_TRUE(orvo::fs::create_directories(dir / "folder.png"));
    // 1 x 100000 is far below the limit on total pixels, so the limit of 65535 per side is what
    // refuses this file.
    tall_png(dir / "tall.png");
    struct failure {
        const char* file;
        const char* reason;
    };
    const std::vector<failure> failures = {
        {"missing.png", "The file does not exist."},
        {"broken.png", "It is damaged, truncated or not in a picture format this program reads."},
        {"half.png", "It is damaged, truncated or not in a picture format this program reads."},
        {"empty.png", "The file is empty."},
        {"notes.txt", "It is damaged, truncated or not in a picture format this program reads."},
        {"folder.png", "It is a folder, not a file."},
        {"tall.png", "It is 1 x 100000 pixels; this program opens pictures of up to 65535 pixels a side and "
                     "134217728 pixels in all."},
    };
    app.load_from_file(good);
    const sys::texture picture_before = app.image_texture;
    for (const failure& f : failures) {
        SCOPED_TRACE(f.file);
        // Cleared for each row, so that a message left by the row before cannot satisfy the check.
        app.user_message.clear();
        orvo::test::log_capture log;
        app.load_from_file(dir / f.file);
        EXPECT_EQ(app.user_message, std::string("Could not open ") + f.file + ".\n" + f.reason);
        // Other code may log errors about the same file, so just the lines with the loader's own
        // prefix are collected. Comparing with a list of one string checks the text and that it
        // was logged once.
        std::vector<std::string> ours;
        for (const std::string& line : log.at("error")) {
            if (line.starts_with("a::load_from_file: "))
                ours.push_back(line);
        }
        EXPECT_EQ(ours,
                  std::vector<std::string>{"a::load_from_file: could not open " + (dir / f.file) + ": " + f.reason});
        EXPECT_EQ(app.image_texture, picture_before);
        EXPECT_EQ(app.current_path, good);
    }
}

TEST_F(app_files, a_picture_the_gpu_cannot_hold_keeps_the_previous_one_and_says_so) {
    const std::string good = picture("good.png", 4, 4);
    const std::string wide = picture("wide.png", 7, 5);
    app.load_from_file(good);
    const sys::texture picture_before = app.image_texture;
    const sys::texture target_before = app.result_texture;
    // Counted with good.png loaded, so any texture the failed load created and kept would raise
    // the number.
    const std::size_t live_before = sys::resource_system::ptr->textures.live_handles().size();
    // The file itself is sound and decodes; the failure is forced later, when the textures are
    // created, which is why the message can state 7 x 5.
    sys::null_backend::set_success("create_texture_backend", false);
    orvo::test::log_capture log;
    app.load_from_file(wide);
    // The switch does not belong to this test's objects, so it is turned back on before any check
    // and cannot spoil later texture creation.
    sys::null_backend::set_success("create_texture_backend", true);
    EXPECT_EQ(app.user_message, "Could not open wide.png.\nThe graphics driver cannot hold a picture of 7 x 5 pixels.");
    EXPECT_TRUE(log.contains("a::load_from_file: could not open " + wide));
    EXPECT_EQ(app.image_texture, picture_before);
    EXPECT_EQ(app.result_texture, target_before);
    EXPECT_EQ(app.current_path, good);
    EXPECT_EQ(sys::resource_system::ptr->textures.live_handles().size(), live_before)
        << "the failed textures are released";
}

TEST_F(app_files, stepping_without_a_loaded_file_does_nothing) {
    // With a picture in the folder, it is the empty current_path and not an empty folder that
    // makes stepping do nothing.
    picture("one.png", 2, 2);
    app.load_next_file();
    app.load_previous_file();
    EXPECT_TRUE(app.current_path.empty());
    EXPECT_FALSE(app.image_texture);
}

TEST_F(app_files, stepping_goes_in_name_order_and_wraps_both_ways) {
    // Created out of order: the file system's own order is no guide.
    const std::vector<std::string> names = {"p10.png", "a.png", "P3.png", "p2.png", "p00001.png", "p1.png"};
    for (const std::string& n : names)
        picture(n, 2, 2);
    // Numbers compare by value, so 2 and 3 come before 10. Letter case is ignored, which puts P3
    // between p2 and p10. p1 and p00001 have equal values, and the one with fewer zeros goes
    // first.
    const std::vector<std::string> order = {"a.png", "p1.png", "p00001.png", "p2.png", "P3.png", "p10.png"};
    app.load_from_file(dir / order[0]);
    // The loop takes as many steps as there are names. At i = 6 the index 6 % 6 is 0, which is the
    // wrap from p10.png back to a.png.
    for (std::size_t i = 1; i <= order.size(); ++i) {
        app.load_next_file();
        EXPECT_EQ(app.current_path, dir / order[i % order.size()]) << "step " << i;
    }
    // The loop ended on a.png, so one step back wraps to p10.png and the next one reaches P3.png.
    app.load_previous_file();
    EXPECT_EQ(app.current_path, dir / order.back()) << "back from the first entry";
    app.load_previous_file();
    EXPECT_EQ(app.current_path, dir / order[order.size() - 2]);
    EXPECT_TRUE(app.user_message.empty()) << app.user_message;
}

TEST_F(app_files, stepping_passes_over_entries_that_do_not_open_in_its_direction) {
    picture("a.png", 2, 2);
    ASSERT_TRUE(orvo::core::string_utils::save_file("<x:xmpmeta/>", dir / "a.xmp"));
    ASSERT_TRUE(orvo::core::string_utils::save_file("notes", dir / "b.txt"));
    picture("c.png", 3, 3);
    ASSERT_TRUE(orvo::core::string_utils::save_file("\x89PNG cut", dir / "d.png"));
    struct step {
        int direction;
        const char* lands_on;
        std::vector<std::string> passed;
    };
    app.load_from_file(dir / "a.png");
    // Each row starts where the one before it landed. In name order the folder holds a.png, a.xmp,
    // b.txt, c.png, d.png, so the second step wraps forward past d.png to a.png and the third
    // wraps backward past d.png to c.png.
    for (const step& s : {step{1, "c.png", {"a.xmp", "b.txt"}}, step{1, "a.png", {"d.png"}},
                          step{-1, "c.png", {"d.png"}}, step{-1, "a.png", {"b.txt", "a.xmp"}}}) {
        SCOPED_TRACE(s.lands_on);
        orvo::test::log_capture log;
        s.direction > 0 ? app.load_next_file() : app.load_previous_file();
        EXPECT_EQ(app.current_path, dir / s.lands_on);
        std::vector<std::string> passed;
        // Cuts the entry's name out of each warning: the text between the folder's path and the
        // next colon. The names keep the order of the log, so the comparison also checks the
        // direction, as with b.txt before a.xmp on the way back.
        for (const std::string& line : log.at("warning")) {
            const std::string prefix = "a::step_file: passed over " + dir.path() + "/";
            if (line.starts_with(prefix))
                passed.push_back(line.substr(prefix.size(), line.find(':', prefix.size()) - prefix.size()));
        }
        EXPECT_EQ(passed, s.passed);
        // An entry that is passed over is reported by the step as a warning, not by the loader as
        // a failed open.
        EXPECT_FALSE(log.contains("a::load_from_file")) << log.text();
        EXPECT_TRUE(app.user_message.empty()) << "no box for a passed-over entry: " << app.user_message;
    }
}

TEST_F(app_files, when_no_other_entry_opens_it_says_so_once) {
    const std::string pic = picture("a.png", 2, 2);
    ASSERT_TRUE(orvo::core::string_utils::save_file("<x:xmpmeta/>", dir / "a.xmp"));
    ASSERT_TRUE(orvo::core::string_utils::save_file("notes", dir / "notes.txt"));
    app.load_from_file(pic);
    for (int press = 0; press < 3; ++press) {
        SCOPED_TRACE(press);
        const sys::texture before = app.image_texture;
        orvo::test::log_capture log;
        // Presses 0 and 2 go forward and press 1 goes back, so the dead end is met in both
        // directions.
        press == 1 ? app.load_previous_file() : app.load_next_file();
        EXPECT_EQ(app.current_path, pic);
        EXPECT_NE(app.image_texture, before) << "the current picture is reloaded";
        EXPECT_EQ(app.user_message, press == 0 ? "No other picture in this folder opens." : "");
        std::size_t ours = 0; // two entries passed over and the dead end
        for (const std::string& line : log.at("warning"))
            ours += line.starts_with("a::step_file: ") ? 1 : 0;
        EXPECT_EQ(ours, 3u) << log.text();
        // Emptied after each press, so the empty text expected on presses 1 and 2 shows that the
        // message was not set again, although the dead end is still logged each time.
        app.user_message.clear();
    }
}

TEST_F(app_files, a_picture_that_left_the_folder_steps_from_its_place_in_the_order) {
    picture("a.png", 2, 2);
    const std::string gone = picture("b.png", 2, 2);
    picture("c.png", 2, 2);
    for (const int direction : {1, -1}) {
        // The picture is loaded first and deleted afterwards, so current_path names an entry the
        // folder no longer has. The step must start from where b.png would sort: forward to c.png,
        // backward to a.png. The file is written again at the end of the round for the other
        // direction.
        app.load_from_file(gone);
        ASSERT_EQ(std::remove(gone.c_str()), 0);
        direction > 0 ? app.load_next_file() : app.load_previous_file();
        EXPECT_EQ(app.current_path, dir / (direction > 0 ? "c.png" : "a.png"));
        picture("b.png", 2, 2);
    }
}

TEST(name_order, names_compare_as_a_file_manager_shows_them) {
    struct pair {
        const char* before;
        const char* after;
    };
    // Zeros and letter case count only as tie-breakers: p1 comes before p01 as nothing else
    // differs, but p007b comes before p7c because 7 equals 7 and b then decides.
    // 18446744073709551616 is 2 to the power 64, one more than a 64-bit integer holds, so digit
    // runs cannot be compared by converting them to one.
    for (const pair p :
         {pair{"p2", "p10"}, pair{"p00000", "p00001"}, pair{"p02776", "p02782"}, pair{"p9.png", "p10.png"},
          pair{"a", "B"}, pair{"B", "c"}, pair{"A", "a"}, pair{"p1", "p01"}, pair{"x", "x1"}, pair{"x1", "xa"},
          pair{"img 2", "img 10"}, pair{"18446744073709551616", "99999999999999999999"}, pair{"p007b", "p7c"}}) {
        EXPECT_TRUE(name_order_less(p.before, p.after)) << p.before << " < " << p.after;
        EXPECT_FALSE(name_order_less(p.after, p.before)) << p.after << " < " << p.before;
    }
    // The order is strict: a name is not less than itself.
    EXPECT_FALSE(name_order_less("same", "same"));
}

TEST_F(app_files, a_folder_of_one_picture_reloads_it_in_both_directions) {
    const std::string only = picture("only.png", 3, 2);
    app.load_from_file(only);
    const sys::texture first = app.image_texture;
    // The single entry is its own neighbour in both directions, so the step wraps round and loads
    // it again.
    app.load_next_file();
    EXPECT_EQ(app.current_path, only);
    EXPECT_NE(app.image_texture, first) << "reloaded into a new texture";
    app.load_previous_file();
    EXPECT_EQ(app.current_path, only);
}

TEST_F(app_files, subfolders_are_not_stepped_into) {
    const std::string pic = picture("a.png", 2, 2);
    // The folder's name ends in .png, so the ending alone would let it pass for a picture.
    ASSERT_TRUE(orvo::fs::create_directories(dir / "sub.png"));
    app.load_from_file(pic);
    app.load_next_file();
    EXPECT_EQ(app.current_path, pic);
}

TEST_F(app_files, failed_file_actions_leave_a_short_message) {
    // The parent folders do not exist, so the exports cannot create their file. The name has no
    // ending, yet the messages must mention grade.cube, grade.vlt and grade.hy4, the names after
    // the ending is added.
    const std::string missing = dir / "no/such/folder/grade";
    struct action {
        const char* name;
        std::function<void()> run;
        const char* mentions;
    };
    const std::vector<action> actions = {
        {"cube export", [&] { app.export_lut_cube_file(missing); }, "grade.cube"},
        {"vlt export", [&] { app.export_lut_vlt_file(missing); }, "grade.vlt"},
        {"preset export", [&] { app.export_preset_file(missing); }, "grade.hy4"},
        {"preset import", [&] { app.import_preset_file(dir / "absent.hy4"); }, "absent.hy4"},
    };
    for (const action& act : actions) {
        SCOPED_TRACE(act.name);
        app.user_message.clear();
        act.run();
        EXPECT_NE(app.user_message.find(act.mentions), std::string::npos) << app.user_message;
        EXPECT_LT(app.user_message.size(), 120u);
    }
}

TEST_F(app_files, successful_exports_append_their_ending_and_say_nothing) {
    app.export_lut_cube_file(dir / "grade");
    app.export_lut_vlt_file(dir / "grade.vlt");
    app.export_preset_file(dir / "look");
    EXPECT_TRUE(app.user_message.empty()) << app.user_message;
    EXPECT_TRUE(orvo::fs::is_regular_file(dir / "grade.cube"));
    EXPECT_TRUE(orvo::fs::is_regular_file(dir / "grade.vlt"));
    EXPECT_FALSE(orvo::fs::exists(dir / "grade.vlt.vlt"));
    EXPECT_TRUE(orvo::fs::is_regular_file(dir / "look.hy4"));

    // Reset first, so that finding it true afterwards shows that the import set it.
    app.mapping_dirty = false;
    app.import_preset_file(dir / "look.hy4");
    EXPECT_TRUE(app.user_message.empty()) << app.user_message;
    EXPECT_TRUE(app.mapping_dirty);
}

// The dialog's filter ignores case, so a chosen "Grade.CUBE" already ends right: that file is the
// one replaced, and no "Grade.CUBE.cube" appears beside it.
TEST_F(app_files, an_ending_in_other_letter_case_is_kept_and_the_chosen_file_replaced) {
    struct row {
        const char* name;
        std::function<void(std::string)> run;
        const char* added; // the name the export would make with the ending appended
    };
    const std::vector<row> rows = {
        {"Grade.CUBE", [&](std::string p) { app.export_lut_cube_file(std::move(p)); }, "Grade.CUBE.cube"},
        {"Grade.Vlt", [&](std::string p) { app.export_lut_vlt_file(std::move(p)); }, "Grade.Vlt.vlt"},
        {"Look.HY4", [&](std::string p) { app.export_preset_file(std::move(p)); }, "Look.HY4.hy4"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string chosen = dir / r.name;
        // The old content is a marker: reading anything else later proves that the export wrote to
        // this very file.
        ASSERT_TRUE(orvo::core::string_utils::save_file("old", chosen));
        app.user_message.clear();
        r.run(chosen);
        EXPECT_TRUE(app.user_message.empty()) << app.user_message;
        EXPECT_FALSE(orvo::fs::exists(dir / r.added));
        EXPECT_NE(orvo::core::string_utils::load_file(chosen), "old");
    }
    // Reads back the preset that the last row exported, so the ending in capitals is accepted on
    // import too.
    app.import_preset_file(dir / "Look.HY4");
    EXPECT_TRUE(app.user_message.empty()) << app.user_message;
}

// ImGui frames with the arrow keys mapped the way the shell's back end maps them.
class app_frames : public imgui_frame {
protected:
    // The two values are just distinct indices into KeysDown; KeyMap tells ImGui which arrow key
    // each one stands for.
    static constexpr int left_key = 10;
    static constexpr int right_key = 11;

    void SetUp() override {
        // The base class goes first because GetIO needs a current ImGui context.
        imgui_frame::SetUp();
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_LeftArrow] = left_key;
        io.KeyMap[ImGuiKey_RightArrow] = right_key;
    }

    // Sets both keys every time, so a key passed as false is released.
    void keys(bool left, bool right) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[left_key] = left;
        io.KeysDown[right_key] = right;
    }

    // One frame with the keys held; `focus_text` keeps a text field active. Returns the step.
    int step(bool left, bool right, bool focus_text = false) {
        // ImGui works out presses and repeats from KeysDown when a frame begins, so the keys must
        // be set before it.
        keys(left, right);
        int result = 0;
        frame(ImVec2(-1.0f, -1.0f), false, false, [&] {
            if (focus_text) {
                // Focus is requested just while nothing is active; once the field has it, the
                // field is left alone.
                if (!ImGui::IsAnyItemActive()) {
                    ImGui::SetKeyboardFocusHere();
                }
                ImGui::InputText("##name", text, sizeof text);
            }
            result = arrow_key_step();
        });
        return result;
    }

    // InputText edits this buffer in place, so it is a member and outlives the single frame.
    char text[32] = "grade";
};

TEST_F(app_frames, arrow_keys_step_once_per_press_and_left_wins) {
    struct press {
        const char* name;
        bool left;
        bool right;
        int step;
    };
    for (const press& p : {press{"none", false, false, 0}, press{"left", true, false, -1},
                           press{"right", false, true, 1}, press{"both", true, true, -1}}) {
        SCOPED_TRACE(p.name);
        // A frame with both keys up ends the previous row's press, so the next frame counts as a
        // new one.
        step(false, false);
        EXPECT_EQ(step(p.left, p.right), p.step);
        EXPECT_EQ(step(p.left, p.right), 0) << "a held key does not step again at once";
    }
}

TEST_F(app_frames, a_held_arrow_key_repeats) {
    step(false, false);
    int steps = 0;
    for (int i = 0; i < 60; ++i) { // one second
        steps += step(false, true);
    }
    // The press itself gives one step, so more than two needs at least two repeats.
    EXPECT_GT(steps, 2);
}

TEST_F(app_frames, arrow_keys_do_not_step_while_a_text_field_has_focus) {
    // Focus asked for in one frame takes effect in a later one, so a few frames pass first. The
    // ASSERT below confirms that the field has the keyboard; without it a result of 0 would prove
    // nothing.
    for (int i = 0; i < 3; ++i) {
        step(false, false, true);
    }
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    EXPECT_EQ(step(false, true, true), 0);
    EXPECT_EQ(step(true, false, true), 0);
    // These frames leave the text field out, so ImGui drops it as the active item, and they
    // release the left key, so the right key below is a new press.
    step(false, false);
    step(false, false);
    EXPECT_EQ(step(false, true), 1) << "steps again once the field lost focus";
}

class fit_centered : public app_frames {
protected:
    sys::testing::system_services services;

    // The pixels are not filled in, as the widget's layout is checked by width and height alone.
    // The caller releases the handle.
    sys::texture texture(int w, int h) {
        sys::texture_desc d;
        d.width = w;
        d.height = h;
        d.format = sys::texture::pixel_format::rgba8_unorm;
        return sys::resource_system::ptr->new_texture(d);
    }
};

TEST_F(fit_centered, fits_without_enlarging_keeps_the_aspect_and_centres) {
    struct fit_case {
        const char* name;
        int w;
        int h;
    };
    for (const fit_case& c : {fit_case{"smaller", 100, 50}, fit_case{"wider", 4000, 1000},
                              fit_case{"taller", 500, 3000}, fit_case{"both larger", 2000, 2000}}) {
        SCOPED_TRACE(c.name);
        const sys::texture t = texture(c.w, c.h);
        glm::vec2 size{};
        ImVec2 avail{};
        ImVec2 start{};
        ImVec2 item{};
        // The free area and the cursor are read before the widget is drawn, because drawing it
        // moves the cursor; the item's corner can be read only afterwards.
        frame(ImVec2(-1.0f, -1.0f), false, false, [&] {
            avail = ImGui::GetContentRegionAvail();
            start = ImGui::GetCursorScreenPos();
            size = ImageFitCentered(t);
            item = ImGui::GetItemRectMin();
        });
        const float w = static_cast<float>(c.w);
        const float h = static_cast<float>(c.h);
        glm::vec2 expected{w, h};
        // The side with the smaller ratio of room to size sets the scale. In an area of 800 x 600,
        // for example, 4000 x 1000 has the ratios 0.2 and 0.6, so the width limits it and the
        // result is 800 x 200. A picture that fits keeps its own size.
        if (w > avail.x || h > avail.y) {
            expected =
                avail.y / h > avail.x / w ? glm::vec2(avail.x, h * avail.x / w) : glm::vec2(w * avail.y / h, avail.y);
        }
        EXPECT_NEAR(size.x, expected.x, 0.01f);
        EXPECT_NEAR(size.y, expected.y, 0.01f);
        EXPECT_LE(size.x, avail.x + 0.01f);
        EXPECT_LE(size.y, avail.y + 0.01f);
        EXPECT_NEAR(size.x / size.y, w / h, 0.01f) << "aspect kept";
        // The tolerance of about half a pixel allows for a position rounded to whole pixels.
        EXPECT_NEAR(item.x - start.x, (avail.x - size.x) * 0.5f, 0.51f);
        EXPECT_NEAR(item.y - start.y, (avail.y - size.y) * 0.5f, 0.51f);
        sys::resource_system::ptr->release(t);
    }
}

TEST_F(fit_centered, a_zero_or_stale_handle_draws_nothing) {
    const sys::texture stale = texture(10, 10);
    sys::resource_system::ptr->release(stale);
    // Covers a default handle that names no texture and one whose texture has been released.
    for (const sys::texture t : {sys::texture{}, stale}) {
        // The start values differ from the expected ones, so the checks fail if the drawing code
        // does not run.
        glm::vec2 size{1.0f, 1.0f};
        int vertices = -1;
        frame(ImVec2(-1.0f, -1.0f), false, false, [&] {
            // The window may put vertices of its own into the same list, so the difference around
            // the call is what counts.
            const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            size = ImageFitCentered(t);
            vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
        });
        EXPECT_EQ(size, glm::vec2(0.0f, 0.0f));
        EXPECT_EQ(vertices, 0);
    }
}

TEST(window_size, config_sizes_are_clamped_to_the_screen) {
    struct size_case {
        const char* name;
        std::int32_t w, h;
        bool have_screen;
        std::int32_t screen_w, screen_h;
        std::int32_t want_w, want_h;
    };
    // Each side is clamped separately, and the lower bound of 320 x 240 wins over the screen: on a
    // 200 x 100 screen the result is still 320 x 240. Without a screen there is no upper limit, so
    // 5000 stays while 100 becomes 240.
    const std::vector<size_case> cases = {
        {"fits", 1600, 1000, true, 1910, 1070, 1600, 1000},
        {"larger than the screen", 5000, 3000, true, 1910, 1070, 1910, 1070},
        {"one side too large", 1200, 2000, true, 1270, 710, 1200, 710},
        {"too small", 10, -5, true, 1910, 1070, 320, 240},
        {"no screen: lower bound only", 5000, 100, false, 0, 0, 5000, 240},
        {"tiny screen keeps the lower bound", 1600, 1000, true, 200, 100, 320, 240},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        // clamp_window_size changes its first two arguments in place, so it works on copies and
        // the table row keeps its input.
        std::int32_t w = c.w;
        std::int32_t h = c.h;
        clamp_window_size(w, h, c.have_screen, c.screen_w, c.screen_h);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
    }
}

} // namespace
} // namespace hyc::test
