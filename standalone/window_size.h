// The window size that config.ini asks for, kept within the screen. Pure logic.
#pragma once

#include <cstdint>

namespace hyc {

// The window size clamped to the screen (and to at least 320 x 240); without a screen only the
// lower bound applies.
void clamp_window_size(std::int32_t& width, std::int32_t& height, bool have_screen, std::int32_t screen_width,
                       std::int32_t screen_height);

} // namespace hyc
