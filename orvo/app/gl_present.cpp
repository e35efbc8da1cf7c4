// Showing a part of a window's back buffer alone. Kept apart so that the X11 headers GLX pulls in
// reach no other file.
#include <epoxy/glx.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>

#include "orvo/app/gl_frame.h"

namespace orvo::shell::gl {

bool can_present_area(GLFWwindow* window) {
    if (!window || !glXGetCurrentContext() || !glfwGetGLXWindow(window))
        return false;
    // Every window shares the display and its GLX implementation.
    static const bool has = [] {
        Display* display = glfwGetX11Display();
        return display && epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_MESA_copy_sub_buffer");
    }();
    return has;
}

void present_area(GLFWwindow* window, int height, const screen_area& area) {
    // Lower-left corner in window coordinates; the copy flushes the context first.
    glXCopySubBufferMESA(glfwGetX11Display(), glfwGetGLXWindow(window), area.x, height - area.y - area.height,
                         area.width, area.height);
}

} // namespace orvo::shell::gl
