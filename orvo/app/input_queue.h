// The window's key, mouse-button, character and focus events, kept until the frames that read them.
// The UI library reads key and button state once a frame and takes a frame's characters before its
// keys, so a press and its release between two frames would never be seen and a character typed
// after a key could act before it. Pure logic; main thread.
//
// The rules, for the events that arrived by the time a frame starts:
// 1. Events leave in the order they came; each frame takes the oldest ones, at least one while any
//    waits (save a frame that carries a drag, rule 9), up to the first that must wait (rules 2-6, 9).
//    The rest waits for the next frame.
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
// 7. A frame that takes button events sees the pointer where the last of them was made; a frame that
//    carries a drag (rule 9) sees it where the release was made; other frames see it where it is
//    when they start.
// 8. The window system reports no press for a key already held when the focus comes back: the first
//    key or button event taken after a focus gain tells the modifiers held (its `mods`, without the
//    event's own key), so that a Ctrl held across a focus change still counts.
// 9. A drag ends where the button was let go: the release of a button held from an earlier frame
//    waits when the last frame saw the pointer elsewhere (pointer_seen). The frame then takes no
//    button change: it carries the drag, seeing the pointer at the release's place with the button
//    still down, so a widget that follows the drag gets there; the next frame takes the release.
//    A click's release, where the last frame saw its press, does not wait.
// A key held across frames stays down until its release is taken (the library repeats it). The
// queue never asks for a frame: the window draws the frames its pacing allows while events wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace orvo::shell {

struct input_event {
    enum class kind : std::uint8_t { key, mouse_button, character, focus };
    kind what = kind::key;
    // key: the window system's key number; mouse_button: the button; character: the code point;
    // focus: 1 gained, 0 lost.
    int code = 0;
    bool down = false;       // key and mouse_button: pressed (true) or released
    int scancode = 0;        // key
    int mods = 0;            // key and mouse_button: the modifier bits the window system reported
    double time = 0.0;       // mouse_button: when it was made (the toolkit's clock, glfwGetTime, s)
    double x = 0.0, y = 0.0; // mouse_button: the pointer where it was made (window coordinates)

    bool operator==(const input_event&) const = default;
};

class input_queue {
public:
    // Buttons whose state the queue keeps (the UI library's five).
    static constexpr int button_count = 5;

    void push(const input_event& event) { m_pending.push_back(event); }
    // The events the next frame takes (the rules above), removed from the queue, oldest first; empty
    // only when none waits or the frame carries a drag (rule 9).
    std::vector<input_event> take_frame();
    // Events wait for a later frame.
    bool pending() const { return !m_pending.empty(); }
    std::size_t size() const { return m_pending.size(); }
    // A button's state after the events taken so far (false outside 0..button_count-1).
    bool button_down(int button) const;
    // The pointer the last frame taken sees: where its last button event was made; nullopt when it
    // took none (the pointer where it is now).
    struct pointer {
        double x = 0.0, y = 0.0;
        bool operator==(const pointer&) const = default;
    };
    const std::optional<pointer>& frame_pointer() const { return m_frame_pointer; }
    // Where the last frame taken showed the pointer: its frame_pointer(), or where the pointer was
    // when it started. Rule 9 compares a release with it; until told, it is the last frame_pointer().
    void pointer_seen(const pointer& p) { m_seen = p; }
    // The modifier bits (shift, control, alt, super) held when the last frame's first key or button
    // event after a focus gain was made; nullopt in every other frame.
    const std::optional<int>& frame_modifiers() const { return m_frame_modifiers; }

    // The modifier bits and the window system's key numbers of their left and right keys.
    struct modifier_keys {
        int bit, left, right;
    };
    static const modifier_keys modifiers[4];

private:
    std::vector<input_event> take_events();

    std::deque<input_event> m_pending;
    bool m_buttons[button_count] = {};
    std::optional<pointer> m_frame_pointer;
    std::optional<pointer> m_seen;  // where the last frame showed the pointer, when known
    std::optional<pointer> m_carry; // the release's place, in a frame that carries a drag
    bool m_release_carried = false; // the waiting release had its carrying frame
    std::optional<int> m_frame_modifiers;
    bool m_modifiers_unknown = false; // a focus gain was taken, no key or button event since
};

} // namespace orvo::shell
