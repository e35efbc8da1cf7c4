// What a window last put on screen, so that a frame which would draw the same pixels again can keep
// the screen as it is: the draw lists ImGui produced (display rectangle and scale, every list's
// vertices, indices and commands with their clip rectangles and resolved textures), the framebuffer
// size and the back end's count of texture writes. A frame with a user callback never matches. A frame
// that differs can tell the area it changes: its triangles are drawn in order, so the ones it shares
// with the frame on screen before and after those that differ draw the same pixels, and every other
// pixel lies within the bounds of the differing triangles of either frame.
// Pure logic on ImGui's draw data; one window, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct ImDrawData;

namespace orvo::shell {

// A rectangle of framebuffer pixels, from the top-left corner.
struct screen_area {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const screen_area&) const = default;
};

class presented_frame {
public:
    // Records the frame about to be drawn (presented() makes it the one on screen) and tells whether
    // it draws exactly what the frame on screen drew. False before anything was presented, after
    // forget(), and for a frame with a callback.
    bool record_and_compare(const ImDrawData& draw_data, int fb_width, int fb_height, std::uint64_t texture_writes);
    // Whether the frame last given to record_and_compare() could be recorded (it has no callback).
    bool recorded() const { return m_recorded; }
    // The frame last recorded by record_and_compare() is now the one on screen.
    void presented();
    // Nothing is known to be on screen (the next frame is drawn).
    void forget() { m_shown_valid = false; }
    // The framebuffer area outside which the frame last recorded draws the pixels of the frame on
    // screen: the bounds of the triangles that differ, within their clip rectangles, a pixel more on
    // each side, inside the framebuffer; empty when it draws the same. nullopt when that is not known:
    // nothing on screen, a frame not recorded, or another framebuffer size, display, scale or count of
    // texture writes.
    std::optional<screen_area> changed_area() const;

private:
    std::vector<std::byte> m_shown;
    std::vector<std::byte> m_taken;
    bool m_shown_valid = false;
    bool m_taken_valid = false;
    bool m_recorded = false;
};

} // namespace orvo::shell
