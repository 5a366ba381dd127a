// The X display: before start-up opens it, whether it can be reached and
// whether it is Xwayland; then the window made full screen over the cube's
// output, and the program's own for the desktop.
#include <fcntl.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/Xrandr.h>
#include <X11/xpm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <allegro.h>
#include <xalleg.h>
#include <allegro/platform/aintunix.h>  // XLOCK: the library's lock on its connection

#include "cube.h"
#include "files.h"  // steady_ns
#include "translucent-cube-48.xpm"  // the menu's icon, 48 pixels: translucent_cube_48

// The icon the library gives the windows it makes (XPM): its own, an
// alligator, unless the program sets its own before the window is made.
extern "C" void *allegro_icon;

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

// The full-screen window, its size as last seen, and whether the output's
// mode follows its focus.
Window filled = 0;
OutputPlace covered;   // the output it covers
bool managed = false;  // by a window manager; else above everything
WindowSize filled_size;
bool following = false;
bool lost = false;     // destroyed by another program
bool on_xwayland = false;
std::int64_t seen_at = 0;  // steady clock, ns
constexpr std::int64_t LOOK_EVERY_NS = 100'000'000;  // 0.1 s: how stale the size may be

int ignore_error(Display *, XErrorEvent *) { return 0; }

// A connection of the program's own that hears of its window's end: the
// server tells it as it destroys the window (DestroyNotify). At the end of
// each frame one round trip on it, which no other thread waits on, brings
// what the server has done so far, since it may hold an event back while it
// serves other requests. Mesa's next frame would ask a window that is gone
// for its size, and take whatever the failed answer left: a frame of a
// second or more.
Display *hearing = nullptr;
Window heard = 0;
constexpr int DISPLAY_GOING_CHECKS = 10;              // after the window's end, over
constexpr useconds_t DISPLAY_GOING_EVERY_US = 25'000;  // a quarter of a second

void hear_of_the_windows_end(Window window)
{
    hearing = XOpenDisplay(DisplayString(_xwin.display));
    if (!hearing)
        return;  // the size look, ten times a second, still tells
    XLOCK();
    const XErrorHandler previous = XSetErrorHandler(ignore_error);
    XSelectInput(hearing, window, StructureNotifyMask);
    XSync(hearing, False);  // a window gone already says so here, and nothing is heard
    XSetErrorHandler(previous);
    XUNLOCK();
    heard = window;
}

// The window's size as the X server has it, asked on the library's own
// connection, under its lock; {0, 0} if the window is gone.
WindowSize size_of(Window window)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XLOCK();
    const XErrorHandler previous = XSetErrorHandler(ignore_error);
    const bool got = XGetGeometry(_xwin.display, window, &root, &x, &y, &width, &height, &border, &depth);
    XSetErrorHandler(previous);
    XUNLOCK();
    return got ? WindowSize{static_cast<int>(width), static_cast<int>(height)} : WindowSize{};
}

// Whether the program's window has the keyboard's focus; the caller holds
// the library's lock.
bool has_the_focus(Display *display)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == PointerRoot) {  // the keys go to the window under the pointer
        Window root = 0, child = 0;
        int rx = 0, ry = 0, x = 0, y = 0;
        unsigned int mask = 0;
        const WindowSize size = filled ? filled_size : WindowSize{WINDOW_WIDTH, WINDOW_HEIGHT};
        return XQueryPointer(display, _xwin.window, &root, &child, &rx, &ry, &x, &y, &mask) && x >= 0 && y >= 0 &&
               x < size.width && y < size.height;
    }
    return focus == _xwin.window || (_xwin.wm_window && focus == _xwin.wm_window);
}

// The output's mode follows the focus (Alt+Tab, a click on another window):
// the desktop's own while another window has it, so that window is seen as
// the desktop has it, and 640x480 once the cube has it again. Nothing is
// given back before the window has first had the focus, which a window
// manager gives it a moment after it appears.
bool had_the_focus = false;
void follow_the_focus()
{
    XLOCK();
    const bool ours = has_the_focus(_xwin.display);
    XUNLOCK();
    had_the_focus = had_the_focus || ours;
    if (ours && !output_switched())
        switch_the_output_again();
    else if (!ours && had_the_focus && output_switched())
        give_the_output_back();
}

// A window of one fixed size is never made full screen by a window manager:
// it keeps its smallest size, and may grow.
void let_it_grow(Display *display)
{
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = hints.base_width = WINDOW_WIDTH;
    hints.min_height = hints.base_height = WINDOW_HEIGHT;
    XSetWMNormalHints(display, filled, &hints);
}

// Asks the window manager to show the window full screen on the output; the
// caller holds the library's lock.
void ask_for_full_screen(Display *display)
{
    // The window manager shows a full-screen window on the monitor it lies
    // on: it is moved there first.
    XMoveWindow(display, filled, covered.x, covered.y);
    let_it_grow(display);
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
}

// No one else places windows: the window is put above every other, at the
// output's place and size, and given the keys. It is not mapped again for its
// new kind: that would take the focus from it for a moment, and let go of a
// key pressed as it appeared. The caller holds the library's lock.
void lie_above_everything(Display *display)
{
    XSetWindowAttributes above{};
    above.override_redirect = True;
    XChangeWindowAttributes(display, filled, CWOverrideRedirect, &above);
    XMoveResizeWindow(display, filled, covered.x, covered.y, static_cast<unsigned>(covered.width),
                      static_cast<unsigned>(covered.height));
    XRaiseWindow(display, filled);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus != filled)
        XSetInputFocus(display, filled, RevertToPointerRoot, CurrentTime);
    XFlush(display);
    had_the_focus = true;  // given it here, with no window manager to give it later
}

// The window a window's property names, or 0.
Window window_named_by(Display *display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window named = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        named = static_cast<Window>(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return named;
}

// Whether a window manager runs (EWMH's check window); the caller holds the
// library's lock.
bool window_manager_runs_now(Display *display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Window named = window_named_by(display, DefaultRootWindow(display), check);
    // The window the root names must name itself: one left by a window
    // manager that has gone names nothing, or is gone too.
    XErrorHandler previous = XSetErrorHandler(ignore_error);
    const bool runs = named && window_named_by(display, named, check) == named;
    XSync(display, False);
    XSetErrorHandler(previous);
    return runs;
}

// A window manager that starts after the window was put above everything
// never sees it: the window is withdrawn and mapped again as an ordinary
// one, in the full-screen state from the start (EWMH lets a client set it
// before mapping), so that it is managed as under any window manager. When
// the window manager goes, the window lies above everything again.
// A window manager names itself on the screen a moment before it takes new
// windows, and a window mapped meanwhile stays unmapped: until it has taken
// the window (WM_STATE), the window is mapped again, once a second.
std::int64_t mapped_for_it_at = 0;  // steady clock, ns; 0 once it has taken the window
constexpr std::int64_t MAP_AGAIN_AFTER_NS = 1'000'000'000;

bool taken_by_the_window_manager(Display *display)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    const bool taken = XGetWindowProperty(display, filled, wm_state, 0, 1, False, wm_state, &type, &format, &count,
                                          &after, &data) == Success &&
                       type == wm_state && count > 0;
    if (data)
        XFree(data);
    return taken;
}

void follow_the_window_manager()
{
    if (on_xwayland)  // the compositor is its window manager, for as long as there is a display
        return;
    XLOCK();
    Display *display = _xwin.display;
    const bool runs = window_manager_runs_now(display);
    const std::int64_t now = steady_ns();
    if (runs && !managed) {
        XUnmapWindow(display, filled);
        XSetWindowAttributes ordinary{};
        ordinary.override_redirect = False;
        XChangeWindowAttributes(display, filled, CWOverrideRedirect, &ordinary);
        const Atom full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(display, filled, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&full_screen), 1);
        XMoveWindow(display, filled, covered.x, covered.y);
        let_it_grow(display);
        XMapWindow(display, filled);
        XFlush(display);
        mapped_for_it_at = now;
    } else if (runs && mapped_for_it_at) {
        if (taken_by_the_window_manager(display)) {
            mapped_for_it_at = 0;
        } else if (now - mapped_for_it_at >= MAP_AGAIN_AFTER_NS) {
            XMapWindow(display, filled);
            XFlush(display);
            mapped_for_it_at = now;
        }
    } else if (!runs && managed) {
        lie_above_everything(display);
        mapped_for_it_at = 0;
    }
    managed = runs;
    XUNLOCK();
}

// The window's icon as desktops draw it (_NET_WM_ICON: width, height, then
// each pixel as ARGB), from the same picture as the library's icon.
void set_the_icon(Display *display, Window window)
{
    XpmImage image{};
    if (XpmCreateXpmImageFromData(const_cast<char **>(translucent_cube_48), &image, nullptr) != XpmSuccess)
        return;
    std::vector<unsigned long> colours(image.ncolors, 0);  // "None": transparent
    for (unsigned int i = 0; i < image.ncolors; ++i) {
        XColor colour{};
        const char *name = image.colorTable[i].c_color;
        if (name && std::strcmp(name, "None") != 0 &&
            XParseColor(display, DefaultColormap(display, DefaultScreen(display)), name, &colour))
            colours[i] = 0xFF000000UL | (colour.red >> 8) << 16 | (colour.green >> 8) << 8 | (colour.blue >> 8);
    }
    std::vector<unsigned long> icon{image.width, image.height};
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i)
        icon.push_back(image.data[i] < image.ncolors ? colours[image.data[i]] : 0);
    XpmFreeXpmImage(&image);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(icon.data()), static_cast<int>(icon.size()));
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
    on_xwayland = facts.xwayland;
    looking = display;
    return facts;
}

void end_x_look()
{
    if (looking)
        XCloseDisplay(looking);
    looking = nullptr;
}

bool window_manager_runs()
{
    XLOCK();
    const bool runs = window_manager_runs_now(_xwin.display);
    XUNLOCK();
    return runs;
}

OutputPlace full_screen_output(bool xwayland)
{
    // Under the library's lock: the switch's own connection takes the
    // process's X error handler, once, for its errors alone.
    XLOCK();
    const OutputPlace place = take_the_output(true, xwayland ? _xwin.display : nullptr);
    XUNLOCK();
    return place;
}

void cover_the_output(unsigned long window, OutputPlace place, bool by_a_window_manager)
{
    filled = window;
    covered = place;
    following = place.switched;
    XLOCK();
    if (by_a_window_manager)
        ask_for_full_screen(_xwin.display);
    else
        lie_above_everything(_xwin.display);
    XUNLOCK();
    managed = by_a_window_manager;
    filled_size = size_of(filled);
    seen_at = steady_ns();
}

WindowSize filled_window_size()
{
    const Window window = filled ? filled : _xwin.window;
    const std::int64_t now = steady_ns();
    if (lost || !window || now - seen_at < LOOK_EVERY_NS)
        return filled ? filled_size : WindowSize{};
    seen_at = now;
    const WindowSize size = size_of(window);
    if (size.width == 0) {
        lost = true;
        return {};
    }
    if (!filled)
        return {};
    filled_size = size;
    follow_the_window_manager();
    if (following)
        follow_the_focus();
    return filled_size;
}

bool window_lost()
{
    if (lost || !hearing)
        return lost;
    XSync(hearing, False);
    bool destroyed = false;
    while (!destroyed && XPending(hearing)) {
        XEvent e;
        XNextEvent(hearing, &e);
        destroyed = e.type == DestroyNotify && e.xdestroywindow.window == heard;
    }
    // A window manager that ends takes its frames, and a window in one, with
    // it; where it was the desktop's compositor (weston), Xwayland goes a
    // moment later. The program waits that moment, drawing nothing, asking
    // the server now and then: a server that is gone ends the program as a
    // lost display (the I/O error handler), one that answers leaves it to say
    // another program destroyed its window.
    if (destroyed)
        for (int i = 0; i < DISPLAY_GOING_CHECKS; ++i) {
            usleep(DISPLAY_GOING_EVERY_US);
            XSync(hearing, False);
        }
    lost = destroyed;
    return lost;
}

void end_without_the_window()
{
    std::fflush(nullptr);
    give_the_output_back();
    _exit(1);
}

bool escape_down_in_the_window()
{
    XLOCK();
    Display *display = _xwin.display;
    const bool ours = has_the_focus(display);
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XUNLOCK();
    return ours && escape && (keys[escape / 8] & (1 << (escape % 8)));
}

void use_the_programs_icon()
{
    allegro_icon = const_cast<char **>(translucent_cube_48);
}

void own_the_window(unsigned long window)
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    XLOCK();
    Display *display = _xwin.display;
    // The library names a group leader that is no window at all.
    if (XWMHints *hints = XGetWMHints(display, window)) {
        hints->flags &= ~WindowGroupHint;
        XSetWMHints(display, window, hints);
        XFree(hints);
    }
    char *name = host;
    XTextProperty machine{};
    if (XStringListToTextProperty(&name, 1, &machine)) {
        XSetWMClientMachine(display, window, &machine);
        XFree(machine.value);
    }
    // The title as EWMH's pagers and task bars read it first, in UTF-8.
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(WINDOW_TITLE), static_cast<int>(std::strlen(WINDOW_TITLE)));
    set_the_icon(display, window);
    // The process last: the server takes a connection's requests in order, so
    // whoever sees it sees the window made the program's own.
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XFlush(display);
    XUNLOCK();
    hear_of_the_windows_end(window);
}
