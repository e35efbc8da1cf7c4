// The drag strip across the top of a window without a title bar: a press in the strip right of
// its start moves the window while the button is held, a double click zooms it, and presses left
// of the start (or below the strip) go to the window's content. Pure logic on window points;
// main thread.
#pragma once

namespace orvo::shell {

class title_bar_drag {
public:
    static constexpr double strip_height = 30.0;
    static constexpr double double_click_seconds = 0.3;

    enum class press_result { pass_through, drag, double_click };

    // Disabled strips pass every press through. Hidden (full screen) likewise.
    void configure(bool enabled, double drag_start_x);
    void set_hidden(bool hidden) { m_hidden = hidden; }
    bool active() const { return m_enabled && !m_hidden; }
    double drag_start_x() const { return m_start_x; }

    // A left press at (x, y) in window points, at time_s seconds.
    press_result press(double x, double y, double time_s);
    // While dragging: the window position that keeps the pressed point under the cursor, given the
    // cursor at (x, y) in points of the window at (window_x, window_y) (a screen point with the
    // window at (0, 0)). False when not dragging.
    bool move(double x, double y, int window_x, int window_y, int& new_x, int& new_y) const;
    // The left button let go with the cursor at (x, y) of the window at (window_x, window_y): ends
    // the drag, and while dragging gives the window position that puts the pressed point there, as
    // move does. False when not dragging.
    bool release(double x, double y, int window_x, int window_y, int& new_x, int& new_y);
    bool dragging() const { return m_dragging; }

private:
    bool m_enabled = false;
    bool m_hidden = false;
    bool m_dragging = false;
    double m_start_x = 0.0;
    double m_anchor_x = 0.0, m_anchor_y = 0.0;
    double m_last_press_s = -1.0;
};

} // namespace orvo::shell
