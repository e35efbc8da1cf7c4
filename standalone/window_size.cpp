/*
 * Bounds a requested window size in place, by the screen first and the 320 x 240 floor last, so a
 * zero or negative request gives the floor.
 */
#include "standalone/window_size.h"

#include <algorithm>

namespace hyc {

void clamp_window_size(std::int32_t& width, std::int32_t& height, bool have_screen, std::int32_t screen_width,
                       std::int32_t screen_height) {
    constexpr std::int32_t min_w = 320;
    constexpr std::int32_t min_h = 240;
    if (have_screen) {
        width = std::min(width, std::max(screen_width, min_w));
        height = std::min(height, std::max(screen_height, min_h));
    }
    width = std::max(width, min_w);
    height = std::max(height, min_h);
}

} // namespace hyc
