// The real program run as a user starts it, as a child process with its own configuration and cache
// folders: its log, standard output and error, and the tools that look at its display.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvo/core/string_utils.h"
#include "tests/core/test_folder.h"
#include "tests/support/own_x_server.h"

namespace orvo::test {

using namespace std::chrono_literals;

// A sanitizer build starts slowly on a loaded machine; each wait has this deadline.
constexpr std::chrono::seconds wait_limit(180);

// The start got through: the window's connection, its GL context and the render layer stand.
inline bool window_up(const std::string& log) { return log.find("Metal Info\n") != std::string::npos; }

// What follows `start` on the last line of `log` that holds it; nullopt when no line does.
inline std::optional<std::string> last_line_after(const std::string& log, const std::string& start) {
    const std::size_t at = log.rfind(start);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t from = at + start.size();
    return log.substr(from, log.find('\n', from) - from);
}

inline std::string describe_status(int status) {
    if (status == -1)
        return "still running";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

class program_run : public ::testing::Test {
protected:
    temp_folder dir;

    // One run of the program: its folders below `name`, its output in files there.
    struct run {
        std::string folder;
        std::string log() const { return core::string_utils::load_file(folder + "/config/Halcyra/preset_editor.log"); }
        std::string out() const { return core::string_utils::load_file(folder + "/stdout.txt"); }
        std::string err() const { return core::string_utils::load_file(folder + "/stderr.txt"); }
    };

    // The environment of a run on `display` (unset when empty).
    std::vector<std::string> env_of(const run& r, const std::string& display) {
        for (const char* sub : {"/home", "/config", "/cache"})
            EXPECT_TRUE(orvo::fs::create_directories(r.folder + sub));
        std::vector<std::string> add = {"HOME=" + r.folder + "/home", "XDG_CONFIG_HOME=" + r.folder + "/config",
                                        "XDG_CACHE_HOME=" + r.folder + "/cache", "NO_AT_BRIDGE=1",
                                        "GSETTINGS_BACKEND=memory"};
        if (!display.empty())
            add.push_back("DISPLAY=" + display);
        return environment_with({"HOME=", "XDG_", "DISPLAY="}, add);
    }

    child_process start(const run& r, const std::string& display) {
        return child_process({HALCYRA_PROGRAM}, env_of(r, display), r.folder + "/stdout.txt", r.folder + "/stderr.txt");
    }

    // Polls until `ready` holds or the deadline passes.
    template <typename F>
    static bool wait_for(F ready, std::chrono::milliseconds limit = wait_limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ready())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Starts the program on `display` into `p` and waits until its window is up and has the keyboard
    // focus, where xdotool's keys go. False (with the failure told) when it does not get there.
    bool start_focused(child_process& p, const run& r, const std::string& display) {
        p = start(r, display);
        if (!p.running() || !wait_for([&] { return window_up(r.log()); })) {
            ADD_FAILURE() << "no window: " << r.err();
            return false;
        }
        std::string window;
        const bool found = wait_for([&] {
            window = tool_output({"xdotool", "search", "--name", "^Halcyra Standalone 4\\.0\\.7 \\| 2022$"}, display);
            return !window.empty();
        });
        const auto focused = [&] { return tool_output({"xdotool", "getwindowfocus"}, display) == window; };
        if (!found || !wait_for(focused)) {
            ADD_FAILURE() << (found ? "the window never had the keyboard focus" : "no window named so");
            return false;
        }
        return true;
    }

    // The standard output of a tool run on `display` to its end.
    std::string tool_output(const std::vector<std::string>& argv, const std::string& display) {
        const std::string out = dir / "tool.txt";
        child_process tool(argv, environment_with({"DISPLAY="}, {"DISPLAY=" + display}), out);
        EXPECT_TRUE(tool.running()) << argv[0];
        tool.wait_for_end(60s);
        std::string text = core::string_utils::load_file(out);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

} // namespace orvo::test
