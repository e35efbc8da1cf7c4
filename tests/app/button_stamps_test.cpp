// The button events' own times and places, read from the display connection before the loop polls
// and taken by the button callback in order.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/app/button_stamps.h"

namespace {

using orvo::shell::button_stamps;

// A double click, 80 ms between its presses on the server's clock, whose events the program reads at
// `seen` (local clock, s): in one poll, in polls a slow frame apart (right after a dialog closed, the
// frames that redraw the window), or with a focus change between the clicks. The presses lie 80 ms
// apart on the local clock however late they were read, so the pair stays a double click.
TEST(ButtonStamps, ThePressesOfADoubleClickKeepTheirOwnIntervalHoweverLateTheyAreRead) {
    const struct {
        const char* what;
        double seen[4]; // press, release, press, release
        bool focus_between;
    } cases[] = {
        {"read in one poll", {5.0, 5.0, 5.0, 5.0}, false},
        {"read as they come", {1.000, 1.010, 1.080, 1.090}, false},
        {"the second click read after a slow frame", {1.0, 1.0, 2.3, 2.3}, false},
        {"each event in a poll of its own, frames 1.3 s apart", {1.0, 2.3, 3.6, 4.9}, false},
        {"a focus change read between the clicks", {1.0, 1.0, 2.3, 2.3}, true},
    };
    for (const auto& c : cases) {
        button_stamps stamps;
        const std::uint32_t made[4] = {1000000, 1000010, 1000080, 1000090};
        std::vector<double> presses;
        // Each poll: the events read before it are noted, then the toolkit hands them on in order.
        for (int first = 0; first < 4;) {
            int end = first;
            while (end < 4 && c.seen[end] == c.seen[first]) {
                if (c.focus_between && end == 2)
                    stamps.note_time(1000050, c.seen[end]);
                stamps.note(0, end % 2 == 0, made[end], 43.0, 370.0, 53.0, 380.0, c.seen[end]);
                ++end;
            }
            for (; first < end; ++first) {
                const std::optional<button_stamps::stamp> s = stamps.take(0, first % 2 == 0);
                ASSERT_TRUE(s) << c.what;
                EXPECT_EQ(s->x, 43.0);
                EXPECT_EQ(s->y, 370.0);
                EXPECT_EQ(s->root_x, 53.0);
                EXPECT_EQ(s->root_y, 380.0);
                if (first % 2 == 0)
                    presses.push_back(s->time);
            }
            stamps.forget();
        }
        EXPECT_NEAR(presses[1] - presses[0], 0.080, 1e-9) << c.what;
    }
}

// Each callback takes the oldest noted event of its button and kind; the ones the toolkit passed over
// go with it, and an event it made up itself (a release on a focus loss) finds none.
TEST(ButtonStamps, EventsAreTakenInTheOrderTheyWereMade) {
    button_stamps stamps;
    stamps.note(0, true, 100, 1, 1, 1, 1, 10.0);
    stamps.note(1, true, 110, 2, 2, 2, 2, 10.0);
    stamps.note(0, false, 120, 3, 3, 3, 3, 10.0);
    stamps.note(0, true, 130, 4, 4, 4, 4, 10.0);
    ASSERT_TRUE(stamps.take(0, true));
    EXPECT_EQ(stamps.take(0, false)->x, 3.0) << "the right button's press was passed over";
    EXPECT_EQ(stamps.size(), 1u);
    EXPECT_FALSE(stamps.take(1, false)) << "a release the server never sent";
    EXPECT_EQ(stamps.take(0, true)->x, 4.0);
    EXPECT_FALSE(stamps.take(0, true));
}

// The server's 32-bit millisecond clock wraps after 49 days; the interval across the wrap holds. The
// queue keeps the newest events only.
TEST(ButtonStamps, TheServerClockWrapsAndTheNotedEventsAreBounded) {
    button_stamps stamps;
    stamps.note(0, true, 0xffffffc0u, 0, 0, 0, 0, 50.0);
    stamps.note(0, true, 0x00000010u, 0, 0, 0, 0, 50.0);
    const double first = stamps.take(0, true)->time;
    EXPECT_NEAR(stamps.take(0, true)->time - first, 0.080, 1e-9);

    for (std::uint32_t i = 0; i < button_stamps::capacity + 10; ++i)
        stamps.note(0, true, 1000 + i, static_cast<double>(i), 0, 0, 0, 60.0);
    EXPECT_EQ(stamps.size(), button_stamps::capacity);
    EXPECT_EQ(stamps.take(0, true)->x, 10.0);
}

} // namespace
