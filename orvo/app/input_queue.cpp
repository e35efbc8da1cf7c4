#include "orvo/app/input_queue.h"

#include <algorithm>

namespace orvo::shell {

std::vector<input_event> input_queue::take_frame() {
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
            const unsigned bit = kept ? 1u << e.code : 0u;
            if ((buttons_changed & bit) != 0)
                return taken;
            buttons_changed |= bit;
            if (kept)
                m_buttons[e.code] = e.down;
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
