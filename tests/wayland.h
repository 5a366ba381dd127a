// Wayland compositors of the test's own, without a GPU, each with its own
// XDG_RUNTIME_DIR and session bus, each starting Xwayland: weston with its
// headless backend (and the pixman renderer, so that screenshots have a
// picture) or nested in an Xvfb of its own, and GNOME's mutter, headless or
// nested.
// Every process is stopped by its id however the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bmp_writer.h"
#include "processes.h"
#include "x_window.h"

namespace wayland {

// The X display a compositor's log names for its Xwayland, after `words`
// (": N" follows them), or "".
inline std::string display_in(const std::string &log, const std::string &words, std::chrono::seconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = proc::text_of(log);
        const std::size_t at = text.find(words + " :");
        if (at != std::string::npos) {
            const std::string number = text.substr(at + words.size() + 2, text.find_first_not_of("0123456789", at + words.size() + 2) - (at + words.size() + 2));
            if (!number.empty())
                return ":" + number;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
}

// A PNG's pixels, by ImageMagick: width, height, RGB bytes.
struct Picture {
    int width = 0, height = 0;
    std::vector<bmp::Rgb> pixels;
    // How many pixels lie within `tolerance` of `c` in each channel.
    long count(bmp::Rgb c, int tolerance = 6) const
    {
        long n = 0;
        for (const bmp::Rgb &p : pixels)
            n += std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance;
        return n;
    }
};

inline Picture picture_of(const std::string &png)
{
    Picture p;
    const std::string raw = png + ".rgb", size = png + ".size";
    if (std::system(("convert '" + png + "' -depth 8 rgb:'" + raw + "' && identify -format '%w %h' '" + png + "' >'" +
                     size + "'").c_str()) != 0)
        return p;
    std::istringstream(proc::text_of(size)) >> p.width >> p.height;
    const std::string bytes = proc::text_of(raw);
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
        p.pixels.push_back({std::uint8_t(bytes[i]), std::uint8_t(bytes[i + 1]), std::uint8_t(bytes[i + 2])});
    return p;
}

// An Xvfb of the test's own, on a display it takes itself, for a
// compositor to draw into as a window at its corner: a screenshot of it shows
// what the compositor shows, its keyboard and pointer are the compositor's
// seat's, and a point on the compositor's screen is the same point on it.
class OuterX {
public:
    explicit OuterX(const std::string &log)
    {
        proc::Options o;
        o.output = log;
        std::tie(pid_, name_) = proc::start_x_server({"Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, o);
    }
    ~OuterX() { proc::stop(pid_); }
    OuterX(const OuterX &) = delete;
    OuterX &operator=(const OuterX &) = delete;
    std::string name() const { return name_; }
    // What it shows, by way of `png`.
    Picture screenshot(const std::string &png) const
    {
        if (std::system(("DISPLAY=" + name_ + " XAUTHORITY= import -window root '" + png + "'").c_str()) != 0)
            return {};
        return picture_of(png);
    }
    // Types `keys` (xdotool's names: "Escape", "alt+F4") into the compositor's
    // window, held long enough for a frame to sample them.
    bool hold_keys(const std::string &keys) const
    {
        return focus_the_compositor() && xdotool("keydown " + keys + " sleep 0.15 keyup " + keys);
    }
    // Presses `keys` down and keeps them down, as a user holds Escape until
    // the cube goes, until let go with keys_up(); the compositor's window is
    // given the focus first (take_focus).
    bool keys_down(const std::string &keys) const { return xdotool("keydown " + keys); }
    bool keys_up(const std::string &keys) const { return xdotool("keyup " + keys); }
    bool take_focus() const { return focus_the_compositor(); }
    // Clicks the first button at (x, y) on the compositor's screen. The
    // pointer first leaves the compositor's window for the screen's far
    // corner and comes back: weston's X11 backend follows the pointer only
    // once it has entered its window, and the pointer starts inside it.
    bool click(int x, int y) const
    {
        return xdotool("mousemove 1279 1023 sleep 0.1 mousemove " + std::to_string(x) + " " + std::to_string(y) +
                       " sleep 0.2 click 1");
    }

private:
    bool xdotool(const std::string &commands) const
    {
        return std::system(("DISPLAY=" + name_ + " XAUTHORITY= xdotool " + commands).c_str()) == 0;
    }
    // Gives the keyboard's focus to the compositor's window, its one window.
    bool focus_the_compositor() const
    {
        Display *d = XOpenDisplay(name_.c_str());
        if (!d)
            return false;
        const Window w = xwin::find_below(d, DefaultRootWindow(d), 1, [](Window, const XWindowAttributes &) { return true; });
        if (w) {
            XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
            XSync(d, False);
        }
        XCloseDisplay(d);
        return w != 0;
    }

    std::string name_;
    pid_t pid_ = -1;
};

// What every compositor here has: a folder of its own with its runtime
// folder (XDG_RUNTIME_DIR) and log in it, its process, the X display of its
// Xwayland, the Xvfb it is nested in if it is, and why it could not be had.
class Compositor {
public:
    explicit Compositor(const char *name)
    {
        std::string templ = std::string("/tmp/cube-") + name + "-XXXXXX";
        base_ = mkdtemp(templ.data()) ? templ : std::string();
        runtime_ = base_ + "/runtime";
        mkdir(runtime_.c_str(), 0700);
    }
    ~Compositor()
    {
        proc::stop(pid_);  // before the Xvfb it may be nested in
        outer_.reset();
        if (std::system(("rm -rf '" + base_ + "'").c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", base_.c_str());
    }
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;
    const char *why_not() const { return why_; }
    std::string display() const { return display_; }  // its Xwayland
    bool running() { return proc::running(pid_); }
    void kill_it() { proc::stop(pid_); }
    const OuterX *outer() const { return outer_.get(); }

protected:
    std::unique_ptr<OuterX> outer_;
    std::string base_, runtime_, display_;
    pid_t pid_ = -1;
    const char *why_ = nullptr;
};

// weston with Xwayland: headless, or nested, drawing into a window of an Xvfb
// of its own, whose keyboard and pointer are then its seat's.
class Weston : public Compositor {
public:
    explicit Weston(bool nested = false) : Compositor("weston")
    {
        if (access("/usr/bin/weston", X_OK) != 0 || access("/usr/bin/Xwayland", X_OK) != 0) {
            why_ = "weston or Xwayland is not installed";
            return;
        }
        std::string outer_display;
        if (nested) {
            outer_ = std::make_unique<OuterX>(base_ + "/xvfb.log");
            outer_display = outer_->name();
        }
        pid_ = proc::start({"weston", nested ? "--backend=x11-backend.so" : "--backend=headless-backend.so",
                            "--use-pixman", "--xwayland", "--debug", "--socket=cube-wayland", "--width=1024",
                            "--height=768", "--idle-time=0"},
                           {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=", "DISPLAY=" + outer_display},
                           base_ + "/weston.log");
        display_ = display_in(base_ + "/weston.log", "xserver listening on display", std::chrono::seconds(10));
        if (display_.empty())
            why_ = "weston did not start Xwayland";
    }
    // What the compositor shows, by weston-screenshooter.
    Picture screenshot()
    {
        const std::string shots = base_ + "/shots";
        if (std::system(("rm -rf '" + shots + "' && mkdir '" + shots + "'").c_str()) != 0)
            return {};
        const std::string command = "cd '" + shots + "' && XDG_RUNTIME_DIR='" + runtime_ +
                                    "' WAYLAND_DISPLAY=cube-wayland timeout 10 weston-screenshooter >/dev/null 2>&1 && "
                                    "ls '" + shots + "'/*.png > '" + base_ + "/shot.txt'";
        if (std::system(command.c_str()) != 0)
            return {};
        std::string png = proc::text_of(base_ + "/shot.txt");
        png.erase(png.find_last_not_of('\n') + 1);
        return picture_of(png);
    }
};

// GNOME's compositor, mutter, under a session bus of its own: headless with a
// virtual monitor, or nested, drawing into a window of an Xvfb of the test's
// own, so that a screenshot of that Xvfb shows what mutter shows. Its
// Xwayland wants the cookie mutter writes.
class Mutter : public Compositor {
public:
    explicit Mutter(bool nested = false) : Compositor("mutter")
    {
        if (access("/usr/bin/mutter", X_OK) != 0 || access("/usr/bin/dbus-run-session", X_OK) != 0 ||
            access("/usr/bin/Xwayland", X_OK) != 0) {
            why_ = "mutter, dbus-run-session or Xwayland is not installed";
            return;
        }
        std::vector<std::string> mode = {"--headless", "--virtual-monitor", "1024x768"};
        std::string outer_display;
        if (nested) {
            outer_ = std::make_unique<OuterX>(base_ + "/xvfb.log");
            mode = {"--nested"};
            outer_display = outer_->name();
        }
        std::vector<std::string> args = {"dbus-run-session", "--", "mutter", "--wayland"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back("--wayland-display=cube-mutter");
        // Nested, its one monitor is 1280x960 (its own choice is 800x600):
        // twice 640x480 each way, so a picture scaled to it is plain to see.
        pid_ = proc::start(args,
                           {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=", "DISPLAY=" + outer_display,
                            "MUTTER_DEBUG_DUMMY_MODE_SPECS=1280x960"},
                           base_ + "/mutter.log");
        display_ = display_in(base_ + "/mutter.log", "Using public X11 display", std::chrono::seconds(15));
        if (display_.size() > 1 && display_.back() == ',')
            display_.pop_back();
        // The cookie for its Xwayland: XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*
        const std::string list = base_ + "/auth.txt";
        for (int tries = 0; tries < 50 && authority_.empty(); ++tries) {
            if (std::system(("ls '" + runtime_ + "'/.mutter-Xwaylandauth.* > '" + list + "' 2>/dev/null").c_str()) == 0) {
                authority_ = proc::text_of(list);
                authority_.erase(authority_.find_last_not_of('\n') + 1);
            } else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (display_.empty() || authority_.empty())
            why_ = "mutter did not start Xwayland";
    }
    std::string authority() const { return authority_; }  // the cookie file for it
    // What mutter shows, from the Xvfb it is nested in.
    Picture screenshot() { return outer_ ? outer_->screenshot(base_ + "/shot.png") : Picture{}; }

private:
    std::string authority_;
};

}  // namespace wayland
