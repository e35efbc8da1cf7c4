/*
 * Opens an X connection that lives with its object, reads the default screen's pixel size through
 * it, and bounds a requested window size in place, applying the 320 x 240 floor last.
 */
#include "standalone/screen_size.h"

#include <algorithm>

#include <X11/Xlib.h>

namespace hyc {

void display_connection::closer::operator()(_XDisplay* display) const {
    XCloseDisplay(display);
}

// A null name makes Xlib read DISPLAY; a failed open gives null, which default_screen_size tests
// first.
display_connection::display_connection() : m_display(XOpenDisplay(nullptr)) {}

display_connection::~display_connection() = default;

bool display_connection::default_screen_size(std::int32_t& width, std::int32_t& height) const {
    if (!m_display)
        return false;
    Display* display = m_display.get();
    const int screen = DefaultScreen(display);
    const int w = DisplayWidth(display, screen);
    const int h = DisplayHeight(display, screen);
    if (w <= 0 || h <= 0)
        return false;
    width = w;
    height = h;
    return true;
}

void clamp_window_size(std::int32_t& width, std::int32_t& height, bool have_screen, std::int32_t screen_width,
                       std::int32_t screen_height) {
    constexpr std::int32_t min_w = 320;
    constexpr std::int32_t min_h = 240;
    if (have_screen) {
        // A 200 wide screen counts as 320, so a request of 1000 gives 320.
        width = std::min(width, std::max(screen_width, min_w));
        height = std::min(height, std::max(screen_height, min_h));
    }
    width = std::max(width, min_w);
    height = std::max(height, min_h);
}

} // namespace hyc
