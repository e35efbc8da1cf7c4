// The real program's pointer on an X server of the test's own, driven through xdotool: frames drawn
// only because the pointer moves over the picture keep the screen instead of drawing the interface
// again.
#include "tests/standalone/program_run.h"

namespace {

using namespace std::chrono_literals;
using namespace orvo::test;

using program_pointer = program_run;

// Thirty moves over the picture in the overlay, 200 ms apart, then Ctrl+Q. Each move brings a frame
// and its follow-up frame, which draw what is on screen. Ctrl+Q's frame draws, and its log line counts
// the frames that kept the screen before it. Were the frames of moves drawn, only the follow-up frame
// of the last move would count.
TEST_F(program_pointer, moves_over_the_picture_keep_the_screen) {
    const own_x_server x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const run r{dir / "moves"};
    child_process p;
    ASSERT_TRUE(start_focused(p, r, x.display()));
    const std::string window =
        tool_output({"xdotool", "search", "--name", "^Halcyra Standalone 4\\.0\\.7 \\| 2022$"}, x.display());
    ASSERT_FALSE(window.empty());
    // The picture sits in the middle of the overlay, at window x 462..822, y 428..608.
    std::vector<std::string> moves = {"xdotool"};
    for (int i = 0; i < 30; ++i)
        moves.insert(moves.end(), {"mousemove", "--window", window, std::to_string(500 + (i % 10) * 30),
                                   std::to_string(450 + (i % 4) * 40), "sleep", "0.2"});
    tool_output(moves, x.display());
    tool_output({"xdotool", "key", "ctrl+q"}, x.display());
    const int status = p.wait_for_end(wait_limit);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status) << "\n" << r.log();

    const std::optional<std::string> kept = last_line_after(r.log(), "drawInMTKView: the screen is drawn again after ");
    ASSERT_TRUE(kept) << r.log();
    // Moves that came faster than a slow machine's frames share a frame: a few frames each is enough.
    EXPECT_GE(std::stoi(*kept), 5) << *kept;
}

} // namespace
