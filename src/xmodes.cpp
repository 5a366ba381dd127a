// The cube's output through RandR: picked, switched alone to 640x480, and
// given back exactly as it was, on a connection of its own.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <vector>

#include "cube.h"

namespace {

// One CRTC as the desktop had it.
struct CrtcState {
    RRCrtc crtc = 0;
    RRMode mode = 0;
    int x = 0, y = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
};

// Everything the switch changes, and what it was before; the connection is
// kept for the run once the output is switched, so that the mode can be
// given back at any ending.
struct Modes {
    Display *display = nullptr;
    bool emulated = false;          // asked on the window's own connection, of Xwayland
    std::vector<CrtcState> before;  // every CRTC, as the desktop had it
    int screen_width = 0, screen_height = 0, screen_mm_width = 0, screen_mm_height = 0;
    CrtcState cubes;                // the cube's output's CRTC, as the desktop had it
    RRMode small = 0;               // its 640x480 mode
};
Modes modes;

// Set before the switch is asked, so that a signal arriving meanwhile never
// ends the process with the output left switched.
volatile std::sig_atomic_t switched = 0;

// What the X server said of our last requests: a refused mode is an answer,
// not a reason for Xlib's default handler to end the program.
int last_error = 0;
int note_error(Display *, XErrorEvent *error)
{
    last_error = error->error_code;
    return 0;
}

// Runs the requests in `ask` and waits for the server's answers; false if it
// refused any of them.
template <typename Ask>
bool answered(Display *display, Ask ask)
{
    XSync(display, False);
    last_error = 0;
    XErrorHandler previous = XSetErrorHandler(note_error);
    const bool done = ask();
    XSync(display, False);
    XSetErrorHandler(previous);
    return done && last_error == 0;
}

CrtcState state_of(Display *display, XRRScreenResources *resources, RRCrtc crtc)
{
    CrtcState state;
    state.crtc = crtc;
    if (XRRCrtcInfo *info = XRRGetCrtcInfo(display, resources, crtc)) {
        state.mode = info->mode;
        state.x = info->x;
        state.y = info->y;
        state.rotation = info->rotation;
        state.outputs.assign(info->outputs, info->outputs + info->noutput);
        XRRFreeCrtcInfo(info);
    }
    return state;
}

bool same(const CrtcState &a, const CrtcState &b)
{
    return a.mode == b.mode && a.x == b.x && a.y == b.y && a.rotation == b.rotation && a.outputs == b.outputs;
}

// The cube's output: the primary one if it is lit, else the first lit and
// connected one, else the first lit one. 0 if none is lit.
RROutput the_cubes_output(Display *display, XRRScreenResources *resources)
{
    const RROutput primary = XRRGetOutputPrimary(display, DefaultRootWindow(display));
    RROutput connected = 0, lit = 0;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo *info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!info)
            continue;
        if (info->crtc) {
            if (resources->outputs[i] == primary) {
                XRRFreeOutputInfo(info);
                return primary;
            }
            if (!connected && info->connection == RR_Connected)
                connected = resources->outputs[i];
            if (!lit)
                lit = resources->outputs[i];
        }
        XRRFreeOutputInfo(info);
    }
    return connected ? connected : lit;
}

const XRRModeInfo *mode_info(XRRScreenResources *resources, RRMode mode)
{
    for (int i = 0; i < resources->nmode; ++i)
        if (resources->modes[i].id == mode)
            return &resources->modes[i];
    return nullptr;
}

bool has_mode(Display *display, XRRScreenResources *resources, RROutput output, RRMode mode)
{
    XRROutputInfo *info = XRRGetOutputInfo(display, resources, output);
    bool has = false;
    for (int i = 0; info && i < info->nmode && !has; ++i)
        has = info->modes[i] == mode;
    if (info)
        XRRFreeOutputInfo(info);
    return has;
}

// The output's 640x480 mode, the first it lists (its preferred first), if
// every output the CRTC drives has it; 0 if not.
RRMode small_mode(Display *display, XRRScreenResources *resources, RROutput output, const CrtcState &crtc)
{
    XRROutputInfo *info = XRRGetOutputInfo(display, resources, output);
    RRMode found = 0;
    for (int i = 0; info && i < info->nmode && !found; ++i) {
        const XRRModeInfo *m = mode_info(resources, info->modes[i]);
        if (m && m->width == WINDOW_WIDTH && m->height == WINDOW_HEIGHT && !(m->modeFlags & RR_Interlace))
            found = m->id;
    }
    if (info)
        XRRFreeOutputInfo(info);
    for (RROutput other : crtc.outputs)
        if (found && !has_mode(display, resources, other, found))
            found = 0;
    return found;
}

// Where a CRTC's picture lies on the screen, in the mode given.
OutputPlace place_of(XRRScreenResources *resources, const CrtcState &crtc, RRMode mode)
{
    const XRRModeInfo *m = mode_info(resources, mode);
    if (!m)
        return {};
    const bool sideways = crtc.rotation & (RR_Rotate_90 | RR_Rotate_270);
    OutputPlace place;
    place.x = crtc.x;
    place.y = crtc.y;
    place.width = static_cast<int>(sideways ? m->height : m->width);
    place.height = static_cast<int>(sideways ? m->width : m->height);
    return place;
}

bool set_crtc(XRRScreenResources *resources, const CrtcState &to)
{
    std::vector<RROutput> outputs = to.outputs;
    return answered(modes.display, [&] {
        return XRRSetCrtcConfig(modes.display, resources, to.crtc, CurrentTime, to.x, to.y, to.mode, to.rotation,
                                outputs.data(), static_cast<int>(outputs.size())) == RRSetConfigSuccess;
    });
}

// Sets the cube's CRTC to 640x480, where it was and as it was turned.
bool switch_now()
{
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(modes.display, DefaultRootWindow(modes.display));
    if (!resources)
        return false;
    CrtcState to = modes.cubes;
    to.mode = modes.small;
    switched = 1;
    const bool done = set_crtc(resources, to);
    switched = done;
    XRRFreeScreenResources(resources);
    return done;
}

// The program's own connection, closed where it has nothing to give back.
OutputPlace taken(OutputPlace place)
{
    if (!place.switched && !modes.emulated && modes.display) {
        XCloseDisplay(modes.display);
        modes.display = nullptr;
    }
    return place;
}

}  // namespace

OutputPlace take_the_output(bool switch_to_640x480, Display *windows_own)
{
    modes.emulated = windows_own != nullptr;
    modes.display = windows_own ? windows_own : XOpenDisplay(nullptr);
    Display *display = modes.display;
    if (!display)
        return {};
    const Window root = DefaultRootWindow(display);
    OutputPlace whole;
    whole.width = DisplayWidth(display, DefaultScreen(display));
    whole.height = DisplayHeight(display, DefaultScreen(display));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 2))
        return taken(whole);  // no outputs to tell apart: the whole screen
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources)
        return taken(whole);
    const RROutput output = the_cubes_output(display, resources);
    XRROutputInfo *info = output ? XRRGetOutputInfo(display, resources, output) : nullptr;
    if (!info) {
        XRRFreeScreenResources(resources);
        return taken(whole);
    }
    const RRCrtc crtc = info->crtc;
    XRRFreeOutputInfo(info);
    for (int i = 0; i < resources->ncrtc; ++i) {
        modes.before.push_back(state_of(display, resources, resources->crtcs[i]));
        if (resources->crtcs[i] == crtc)
            modes.cubes = modes.before.back();
    }
    modes.screen_width = whole.width;
    modes.screen_height = whole.height;
    modes.screen_mm_width = DisplayWidthMM(display, DefaultScreen(display));
    modes.screen_mm_height = DisplayHeightMM(display, DefaultScreen(display));
    const CrtcState &cubes = modes.cubes;
    OutputPlace place = place_of(resources, cubes, cubes.mode);
    modes.small = switch_to_640x480 ? small_mode(display, resources, output, cubes) : 0;
    if (modes.small && modes.emulated) {
        // Xwayland keeps an emulated mode for the connection that asked it,
        // and drops it with that connection: nothing to give back, and the
        // desktop's own mode is not switched.
        if (switch_now())
            place = place_of(resources, cubes, modes.small);
        switched = 0;
    } else if (modes.small) {
        std::atexit(give_the_output_back);  // after the libraries': so it runs before theirs
        if (switch_now()) {
            place = place_of(resources, cubes, modes.small);
            place.switched = true;
        }
    }
    XRRFreeScreenResources(resources);
    return taken(place.width > 0 ? place : whole);
}

void give_the_output_back()
{
    if (!switched || !modes.display)
        return;
    Display *display = modes.display;
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources)
        return;
    if (DisplayWidth(display, DefaultScreen(display)) != modes.screen_width ||
        DisplayHeight(display, DefaultScreen(display)) != modes.screen_height)
        answered(display, [&] {
            XRRSetScreenSize(display, DefaultRootWindow(display), modes.screen_width, modes.screen_height,
                             modes.screen_mm_width, modes.screen_mm_height);
            return true;
        });
    for (const CrtcState &was : modes.before)
        if (!same(state_of(display, resources, was.crtc), was))
            set_crtc(resources, was);
    XRRFreeScreenResources(resources);
    switched = 0;
}

bool switch_the_output_again()
{
    return !switched && modes.display && !modes.emulated && modes.small && switch_now();
}

bool output_switched() { return switched != 0; }
