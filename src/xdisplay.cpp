// What the X display says about itself before start-up opens it: whether it
// can be reached (DISPLAY named and answering), and whether it is Xwayland,
// the X server of a Wayland desktop, by its RandR outputs' names; and, there,
// full screen as a window of the desktop's size.
#include <fcntl.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// XOpenDisplay, with what Xlib writes to standard error itself when the
// server refuses the connection (the server's reason, then a blank line) kept
// for the program's own one line: its words, with the lines joined.
Display *open_display(std::string &refusal)
{
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return XOpenDisplay(nullptr);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    Display *display = XOpenDisplay(nullptr);
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    close(fds[1]);
    char said[256];
    for (ssize_t n; (n = read(fds[0], said, sizeof said)) > 0;)
        for (ssize_t i = 0; i < n; ++i) {
            const bool space = said[i] == '\n' || said[i] == '\r' || said[i] == '\t' || said[i] == ' ';
            if (!space)
                refusal += said[i];
            else if (!refusal.empty() && refusal.back() != ' ')
                refusal += ' ';
        }
    close(fds[0]);
    while (!refusal.empty() && refusal.back() == ' ')
        refusal.pop_back();
    return display;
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
    std::string refusal;
    Display *display = open_display(refusal);
    if (!display) {
        if (refusal.empty())
            std::snprintf(failure, sizeof failure, "DISPLAY is %s, and no X server there lets it connect", name);
        else
            std::snprintf(failure, sizeof failure, "DISPLAY is %s, and the X server there refuses it: %s", name,
                          refusal.c_str());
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

bool escape_down_in_the_window()
{
    XLOCK();
    Display *display = _xwin.display;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    bool ours = focus == _xwin.window || (_xwin.wm_window && focus == _xwin.wm_window);
    if (focus == PointerRoot) {  // the keys go to the window under the pointer
        Window root = 0, child = 0;
        int rx = 0, ry = 0, x = 0, y = 0;
        unsigned int mask = 0;
        ours = XQueryPointer(display, _xwin.window, &root, &child, &rx, &ry, &x, &y, &mask) && x >= 0 && y >= 0 &&
               x < WINDOW_WIDTH && y < WINDOW_HEIGHT;
    }
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XUNLOCK();
    return ours && escape && (keys[escape / 8] & (1 << (escape % 8)));
}

void own_the_window(unsigned long window)
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    XLOCK();
    Display *display = _xwin.display;
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    char *name = host;
    XTextProperty machine{};
    if (XStringListToTextProperty(&name, 1, &machine)) {
        XSetWMClientMachine(display, window, &machine);
        XFree(machine.value);
    }
    // The library names a group leader that is no window at all.
    if (XWMHints *hints = XGetWMHints(display, window)) {
        hints->flags &= ~WindowGroupHint;
        XSetWMHints(display, window, hints);
        XFree(hints);
    }
    XFlush(display);
    XUNLOCK();
}
