/*
 * Screens and window rectangles are queried from GLFW at each call and nothing is cached, so
 * monitor or decoration changes show up at once. Window placement is expressed as content
 * rectangles, and the frame conversions add or remove the decoration sizes GLFW reports at that
 * moment.
 */
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include "orvo/app/screens.h"

#include <algorithm>

#include "orvo/app/shell_state.h"

namespace orvo::shell {
namespace {

struct frame_extents {
    int left = 0, top = 0, right = 0, bottom = 0;
};

frame_extents extents_of(GLFWwindow* w) {
    frame_extents e;
    glfwGetWindowFrameSize(w, &e.left, &e.top, &e.right, &e.bottom);
    return e;
}

} // namespace

int screen_count() {
    int count = 0;
    glfwGetMonitors(&count);
    return count;
}

bool screen_visible_area(int index, window_rect& area) {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    if (index < 0 || index >= count)
        return false;
    glfwGetMonitorWorkarea(monitors[index], &area.x, &area.y, &area.width, &area.height);
    if (area.width <= 0 || area.height <= 0) {
        // No work area reported: the whole screen.
        glfwGetMonitorPos(monitors[index], &area.x, &area.y);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[index]);
        area.width = mode ? mode->width : 0;
        area.height = mode ? mode->height : 0;
    }
    return area.width > 0 && area.height > 0;
}

// The ranges are half-open, so a centre on the shared edge of two screens belongs to one: with
// screens starting at 0 and 1920, x = 1920 is on the second.
int screen_index_of(GLFWwindow* w) {
    if (!w)
        return -1;
    const window_rect r = content_rect(w);
    const int cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode && cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height)
            return i;
    }
    return count > 0 ? 0 : -1;
}

window_rect content_rect(GLFWwindow* w) {
    window_rect r;
    if (!w)
        return r;
    glfwGetWindowPos(w, &r.x, &r.y);
    glfwGetWindowSize(w, &r.width, &r.height);
    return r;
}

window_rect frame_rect(GLFWwindow* w) { return w ? frame_for_content(w, content_rect(w)) : window_rect{}; }

// With decoration of 1 left, 30 top, 1 right and 1 bottom, content (100, 100, 800, 600) gets the
// frame (99, 70, 802, 631).
window_rect frame_for_content(GLFWwindow* w, const window_rect& c) {
    const frame_extents e = extents_of(w);
    return {c.x - e.left, c.y - e.top, c.width + e.left + e.right, c.height + e.top + e.bottom};
}

// The minimum of 1 keeps a frame smaller than its decoration usable, since set_content_rect
// ignores sizes of zero or less.
window_rect content_for_frame(GLFWwindow* w, const window_rect& f) {
    const frame_extents e = extents_of(w);
    return {f.x + e.left, f.y + e.top, std::max(1, f.width - e.left - e.right),
            std::max(1, f.height - e.top - e.bottom)};
}

void set_content_rect(GLFWwindow* w, const window_rect& c) {
    if (!w || c.width <= 0 || c.height <= 0)
        return;
    glfwSetWindowSize(w, c.width, c.height);
    glfwSetWindowPos(w, c.x, c.y);
}

bool any_shell_window_focused() {
    for (GLFWwindow* w : {g_main_wnd, g_secondary_wnd})
        if (w && glfwGetWindowAttrib(w, GLFW_FOCUSED))
            return true;
    return false;
}

} // namespace orvo::shell
