// The real program idling on its still picture, on an X server of the test's own: a key pressed after a
// while of idling logs no draw gap. The watchdog times the program's frames, which a busy machine
// stretches, so this program's tests run alone.
#include "tests/standalone/program_run.h"

namespace {

using namespace std::chrono_literals;
using namespace orvo::test;

using program_idle = program_run;

TEST_F(program_idle, a_key_pressed_after_a_while_of_idling_logs_no_draw_gap) {
    const orvo::test::own_x_server x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const run r{dir / "run"};
    child_process p;
    ASSERT_TRUE(start_focused(p, r, x.display()));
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
