// The real program started as a user starts it, on an X server of the test's own: every start opens
// the window, also as the only client of a server that resets when its last client leaves; a display
// that cannot be reached is named on stderr and in the log; a key pressed after a while of idling
// logs no draw gap. Each run has its own configuration and cache folders.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvo/core/string_utils.h"
#include "tests/core/test_folder.h"
#include "tests/standalone/own_x_server.h"

namespace {

using namespace std::chrono_literals;
using orvo::core::string_utils::load_file;
using orvo::test::child_process;

// A sanitizer build starts slowly on a loaded machine; each wait has this deadline.
constexpr std::chrono::seconds wait_limit(180);

// The start got through: the window's connection, its GL context and the render layer stand.
bool window_up(const std::string& log) {
    return log.find("Metal Info\n") != std::string::npos;
}

std::string describe_status(int status) {
    if (status == -1)
        return "still running";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

class program_start : public ::testing::Test {
protected:
    orvo::test::temp_folder dir;

    // One run of the program: its folders below `name`, its output in files there.
    struct run {
        std::string folder;
        std::string log() const { return load_file(folder + "/config/Halcyra/preset_editor.log"); }
        std::string out() const { return load_file(folder + "/stdout.txt"); }
        std::string err() const { return load_file(folder + "/stderr.txt"); }
    };

    // The environment of a run on `display` (unset when empty).
    std::vector<std::string> env_of(const run& r, const std::string& display) {
        for (const char* sub : {"/home", "/config", "/cache"})
            EXPECT_TRUE(orvo::fs::create_directories(r.folder + sub));
        std::vector<std::string> add = {
            "HOME=" + r.folder + "/home", "XDG_CONFIG_HOME=" + r.folder + "/config",
            "XDG_CACHE_HOME=" + r.folder + "/cache", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
        if (!display.empty())
            add.push_back("DISPLAY=" + display);
        return orvo::test::environment_with({"HOME=", "XDG_", "DISPLAY="}, add);
    }

    child_process start(const run& r, const std::string& display) {
        return child_process({HALCYRA_PROGRAM}, env_of(r, display), r.folder + "/stdout.txt",
                             r.folder + "/stderr.txt");
    }

    // Polls until `ready` holds or the deadline passes.
    template <typename F> static bool wait_for(F ready, std::chrono::milliseconds limit = wait_limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ready())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The standard output of a tool run on `display` to its end.
    std::string tool_output(const std::vector<std::string>& argv, const std::string& display) {
        const std::string out = dir / "tool.txt";
        child_process tool(argv, orvo::test::environment_with({"DISPLAY="}, {"DISPLAY=" + display}), out);
        EXPECT_TRUE(tool.running()) << argv[0];
        tool.wait_for_end(60s);
        std::string text = load_file(out);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

TEST_F(program_start, every_start_as_the_only_client_of_a_resetting_server_opens_the_window) {
    const orvo::test::own_x_server x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    // Starts that fail now and then: at about one in eight, 24 starts find the fault almost always.
    constexpr int starts = 24;
    std::string failures;
    int failed = 0;
    for (int i = 0; i < starts; ++i) {
        const run r{dir / ("run" + std::to_string(i))};
        child_process p = start(r, x.display());
        ASSERT_TRUE(p.running());
        int status = -1;
        wait_for([&] {
            if (window_up(r.log()))
                return true;
            status = p.wait_for_end(0ms);
            return status != -1 || r.err().find("System Error") != std::string::npos;
        });
        const bool up = window_up(r.log());
        // SIGTERM ends a running program and closes an error box as well.
        p.signal(SIGTERM);
        if (status == -1)
            status = p.wait_for_end(wait_limit);
        if (!up || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
            failures += "start " + std::to_string(i) + (up ? "" : " (no window)") + ": " +
                        describe_status(status) + "\n  stderr: " + r.err() + "\n";
        }
        // The server resets once this start's connections are gone; the next one connects after that.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(failed, 0) << failed << " of " << starts << " starts failed on " << x.display() << ":\n"
                         << failures;
}

// A display nobody serves: its number has no socket and no lock file.
std::string unserved_display() {
    for (int n = 5000; n < 6000; ++n) {
        const std::string number = std::to_string(n);
        struct stat st {};
        if (::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) != 0 &&
            ::stat(("/tmp/.X" + number + "-lock").c_str(), &st) != 0)
            return ":" + number;
    }
    return {};
}

TEST_F(program_start, a_display_that_cannot_be_opened_is_named_on_stderr_and_in_the_log) {
    const std::string unserved = unserved_display();
    ASSERT_FALSE(unserved.empty());
    struct row {
        const char* name;
        std::string display; // empty: DISPLAY unset
        std::string cause;
    };
    const row rows[] = {
        {"DISPLAY unset", "",
         "Could not open the X display! DISPLAY is not set: there is no X display to open."},
        {"no server", unserved,
         "Could not open the X display! The X display \"" + unserved +
             "\" cannot be reached (X11: Failed to open display " + unserved + ")."},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        const run r{dir / c.name};
        child_process p = start(r, c.display);
        ASSERT_TRUE(p.running());
        const int status = p.wait_for_end(wait_limit);
        ASSERT_TRUE(WIFEXITED(status)) << describe_status(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(r.err(), "System Error: " + c.cause + "\n");
        EXPECT_NE(r.log().find("] " + c.cause + "\n"), std::string::npos) << r.log();
    }
}

TEST_F(program_start, a_key_pressed_after_a_while_of_idling_logs_no_draw_gap) {
    const orvo::test::own_x_server x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const run r{dir / "run"};
    child_process p = start(r, x.display());
    ASSERT_TRUE(p.running());
    ASSERT_TRUE(wait_for([&] { return window_up(r.log()); })) << r.err();
    std::string window;
    ASSERT_TRUE(wait_for([&] {
        window = tool_output({"xdotool", "search", "--name", "^Halcyra Standalone 4\\.0\\.7 \\| 2022$"},
                             x.display());
        return !window.empty();
    }));
    // The key goes to the window with the keyboard focus: wait until that is the program's.
    ASSERT_TRUE(wait_for([&] { return tool_output({"xdotool", "getwindowfocus"}, x.display()) == window; }));
    // The start's frames settle within a second or two; then the program idles on the still picture.
    std::this_thread::sleep_for(10s);
    const std::size_t before = r.log().size();
    tool_output({"xdotool", "keydown", "a", "sleep", "0.2", "keyup", "a"}, x.display());
    std::this_thread::sleep_for(2s);
    const std::string after = r.log().substr(before);
    EXPECT_EQ(after.find("draw gap"), std::string::npos) << after;
    p.signal(SIGTERM);
    const int status = p.wait_for_end(wait_limit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);
}

} // namespace
