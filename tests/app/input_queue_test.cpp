// The window's input queue: which frame takes each key, button, character and focus event.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/app/input_queue.h"

namespace {

using orvo::shell::input_event;
using orvo::shell::input_queue;
using kind = input_event::kind;

// Events written as words: "Kc+" key c pressed, "Kq-" released (key numbers are the letters' codes),
// "B0+" button 0 pressed, "Ca" the character a, "F0" focus lost, "F1" gained.
input_event event_of(const std::string& word) {
    const char sign = word.back();
    switch (word[0]) {
    case 'K': return {kind::key, word[1], sign == '+'};
    case 'B': return {kind::mouse_button, std::stoi(word.substr(1, word.size() - 2)), sign == '+'};
    case 'C': return {kind::character, word[1]};
    default: return {kind::focus, word[1] - '0'};
    }
}

std::string words_of(const std::vector<input_event>& events) {
    std::string out;
    for (const input_event& e : events) {
        out += out.empty() ? "" : " ";
        switch (e.what) {
        case kind::key: out += std::string("K") + static_cast<char>(e.code) + (e.down ? "+" : "-"); break;
        case kind::mouse_button: out += "B" + std::to_string(e.code) + (e.down ? "+" : "-"); break;
        case kind::character: out += std::string("C") + static_cast<char>(e.code); break;
        case kind::focus: out += "F" + std::to_string(e.code); break;
        }
    }
    return out;
}

// All of `events` arrive between two frames; the frames that follow take them.
std::vector<std::string> frames_for(input_queue& queue, const std::string& events, std::size_t limit = 20) {
    std::istringstream in(events);
    for (std::string word; in >> word;)
        queue.push(event_of(word));
    std::vector<std::string> frames;
    while (queue.pending() && frames.size() < limit)
        frames.push_back(words_of(queue.take_frame()));
    return frames;
}

TEST(InputQueue, EachFrameTakesEventsUpToTheFirstThatUndoesOrCannotBeOrderedAgainstItsChanges) {
    const struct {
        const char* what;
        const char* events;
        std::vector<std::string> frames;
    } cases[] = {
        {"a Ctrl+Q tap", "Kc+ Kq+ Kq- Kc-", {"Kc+ Kq+", "Kq- Kc-"}},
        {"a Ctrl+Q tap letting Ctrl go first", "Kc+ Kq+ Kc- Kq-", {"Kc+ Kq+", "Kc- Kq-"}},
        {"Q tapped and Ctrl let go, Ctrl held from an earlier frame", "Kq+ Kc- Kq-", {"Kq+", "Kc- Kq-"}},
        {"two taps of one key", "Kr+ Kr- Kr+ Kr-", {"Kr+", "Kr-", "Kr+", "Kr-"}},
        {"keys typed with their characters", "Ka+ Ca Ka- Kb+ Cb Kb-", {"Ka+ Ca", "Ka- Kb+ Cb", "Kb-"}},
        {"a key typed while the last is held", "Ka+ Ca Kb+ Cb Ka- Kb-", {"Ka+ Ca", "Kb+ Cb", "Ka- Kb-"}},
        {"a held key's characters", "Ka+ Ca Ca Ca Ka-", {"Ka+ Ca Ca Ca", "Ka-"}},
        {"a character after another key's press", "Kx+ Ky+ Cy", {"Kx+ Ky+", "Cy"}},
        {"a release after a press, then its character", "Kx+ Ky- Cx", {"Kx+", "Ky- Cx"}},
        {"a character after releases only", "Kx- Ky- Cz", {"Kx- Ky- Cz"}},
        {"a key after text", "Ka+ Ca Kq+", {"Ka+ Ca", "Kq+"}},
        {"a character after a click", "B0+ Ca B0-", {"B0+", "Ca B0-"}},
        {"characters alone", "Ca Cb Cc", {"Ca Cb Cc"}},
        {"a click", "B0+ B0-", {"B0+", "B0-"}},
        {"a double click", "B0+ B0- B0+ B0-", {"B0+", "B0-", "B0+", "B0-"}},
        {"two buttons", "B0+ B1+ B1- B0-", {"B0+ B1+", "B1- B0-"}},
        {"a Ctrl+click", "Kc+ B0+ B0- Kc-", {"Kc+ B0+", "B0-", "Kc-"}},
        {"a key tap, then the focus lost", "Ka+ Ka- F0", {"Ka+", "Ka-", "F0"}},
        {"the focus gained, then a key", "F1 Ka+", {"F1", "Ka+"}},
        {"a button the queue keeps no state for", "B7+ B7- B0+", {"B7+ B7- B0+"}},
    };
    for (const auto& c : cases) {
        input_queue queue;
        EXPECT_EQ(frames_for(queue, c.events), c.frames) << c.what;
    }
}

// Taps typed faster than the frames come (or while the program stalls): taps of different keys
// overlap, taps of one key step once each.
TEST(InputQueue, TapsOfDifferentKeysTakeOneFrameMoreThanTheirCountAndTapsOfOneKeyTwoEach) {
    const struct {
        const char* keys; // tapped in turn, with their characters
        int taps;
        std::size_t frames;
    } cases[] = {{"asd", 60, 61}, {"ab", 7, 8}, {"a", 1, 2}, {"r", 10, 20}};
    for (const auto& c : cases) {
        std::string events;
        for (int i = 0; i < c.taps; ++i) {
            const char key = c.keys[i % std::strlen(c.keys)];
            events += std::string(" K") + key + "+ C" + key + " K" + key + "-";
        }
        input_queue queue;
        const std::vector<std::string> frames = frames_for(queue, events, 200);
        EXPECT_EQ(frames.size(), c.frames) << c.keys << " x" << c.taps;
        std::string joined;
        for (const std::string& f : frames)
            joined += " " + f;
        EXPECT_EQ(joined, events) << "every event once, in order";
    }
}

TEST(InputQueue, AHeldKeyStaysDownAcrossFramesUntilItsRelease) {
    input_queue queue;
    EXPECT_EQ(frames_for(queue, "Kx+"), std::vector<std::string>{"Kx+"});
    EXPECT_TRUE(queue.take_frame().empty()); // frames go on while the key is held
    EXPECT_EQ(frames_for(queue, "Kx-"), std::vector<std::string>{"Kx-"});
}

TEST(InputQueue, ButtonStateFollowsTheEventsTakenSoFar) {
    input_queue queue;
    for (const char* word : {"B0+", "B0-", "B2+"})
        queue.push(event_of(word));
    EXPECT_FALSE(queue.button_down(0));
    queue.take_frame();
    EXPECT_TRUE(queue.button_down(0)); // the click's press is seen by this frame
    EXPECT_FALSE(queue.button_down(2));
    queue.take_frame();
    EXPECT_FALSE(queue.button_down(0));
    EXPECT_TRUE(queue.button_down(2));
    EXPECT_FALSE(queue.pending());
    EXPECT_FALSE(queue.button_down(-1));
    EXPECT_FALSE(queue.button_down(input_queue::button_count));
}

} // namespace
