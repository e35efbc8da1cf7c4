/*
 * Opens the X display, reports the size of its default screen and closes the connection when the
 * owner is destroyed.
 */
#include "standalone/display_connection.h"

#include <X11/Xlib.h>

namespace hyc {

// unique_ptr calls this only for a non-null pointer, so a failed open closes nothing.
void display_connection::closer::operator()(_XDisplay* display) const { XCloseDisplay(display); }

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
    // Written only once both sizes have passed the check.
    width = w;
    height = h;
    return true;
}

} // namespace hyc
