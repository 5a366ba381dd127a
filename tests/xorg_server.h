// A real X server that can switch modes, for the full-screen tests: Xorg with
// the dummy video driver, a 1024x768 desktop that also has a 640x480 mode (or,
// asked, none: its monitor's range leaves out every 640x480 mode there is),
// started as root with no screen or input devices, and stopped again.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

#include <X11/Xlib.h>

#include "processes.h"

namespace xorg {

using namespace std::chrono_literals;

constexpr const char *XORG_CONF = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AllowEmptyInput" "true"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 16384
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 28.0-80.0
    VertRefresh 48.0-75.0
    Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
    Modeline "640x480" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1024x768" "640x480"
        Virtual 1024 768
    EndSubSection
EndSection
Section "ServerLayout"
    Identifier "layout"
    Screen "screen"
EndSection
)";

// The same server with no 640x480 mode: the fastest line rate of a VESA
// 640x480 mode within 48-75 Hz is 37.9 kHz.
inline std::string without_640x480(std::string conf)
{
    const auto swap = [&conf](const std::string &from, const std::string &to) {
        const std::size_t at = conf.find(from);
        if (at != std::string::npos)
            conf.replace(at, from.size(), to);
    };
    swap("HorizSync 28.0-80.0", "HorizSync 40.0-80.0");
    swap("    Modeline \"640x480\" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync\n", "");
    swap("Modes \"1024x768\" \"640x480\"", "Modes \"1024x768\"");
    return conf;
}

inline bool exists(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// The first line a command prints, or "".
inline std::string first_line_of(const char *command)
{
    std::FILE *p = popen(command, "r");
    if (!p)
        return "";
    char line[256] = "";
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return got ? line : "";
}

// The mode in use, "1024x768". A switch through the VidMode extension (as
// Allegro makes it) shows in `xvidtune -show`; one through RandR (as Wine
// makes it) in the output's mode that `xrandr` gives: whichever differs from
// the desktop's own is the one in use. (--current: a full query would make
// the server probe its outputs again, which undoes a VidMode switch.)
inline std::string current_mode()
{
    const std::string output = first_line_of("xrandr --current 2>/dev/null | grep ' connected'");
    const std::size_t size = output.find_first_of("0123456789", output.find(" connected"));
    const std::size_t end = output.find('+', size);
    if (size != std::string::npos && end != std::string::npos) {
        const std::string randr = output.substr(size, end - size);
        if (randr != "1024x768")
            return randr;
    }
    const std::string s = first_line_of("xvidtune -show 2>/dev/null");
    const std::size_t open = s.find('"'), close = s.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos ? "" : s.substr(open + 1, close - open - 1);
}

// Where an output's picture lies and its size, as RandR has them
// ("640x480+0+0"), or "" if it shows nothing.
inline std::string output_at(const std::string &name)
{
    const std::string line =
        first_line_of(("xrandr --current | grep '^" + name + " ' | grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*'").c_str());
    return line.empty() ? "" : line.substr(0, line.size() - 1);
}

// The screen's size as RandR has it ("2048 x 768").
inline std::string screen_size()
{
    const std::string line = first_line_of("xrandr --current | grep -o 'current [0-9]* x [0-9]*'");
    return line.empty() ? "" : line.substr(8, line.size() - 9);
}

// Waits for the server's mode to become `want`; returns the last one seen.
inline std::string mode_becomes(const std::string &want, std::chrono::milliseconds patience = 5s)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    std::string seen;
    while ((seen = current_mode()) != want && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    return seen;
}

// Escape, pressed for long enough, to whoever holds the keyboard: the
// full-screen program grabs it.
inline bool hold_escape() { return std::system("xdotool keydown Escape sleep 0.15 keyup Escape") == 0; }

// Why no such server can be started here, or nullptr if one can.
inline const char *unavailable()
{
    if (geteuid() != 0)
        return "Xorg with the dummy driver starts only as root here";
    if (!exists("/usr/lib/xorg/modules/drivers/dummy_drv.so") ||
        std::system("command -v Xorg xvidtune >/dev/null") != 0)
        return "needs xserver-xorg-core, xserver-xorg-video-dummy and x11-xserver-utils";
    return nullptr;
}

// One server, its display made this process's DISPLAY while it runs. started()
// is false, and why() says why, if it did not come up in its own mode.
class Server {
public:
    explicit Server(bool with_640x480 = true)
    {
        if (const char *old = std::getenv("DISPLAY"))
            previous_ = old;
        char templ[] = "/tmp/cube-xorg-XXXXXX";
        if (!mkdtemp(templ))
            return;
        dir_ = templ;
        std::FILE *conf = std::fopen((dir_ + "/xorg.conf").c_str(), "w");
        std::fputs(with_640x480 ? XORG_CONF : without_640x480(XORG_CONF).c_str(), conf);
        std::fclose(conf);
        mkdir((dir_ + "/conf.d").c_str(), 0755);  // no configuration of the machine's own
        // The server takes a free display itself (-displayfd): on a shared
        // machine, a number probed from lock files may be another job's.
        std::tie(pid_, display_) = proc::start_x_server(
            {"Xorg", "-config", dir_ + "/xorg.conf", "-configdir", dir_ + "/conf.d", "-logfile", dir_ + "/Xorg.log",
             "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"});
        if (display_.empty())
            return;
        setenv("DISPLAY", display_.c_str(), 1);
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < until) {
            if (Display *d = XOpenDisplay(nullptr)) {
                XCloseDisplay(d);
                mode_ = current_mode();
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    ~Server()
    {
        stop();
        if (!dir_.empty() && std::system(("rm -rf '" + dir_ + "'").c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", dir_.c_str());
        if (previous_.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", previous_.c_str(), 1);
    }
    bool started() const { return mode_ == "1024x768"; }
    std::string why() const
    {
        return mode_.empty() ? "Xorg did not start" + (display_.empty() ? "" : " on " + display_) + "; see " + dir_ + "/Xorg.log"
                             : "the desktop started in " + mode_ + ", not its own 1024x768";
    }
    void stop(int signal_number = SIGTERM)
    {
        if (pid_ <= 0)
            return;
        kill(pid_, signal_number);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string dir_, display_, previous_, mode_;
    pid_t pid_ = -1;
};

// Openbox, small, as on many light desktops, as the window manager of the
// display this process has, until it is stopped. ready() is false if it did
// not take the screen.
class Openbox {
public:
    Openbox()
    {
        // The server hands its keyboard map to the device a key last came
        // from, and tells every client the map changed when that device
        // changes. Openbox then takes its key bindings off and grabs them
        // again, and a key pressed meanwhile went to the cube, not to
        // openbox. The test's own keyboard (xdotool's) is made the last
        // one before openbox starts.
        if (std::system("xdotool key shift") != 0)
            return;
        // Openbox names itself on the screen before it takes windows: a
        // window mapped meanwhile stayed unmapped. It runs its start-up
        // command once it is ready.
        char templ[] = "/tmp/cube-openbox-XXXXXX";
        if (!mkdtemp(templ))
            return;
        dir_ = templ;
        pid_ = proc::start({"openbox", "--sm-disable", "--startup", "touch '" + dir_ + "/ready'"});
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             !ready() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
    }
    ~Openbox()
    {
        stop();
        if (!dir_.empty() && std::system(("rm -rf '" + dir_ + "'").c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", dir_.c_str());
    }
    Openbox(const Openbox &) = delete;
    Openbox &operator=(const Openbox &) = delete;
    static bool installed() { return access("/usr/bin/openbox", X_OK) == 0; }
    bool ready() const { return managed() && !dir_.empty() && exists(dir_ + "/ready"); }
    void stop() { proc::stop(pid_); }
    // Whether a window manager has named itself on the screen (EWMH).
    static bool managed()
    {
        return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0;
    }

private:
    pid_t pid_ = -1;
    std::string dir_;
};

}  // namespace xorg
