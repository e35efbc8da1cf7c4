// Reads the button events of a window that wait in GLFW's X11 connection, without taking them, and
// notes their server times and pointer positions for the button callback (button_stamps). The loop
// waits on the connection itself, then calls this just before it polls GLFW, which takes the events
// noted (and any that come in between, which carry no stamp: they are taken as they come). Does
// nothing off X11. Main thread.
#pragma once

struct GLFWwindow;

namespace orvo::shell {

class button_stamps;

void peek_button_events(GLFWwindow* window, button_stamps& stamps);
// Waits up to `seconds` for events on GLFW's X11 connection (GLFW's own wait would take and hand on
// the events that come meanwhile before they could be read); false, at once, off X11.
bool wait_for_display(double seconds);

} // namespace orvo::shell
