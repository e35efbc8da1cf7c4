/*
 * Splits the waiting window events into frames. take_frame asks take_events for the longest run
 * from the front of the queue that one frame may show, then derives from that run the pointer and
 * the modifiers the frame reports. An event that must wait is left at the front, so order is kept
 * and the next call starts with it. Button states, the last seen pointer and the carry flag
 * persist between calls, since whether a release waits depends on earlier frames.
 */
#include "orvo/app/input_queue.h"

#include <GLFW/glfw3.h>

#include <algorithm>

namespace orvo::shell {

const input_queue::modifier_keys input_queue::modifiers[4] = {
    {GLFW_MOD_SHIFT, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT},
    {GLFW_MOD_CONTROL, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL},
    {GLFW_MOD_ALT, GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT},
    {GLFW_MOD_SUPER, GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER},
};

namespace {

// The modifier bits an event reports, less its own key's: a modifier's own press or release says
// what it does itself.
int modifiers_reported(const input_event& e) {
    // A press of left Ctrl reported with the shift and control bits yields shift alone.
    int bits = 0;
    for (const input_queue::modifier_keys& m : input_queue::modifiers) {
        const bool own = e.what == input_event::kind::key && (e.code == m.left || e.code == m.right);
        if ((e.mods & m.bit) != 0 && !own)
            bits |= m.bit;
    }
    return bits;
}

// Whether the UI, showing the pointer at `seen`, sees it at (x, y): positions are floats there.
bool seen_at(const std::optional<input_queue::pointer>& seen, double x, double y) {
    // An unknown pointer matches nothing, so a release then waits as if the pointer had been
    // elsewhere.
    return seen && static_cast<float>(seen->x) == static_cast<float>(x) &&
           static_cast<float>(seen->y) == static_cast<float>(y);
}

} // namespace

std::vector<input_event> input_queue::take_frame() {
    // Cleared before take_events, which sets it when this frame carries a drag.
    m_carry.reset();
    std::vector<input_event> taken = take_events();
    m_frame_pointer.reset();
    m_frame_modifiers.reset();
    for (const input_event& e : taken) {
        if (e.what == input_event::kind::mouse_button)
            m_frame_pointer = pointer{e.x, e.y};
        // A focus event is alone in its frame, so the modifiers are settled by a later one.
        // Characters report none and leave the question open.
        if (e.what == input_event::kind::focus)
            m_modifiers_unknown = e.code != 0;
        const bool reports = e.what == input_event::kind::key || e.what == input_event::kind::mouse_button;
        if (reports && m_modifiers_unknown) {
            m_modifiers_unknown = false;
            m_frame_modifiers = modifiers_reported(e);
        }
    }
    // The carried place wins over that of a button outside the kept range taken in the same frame.
    if (m_carry)
        m_frame_pointer = m_carry;
    if (m_frame_pointer)
        m_seen = m_frame_pointer;
    return taken;
}

std::vector<input_event> input_queue::take_events() {
    std::vector<input_event> taken;
    std::vector<int> keys_changed;
    int key_presses = 0;
    unsigned buttons_changed = 0;
    bool text = false;
    while (!m_pending.empty()) {
        const input_event e = m_pending.front();
        bool last = false;
        switch (e.what) {
        case input_event::kind::key:
            if (text || buttons_changed != 0 || (!e.down && key_presses > 0) ||
                std::find(keys_changed.begin(), keys_changed.end(), e.code) != keys_changed.end())
                return taken;
            keys_changed.push_back(e.code);
            if (e.down)
                ++key_presses;
            break;
        case input_event::kind::mouse_button: {
            const bool kept = e.code >= 0 && e.code < button_count;
            // A button outside the range gets no bit, so the test below cannot hold it back.
            const unsigned bit = kept ? 1u << e.code : 0u;
            if ((buttons_changed & bit) != 0)
                return taken;
            // The end of a drag the last frame saw elsewhere: a frame of its own carries the drag to
            // the release's place first.
            if (kept && !e.down && m_buttons[e.code] && !m_release_carried && !seen_at(m_seen, e.x, e.y)) {
                // If another button already changed in this frame, the release just waits and the
                // next frame does the carrying. The flag allows one carry per release: pressed at
                // (10, 10) and let go at (50, 10), it is carried in one frame and taken in the
                // next, even if the pointer has moved on by then.
                if (buttons_changed == 0) {
                    m_carry = pointer{e.x, e.y};
                    m_release_carried = true;
                }
                return taken;
            }
            buttons_changed |= bit;
            if (kept)
                m_buttons[e.code] = e.down;
            if (kept && !e.down)
                m_release_carried = false;
            break;
        }
        case input_event::kind::character: {
            // The press that typed it: the event just before it, the frame's only press.
            const bool own_press =
                key_presses == 1 && !taken.empty() && taken.back().what == input_event::kind::key && taken.back().down;
            if (buttons_changed != 0 || (!text && key_presses > 0 && !own_press))
                return taken;
            text = true;
            break;
        }
        case input_event::kind::focus:
            if (!taken.empty())
                return taken;
            // A break inside the switch would not leave the loop, hence the flag.
            last = true;
            break;
        }
        taken.push_back(e);
        m_pending.pop_front();
        if (last)
            break;
    }
    return taken;
}

bool input_queue::button_down(int button) const { return button >= 0 && button < button_count && m_buttons[button]; }

} // namespace orvo::shell
