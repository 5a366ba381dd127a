// What the X display says about itself before start-up opens it: whether it
// can be reached (DISPLAY named and answering), and whether it is Xwayland,
// the X server of a Wayland desktop, by its RandR outputs' names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cube.h"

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
    XCloseDisplay(display);
    return facts;
}
