// When and where the window system says each mouse-button event of a window was made. The events
// wait in the display connection until the loop polls, which on slow frames is a frame or more after
// they came: stamped when the toolkit hands them on, the two presses of a quick double click could lie
// a frame apart. So the loop reads the waiting button events before it polls (x11_button_peek) and
// notes them here, and the button callback takes each event's stamp in the order they were made.
// Pure logic; main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace orvo::shell {

class button_stamps {
public:
    struct stamp {
        double time = 0.0;                 // on the local clock the callers give, s
        double x = 0.0, y = 0.0;           // window coordinates
        double root_x = 0.0, root_y = 0.0; // screen coordinates
    };

    // A button event the window system made at `server_ms` (its wrapping millisecond clock) at window
    // point (x, y), screen point (root_x, root_y), seen at local time `local_now`. The offset between
    // the clocks is the least seen: an event is never seen before it is made.
    void note(int button, bool press, std::uint32_t server_ms, double x, double y, double root_x, double root_y,
              double local_now);
    // Any other event of the window made at `server_ms` and seen at `local_now`: it only tells the
    // clocks' offset.
    void note_time(std::uint32_t server_ms, double local_now);
    // The stamp of the oldest noted event of `button` and `press`, which it removes with the noted
    // events before it (the toolkit passed them over); nullopt when none is noted.
    std::optional<stamp> take(int button, bool press);
    std::size_t size() const { return m_events.size(); }
    // Drops the noted events (the clocks' offset stays): the loop has polled, the toolkit took them.
    void forget() { m_events.clear(); }
    // The server's clock is to be read (note_time of a notice made now) before the events: at first,
    // then every `clock_read_interval` seconds of `local_now`.
    bool clock_read_due(double local_now) {
        if (m_clock_read && local_now - *m_clock_read < clock_read_interval)
            return false;
        m_clock_read = local_now;
        return true;
    }
    static constexpr double clock_read_interval = 10.0;

    // Noted events kept at most; the oldest go first.
    static constexpr std::size_t capacity = 64;

private:
    double unwrap(std::uint32_t server_ms, double local_now);

    struct event {
        int button;
        bool press;
        double server_s; // the server's clock, unwrapped
        double x, y, root_x, root_y;
    };
    std::deque<event> m_events;
    std::optional<std::uint32_t> m_last_ms;
    double m_server_s = 0.0; // m_last_ms, unwrapped, in seconds
    double m_offset = 0.0;   // local minus server clock, the least seen
    bool m_have_offset = false;
    std::optional<double> m_clock_read; // local time of the last read of the server's clock
};

} // namespace orvo::shell
