// Wayland compositors of the test's own, without a GPU, each with its own
// XDG_RUNTIME_DIR and session bus, each starting Xwayland: weston with its
// headless backend (and the pixman renderer, so that screenshots have a
// picture), and GNOME's mutter, headless or nested in an Xvfb of its own.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bmp_writer.h"

namespace wayland {

// Starts a program with these arguments and this environment added, its
// output to `log`; killed with the test.
inline pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &environment,
                   const std::string &log)
{
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);  // its children (Xwayland, the bus) are stopped with it
        for (const std::string &e : environment)
            putenv(const_cast<char *>(e.c_str()));
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

inline bool running(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

// Stops a process group started above, by its id.
inline void stop(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

inline std::string text_of(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The X display a compositor's log names for its Xwayland, after `words`
// (": N" follows them), or "".
inline std::string display_in(const std::string &log, const std::string &words, std::chrono::seconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = text_of(log);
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
    std::istringstream(text_of(size)) >> p.width >> p.height;
    const std::string bytes = text_of(raw);
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
        p.pixels.push_back({std::uint8_t(bytes[i]), std::uint8_t(bytes[i + 1]), std::uint8_t(bytes[i + 2])});
    return p;
}

// weston, headless, with Xwayland.
class Weston {
public:
    Weston()
    {
        char templ[] = "/tmp/cube-weston-XXXXXX";
        base_ = mkdtemp(templ);
        runtime_ = base_ + "/runtime";
        mkdir(runtime_.c_str(), 0700);
        if (access("/usr/bin/weston", X_OK) != 0 || access("/usr/bin/Xwayland", X_OK) != 0) {
            why_ = "weston or Xwayland is not installed";
            return;
        }
        pid_ = start({"weston", "--backend=headless-backend.so", "--use-pixman", "--xwayland", "--debug",
                      "--socket=cube-wayland", "--width=1024", "--height=768", "--idle-time=0"},
                     {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY="}, base_ + "/weston.log");
        display_ = display_in(base_ + "/weston.log", "xserver listening on display", std::chrono::seconds(10));
        if (display_.empty())
            why_ = "weston did not start Xwayland";
    }
    ~Weston()
    {
        stop(pid_);
        if (std::system(("rm -rf '" + base_ + "'").c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", base_.c_str());
    }
    const char *why_not() const { return why_; }
    std::string display() const { return display_; }  // its Xwayland
    bool running() { return wayland::running(pid_); }
    void kill_it() { stop(pid_); }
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
        std::string png = text_of(base_ + "/shot.txt");
        png.erase(png.find_last_not_of('\n') + 1);
        return picture_of(png);
    }

private:
    std::string base_, runtime_, display_;
    pid_t pid_ = -1;
    const char *why_ = nullptr;
};

// GNOME's compositor, mutter, under a session bus of its own: headless with a
// virtual monitor, or nested, drawing into a window of an Xvfb of the test's
// own, so that a screenshot of that Xvfb shows what mutter shows. Its
// Xwayland wants the cookie mutter writes.
class Mutter {
public:
    explicit Mutter(bool nested = false)
    {
        char templ[] = "/tmp/cube-mutter-XXXXXX";
        base_ = mkdtemp(templ);
        runtime_ = base_ + "/runtime";
        mkdir(runtime_.c_str(), 0700);
        if (access("/usr/bin/mutter", X_OK) != 0 || access("/usr/bin/dbus-run-session", X_OK) != 0 ||
            access("/usr/bin/Xwayland", X_OK) != 0) {
            why_ = "mutter, dbus-run-session or Xwayland is not installed";
            return;
        }
        std::vector<std::string> mode = {"--headless", "--virtual-monitor", "1024x768"};
        std::string outer_display;
        if (nested) {
            int n = 150;
            while (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 ||
                   access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
                ++n;
            outer_ = ":" + std::to_string(n);
            xvfb_ = start({"Xvfb", outer_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, base_ + "/xvfb.log");
            for (int tries = 0; tries < 100 && access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            mode = {"--nested"};
            outer_display = outer_;
        }
        std::vector<std::string> args = {"dbus-run-session", "--", "mutter", "--wayland"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back("--wayland-display=cube-mutter");
        pid_ = start(args, {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=", "DISPLAY=" + outer_display},
                     base_ + "/mutter.log");
        display_ = display_in(base_ + "/mutter.log", "Using public X11 display", std::chrono::seconds(15));
        if (display_.size() > 1 && display_.back() == ',')
            display_.pop_back();
        // The cookie for its Xwayland: XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*
        const std::string list = base_ + "/auth.txt";
        for (int tries = 0; tries < 50 && authority_.empty(); ++tries) {
            if (std::system(("ls '" + runtime_ + "'/.mutter-Xwaylandauth.* > '" + list + "' 2>/dev/null").c_str()) == 0) {
                authority_ = text_of(list);
                authority_.erase(authority_.find_last_not_of('\n') + 1);
            } else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (display_.empty() || authority_.empty())
            why_ = "mutter did not start Xwayland";
    }
    ~Mutter()
    {
        stop(pid_);
        stop(xvfb_);
        if (std::system(("rm -rf '" + base_ + "'").c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", base_.c_str());
    }
    const char *why_not() const { return why_; }
    std::string display() const { return display_; }      // its Xwayland
    std::string authority() const { return authority_; }  // the cookie file for it
    bool running() { return wayland::running(pid_); }
    // What mutter shows, from the Xvfb it is nested in.
    Picture screenshot()
    {
        const std::string png = base_ + "/shot.png";
        if (outer_.empty() || std::system(("DISPLAY=" + outer_ + " XAUTHORITY= import -window root '" + png + "'").c_str()) != 0)
            return {};
        return picture_of(png);
    }

private:
    std::string base_, runtime_, display_, authority_, outer_;
    pid_t pid_ = -1, xvfb_ = -1;
    const char *why_ = nullptr;
};

}  // namespace wayland
