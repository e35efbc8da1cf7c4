// The real program started as a user starts it, on an X server of the test's own: every start opens
// the window, also as the only client of a server that resets when its last client leaves; a display
// that cannot be reached is named on stderr and in the log.
#include "tests/standalone/program_run.h"

namespace {

using namespace std::chrono_literals;
using namespace orvo::test;

using program_start = program_run;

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
            failures += "start " + std::to_string(i) + (up ? "" : " (no window)") + ": " + describe_status(status) +
                        "\n  stderr: " + r.err() + "\n";
        }
        // The server resets once this start's connections are gone; the next one connects after that.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(failed, 0) << failed << " of " << starts << " starts failed on " << x.display() << ":\n" << failures;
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
        {"DISPLAY unset", "", "Could not open the X display! DISPLAY is not set: there is no X display to open."},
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

} // namespace
