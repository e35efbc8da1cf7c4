// The window's key, mouse-button, character and focus events, kept until the frames that read them.
// The UI library reads key and button state once a frame, so a press and its release between two
// frames would never be seen: each frame takes the events in order up to the first that would undo
// a change the same frame already takes (the release of a key pressed in it, a second change of a
// button), or that the library could not order against them (characters after key or button
// changes, key changes after characters, a focus change after any of them). The rest waits for the
// next frame, so a tap acts once, a held key still repeats, and typing keeps its order. Pure logic;
// main thread.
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

    bool operator==(const input_event&) const = default;
};

class input_queue {
public:
    // Buttons whose state the queue keeps (the UI library's five).
    static constexpr int button_count = 5;

    void push(const input_event& event) { m_pending.push_back(event); }
    // The events the next frame takes, removed from the queue, oldest first.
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
