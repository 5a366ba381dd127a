// Preloaded into the program under test: a SIGTERM lands right after the X
// server has made the program's first CRTC switch, before any of the
// program's own code after it runs, as a signal may at any moment. Once the
// program's handler has returned, a line goes to the file that
// SIGNAL_AT_SWITCH names: the program outlived the signal, to give the
// mode back itself.
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

extern "C" Status XRRSetCrtcConfig(Display *display, XRRScreenResources *resources, RRCrtc crtc, Time timestamp,
                                   int x, int y, RRMode mode, Rotation rotation, RROutput *outputs, int noutputs)
{
    using Real = Status (*)(Display *, XRRScreenResources *, RRCrtc, Time, int, int, RRMode, Rotation, RROutput *,
                            int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XRRSetCrtcConfig"));
    static bool signalled = false;
    const Status status = real(display, resources, crtc, timestamp, x, y, mode, rotation, outputs, noutputs);
    if (!signalled && mode != 0) {
        signalled = true;
        raise(SIGTERM);
        if (const char *mark = std::getenv("SIGNAL_AT_SWITCH"))
            if (std::FILE *f = std::fopen(mark, "w")) {
                std::fputs("outlived the signal\n", f);
                std::fclose(f);
            }
    }
    return status;
}
