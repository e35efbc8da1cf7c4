// The real program's keys on an X server of the test's own, driven through xdotool: a Ctrl+Q tap that
// falls wholly or partly between two frames quits as a held one does, and taps typed faster than the
// frames come take a frame each and paint the overlay only where they change it. The program is stopped (SIGSTOP)
// while the keys are typed, as a frame of a large picture on a software renderer stalls it, so they
// reach it together, between the same two frames, on a machine of any speed.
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

// A Space tap, 60 taps of keys that do nothing and Space pressed, all typed while the program is
// stopped. Each frame takes a tap (its press with its character, then its release with the next
// press) and leaves the rest waiting, so none paints the overlay: the frame that takes the last of
// them paints it once, for Space held. The program's count at its end says that its last pass came
// after every frame of the burst kept the overlay. Painting at every change paints Space's first
// press, then its second after the 59 frames of taps.
TEST_F(program_keys, taps_typed_faster_than_the_frames_paint_the_overlay_once_for_what_they_leave) {
    const own_x_server x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const run r{dir / "taps"};
    child_process p;
    ASSERT_TRUE(start_focused(p, r, x.display()));
    p.signal(SIGSTOP);
    std::vector<std::string> keys = {"xdotool", "key", "--delay", "15", "space"};
    for (int i = 0; i < 20; ++i)
        keys.insert(keys.end(), {"a", "s", "d"});
    // Space held down at the end: what the burst leaves differs from what the overlay shows.
    keys.insert(keys.end(), {"keydown", "space"});
    // Ctrl+Q with Space still held changes nothing the pass reads.
    keys.insert(keys.end(), {"key", "ctrl+q"});
    tool_output(keys, x.display());
    p.signal(SIGCONT);
    const int status = p.wait_for_end(wait_limit);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status) << "\n" << r.log();

    const std::string log = r.log();
    EXPECT_EQ(log.find("the overlay is painted again"), std::string::npos) << "a debug line in the log";
    const std::optional<std::string> after = last_line_after(log, "the last time after ");
    ASSERT_TRUE(after) << log;
    // The burst's pass comes after the frames before the one that takes the last press: Space's
    // press, its release with the first tap, and 59 more taps.
    EXPECT_GE(std::stoi(*after), 61) << *after;
}

} // namespace
