// Why the shell could not start its GPU device, the window's OpenGL 4.5 core context, told as one
// sentence for the user. Main thread, during start-up, after the GLFW call that failed.
#pragma once

#include <string>

namespace orvo::shell {

// What could not be made, as the headline of the error box, and why.
struct device_failure {
    std::string what;
    std::string cause;
};

// After glfwInit failed: "Could not open the X display!"; DISPLAY is unset, or the X display it
// names cannot be opened.
device_failure no_display_cause();
// After the 4.5 core window could not be created: "Could not create an OpenGL 4.5 core context!";
// the OpenGL version the driver offers on this display (a hidden probe window asks for it), or
// GLFW's error text when the driver has 4.5.
device_failure no_context_cause();

// The headline with the cause: one line on stderr and in the log, the error box when a display is
// open, then the end of the process with status 1.
[[noreturn]] void no_gl_device(const device_failure& failure);

} // namespace orvo::shell
