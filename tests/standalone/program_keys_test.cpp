// The real program's keys on an X server of the test's own, driven through xdotool: a Ctrl+Q tap that
// falls wholly between two frames quits as a held one does. The program is stopped (SIGSTOP) while
// the tap is typed, as a frame of a large picture on a software renderer stalls it, so the press and
// the release reach it together, between the same two frames, on a machine of any speed.
#include "tests/standalone/program_run.h"

namespace {

using namespace std::chrono_literals;
using namespace orvo::test;

using program_keys = program_run;

TEST_F(program_keys, ctrl_q_quits_whether_tapped_within_one_frame_or_held_across_frames) {
    const struct {
        const char* what;
        bool between_frames; // typed while the program is stopped
        std::vector<std::string> keys;
    } cases[] = {
        {"tapped between two frames", true, {"xdotool", "key", "ctrl+q"}},
        {"held for half a second",
         false,
         {"xdotool", "keydown", "ctrl", "keydown", "q", "sleep", "0.5", "keyup", "q", "keyup", "ctrl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const own_x_server x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        const run r{dir / (c.between_frames ? "tap" : "hold")};
        child_process p;
        ASSERT_TRUE(start_focused(p, r, x.display()));
        if (c.between_frames)
            p.signal(SIGSTOP);
        tool_output(c.keys, x.display()); // to its end: the server holds the events for the program
        if (c.between_frames)
            p.signal(SIGCONT);
        const int status = p.wait_for_end(wait_limit);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status) << "\n" << r.log();
    }
}

} // namespace
