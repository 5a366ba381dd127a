// Runs the real program in a folder of its own on this test's X display, and
// watches, drives and ends it from outside as a user would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>  // before the X headers

#include "bmp_writer.h"
#include "processes.h"
#include "x_window.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace runner {

using bmp::Rgb;
using namespace std::chrono_literals;

inline std::string program_path;  // the binary under test
// What the binary is started through, if anything: a launcher and its options.
inline std::vector<std::string> launcher;

inline constexpr const char *TEXTURE = "texture0001.bmp";
inline constexpr int TOLERANCE = 3;

inline bool near_colour(Rgb a, Rgb b, int tolerance = TOLERANCE)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline std::string describe(Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

inline int run(const std::string &command) { return std::system(command.c_str()); }

// One run of the program in a folder of its own, on this test's display.
class Program {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Started in a folder of its own holding `texture` (if given), or in
    // `folder` as it is; without the standard streams `closed`.
    explicit Program(const bmp::Bytes *texture, std::vector<std::string> args = {}, bool with_display = true,
                     const Environment &environment = {}, const std::string &folder = {},
                     const std::vector<int> &closed = {})
    {
        char templ[] = "/tmp/cube-program-XXXXXX";
        dir_ = mkdtemp(templ);
        if (texture)
            bmp::save(file(), *texture);
        const std::string err = dir_ + "/stderr.txt", out = dir_ + "/stdout.txt";
        const std::string start_in = folder.empty() ? dir_ : folder;
        proc::Options o;
        o.folder = start_in;
        o.output = out;
        o.errors = err;
        o.as_from_a_terminal = true;
        o.own_group = false;  // signals are sent to it alone
        o.closed = closed;
        if (!with_display)
            o.unset.push_back("DISPLAY");
        for (const auto &[name, value] : environment)
            o.environment.push_back(name + "=" + value);
        std::vector<std::string> argv = launcher;
        argv.push_back(program_path);
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = proc::start(argv, o);
        // This test's own connection, as the program's comes up beside it.
        for (const auto until = std::chrono::steady_clock::now() + 5s;
             with_display && !(display_ = XOpenDisplay(nullptr)) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(20ms);
    }

    ~Program()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            proc::let_go_of_every_hold();
            waitpid(pid_, nullptr, 0);
        }
        if (display_)
            XCloseDisplay(display_);
        run("rm -rf '" + dir_ + "'");
    }

    // Closes this test's own connection to the display, before the display is
    // taken away: Xlib would end the test on a connection that breaks.
    void let_go_of_the_display()
    {
        if (display_)
            XCloseDisplay(display_);
        display_ = nullptr;
        window_ = 0;
    }

    std::string file() const { return dir_ + "/" + TEXTURE; }
    std::string folder() const { return dir_; }

    // Resident memory, in KiB, as the kernel counts it.
    long resident_kib() const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return std::atol(line.c_str() + 6);
        return -1;
    }

    // One row of the picture; it changes from frame to frame while the cube turns.
    std::vector<Rgb> row(int y)
    {
        if (!window())
            return {};
        const auto [x0, y0] = picture_corner();
        return xwin::read(display_, window(), x0, y0 + y, 640, 1);
    }

    // The program's visible window, once it has one: 640x480, or larger where
    // a Wayland desktop shows it full screen, the picture in its middle. A
    // window found once is looked for again if it is no longer shown: Wine
    // can put one up while it starts and take it down for the one it keeps.
    Window window(std::chrono::milliseconds patience = 10s, std::chrono::milliseconds every = 50ms)
    {
        XWindowAttributes a{};
        if (window_ && (!XGetWindowAttributes(display_, window_, &a) || a.map_state != IsViewable))
            window_ = 0;
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!window_ && std::chrono::steady_clock::now() < until && alive()) {
            window_ = shown_window();
            if (!window_)
                std::this_thread::sleep_for(every);
        }
        return window_;
    }
    // The window's size, {0, 0} if it has none.
    std::pair<int, int> window_size()
    {
        XWindowAttributes a{};
        if (!window() || !XGetWindowAttributes(display_, window(), &a))
            return {0, 0};
        return {a.width, a.height};
    }
    // Where the window's top left corner lies on the screen.
    std::pair<int, int> window_position()
    {
        int x = 0, y = 0;
        Window child = 0;
        const Window w = window();
        if (!w || !XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child))
            return {0, 0};
        return {x, y};
    }
    // Where the 640x480 picture lies in the window as it is now: in its middle.
    std::pair<int, int> picture_corner()
    {
        const auto [w, h] = window_size();
        return {w > 640 ? (w - 640) / 2 : 0, h > 480 ? (h - 480) / 2 : 0};
    }

    // Which window is read, and its size, for a failure's message.
    std::string where()
    {
        const auto [w, h] = window_size();
        std::ostringstream said;
        said << "window 0x" << std::hex << window_ << std::dec << ", " << w << "x" << h;
        return said.str();
    }

    // Whether no window of the program's shows on the display any more.
    bool window_gone()
    {
        return display_ && !shown_window();
    }

    // The window's title (WM_NAME), or "" if it has none.
    std::string window_title()
    {
        char *name = nullptr;
        if (!window() || !XFetchName(display_, window(), &name) || !name)
            return std::string();
        const std::string title = name;
        XFree(name);
        return title;
    }

    // The window's class (WM_CLASS): instance name and class name.
    std::pair<std::string, std::string> window_class()
    {
        XClassHint hint{};
        if (!window() || !XGetClassHint(display_, window(), &hint))
            return {};
        std::pair<std::string, std::string> got{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
        return got;
    }

    // Whether the picture changes within the patience: a new frame shows. A
    // read can catch the window between two frames, so it looks again.
    // Whether the middle of the picture comes to hold many colours, as a
    // texture's do, within `patience`: frames come late on a slow machine.
    bool textured_within(std::chrono::milliseconds patience)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        do {
            if (colours_in_the_middle() > 12)
                return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until && alive());
        return false;
    }

    bool frames_change(std::chrono::milliseconds patience = 2s)
    {
        const std::vector<Rgb> first = row(240);
        const auto until = std::chrono::steady_clock::now() + patience;
        do {
            std::this_thread::sleep_for(50ms);
            if (row(240) != first)
                return true;
        } while (std::chrono::steady_clock::now() < until && alive());
        return false;
    }

    Rgb pixel(int x, int y)
    {
        if (!window())
            return {0, 0, 0};
        const auto [x0, y0] = picture_corner();
        const std::vector<Rgb> one = xwin::read(display_, window(), x0 + x, y0 + y, 1, 1);
        return one.empty() ? Rgb{0, 0, 0} : one[0];
    }

    // How many colours the middle of the picture shows, sampled on a grid: one
    // grey untextured, many with a picture on the cube.
    std::size_t colours_in_the_middle()
    {
        std::set<std::uint32_t> colours;
        for (int y = 130; y < 350; y += 10)
            for (int x = 170; x < 470; x += 10)
                colours.insert(pixel(x, y).pack());
        return colours.size();
    }

    // Waits for the centre of the picture to show `want`; returns what it last saw.
    bool centre_becomes(Rgb want, Rgb &seen, std::chrono::milliseconds patience = 5s)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        do {
            seen = pixel(320, 240);
            if (near_colour(seen, want))
                return true;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until && alive());
        return false;
    }

    // Holds Escape down long enough for a frame to sample it, once frames
    // come: the key is sampled once a frame.
    void hold_escape() { hold_keys("Escape"); }
    // The same at once, frames or not, held for `seconds` ("0.15").
    void hold_escape_now(const std::string &seconds = "0.15") { press("Escape", seconds); }

    // Holds keys down (xdotool's names: "ctrl+alt+End") once frames come.
    void hold_keys(const std::string &keys)
    {
        frames_change(5s);
        press(keys, "0.15");
    }

    // A property of the window of 32-bit items (CARDINAL, ATOM, ...), or {} if it has none.
    std::vector<long> property(const char *name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        std::vector<long> got;
        if (window() && XGetWindowProperty(display_, window(), XInternAtom(display_, name, False), 0, 1 << 16, False,
                                           AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
            data && format == 32)
            got.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + n);
        if (data)
            XFree(data);
        return got;
    }
    // Whether the window has the keyboard's focus within the patience, as the
    // server tells it.
    bool has_the_focus(std::chrono::milliseconds patience = 5s)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        do {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            if (window() && focus == window())
                return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until && alive());
        return false;
    }
    // Whether the window manager has put the window in a state (_NET_WM_STATE).
    bool in_state(const char *state)
    {
        const Atom wanted = XInternAtom(display_, state, False);
        for (long atom : property("_NET_WM_STATE"))
            if (static_cast<Atom>(atom) == wanted)
                return true;
        return false;
    }
    // The machine the window says it runs on (WM_CLIENT_MACHINE), or "".
    std::string client_machine()
    {
        XTextProperty text{};
        if (!window() || !XGetWMClientMachine(display_, window(), &text) || !text.value)
            return "";
        const std::string machine(reinterpret_cast<char *>(text.value), text.nitems);
        XFree(text.value);
        return machine;
    }
    // The group leader its WM_HINTS name, 0 if none; and whether that is a window.
    std::pair<Window, bool> group_leader()
    {
        XWMHints *hints = window() ? XGetWMHints(display_, window()) : nullptr;
        const Window leader = hints && (hints->flags & WindowGroupHint) ? hints->window_group : 0;
        if (hints)
            XFree(hints);
        XWindowAttributes a{};
        return {leader, leader && XGetWindowAttributes(display_, leader, &a)};
    }

    // Whether the key is down on the program's X server now (any window's).
    bool key_down_on_the_display(KeySym sym)
    {
        if (!display_)
            return false;
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        const KeyCode code = XKeysymToKeycode(display_, sym);
        return code && (keys[code / 8] & (1 << (code % 8)));
    }

    // What a window manager sends when the user clicks the close button.
    void click_close_button()
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window();
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window(), False, NoEventMask, &e);
        XFlush(display_);
    }

    bool alive()
    {
        if (ended_)
            return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            status_ = status;
            return false;
        }
        return true;
    }

    // The exit status, or -1 if it has not ended within the patience.
    int exit_status(std::chrono::milliseconds patience = 3s)
    {
        if (!ended_within(patience))
            return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

    bool ended_within(std::chrono::milliseconds patience)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (alive() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        return ended_;
    }

    // How it ended, once it has: by which signal (0 if it exited), with a core dump or not.
    int ended_by_signal() const { return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    bool dumped_core() const { return ended_ && WIFSIGNALED(status_) && WCOREDUMP(status_); }

    void send(int signal_number) { kill(pid_, signal_number); }
    pid_t pid() const { return pid_; }

    std::string errors() const { return text_of("stderr.txt"); }  // what it said on standard error
    std::string output() const { return text_of("stdout.txt"); }  // and on standard output

private:
    // Gives the window the focus, then holds `keys` down for `seconds`.
    void press(const std::string &keys, const std::string &seconds)
    {
        run("xdotool windowfocus --sync " + std::to_string(window()) + " keydown " + keys + " sleep " + seconds +
            " keyup " + keys);
    }
    std::string text_of(const std::string &name) const
    {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The program's window as the display shows it now, 640x480 or larger, or 0.
    Window shown_window()
    {
        if (!display_)
            return 0;
        const Window w = xwin::find(display_, "translucent-cube", 640, 480);
        return w ? w : xwin::find_larger(display_, "translucent-cube", 640, 480);
    }
    std::string dir_;
    pid_t pid_ = -1;
    Display *display_ = nullptr;
    Window window_ = 0;
    bool ended_ = false;
    int status_ = 0;
};

// Takes the program under test from the command line (any path) and lets X
// errors pass: a window can vanish between two requests when the program ends,
// which is for the test to see, not a reason to abort. False if there is no such program.
inline bool set_up(const char *program)
{
    char *path = realpath(program, nullptr);
    if (!path) {
        std::fprintf(stderr, "%s: no such program\n", program);
        return false;
    }
    program_path = path;
    std::free(path);
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    return true;
}

// The start of a test program's main routine: GoogleTest takes its own options,
// then PROGRAM and the further arguments that `usage` names must be all that is
// left. False, after saying what is wrong, if they are not.
inline bool take_arguments(int &argc, char **argv, const char *usage)
{
    ::testing::InitGoogleTest(&argc, argv);
    int wanted = 1;
    for (const char *c = usage; *c; ++c)
        wanted += *c == ' ';
    if (argc != wanted + 1) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
        return false;
    }
    return set_up(argv[1]);
}

}  // namespace runner
