// The real program's keys on an X server of the test's own, driven through xdotool: a Ctrl+Q tap that
// falls wholly or partly between two frames quits as a held one does, and so does a Ctrl held while
// the focus goes away and comes back. The program is stopped (SIGSTOP) while the keys are typed, as a
// frame of a large picture on a software renderer stalls it, so they reach it together, between the
// same two frames, on a machine of any speed. (Taps that wait for later frames: scripts/e2e-app.sh,
// case "taps".)
#include "tests/standalone/program_run.h"

namespace {

using namespace std::chrono_literals;
using namespace orvo::test;

using program_keys = program_run;

TEST_F(program_keys, ctrl_q_quits_whether_tapped_within_one_frame_or_held_across_frames) {
    const struct {
        const char* what;
        std::vector<std::string> before; // typed while the program runs, a frame taking it
        bool between_frames;             // `keys` typed while the program is stopped
        std::vector<std::string> keys;
    } cases[] = {
        {"tapped between two frames", {}, true, {"xdotool", "key", "ctrl+q"}},
        {"held for half a second",
         {},
         false,
         {"xdotool", "keydown", "ctrl", "keydown", "q", "sleep", "0.5", "keyup", "q", "keyup", "ctrl"}},
        // Ctrl's press in a frame of its own, then Q pressed and Ctrl let go before the next frame,
        // as a quick tap comes to a program whose frames are slow.
        {"Ctrl let go with the press of Q",
         {"xdotool", "keydown", "ctrl", "sleep", "1"},
         true,
         {"xdotool", "keydown", "q", "keyup", "ctrl", "keyup", "q"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const own_x_server x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        const run r{dir / ("case" + std::to_string(++n))};
        child_process p;
        ASSERT_TRUE(start_focused(p, r, x.display()));
        if (!c.before.empty())
            tool_output(c.before, x.display());
        if (c.between_frames)
            p.signal(SIGSTOP);
        tool_output(c.keys, x.display()); // to its end: the server holds the events for the program
        if (c.between_frames)
            p.signal(SIGCONT);
        const int status = p.wait_for_end(wait_limit);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status) << "\n" << r.log();
    }
}

// Ctrl pressed, the focus moved to another window and back while it is held, then Q: the window
// system tells no press of a key already held when the focus comes back, and the program still
// counts Ctrl as held from what Q's press reports, so Ctrl+Q quits.
TEST_F(program_keys, ctrl_held_while_the_focus_goes_away_and_comes_back_still_counts) {
    const own_x_server x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const run r{dir / "focus"};
    child_process p;
    ASSERT_TRUE(start_focused(p, r, x.display()));
    const std::string window =
        tool_output({"xdotool", "search", "--name", "^Halcyra Standalone 4\\.0\\.7 \\| 2022$"}, x.display());
    const std::string info = tool_output({"xwininfo", "-root"}, x.display());
    const std::size_t id_at = info.find("Window id: ");
    ASSERT_NE(id_at, std::string::npos) << info;
    const std::string root = info.substr(id_at + 11, info.find(' ', id_at + 11) - id_at - 11);
    // The standard output has each line at once.
    const auto lines = [&](const std::string& line) {
        std::size_t n = 0;
        const std::string out = r.out();
        for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++n;
        return n;
    };
    const std::size_t lost = lines("windowDidResignKey: isSecondary=false"),
                      gained = lines("windowDidBecomeKey: isSecondary=false");
    tool_output({"xdotool", "keydown", "ctrl"}, x.display());
    tool_output({"xdotool", "windowfocus", root}, x.display());
    ASSERT_TRUE(wait_for([&] { return lines("windowDidResignKey: isSecondary=false") > lost; })) << r.out();
    tool_output({"xdotool", "windowfocus", window}, x.display());
    ASSERT_TRUE(wait_for([&] { return lines("windowDidBecomeKey: isSecondary=false") > gained; })) << r.out();
    tool_output({"xdotool", "key", "q"}, x.display());
    const int status = p.wait_for_end(60s);
    tool_output({"xdotool", "keyup", "ctrl"}, x.display());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status) << "\n" << r.log();
}

} // namespace
