// Reads the button events of a window that wait in GLFW's X11 connection, without taking them, and
// notes their server times and pointer positions for the button callback (button_stamps). Call just
// before the loop polls GLFW, which then takes exactly the events noted (and any that come later,
// which carry no stamp: they are taken as they come). Does nothing off X11. Main thread.
#pragma once

struct GLFWwindow;

namespace orvo::shell {

class button_stamps;

void peek_button_events(GLFWwindow* window, button_stamps& stamps);

} // namespace orvo::shell
