// Finds the program's window on the X display and reads back what it shows.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "bmp_writer.h"

namespace xwin {

// The first viewable window among `parent`'s children, and, to `depth`
// levels, theirs (a window manager that reparents puts a frame between the
// root and the program's window), that `fits`, or 0.
template <class Fits>
inline Window find_below(Display *d, Window parent, int depth, const Fits &fits)
{
    Window root, up, *children = nullptr, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
            continue;
        if (fits(children[i], a))
            found = children[i];
        else if (depth > 1)
            found = find_below(d, children[i], depth - 1, fits);
    }
    XFree(children);
    return found;
}

// The viewable window of the given size at the top level, or in a window
// manager's frame there, or 0.
inline Window find(Display *d, int width, int height)
{
    return find_below(d, DefaultRootWindow(d), 2,
                      [&](Window, const XWindowAttributes &a) { return a.width == width && a.height == height; });
}

// Whether the window's class (WM_CLASS's instance name) begins with `name`:
// the program's is "translucent-cube", and under Wine "translucent-cube.exe".
inline bool named(Display *d, Window w, const char *name)
{
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint))
        return false;
    const bool is = hint.res_name && std::string(hint.res_name).rfind(name, 0) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return is;
}

// The program's viewable window of the given size, of the class `name`,
// found as above, or 0: a window manager's frame of that size is passed over.
inline Window find(Display *d, const char *name, int width, int height)
{
    return find_below(d, DefaultRootWindow(d), 2, [&](Window w, const XWindowAttributes &a) {
        return a.width == width && a.height == height && named(d, w, name);
    });
}

// A viewable window of the class `name` larger than width x height, found as
// above, or 0: a window the desktop shows full screen, at its own size.
inline Window find_larger(Display *d, const char *name, int width, int height)
{
    return find_below(d, DefaultRootWindow(d), 2, [&](Window w, const XWindowAttributes &a) {
        return a.width >= width && a.height >= height && (a.width != width || a.height != height) && named(d, w, name);
    });
}

inline std::uint8_t channel(unsigned long pixel, unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return static_cast<std::uint8_t>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
}

// The w x h pixels at (x, y) of the window, row by row from the top; empty if unreadable.
inline std::vector<bmp::Rgb> read(Display *d, Window window, int x, int y, int w, int h)
{
    std::vector<bmp::Rgb> out;
    XImage *image = XGetImage(d, window, x, y, w, h, AllPlanes, ZPixmap);
    if (!image)
        return out;
    out.reserve(static_cast<std::size_t>(w) * h);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            out.push_back({channel(p, image->red_mask), channel(p, image->green_mask),
                           channel(p, image->blue_mask)});
        }
    XDestroyImage(image);
    return out;
}

}  // namespace xwin
