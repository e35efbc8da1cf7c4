/*
 * Writes a single window property over GLFW's own X11 connection and returns without waiting for a
 * window manager to act on it.
 */
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include "orvo/app/window_decoration.h"

#include <X11/Xlib.h>

namespace orvo::shell {
namespace {

// The window-manager hints record most X11 window managers read (property _MOTIF_WM_HINTS).
struct motif_hints {
    unsigned long flags;
    unsigned long functions;
    unsigned long decorations;
    long input_mode;
    unsigned long status;
};
constexpr unsigned long hints_functions = 1ul << 0, hints_decorations = 1ul << 1;
constexpr unsigned long func_resize = 1ul << 1, func_move = 1ul << 2, func_maximize = 1ul << 4;
constexpr unsigned long decor_border = 1ul << 1, decor_resize = 1ul << 2, decor_title = 1ul << 3,
                        decor_maximize = 1ul << 6;

} // namespace

void remove_close_and_minimize_buttons(GLFWwindow* window) {
    Display* display = window ? glfwGetX11Display() : nullptr;
    if (!display)
        return;
    const ::Window xw = glfwGetX11Window(window);
    const Atom property = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    // Close and minimise are withheld by leaving their bits out: the functions field is 2 + 4 + 16
    // = 22. Bit 0 must stay clear in both lists, since in this protocol it turns the list into
    // exclusions.
    motif_hints hints{hints_functions | hints_decorations, func_resize | func_move | func_maximize,
                      decor_border | decor_resize | decor_title | decor_maximize, 0, 0};
    // Format 32 makes Xlib read C longs, even where those are 64 bits wide, so the fields must
    // stay long-sized and number 5.
    XChangeProperty(display, xw, property, property, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hints), 5);
    XFlush(display);
}

} // namespace orvo::shell
