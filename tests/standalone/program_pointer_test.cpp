// The real program's pointer on an X server of the test's own, driven through xdotool: frames drawn
// only because the pointer moves over the picture keep the screen instead of drawing the interface
// again.
#include "tests/standalone/program_run.h"

namespace {

using namespace std::chrono_literals;
using namespace orvo::test;

using program_pointer = program_run;

// Thirty moves over the picture in the overlay, 200 ms apart, then Ctrl+Q. Each move brings a frame
// and its follow-up frame, which draw what is on screen. The window's one line at its close counts
// the frames that kept the screen and those that drew it: were the frames of moves drawn, thirty
// more would be drawn than kept. Drawing again after kept frames is no line of its own.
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

    const std::string log = r.log();
    EXPECT_EQ(log.find("the screen is drawn again"), std::string::npos) << log;
    const std::string line = "drawInMTKView: ";
    const std::optional<std::string> counts = last_line_after(log, line);
    ASSERT_TRUE(counts && counts->find(" frames kept the screen and ") != std::string::npos) << log;
    const int kept = std::stoi(*counts);
    const int drawn = std::stoi(counts->substr(counts->find(" and ") + 5));
    // Moves that came faster than a slow machine's frames share a frame: a few frames each is enough.
    EXPECT_GE(kept, 30) << *counts;
    EXPECT_LT(drawn, kept) << *counts;
}

} // namespace
