// The cube's output through RandR: picked, switched alone to 640x480, and given
// back only while it stands as the program set it, read from the server then.
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cube.h"
#include "xswitch.h"

namespace {

// --- What the server says of our requests ------------------------------------

// Errors on the watched connection are answers to its requests; those of any
// other connection go to whoever handled them before.
Display *watched = nullptr;
int last_error = 0;
XErrorHandler others = nullptr;

int note_error(Display *display, XErrorEvent *error)
{
    if (display == watched) {
        last_error = error->error_code;
        return 0;
    }
    return others ? others(display, error) : 0;
}

// Runs the requests in `ask` and waits for the server's answers; false if it
// refused any of them.
template <typename Ask>
bool answered(Display *display, Ask ask)
{
    XSync(display, False);
    last_error = 0;
    const bool done = ask();
    XSync(display, False);
    return done && last_error == 0;
}

// --- One CRTC, as the server has it now ----------------------------------------

struct CrtcNow {
    RRMode mode = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
};

CrtcNow crtc_now(Display *display, XRRScreenResources *resources, RRCrtc crtc)
{
    CrtcNow now;
    if (XRRCrtcInfo *info = XRRGetCrtcInfo(display, resources, crtc)) {
        now.mode = info->mode;
        now.x = info->x;
        now.y = info->y;
        now.width = info->width;
        now.height = info->height;
        now.rotation = info->rotation;
        now.outputs.assign(info->outputs, info->outputs + info->noutput);
        XRRFreeCrtcInfo(info);
    }
    return now;
}

// Whether the switch's CRTC shows `mode`, turned and driving its outputs as
// at the switch. Its place is the user's: a monitor moved in the layout is
// still switched as the program set it, and is given back where it now is.
bool shows(const CrtcNow &now, const OutputSwitch &what, RRMode mode)
{
    return now.mode == mode && now.rotation == what.rotation &&
           now.outputs == std::vector<RROutput>(what.output_list, what.output_list + what.outputs);
}

const XRRModeInfo *mode_info(XRRScreenResources *resources, RRMode mode)
{
    for (int i = 0; i < resources->nmode; ++i)
        if (resources->modes[i].id == mode)
            return &resources->modes[i];
    return nullptr;
}

// A mode's size on the screen, as the CRTC is turned.
void size_on_screen(const XRRModeInfo &m, Rotation rotation, unsigned &width, unsigned &height)
{
    const bool sideways = rotation & (RR_Rotate_90 | RR_Rotate_270);
    width = sideways ? m.height : m.width;
    height = sideways ? m.width : m.height;
}

// Sets the switch's CRTC to `mode` at the place it has now.
bool set_crtc(Display *display, XRRScreenResources *resources, const OutputSwitch &what, const CrtcNow &now,
              RRMode mode)
{
    std::vector<RROutput> outputs(what.output_list, what.output_list + what.outputs);
    return answered(display, [&] {
        return XRRSetCrtcConfig(display, resources, what.crtc, CurrentTime, now.x, now.y, mode, what.rotation,
                                outputs.data(), static_cast<int>(outputs.size())) == RRSetConfigSuccess;
    });
}

std::string output_name(Display *display, XRRScreenResources *resources, RROutput output)
{
    std::string name = "the cube's output";
    if (XRROutputInfo *info = XRRGetOutputInfo(display, resources, output)) {
        if (info->name)
            name = info->name;
        XRRFreeOutputInfo(info);
    }
    return name;
}

// --- The claim: the desktop's mode, left on the output for every instance ------

// On the output while an instance has it switched: the desktop's mode, the
// small mode set, and the process that set it last. A second instance started
// meanwhile learns the desktop's mode from it, not the 640x480 it sees, and an
// instance whose switch another has made since leaves the give-back to it.
constexpr const char *CLAIM = "_TRANSLUCENT_CUBE_DESKTOP_MODE";
struct Claim {
    RRMode desktop = 0, small = 0;
    long owner = 0;
};

Claim claim_on(Display *display, RROutput output)
{
    Claim claim;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom name = XInternAtom(display, CLAIM, False);
    if (XRRGetOutputProperty(display, output, name, 0, 3, False, False, XA_INTEGER, &type, &format, &count, &after,
                             &data) == Success &&
        type == XA_INTEGER && format == 32 && count == 3) {
        const long *values = reinterpret_cast<const long *>(data);
        claim = {static_cast<RRMode>(values[0]), static_cast<RRMode>(values[1]), values[2]};
    }
    if (data)
        XFree(data);
    return claim;
}

void claim(Display *display, const OutputSwitch &what)
{
    const long values[3] = {static_cast<long>(what.desktop), static_cast<long>(what.small), what.owner};
    answered(display, [&] {
        XRRChangeOutputProperty(display, what.output, XInternAtom(display, CLAIM, False), XA_INTEGER, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char *>(values), 3);
        return true;
    });
}

void drop_claim(Display *display, RROutput output)
{
    answered(display, [&] {
        XRRDeleteOutputProperty(display, output, XInternAtom(display, CLAIM, False));
        return true;
    });
}

// --- Picking the output ----------------------------------------------------------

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
RRMode small_mode(Display *display, XRRScreenResources *resources, RROutput output, const CrtcNow &crtc)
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

// Where a CRTC's picture lies on the screen in the mode given.
OutputPlace place_of(XRRScreenResources *resources, const OutputSwitch &what, RRMode mode)
{
    const XRRModeInfo *m = mode_info(resources, mode);
    if (!m)
        return {};
    unsigned width = 0, height = 0;
    size_on_screen(*m, what.rotation, width, height);
    OutputPlace place;
    place.x = what.x;
    place.y = what.y;
    place.width = static_cast<int>(width);
    place.height = static_cast<int>(height);
    return place;
}

// --- The program's one switch ----------------------------------------------------

// The connection the switch goes on (its own, kept for the run; under
// Xwayland the window's), and what was set.
struct Modes {
    Display *display = nullptr;
    bool emulated = false;  // asked on the window's own connection, of Xwayland
    OutputSwitch set;       // the cube's output: what the program set, the desktop's mode it replaced
    bool given_back = false;  // given back while another window had the focus
};
Modes modes;

// Set before the switch is asked, so that a signal arriving meanwhile never
// ends the process with the output left switched.
volatile std::sig_atomic_t switched = 0;

// Sets the cube's CRTC to its 640x480 mode, if it shows `from` as the switch
// found it; the guard is told first, and the output claimed.
bool switch_from(RRMode from)
{
    Display *display = modes.display;
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources)
        return false;
    bool done = false;
    const CrtcNow now = crtc_now(display, resources, modes.set.crtc);
    if (shows(now, modes.set, from)) {
        switched = 1;
        if (!modes.emulated) {
            tell_the_guard(&modes.set);
            claim(display, modes.set);
        }
        done = set_crtc(display, resources, modes.set, now, modes.set.small);
        if (!done && !modes.emulated) {
            drop_claim(display, modes.set.output);
            tell_the_guard(nullptr);
        }
        switched = done;
    }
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

void watch_errors_on(Display *display)
{
    watched = display;
    const XErrorHandler previous = XSetErrorHandler(note_error);
    if (previous != note_error)
        others = previous;
}

GiveBack give_back_on(Display *display, const OutputSwitch &what)
{
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources)
        return GiveBack::changed;
    const CrtcNow now = crtc_now(display, resources, what.crtc);
    const Claim claimed = claim_on(display, what.output);
    GiveBack outcome = GiveBack::refused;
    if (!shows(now, what, what.small)) {
        outcome = GiveBack::changed;
    } else if (claimed.owner && claimed.owner != what.owner) {
        outcome = GiveBack::anothers;
    } else if (const XRRModeInfo *desktop = mode_info(resources, what.desktop)) {
        // The screen as it must be for the desktop's mode and every other
        // CRTC as it stands: grown first where it is too small, never shrunk.
        const Window root = DefaultRootWindow(display);
        unsigned need_width = 0, need_height = 0;
        size_on_screen(*desktop, what.rotation, need_width, need_height);
        need_width += now.x;
        need_height += now.y;
        for (int i = 0; i < resources->ncrtc; ++i)
            if (resources->crtcs[i] != what.crtc) {
                const CrtcNow other = crtc_now(display, resources, resources->crtcs[i]);
                if (other.mode) {
                    need_width = std::max(need_width, other.x + other.width);
                    need_height = std::max(need_height, other.y + other.height);
                }
            }
        Window ignored_root = 0;
        int ignored = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(display, root, &ignored_root, &ignored, &ignored, &width, &height, &border, &depth);
        bool fits = true;
        if (need_width > width || need_height > height) {
            const int screen = DefaultScreen(display);
            const unsigned to_width = std::max(width, need_width), to_height = std::max(height, need_height);
            // The same pixels to the millimetre as the screen has had.
            const int mm_width = static_cast<int>(to_width * DisplayWidthMM(display, screen) /
                                                  std::max(1, DisplayWidth(display, screen)));
            const int mm_height = static_cast<int>(to_height * DisplayHeightMM(display, screen) /
                                                   std::max(1, DisplayHeight(display, screen)));
            fits = answered(display, [&] {
                XRRSetScreenSize(display, root, static_cast<int>(to_width), static_cast<int>(to_height), mm_width,
                                 mm_height);
                return true;
            });
        }
        if (fits && set_crtc(display, resources, what, now, what.desktop)) {
            drop_claim(display, what.output);
            outcome = GiveBack::given;
        }
    }
    if (outcome == GiveBack::refused) {
        const std::string name = output_name(display, resources, what.output);
        std::fprintf(stderr,
                     "translucent-cube: the X server refused %s its own mode back; "
                     "\"xrandr --output %s --auto\" brings it back\n",
                     name.c_str(), name.c_str());
    }
    XRRFreeScreenResources(resources);
    return outcome;
}

OutputPlace take_the_output(bool switch_to_640x480, Display *windows_own)
{
    modes.emulated = windows_own != nullptr;
    modes.display = windows_own ? windows_own : XOpenDisplay(nullptr);
    Display *display = modes.display;
    if (!display)
        return {};
    if (!modes.emulated)
        watch_errors_on(display);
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
    const CrtcNow now = crtc_now(display, resources, crtc);
    OutputSwitch &set = modes.set;
    set.output = output;
    set.crtc = crtc;
    set.x = now.x;
    set.y = now.y;
    set.rotation = now.rotation;
    set.outputs = static_cast<int>(std::min<std::size_t>(now.outputs.size(), OutputSwitch::MOST_OUTPUTS));
    std::copy(now.outputs.begin(), now.outputs.begin() + set.outputs, set.output_list);
    set.owner = static_cast<long>(getpid());
    set.desktop = now.mode;
    set.small = switch_to_640x480 && now.outputs.size() <= OutputSwitch::MOST_OUTPUTS
                    ? small_mode(display, resources, output, now)
                    : 0;
    // Another instance has it switched: the desktop's mode is the one it
    // left on the output, not the 640x480 it shows.
    if (!modes.emulated) {
        const Claim claimed = claim_on(display, output);
        if (claimed.owner && claimed.desktop && claimed.small == now.mode && mode_info(resources, claimed.desktop))
            set.desktop = claimed.desktop;
    }
    OutputPlace place = place_of(resources, set, now.mode);
    if (set.small && switch_from(now.mode)) {
        place = place_of(resources, set, set.small);
        // Xwayland keeps an emulated mode for the connection that asked it,
        // and drops it with that connection: nothing to give back.
        place.switched = !modes.emulated;
        if (modes.emulated)
            switched = 0;
        else
            std::atexit(give_the_output_back);  // after the libraries': so it runs before theirs
    }
    XRRFreeScreenResources(resources);
    return taken(place.width > 0 ? place : whole);
}

void give_the_output_back()
{
    if (!switched || !modes.display)
        return;
    // Where another instance switched it since, it gives it back, and the
    // output may come back to the desktop's mode while this one runs.
    const GiveBack outcome = give_back_on(modes.display, modes.set);
    modes.given_back = outcome == GiveBack::given || outcome == GiveBack::anothers;
    switched = 0;
    tell_the_guard(nullptr);
}

bool switch_the_output_again()
{
    if (switched || !modes.display || modes.emulated || !modes.given_back)
        return false;
    modes.given_back = false;  // once: a switch refused, or an output changed, is not asked again
    return switch_from(modes.set.desktop);
}

bool output_switched() { return switched != 0; }
