/*
 * Decides whether a press drags the window, counts as a double click or passes through, and
 * derives window positions from the point pressed.
 */
#include "orvo/app/title_bar_drag.h"

#include <cmath>

namespace orvo::shell {

void title_bar_drag::configure(bool enabled, double drag_start_x) {
    m_enabled = enabled;
    m_start_x = drag_start_x;
    m_dragging = false;
    m_last_press_s = -1.0;
}

title_bar_drag::press_result title_bar_drag::press(double x, double y, double time_s) {
    if (!active() || x < m_start_x || y < 0.0 || y >= strip_height)
        return press_result::pass_through;
    if (m_last_press_s >= 0.0 && time_s - m_last_press_s <= double_click_seconds) {
        // Forgotten after a double click, so a quick third press starts a new drag.
        m_last_press_s = -1.0;
        m_dragging = false;
        return press_result::double_click;
    }
    m_last_press_s = time_s;
    m_dragging = true;
    m_anchor_x = x;
    m_anchor_y = y;
    return press_result::drag;
}

bool title_bar_drag::move(double x, double y, int window_x, int window_y, int& new_x, int& new_y) const {
    if (!m_dragging)
        return false;
    // With the anchor at 100, the cursor at 112.6 and the window at 50, this gives 50 + 13 = 63.
    new_x = window_x + static_cast<int>(std::lround(x - m_anchor_x));
    new_y = window_y + static_cast<int>(std::lround(y - m_anchor_y));
    return true;
}

bool title_bar_drag::release(double x, double y, int window_x, int window_y, int& new_x, int& new_y) {
    // Comes before the flag is cleared, since move returns false without a drag.
    const bool moved = move(x, y, window_x, window_y, new_x, new_y);
    m_dragging = false;
    return moved;
}

} // namespace orvo::shell
