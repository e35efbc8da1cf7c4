// The real GTK file chooser under X: another thread types a path into it with xdotool.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "../test_folder.h"
#include "orvo/core/file_dialogs.h"
#include "orvo/core/string_utils.h"

extern char** environ;

namespace {

// Runs a program with an argument vector; returns its exit status and, when asked, its first line.
int run_tool(const std::vector<std::string>& args, std::string* first_line = nullptr) {
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (first_line)
        *first_line = text.substr(0, text.find('\n'));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The X window that has the keyboard focus, as xdotool names windows.
std::string focused_window() {
    std::string id;
    run_tool({"xdotool", "getwindowfocus"}, &id);
    return id;
}

// This process's shown windows, as one line of ids.
std::string visible_windows() {
    std::string ids;
    run_tool(
        {"sh", "-c", "xdotool search --onlyvisible --pid " + std::to_string(::getpid()) + " | sort | tr '\\n' ' '"},
        &ids);
    return ids;
}

// Polls `done` every 100 ms for up to `ms` milliseconds.
template <class F>
bool within(int ms, F done) {
    for (int waited = 0; waited <= ms; waited += 100) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits for this process's window titled `title`, focuses it and types `text` and Return, the way a
// user picks a file by its path: "/" opens the location field. Returns the window, empty on failure.
std::string type_into_dialog(const std::string& title, const std::string& text) {
    std::string window;
    if (run_tool({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(::getpid()),
                  "--name", "^" + title + "$"},
                 &window) != 0 ||
        window.empty()) {
        ADD_FAILURE() << "no window titled " << title;
        return {};
    }
    if (!within(30000, [&] {
            if (focused_window() == window)
                return true;
            run_tool({"xdotool", "windowfocus", window});
            return false;
        })) {
        ADD_FAILURE() << title << " never had the keyboard focus";
        return {};
    }
    run_tool({"xdotool", "type", "--delay", "30", text});
    // GTK drops a Return that arrives while the location field is still completing what was typed:
    // it is pressed again, at growing intervals, until the process's shown windows change (the
    // dialog closed, or it opened a confirmation).
    const std::string before = visible_windows();
    for (int attempt = 1; attempt <= 8; ++attempt) {
        run_tool({"xdotool", "key", "Return"});
        if (within(500 * attempt, [&] { return visible_windows() != before; }))
            return window;
    }
    ADD_FAILURE() << title << " did not take the typed path";
    return window;
}

// Cancels every open dialog so that a test whose typing went astray fails instead of hanging.
gboolean cancel_dialogs(gpointer) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next)
        if (GTK_IS_DIALOG(it->data))
            gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
    g_list_free(toplevels);
    return G_SOURCE_CONTINUE;
}

class RealFileChooser : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 0);
    }
    void SetUp() override {
        if (!::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        watchdog_ = g_timeout_add_seconds(90, cancel_dialogs, nullptr);
    }
    void TearDown() override {
        if (watchdog_)
            g_source_remove(watchdog_);
    }

    orvo::test::temp_folder dir;

private:
    guint watchdog_ = 0;
};

} // namespace

TEST_F(RealFileChooser, OpenReturnsThePathTypedIntoTheDialog) {
    const std::string file = dir / "picked.png";
    orvo::core::string_utils::save_file("not really a picture", file);
    std::thread user(type_into_dialog, "Open File", file);
    std::string path = "unchanged";
    const bool chosen = orvo::core::file_dialogs::open("", path, dir.path());
    user.join();
    EXPECT_TRUE(chosen);
    EXPECT_EQ(path, file);
}

TEST_F(RealFileChooser, SaveReturnsTheTypedNameWithTheExtension) {
    std::thread user(type_into_dialog, "Save File", dir / "grade");
    std::string path;
    const bool chosen = orvo::core::file_dialogs::save("cube", path, dir.path());
    user.join();
    EXPECT_TRUE(chosen);
    EXPECT_EQ(path, dir / "grade.cube");
}

TEST_F(RealFileChooser, SaveAsksBeforeReplacingTheFileWithTheAppendedExtension) {
    // The user types "grade"; the file really written is grade.cube, which exists, so the dialog
    // must ask about it. Once asked, the user backs out of both dialogs.
    const std::string existing = dir / "grade.cube";
    orvo::core::string_utils::save_file("old LUT", existing);
    static std::atomic<bool> asked;
    asked = false;
    std::thread user([&] {
        if (type_into_dialog("Save File", dir / "grade").empty())
            return;
        std::string confirm;
        run_tool({"timeout", "10", "xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(::getpid()),
                  "--name", "^Replace File$"},
                 &confirm);
        asked = !confirm.empty();
    });
    const guint back_out = g_timeout_add(
        100, [](gpointer) -> gboolean { return asked ? cancel_dialogs(nullptr) : G_SOURCE_CONTINUE; }, nullptr);
    std::string path = "/kept";
    const bool chosen = orvo::core::file_dialogs::save("cube", path, dir.path());
    user.join();
    g_source_remove(back_out);
    EXPECT_TRUE(asked) << "no confirmation for the existing grade.cube";
    EXPECT_FALSE(chosen);
    EXPECT_EQ(path, "/kept");
    EXPECT_EQ(orvo::core::string_utils::load_file(existing), "old LUT");
}
