// The text form of a window's geometry ("x;y;w;h;screen", content rectangle in points, top-left
// screen coordinates) and the clamp of a window frame into a screen's visible area. Pure functions
// on plain values; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvo::shell {

struct window_rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const window_rect&) const = default;
};

// "x;y;w;h;screen".
std::string format_geometry(const window_rect& content, int screen_index);

// What "%d;%d;%d;%d;%d" reads from a text; fields not read stay 0.
struct parsed_geometry {
    int fields = 0; // numbers read (0 for an empty or non-numeric text)
    window_rect content;
    int screen_index = 0;
    // All five numbers read and a positive size. Text after the fifth number does not matter.
    bool valid() const { return fields == 5 && content.width > 0 && content.height > 0; }
};
parsed_geometry parse_geometry(std::string_view text);

// Moves, and if need be shrinks, frame into visible; the frame unchanged without a visible area.
window_rect clamp_window_frame_to_screen(const window_rect& frame, const window_rect* visible);

} // namespace orvo::shell
