// The window's key, mouse-button, character and focus events, kept until the frames that read them.
// The UI library reads key and button state once a frame and takes a frame's characters before its
// keys, so a press and its release between two frames would never be seen and a character typed
// after a key could act before it. Pure logic; main thread.
//
// The rules, for the events that arrived by the time a frame starts:
// 1. Events leave in the order they came; each frame takes the oldest ones, at least one while any
//    waits, up to the first that must wait (rules 2-6). The rest waits for the next frame.
// 2. A key changes at most once in a frame: the release of a key pressed in it, or the press of a key
//    released in it, waits. So a tap acts once and each tap of a repeated key steps once, in order.
//    A key release also waits after a key press of the frame, so a press is seen with the keys held
//    before it: Ctrl+Q acts when Ctrl is let go with the press of Q, before the next frame.
// 3. A button changes at most once in a frame, whatever came before it in the frame; so a click is a
//    press in one frame and a release in the next. Buttons outside 0..button_count-1 keep no state
//    and never make an event wait.
// 4. A key change waits after a button change and after a character of the same frame (Ctrl+click
//    keeps Ctrl down before the click; a key typed after text acts after it).
// 5. A character waits after a button change of the frame. After key changes it waits unless all of
//    them are releases, save the event just before it, which may be the press that typed it: a
//    character shares the frame of its own key press, so taps of different keys overlap (the release
//    of one, then the press of the next and its character) and n such taps take n + 1 frames.
//    Characters follow each other in one frame.
// 6. A focus change has a frame of its own (losing the focus clears the keys the library holds).
// A key held across frames stays down until its release is taken (the library repeats it). The
// queue never asks for a frame: the window draws the frames its pacing allows while events wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace orvo::shell {

struct input_event {
    enum class kind : std::uint8_t { key, mouse_button, character, focus };
    kind what = kind::key;
    // key: the window system's key number; mouse_button: the button; character: the code point;
    // focus: 1 gained, 0 lost.
    int code = 0;
    bool down = false; // key and mouse_button: pressed (true) or released
    int scancode = 0;  // key
    int mods = 0;      // key and mouse_button: the modifier bits the window system reported
    double time = 0.0; // mouse_button: when the window received it (the window system's clock, s)

    bool operator==(const input_event&) const = default;
};

class input_queue {
public:
    // Buttons whose state the queue keeps (the UI library's five).
    static constexpr int button_count = 5;

    void push(const input_event& event) { m_pending.push_back(event); }
    // The events the next frame takes (the rules above), removed from the queue, oldest first; empty
    // only when none waits.
    std::vector<input_event> take_frame();
    // Events wait for a later frame.
    bool pending() const { return !m_pending.empty(); }
    std::size_t size() const { return m_pending.size(); }
    // A button's state after the events taken so far (false outside 0..button_count-1).
    bool button_down(int button) const;

private:
    std::deque<input_event> m_pending;
    bool m_buttons[button_count] = {};
};

} // namespace orvo::shell
