// Starts a program (its standard streams on /dev/null) and reports, in milliseconds from just before
// its exec, when its first top-level window was mapped and when a frame was first presented in it:
// the first drawing into the window after which its top rows hold more than one colour (the server's
// clear of a newly mapped window paints one colour). Prints "pid <pid> mapped_ms <n> frame_ms <n>"
// and exits, leaving the program running.
// Build: cc -O2 -o measure_launch measure_launch.c -lX11 -lXdamage
// Usage: measure_launch <timeout seconds> <program> [args...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

// A window read before it is viewable, or one that went away, is only a failed check.
static int ignore_error(Display* dpy, XErrorEvent* e) {
    (void)dpy;
    (void)e;
    return 0;
}

// Whether the window's top rows (where every frame draws its menu bar) hold more than one colour.
static int drawn(Display* dpy, Window win) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a) || a.width <= 0 || a.height <= 0)
        return 0;
    const int w = a.width < 600 ? a.width : 600, h = a.height < 24 ? a.height : 24;
    XImage* img = XGetImage(dpy, win, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!img)
        return 0;
    const unsigned long first = XGetPixel(img, 0, 0);
    int varied = 0;
    for (int y = 0; y < h && !varied; ++y)
        for (int x = 0; x < w; ++x)
            if (XGetPixel(img, x, y) != first) {
                varied = 1;
                break;
            }
    XDestroyImage(img);
    return varied;
}

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <timeout seconds> <program> [args...]\n", argv[0]);
        return 2;
    }
    const double timeout_ms = atof(argv[1]) * 1e3;
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "measure_launch: no X display\n");
        return 2;
    }
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
        fprintf(stderr, "measure_launch: the X server has no DAMAGE extension\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const double start = now_ms();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        close(ConnectionNumber(dpy));
        setsid();
        // The caller reads this helper's output to its end: the program must not hold it open.
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        execvp(argv[2], argv + 2);
        perror("execvp");
        _exit(127);
    }

    double mapped = -1.0, frame = -1.0;
    Window win = 0;
    Damage damage = 0;
    while (frame < 0.0) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && win == 0 && ev.xmap.event == root && !ev.xmap.override_redirect) {
                mapped = now_ms() - start;
                win = ev.xmap.window;
                damage = XDamageCreate(dpy, win, XDamageReportNonEmpty);
                XFlush(dpy);
            } else if (ev.type == damage_event + XDamageNotify && win != 0) {
                const double t = now_ms() - start;
                if (drawn(dpy, win)) {
                    frame = t;
                    break;
                }
                XDamageSubtract(dpy, damage, None, None); // report the next drawing too
                XFlush(dpy);
            }
        }
        if (frame >= 0.0)
            break;
        const double left = timeout_ms - (now_ms() - start);
        if (left <= 0.0) {
            fprintf(stderr, "measure_launch: no %s within the timeout\n", win ? "frame" : "window");
            kill(pid, SIGTERM);
            return 1;
        }
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, left > 100.0 ? 100 : (int)left + 1);
    }
    printf("pid %d mapped_ms %.0f frame_ms %.0f\n", (int)pid, mapped, frame);
    fflush(stdout);
    XCloseDisplay(dpy);
    return 0;
}
