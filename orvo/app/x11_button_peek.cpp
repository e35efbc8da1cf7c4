#include "orvo/app/x11_button_peek.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <X11/Xlib.h>

#include "orvo/app/button_stamps.h"

namespace orvo::shell {
namespace {

struct peek {
    ::Window window;
    button_stamps* stamps;
    double now;
};

// GLFW's button number of an X button; -1 for the wheel's buttons 4 to 7, which scroll.
int glfw_button(unsigned int x_button) {
    switch (x_button) {
    case Button1: return GLFW_MOUSE_BUTTON_LEFT;
    case Button2: return GLFW_MOUSE_BUTTON_MIDDLE;
    case Button3: return GLFW_MOUSE_BUTTON_RIGHT;
    default: return x_button >= 8 ? static_cast<int>(x_button) - 5 : -1;
    }
}

// Called by XCheckIfEvent for every waiting event; takes none (it may not call Xlib).
Bool note_event(Display*, XEvent* e, XPointer arg) {
    const peek& p = *reinterpret_cast<const peek*>(arg);
    if (e->xany.window != p.window)
        return False;
    switch (e->type) {
    case ButtonPress:
    case ButtonRelease:
        if (const int b = glfw_button(e->xbutton.button); b >= 0)
            p.stamps->note(b, e->type == ButtonPress, static_cast<std::uint32_t>(e->xbutton.time), e->xbutton.x,
                           e->xbutton.y, p.now);
        else
            p.stamps->note_time(static_cast<std::uint32_t>(e->xbutton.time), p.now);
        break;
    case KeyPress:
    case KeyRelease: p.stamps->note_time(static_cast<std::uint32_t>(e->xkey.time), p.now); break;
    case MotionNotify: p.stamps->note_time(static_cast<std::uint32_t>(e->xmotion.time), p.now); break;
    case EnterNotify:
    case LeaveNotify: p.stamps->note_time(static_cast<std::uint32_t>(e->xcrossing.time), p.now); break;
    default: break;
    }
    return False;
}

} // namespace

void peek_button_events(GLFWwindow* window, button_stamps& stamps) {
    stamps.forget();
    if (window == nullptr)
        return;
    Display* display = glfwGetX11Display();
    if (display == nullptr)
        return;
    peek p{glfwGetX11Window(window), &stamps, glfwGetTime()};
    XEvent unused;
    XCheckIfEvent(display, &unused, note_event, reinterpret_cast<XPointer>(&p));
}

} // namespace orvo::shell
