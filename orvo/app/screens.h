// The screens and window rectangles as the shell sees them through GLFW: the screen list, each
// screen's visible area (without panels), a window's content and frame rectangles, all in points
// with a top-left origin. Main thread, GLFW initialised.
#pragma once

#include "orvo/app/geometry_text.h"

struct GLFWwindow;

namespace orvo::shell {

int screen_count();
// The visible area of screen `index`; false for an index outside the list.
bool screen_visible_area(int index, window_rect& area);
// Index of the screen holding the window's centre, else the first screen; -1 without a window or
// without any screen.
int screen_index_of(GLFWwindow* window);

// The content rectangle, and the frame around it (the window manager's decoration added; the same
// rectangle without a window manager).
window_rect content_rect(GLFWwindow* window);
window_rect frame_rect(GLFWwindow* window);
// The frame a content rectangle gets, and back, with the window's current decoration.
window_rect frame_for_content(GLFWwindow* window, const window_rect& content);
window_rect content_for_frame(GLFWwindow* window, const window_rect& frame);
// Places the window's content at the rectangle (size first, then position).
void set_content_rect(GLFWwindow* window, const window_rect& content);

// True while the main or the secondary window has the keyboard focus: the program is active.
bool any_shell_window_focused();

} // namespace orvo::shell
