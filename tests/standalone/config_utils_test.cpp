/*
 * Checks how the settings file is found, written and read back, and what is logged on the way. The
 * fixture points XDG_CONFIG_HOME at a fresh folder, so the code under test works on a file the
 * test controls, and captures the log. Most tests put something at that path, clear the log, read
 * the settings, then compare the record and the log lines. Three outcomes are told apart: a bad
 * value costs only its own field, a missing key is reported as information, and a file that cannot
 * be read or parsed gives all the defaults with one error line.
 */
#include "standalone/config_utils.h"

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvo/core/fs.h"
#include "orvo/core/string_utils.h"
#include "orvo/core/utils.h"
#include "standalone/file_utils.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"

using namespace hyc;
using orvo::core::string_utils::load_file;
using orvo::core::string_utils::save_file;

namespace {

// The exact text of a default record, in the order it is written. Other tests cut or replace parts
// of it by length, so a changed line here also changes the counts they use.
constexpr const char* k_default_text = "debug_log=false\n"
                                       "shared_mem=false\n"
                                       "background_color=Black\n"
                                       "dark_theme=true\n"
                                       "preset_window_w=1100\n"
                                       "preset_window_h=500\n"
                                       "default_preset=0\n"
                                       "use_d3d=true\n"
                                       "transmitter_port=2234\n"
                                       "remote_port=1234\n"
                                       "remote_ip=127.0.0.1\n"
                                       "window_w=1600\n"
                                       "window_h=1000\n"
                                       "window_x=100\n"
                                       "window_y=100\n"
                                       "fullscreen=false\n"
                                       "remote_stay_on_top=false\n";

// Points the per-user folder at a fresh temporary folder.
class ConfigTest : public ::testing::Test {
protected:
    // The variable must be set before the path is asked for, because the path is derived from it.
    // The Halcyra folder is made here so that tests can write the file directly.
    void SetUp() override {
        root_ = orvo::core::utils::temp_filename();
        ASSERT_TRUE(orvo::fs::create_directories(orvo::fs::combine(root_, "Halcyra")));
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        path_ = FileUtils::get_false_color_ofx_config_path();
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        orvo::fs::remove_all(root_);
    }
    // A failed ASSERT returns from this helper only; the calling test goes on, already marked as
    // failed.
    void write(const std::string& text) { ASSERT_TRUE(save_file(text, path_)); }

    std::string root_, path_;
    orvo::test::log_capture log_;
};

} // namespace

TEST_F(ConfigTest, PerUserPathsLieInTheHalcyraFolder) {
    EXPECT_EQ(path_, root_ + "/Halcyra/config.ini");
    EXPECT_EQ(FileUtils::get_false_color_preset_editor_log_path(), root_ + "/Halcyra/preset_editor.log");
    // The first call in the process fixes this path, so the comparison needs this test to make
    // that call, before any other test does so under a different root.
    const std::string ini = FileUtils::get_false_color_preset_editor_imgui_ini_path();
    EXPECT_EQ(ini, root_ + "/Halcyra/preseteditorimgui.ini");
    EXPECT_EQ(FileUtils::get_false_color_preset_editor_imgui_log_path(), root_ + "/Halcyra/preseteditorimgui.log");
    ::setenv("XDG_CONFIG_HOME", "/elsewhere", 1);
    EXPECT_EQ(FileUtils::get_false_color_preset_editor_imgui_ini_path(), ini); // computed once
    // This path, unlike the one above, is worked out from the variable at each call and so follows
    // the change.
    EXPECT_EQ(FileUtils::get_false_color_preset_editor_log_path(), "/elsewhere/Halcyra/preset_editor.log");
}

TEST_F(ConfigTest, NoFileGivesTheDefaultsSilently) {
    // A file that does not exist is the normal first start, so it must not log anything, in
    // contrast to one that exists but cannot be read.
    EXPECT_EQ(ConfigUtils::read_false_color_ofx_config(), OfxConfig{});
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ConfigTest, DefaultRecordWritesSeventeenLinesInOrder) {
    EXPECT_EQ(ConfigUtils::to_ini_text(OfxConfig{}), k_default_text);
    ASSERT_TRUE(ConfigUtils::save_false_color_ofx_config(OfxConfig{}));
    EXPECT_EQ(load_file(path_), k_default_text);
    EXPECT_EQ(log_.at("info"), std::vector<std::string>{"Utils::save_ofx_config_in file(" + path_ + ")"});
}

TEST_F(ConfigTest, WrittenRecordReadsBackWithoutALogLine) {
    // The values differ from the defaults so that a field lost in writing or reading shows up. A
    // negative height is included because numbers are stored and read without a range check.
    OfxConfig c;
    c.debug_log = true;
    c.background_color = 0;
    c.dark_theme = false;
    c.window_w = 800;
    c.window_h = -3;
    c.fullscreen = true;
    c.remote_ip = "10.1.2.3";
    c.session_text = "not stored";
    c.session_flag_b = true;
    ASSERT_TRUE(ConfigUtils::save_ofx_config_in(c, path_));
    // Saving logs an info line of its own, which has to go before the silence of the read can be
    // judged.
    log_.clear();
    const OfxConfig back = ConfigUtils::read_false_color_ofx_config();
    OfxConfig expected = c;
    // Not everything survives the round trip: dark_theme reads as true whatever was stored, and
    // the session fields are not written, so they come back with their defaults.
    expected.dark_theme = true;
    expected.session_text.clear();
    expected.session_flag_b = false;
    EXPECT_EQ(back, expected);
    EXPECT_TRUE(log_.lines().empty()) << log_.text() << "(\"mode\" only stands in for \"background_color\")";
}

TEST_F(ConfigTest, ReadingCases) {
    struct row {
        const char* text;
        void (*check)(const OfxConfig&);
        std::vector<const char*> bad_fields; // fields reported as bad
    };
    // Names are matched with case: "Gray" gives 0, while "gray" falls to 1 without an error. The
    // key "mode" counts only when background_color is absent, so Gray there loses to Black beside
    // it. Spaces around keys and values are dropped, but a number must be complete and fit an int:
    // "800px" and 2147483648, one past the largest int, both leave window_w at 1600 and log the
    // field.
    const std::vector<row> rows = {
        {"background_color=gray\n", [](const OfxConfig& c) { EXPECT_EQ(c.background_color, 1); }, {}},
        {"background_color=Gray\n", [](const OfxConfig& c) { EXPECT_EQ(c.background_color, 0); }, {}},
        {"mode=Gray\n", [](const OfxConfig& c) { EXPECT_EQ(c.background_color, 0); }, {}},
        {"mode=Gray\nbackground_color=Black\n", [](const OfxConfig& c) { EXPECT_EQ(c.background_color, 1); }, {}},
        {"dark_theme=false\n", [](const OfxConfig& c) { EXPECT_TRUE(c.dark_theme); }, {}},
        {"fullscreen=1\n", [](const OfxConfig& c) { EXPECT_TRUE(c.fullscreen); }, {}},
        {"fullscreen= true \n", [](const OfxConfig& c) { EXPECT_TRUE(c.fullscreen); }, {}},
        {"fullscreen=yes\n", [](const OfxConfig& c) { EXPECT_FALSE(c.fullscreen); }, {"fullscreen"}},
        {"window_w=800px\n", [](const OfxConfig& c) { EXPECT_EQ(c.window_w, 1600); }, {"window_w"}},
        {"window_w=  800  \n", [](const OfxConfig& c) { EXPECT_EQ(c.window_w, 800); }, {}},
        {"window_w=-20\n", [](const OfxConfig& c) { EXPECT_EQ(c.window_w, -20); }, {}},
        {"window_w=2147483648\n", [](const OfxConfig& c) { EXPECT_EQ(c.window_w, 1600); }, {"window_w"}},
        {"; comment\n\n  window_h = 720  \n", [](const OfxConfig& c) { EXPECT_EQ(c.window_h, 720); }, {}},
        {"remote_ip= 192.168.0.9 \n", [](const OfxConfig& c) { EXPECT_EQ(c.remote_ip, "192.168.0.9"); }, {}},
    };
    for (const auto& r : rows) {
        write(r.text);
        log_.clear();
        const OfxConfig c = ConfigUtils::read_false_color_ofx_config();
        SCOPED_TRACE(r.text);
        r.check(c);
        // Only the fields listed are looked for in the log; a row with an empty list checks the
        // value alone. The text after the prefix is left open.
        for (const char* bad : r.bad_fields) {
            const std::string prefix = std::string("Utils::read_ofx_config (field: ") + bad + ") exception ";
            bool found = false;
            for (const auto& l : log_.at("error"))
                found = found || orvo::core::string_utils::starts_with(l, prefix);
            EXPECT_TRUE(found) << bad;
        }
    }
}

TEST_F(ConfigTest, RejectedFilesGiveTheDefaultsAndOneErrorLine) {
    // A repeated key, a line without an equals sign, an empty key and an unclosed section each
    // spoil the whole file. In the first case not even window_w=800 is kept, unlike a bad value,
    // which costs one field.
    for (const char* text : {"window_w=800\nwindow_w=900\n", "no equals sign\n", "=value\n", "[open\n"}) {
        write(text);
        log_.clear();
        EXPECT_EQ(ConfigUtils::read_false_color_ofx_config(), OfxConfig{}) << text;
        const auto errors = log_.at("error");
        ASSERT_EQ(errors.size(), 1u) << text;
        EXPECT_TRUE(orvo::core::string_utils::starts_with(errors[0], "Utils::read_ofx_config exception " + path_))
            << errors[0];
    }
}

TEST_F(ConfigTest, MissingKeysTakeTheirDefaultsWithOneLine) {
    // The keys appear in the order the reader reports them. There are 18 in all: the 17 that are
    // written plus "mode", which is reported only when background_color is missing too. That is
    // why the full default text, which has no "mode", logs nothing.
    const std::string all_but_window_w = "mode, debug_log, shared_mem, background_color, dark_theme, "
                                         "preset_window_w, preset_window_h, default_preset, use_d3d, "
                                         "transmitter_port, remote_port, remote_ip, window_h, window_x, window_y, "
                                         "fullscreen, remote_stay_on_top";
    struct row {
        std::string text;
        std::string line; // the one info line, empty for none
        OfxConfig expected;
    };
    OfxConfig w800;
    w800.window_w = 800;
    OfxConfig debug_on;
    debug_on.debug_log = true;
    std::string whole = k_default_text;
    // The 17 characters are "fullscreen=false" and its line break, so the line disappears without
    // leaving an empty one.
    const std::string without_fullscreen = whole.replace(whole.find("fullscreen=false\n"), 17, "");
    // A key inside a section does not count as the setting of that name, so window_w=800 under
    // [section] leaves all 18 missing. In the rows with byte-order marks the first 15 characters,
    // "debug_log=false", are replaced by the value true: were a mark taken as part of the key,
    // debug_log would fall back to false and be reported.
    const std::vector<row> rows = {
        {"window_w=800\n", "has no " + all_but_window_w + " (17 keys): their defaults apply", w800},
        {"[section]\nwindow_w=800\n",
         "has no mode, debug_log, shared_mem, background_color, dark_theme, preset_window_w, preset_window_h, "
         "default_preset, use_d3d, transmitter_port, remote_port, remote_ip, window_w, window_h, window_x, window_y, "
         "fullscreen, remote_stay_on_top (18 keys): their defaults apply",
         OfxConfig{}},
        {without_fullscreen, "has no fullscreen (1 key): its default applies", OfxConfig{}},
        // A byte-order mark, as editors on other systems write one, is no part of the first key.
        {"\xEF\xBB\xBF" + std::string(k_default_text).replace(0, 15, "debug_log=true"), "", debug_on},
        // Saved again by a second such editor: two marks, and still nothing lost.
        {"\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(k_default_text).replace(0, 15, "debug_log=true"), "", debug_on},
        {std::string(k_default_text), "", OfxConfig{}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        write(r.text);
        log_.clear();
        EXPECT_EQ(ConfigUtils::read_false_color_ofx_config(), r.expected);
        // Missing keys are information, not an error, and they share one line however many there
        // are.
        EXPECT_TRUE(log_.at("error").empty()) << log_.text();
        const auto info = log_.at("info");
        if (r.line.empty()) {
            EXPECT_TRUE(info.empty()) << log_.text();
        } else {
            EXPECT_EQ(info, std::vector<std::string>{"Utils::read_ofx_config: " + path_ + " " + r.line});
        }
    }
}

TEST_F(ConfigTest, AFileThatCannotBeReadGivesTheDefaultsAndOneLineNamingIt) {
    struct unreadable {
        const char* name;
        std::function<bool()> make; // false: this case cannot be set up here
    };
    const std::string folder = orvo::fs::combine(root_, "Halcyra");
    // Permission bits do not stop a privileged user, so those cases test with access whether the
    // file is really out of reach and return false if it is not. The last one writes the file
    // first, since nothing can be created once the folder is closed.
    const std::vector<unreadable> cases = {
        {"no read permission",
         [&] {
             write("window_w=800\n");
             return ::chmod(path_.c_str(), 0) == 0 && ::access(path_.c_str(), R_OK) != 0;
         }},
        {"a folder in its place", [&] { return orvo::fs::create_directories(path_); }},
        {"a folder that cannot be searched",
         [&] {
             write("window_w=800\n");
             return ::chmod(folder.c_str(), 0) == 0 && ::access(path_.c_str(), F_OK) != 0;
         }},
    };
    for (const unreadable& c : cases) {
        SCOPED_TRACE(c.name);
        const bool made = c.make();
        if (made) {
            log_.clear();
            EXPECT_EQ(ConfigUtils::read_false_color_ofx_config(), OfxConfig{});
            const auto errors = log_.at("error");
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(path_), std::string::npos) << errors[0];
        }
        ::chmod(folder.c_str(), 0755);
        ::chmod(path_.c_str(), 0644);
        // The folder's mode is restored before the file's, because the file cannot be reached
        // through a closed folder. Removing whatever is left gives the next case a free path and
        // lets TearDown delete the tree, even when the case was not set up.
        orvo::fs::remove_all(path_);
        if (!made)
            std::cout << "[ skipped case ] " << c.name << " (running with the rights to read it)\n";
    }
}

TEST_F(ConfigTest, AFailedWriteKeepsThePreviousFile) {
    write("window_w=1234\n");
    // Saving does not create a missing parent folder, and it cannot replace a folder with a file;
    // both attempts must report false and leave an error in the log.
    EXPECT_FALSE(ConfigUtils::save_ofx_config_in(OfxConfig{}, root_ + "/missing/config.ini"));
    EXPECT_FALSE(orvo::fs::exists(root_ + "/missing"));
    ASSERT_TRUE(orvo::fs::create_directories(root_ + "/dir.ini"));
    EXPECT_FALSE(ConfigUtils::save_ofx_config_in(OfxConfig{}, root_ + "/dir.ini"));
    EXPECT_EQ(load_file(path_), "window_w=1234\n");
    EXPECT_FALSE(log_.at("error").empty());
}

TEST_F(ConfigTest, OnlyARegularFileOfSettingsSizeIsRead) {
    const std::string good = root_ + "/good.ini";
    ASSERT_TRUE(save_file("window_w=800\n", good));
    struct row {
        const char* what;
        std::function<void()> make; // puts something at path_
        const char* reason;         // in the whole-file error; null: read normally
    };
    // Both holders are declared outside the rows because the lambdas fill them by reference and
    // what they set up must last until the read is done.
    std::unique_ptr<orvo::test::fifo_file> fifo;
    std::unique_ptr<orvo::test::read_only_folder> read_only;
    // What counts is the target of a link, not the link itself: one to /dev/zero is refused, one
    // to a settings file is read. The large file is 1536 << 20 = 1610612736 bytes, made sparse so
    // that it takes hardly any disk space. In the read-only folder the file must load normally,
    // since reading has no need to write beside it.
    const std::vector<row> rows = {
        {"FIFO",
         [&] {
             fifo = std::make_unique<orvo::test::fifo_file>(path_);
             ASSERT_TRUE(fifo->made());
         },
         "is not a regular file"},
        {"folder", [&] { ASSERT_TRUE(orvo::fs::create_directories(path_)); }, "is a folder"},
        {"link to /dev/zero", [&] { ASSERT_TRUE(orvo::fs::create_symlink("/dev/zero", path_)); },
         "is not a regular file"},
        {"1.5 GB", [&] { ASSERT_TRUE(orvo::test::make_sparse_file(path_, off_t(1536) << 20)); }, "larger than"},
        {"link to a settings file", [&] { ASSERT_TRUE(orvo::fs::create_symlink(good, path_)); }, nullptr},
        {"in a read-only folder",
         [&] {
             ASSERT_TRUE(save_file("window_w=800\n", path_));
             read_only = std::make_unique<orvo::test::read_only_folder>(root_ + "/Halcyra");
         },
         nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        orvo::fs::remove_all(path_);
        r.make();
        log_.clear();
        const OfxConfig c = ConfigUtils::read_false_color_ofx_config();
        // Releasing the holder right after the read ends the read-only state before anything in
        // the folder has to be removed.
        read_only.reset();
        if (fifo) { // released before the next row removes it
            // The reader must turn a FIFO away without opening it, as opening one for reading can
            // block until a writer appears.
            EXPECT_FALSE(fifo->opened());
            fifo.reset();
        }
        if (!r.reason) {
            EXPECT_EQ(c.window_w, 800);
            continue;
        }
        EXPECT_EQ(c, OfxConfig{});
        // One line naming the file and the reason, not one more per missing key.
        const auto errors = log_.at("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(orvo::core::string_utils::starts_with(errors[0], "Utils::read_ofx_config exception " + path_))
            << errors[0];
        EXPECT_NE(errors[0].find(r.reason), std::string::npos) << errors[0];
    }
}

TEST_F(ConfigTest, ALongFolderNameIsNoObstacle) {
    // The long name lies below root_, so TearDown removes it with the rest. The height 720 differs
    // from the default 1000, so getting it back proves that the file was both written and read.
    const std::string home = root_ + "/" + orvo::test::name_of_length(orvo::test::long_name_length, ".d");
    ASSERT_TRUE(orvo::fs::create_directories(home + "/Halcyra"));
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    OfxConfig c;
    c.window_h = 720;
    ASSERT_TRUE(ConfigUtils::save_false_color_ofx_config(c));
    EXPECT_EQ(ConfigUtils::read_false_color_ofx_config().window_h, 720);
}
