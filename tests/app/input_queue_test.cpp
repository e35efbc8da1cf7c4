// The window's input queue: which frame takes each key, button, character and focus event.
#include <cstring>
#include <optional>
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

// `events` arrive between two frames; what `seen` reads after each of the frames that take them.
template <typename F>
auto each_frame(input_queue& queue, const std::vector<input_event>& events, F seen) {
    for (const input_event& e : events)
        queue.push(e);
    std::vector<decltype(seen())> frames;
    while (queue.pending()) {
        queue.take_frame();
        frames.push_back(seen());
    }
    return frames;
}

// A click made and left at once on slow frames: the frames that take its press and its release judge
// them where they were made, later frames where the pointer is now.
TEST(InputQueue, AFrameThatTakesAButtonEventSeesThePointerWhereTheEventWasMade) {
    using pointer = input_queue::pointer;
    const auto button = [](int b, bool down, double x, double y) {
        input_event e{kind::mouse_button, b, down};
        e.x = x;
        e.y = y;
        return e;
    };
    const struct {
        const char* what;
        std::vector<input_event> events;
        std::vector<std::optional<pointer>> frames; // the pointer each frame sees, in turn
    } cases[] = {
        {"a click, the pointer moved on after it",
         {button(0, true, 190, 287), button(0, false, 190, 287)},
         {pointer{190, 287}, pointer{190, 287}}},
        {"a drag's press and release: the drag is carried to the release first",
         {button(0, true, 10, 20), button(0, false, 300, 40)},
         {pointer{10, 20}, pointer{300, 40}, pointer{300, 40}}},
        {"two buttons in one frame: the last made", {button(0, true, 1, 2), button(1, true, 3, 4)}, {pointer{3, 4}}},
        {"a key after a click",
         {button(0, true, 5, 6), button(0, false, 5, 6), {kind::key, 'q', true}},
         {pointer{5, 6}, pointer{5, 6}, std::nullopt}},
        {"a key alone", {{kind::key, 'q', true}, {kind::key, 'q', false}}, {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        input_queue queue;
        EXPECT_EQ(each_frame(queue, c.events, [&] { return queue.frame_pointer(); }), c.frames) << c.what;
        queue.take_frame(); // a frame with nothing: the pointer where it is
        EXPECT_FALSE(queue.frame_pointer()) << c.what;
    }
}

// Frames in turn while events come in batches, each batch between two frames. A batch is followed by
// the frames that take it (one at least); each frame shows the UI the pointer where its events put it,
// else where the batch's `now` says it is (nullopt: unknown). Each frame is written as its events,
// "@x,y" for the pointer it shows and "held" while button 0 is down.
struct batch {
    std::vector<input_event> events;
    std::optional<input_queue::pointer> now;
};

std::vector<std::string> frames_of(input_queue& queue, const std::vector<batch>& batches) {
    std::vector<std::string> frames;
    for (const batch& b : batches) {
        for (const input_event& e : b.events)
            queue.push(e);
        do {
            std::string frame = words_of(queue.take_frame());
            const std::optional<input_queue::pointer> seen = queue.frame_pointer() ? queue.frame_pointer() : b.now;
            if (seen)
                queue.pointer_seen(*seen);
            frame += frame.empty() ? "" : " ";
            frame +=
                seen ? "@" + std::to_string(static_cast<int>(seen->x)) + "," + std::to_string(static_cast<int>(seen->y))
                     : std::string("@?");
            if (queue.button_down(0))
                frame += " held";
            frames.push_back(frame);
        } while (queue.pending() && frames.size() < 50);
    }
    return frames;
}

input_event button_at(int b, bool down, double x, double y) {
    input_event e{kind::mouse_button, b, down};
    e.x = x;
    e.y = y;
    return e;
}

// A drag follows the pointer to where the button was let go, however the frames fall: a release made
// away from where the last frame showed the pointer waits one frame, which shows the pointer there
// with the button still down. Clicks, and drags whose last frame already saw the release's place,
// take no such frame.
TEST(InputQueue, ADragEndsWhereTheButtonWasLetGo) {
    const input_event press = button_at(0, true, 10, 20), release = button_at(0, false, 300, 40);
    const struct {
        const char* what;
        std::vector<batch> batches;
        std::vector<std::string> frames;
    } cases[] = {
        {"press, moves and release in one frame's time",
         {{{press, release}, input_queue::pointer{300, 40}}},
         {"B0+ @10,20 held", "@300,40 held", "B0- @300,40"}},
        {"press in one frame, moves and release in the next: the pointer seen on the way",
         {{{press}, input_queue::pointer{10, 20}},
          {{}, input_queue::pointer{150, 30}},
          {{release}, input_queue::pointer{310, 45}}},
         {"B0+ @10,20 held", "@150,30 held", "@300,40 held", "B0- @300,40"}},
        {"the release after the pointer moved on from it",
         {{{press}, input_queue::pointer{10, 20}}, {{release}, input_queue::pointer{600, 900}}},
         {"B0+ @10,20 held", "@300,40 held", "B0- @300,40"}},
        {"fast frames: the last frame saw the release's place",
         {{{press}, input_queue::pointer{10, 20}}, {{}, input_queue::pointer{300, 40}}, {{release}, std::nullopt}},
         {"B0+ @10,20 held", "@300,40 held", "B0- @300,40"}},
        {"a click", {{{press, button_at(0, false, 10, 20)}, std::nullopt}}, {"B0+ @10,20 held", "B0- @10,20"}},
        {"a double click",
         {{{press, button_at(0, false, 10, 20), press, button_at(0, false, 10, 20)}, std::nullopt}},
         {"B0+ @10,20 held", "B0- @10,20", "B0+ @10,20 held", "B0- @10,20"}},
        {"a key before the release is taken with the carrying frame",
         {{{press}, std::nullopt}, {{{kind::key, 'q', true}, release}, std::nullopt}},
         {"B0+ @10,20 held", "Kq+ @300,40 held", "B0- @300,40"}},
        {"another button's change first: the release waits, then is carried",
         {{{press}, std::nullopt}, {{button_at(1, true, 50, 60), release}, std::nullopt}},
         {"B0+ @10,20 held", "B1+ @50,60 held", "@300,40 held", "B0- @300,40"}},
        {"a release whose press the queue never took (the window's drag strip took it)",
         {{{release}, std::nullopt}},
         {"B0- @300,40"}},
        {"a button the queue keeps no state for",
         {{{button_at(7, true, 10, 20), button_at(7, false, 300, 40)}, std::nullopt}},
         {"B7+ B7- @300,40"}},
    };
    for (const auto& c : cases) {
        input_queue queue;
        EXPECT_EQ(frames_of(queue, c.batches), c.frames) << c.what;
    }
}

// Each release is carried once, even when the UI shows the pointer elsewhere than the carrying frame
// asked (the release then goes on with the next frame), and each of two held buttons on its own.
TEST(InputQueue, EachReleaseIsCarriedOnce) {
    {
        input_queue queue;
        queue.push(button_at(0, true, 10, 20));
        queue.take_frame();
        queue.push(button_at(0, false, 300, 40));
        EXPECT_TRUE(queue.take_frame().empty());
        EXPECT_EQ(queue.frame_pointer(), (input_queue::pointer{300, 40}));
        EXPECT_TRUE(queue.button_down(0));
        queue.pointer_seen({-1, -1});
        EXPECT_EQ(words_of(queue.take_frame()), "B0-");
        EXPECT_FALSE(queue.pending());
    }
    {
        input_queue queue;
        EXPECT_EQ(
            frames_of(queue, {{{button_at(0, true, 10, 20), button_at(1, true, 10, 20)}, std::nullopt},
                              {{button_at(0, false, 300, 40), button_at(1, false, 500, 60)}, std::nullopt}}),
            (std::vector<std::string>{"B0+ B1+ @10,20 held", "@300,40 held", "B0- @300,40", "@500,60", "B1- @500,60"}));
    }
}

// The window system reports no press for a modifier held while the focus comes back: the first key or
// button event after the gain tells which are held (its modifier bits, without the event's own key).
TEST(InputQueue, TheFirstKeyOrButtonEventAfterAFocusGainTellsTheModifiersHeld) {
    constexpr int shift = 0x1, ctrl = 0x2, alt = 0x4;
    constexpr int left_ctrl = 341, right_shift = 344;
    const auto with_mods = [](input_event e, int mods) {
        e.mods = mods;
        return e;
    };
    const input_event gained{kind::focus, 1}, lost{kind::focus, 0};
    const struct {
        const char* what;
        std::vector<input_event> events;
        std::vector<std::optional<int>> frames; // what each frame is told, in turn
    } cases[] = {
        {"Ctrl held across the change, then Q",
         {lost, gained, with_mods({kind::key, 'q', true}, ctrl)},
         {std::nullopt, std::nullopt, ctrl}},
        {"Ctrl and Shift held, then a click",
         {gained, with_mods({kind::mouse_button, 0, true}, ctrl | shift)},
         {std::nullopt, ctrl | shift}},
        {"nothing held", {gained, {kind::key, 'q', true}}, {std::nullopt, 0}},
        {"the held Ctrl let go first: its own release tells nothing of it",
         {gained, with_mods({kind::key, left_ctrl, false}, ctrl | alt)},
         {std::nullopt, alt}},
        {"Shift pressed after the gain", {gained, with_mods({kind::key, right_shift, true}, 0)}, {std::nullopt, 0}},
        {"only the first event after the gain",
         {gained, with_mods({kind::key, 'a', true}, ctrl), with_mods({kind::key, 'a', false}, ctrl)},
         {std::nullopt, ctrl, std::nullopt}},
        {"a character tells nothing",
         {gained, {kind::character, 'a'}, with_mods({kind::key, 'b', true}, alt)},
         {std::nullopt, std::nullopt, alt}},
        {"no focus gain: events tell nothing", {with_mods({kind::key, 'q', true}, ctrl)}, {std::nullopt}},
        {"the focus lost again before any event",
         {gained, lost, with_mods({kind::key, 'q', true}, ctrl)},
         {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        input_queue queue;
        EXPECT_EQ(each_frame(queue, c.events, [&] { return queue.frame_modifiers(); }), c.frames) << c.what;
    }
}

} // namespace
