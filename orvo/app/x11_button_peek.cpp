#include "orvo/app/x11_button_peek.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <poll.h>

#include <cmath>

#include <X11/Xatom.h>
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
                           e->xbutton.y, e->xbutton.x_root, e->xbutton.y_root, p.now);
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

// The property change that tells the server's clock: GLFW selects property changes on its windows.
struct probe {
    ::Window window;
    Atom atom;
};
Bool is_probe(Display*, XEvent* e, XPointer arg) {
    const probe& p = *reinterpret_cast<const probe*>(arg);
    return e->type == PropertyNotify && e->xproperty.window == p.window && e->xproperty.atom == p.atom ? True : False;
}

// Reads the server's clock now: an empty append to a property of the window, then one round trip,
// after which its notice is in the queue (taken out; GLFW has no use for it). Events made earlier
// were read later than they were made, so this tells the offset of the clocks best.
void read_server_clock(Display* display, ::Window window, button_stamps& stamps) {
    probe p{window, XInternAtom(display, "ORVO_SERVER_TIME", False)};
    unsigned char nothing = 0;
    XChangeProperty(display, window, p.atom, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
    XSync(display, False);
    XEvent e;
    if (XCheckIfEvent(display, &e, is_probe, reinterpret_cast<XPointer>(&p)))
        stamps.note_time(static_cast<std::uint32_t>(e.xproperty.time), glfwGetTime());
}

} // namespace

bool wait_for_display(double seconds) {
    Display* display = glfwGetX11Display();
    if (display == nullptr)
        return false;
    // Events already read, or waiting on the connection, end the wait at once (XPending reads them).
    if (XPending(display) > 0)
        return true;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::ceil(seconds * 1000.0)));
    return true;
}

void peek_button_events(GLFWwindow* window, button_stamps& stamps) {
    stamps.forget();
    if (window == nullptr)
        return;
    Display* display = glfwGetX11Display();
    if (display == nullptr)
        return;
    const ::Window xw = glfwGetX11Window(window);
    const double now = glfwGetTime();
    // The events are stamped on the local clock, those GLFW hands on without a read here as they
    // come: the server's times must be put on it exactly. Read again now and then.
    if (stamps.clock_read_due(now))
        read_server_clock(display, xw, stamps);
    peek p{xw, &stamps, now};
    XEvent unused;
    XCheckIfEvent(display, &unused, note_event, reinterpret_cast<XPointer>(&p));
}

} // namespace orvo::shell
