// Window-manager decoration requests the toolkit has no call for. Best effort: a window manager
// that ignores them, or none at all, leaves the window as it is. Main thread.
#pragma once

struct GLFWwindow;

namespace orvo::shell {

// Asks the window manager for a title bar and resize border without close and minimise buttons
// (the window can still be moved, resized and zoomed).
void remove_close_and_minimize_buttons(GLFWwindow* window);

} // namespace orvo::shell
