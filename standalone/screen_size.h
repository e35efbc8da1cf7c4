// The size of the default X screen, used to keep the window that config.ini asks for on it.
// Main thread, before the shell starts.
#pragma once

#include <cstdint>

namespace hyc {

// False (outputs untouched) when no display can be opened.
bool default_screen_size(std::int32_t& width, std::int32_t& height);

// The window size clamped to the screen (and to at least 320 x 240); without a screen only the
// lower bound applies.
void clamp_window_size(std::int32_t& width, std::int32_t& height, bool have_screen, std::int32_t screen_width,
                       std::int32_t screen_height);

} // namespace hyc
