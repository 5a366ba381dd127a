// What the X display says about itself before start-up opens it: whether it
// can be reached (DISPLAY named and answering), and whether it is Xwayland,
// the X server of a Wayland desktop, by its RandR outputs' names; and, there,
// full screen as a window of the desktop's size.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro.h>
#include <xalleg.h>
#include <allegro/platform/aintunix.h>  // XLOCK: the library's lock on its connection

#include "cube.h"
#include "files.h"  // steady_ns

namespace {

// Whether any of the screen's RandR outputs is named as Xwayland names its
// own ("XWAYLAND0", ...). Xorg's drivers give other names.
bool outputs_named_xwayland(Display *display)
{
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources)
        return false;
    bool xwayland = false;
    for (int i = 0; i < resources->noutput && !xwayland; ++i)
        if (XRROutputInfo *output = XRRGetOutputInfo(display, resources, resources->outputs[i])) {
            xwayland = output->name && std::strncmp(output->name, "XWAYLAND", 8) == 0;
            XRRFreeOutputInfo(output);
        }
    XRRFreeScreenResources(resources);
    return xwayland;
}

// The look's own connection, kept until the library has opened its own.
Display *looking = nullptr;

// The window filling the desktop, and its size as last seen.
Window filled = 0;
WindowSize filled_size;
std::int64_t seen_at = 0;  // steady clock, ns
constexpr std::int64_t LOOK_EVERY_NS = 100'000'000;  // 0.1 s: how stale the size may be

// The window's size as the X server has it, asked on the library's own
// connection, under its lock; {0, 0} if it cannot be had.
WindowSize size_of(Window window)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XLOCK();
    const bool got = XGetGeometry(_xwin.display, window, &root, &x, &y, &width, &height, &border, &depth);
    XUNLOCK();
    return got ? WindowSize{static_cast<int>(width), static_cast<int>(height)} : WindowSize{};
}

}  // namespace

XDisplayFacts look_at_x_display()
{
    static char failure[256];
    XDisplayFacts facts;
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name) {
        facts.failure = "DISPLAY is not set; start it from a desktop, or set DISPLAY";
        return facts;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::snprintf(failure, sizeof failure, "DISPLAY is %s, and no X server there lets it connect", name);
        facts.failure = failure;
        return facts;
    }
    int event_base = 0, error_base = 0;
    facts.xwayland = XRRQueryExtension(display, &event_base, &error_base) && outputs_named_xwayland(display);
    looking = display;
    return facts;
}

void end_x_look()
{
    if (looking)
        XCloseDisplay(looking);
    looking = nullptr;
}

void fill_the_desktop(unsigned long window)
{
    filled = window;
    filled_size = size_of(filled);
    seen_at = steady_ns();
    XLOCK();
    Display *display = _xwin.display;
    // A window of one fixed size is never made full screen: it keeps its
    // smallest size, and may grow.
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = hints.base_width = filled_size.width;
    hints.min_height = hints.base_height = filled_size.height;
    XSetWMNormalHints(display, filled, &hints);
    // The window manager's own request (EWMH): add the full-screen state,
    // asked by an application.
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = filled;
    ask.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    ask.xclient.format = 32;
    ask.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    ask.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    ask.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
    XFlush(display);
    XUNLOCK();
}

WindowSize filled_window_size()
{
    if (!filled)
        return {};
    const std::int64_t now = steady_ns();
    if (now - seen_at >= LOOK_EVERY_NS) {
        seen_at = now;
        filled_size = size_of(filled);
    }
    return filled_size;
}
