// A connection to the default X display and the size of its default screen, read to keep the window
// that config.ini asks for on it. Main thread, before the shell starts.
#pragma once

#include <cstdint>
#include <memory>

struct _XDisplay;

namespace hyc {

// A connection to the default X display, kept open for as long as the object lives. Held while the
// shell opens the window's own connection: an X server started without -noreset resets once its
// last client leaves, and a connection opened during that reset fails, so closing this one just
// before the shell's open would make the start fail now and then.
class display_connection {
public:
    // Opens the display DISPLAY names; without one (or when it cannot be reached) nothing is open.
    display_connection();
    ~display_connection();
    display_connection(const display_connection&) = delete;
    display_connection& operator=(const display_connection&) = delete;

    bool is_open() const { return m_display != nullptr; }
    // The default screen's size; false (outputs untouched) when nothing is open.
    bool default_screen_size(std::int32_t& width, std::int32_t& height) const;

private:
    struct closer {
        void operator()(_XDisplay* display) const;
    };
    std::unique_ptr<_XDisplay, closer> m_display;
};

} // namespace hyc
