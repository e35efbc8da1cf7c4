/*
 * Writes a window's rectangle and screen index as one line of text, reads it back, and fits a
 * window frame into a screen's visible area.
 */
#include "orvo/app/geometry_text.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace orvo::shell {

std::string format_geometry(const window_rect& content, int screen_index) {
    return fmt::format("{};{};{};{};{}", content.x, content.y, content.width, content.height, screen_index);
}

parsed_geometry parse_geometry(std::string_view text) {
    parsed_geometry out;
    const std::string copy(text); // sscanf needs the terminator
    const int n = std::sscanf(copy.c_str(), "%d;%d;%d;%d;%d", &out.content.x, &out.content.y, &out.content.width,
                              &out.content.height, &out.screen_index);
    // sscanf returns a negative EOF for an empty text, which counts as no fields.
    out.fields = n < 0 ? 0 : n;
    return out;
}

window_rect clamp_window_frame_to_screen(const window_rect& frame, const window_rect* visible) {
    if (!visible)
        return frame;
    const window_rect& v = *visible;
    window_rect r = frame;
    r.width = std::min(r.width, v.width);
    r.height = std::min(r.height, v.height);
    // The size is cut first, so the upper bound never falls below v.x: with v spanning 0..1920 and
    // width 800, x 1500 becomes 1120.
    r.x = std::min(std::max(r.x, v.x), v.x + v.width - r.width);
    r.y = std::min(std::max(r.y, v.y), v.y + v.height - r.height);
    return r;
}

} // namespace orvo::shell
