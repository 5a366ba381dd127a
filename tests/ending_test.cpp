// The real program ended from outside, as a terminal, a shell or a logout ends
// it: every try must end cleanly within a second, never abort or hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"

using bmp::Rgb;
using namespace runner;
using namespace std::chrono_literals;

namespace {

const Rgb ORANGE{200, 100, 40}, TEAL{20, 160, 150};
constexpr auto PROMPTLY = 1s;

// When, in the program's life, the signal is sent.
enum class Moment { starting_20ms, starting_120ms, first_frames, after_a_texture_change };

const char *name(Moment m)
{
    switch (m) {
    case Moment::starting_20ms: return "20 ms into start-up";
    case Moment::starting_120ms: return "120 ms into start-up";
    case Moment::first_frames: return "as the first textured frames show";
    case Moment::after_a_texture_change: return "after a texture change";
    }
    return "?";
}

// Runs the program up to the moment; false if it never got there.
bool reach(Program &p, Moment m)
{
    Rgb seen;
    switch (m) {
    case Moment::starting_20ms:
        std::this_thread::sleep_for(20ms);
        return true;
    case Moment::starting_120ms:
        std::this_thread::sleep_for(120ms);
        return true;
    case Moment::first_frames:
        return p.centre_becomes(ORANGE, seen);
    case Moment::after_a_texture_change:
        if (!p.centre_becomes(ORANGE, seen))
            return false;
        bmp::save_by_rename(p.file(), bmp::uniform(64, 64, TEAL));
        return p.centre_becomes(TEAL, seen);
    }
    return false;
}

// An X server of the test's own, which it can take away under the program.
class PrivateServer {
public:
    // `ends_with_its_last_client`: the server ends when its last client leaves
    // (-terminate), as a bare server (xinit, a kiosk) resets then, dropping
    // whoever connects meanwhile.
    explicit PrivateServer(bool ends_with_its_last_client = false)
    {
        std::vector<std::string> args = {"Xvfb", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
        if (ends_with_its_last_client)
            args.push_back("-terminate");
        std::tie(pid_, display_) = proc::start_x_server(args);
    }
    ~PrivateServer() { take_away(); }

    const std::string &display() const { return display_; }

    // Waits for the program's window (640x480, or covering the screen) to be shown on this server.
    bool shows_a_window(std::chrono::milliseconds patience = 10s)
    {
        Display *d = XOpenDisplay(display_.c_str());
        if (!d)
            return false;
        const auto until = std::chrono::steady_clock::now() + patience;
        bool found = false;
        while (!found && std::chrono::steady_clock::now() < until) {
            found = xwin::find(d, "translucent-cube", 640, 480) || xwin::find_larger(d, "translucent-cube", 640, 480);
            if (!found)
                std::this_thread::sleep_for(20ms);
        }
        XCloseDisplay(d);  // before the server goes: this test's own Xlib would end it
        return found;
    }

    // Whether it is still up; one that ended is reaped, and not taken away again.
    bool running()
    {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ > 0;
    }

    void take_away()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A window manager that never shows a window: it takes each request to show
// one, as a manager that waits for the user to place the window does, and
// leaves it unanswered, so the program's start-up waits.
class NeverShowingManager {
public:
    explicit NeverShowingManager(const std::string &display) : d_(XOpenDisplay(display.c_str()))
    {
        if (d_) {
            XSelectInput(d_, DefaultRootWindow(d_), SubstructureRedirectMask);
            XSync(d_, False);
        }
    }
    ~NeverShowingManager()
    {
        if (d_)
            XCloseDisplay(d_);
    }
    bool running() const { return d_ != nullptr; }

    // Waits for a window to ask to be shown.
    bool asked_to_show_a_window(std::chrono::milliseconds patience = 10s)
    {
        for (const auto until = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < until;) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == MapRequest)
                    return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Top-level 640x480 windows, shown or not.
    int program_windows()
    {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        int found = 0;
        XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count);
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d_, children[i], &a) && a.width == 640 && a.height == 480)
                ++found;
        }
        XFree(children);
        return found;
    }

private:
    Display *d_;
};

}  // namespace

// Ctrl-C, kill and a closed terminal: the display is restored by the libraries'
// own exit handlers, then the program ends by the signal, as other programs do.
TEST(Ending, ASignalEndsItCleanlyAndByThatSignalAtAnyMoment)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    const Moment moments[] = {Moment::starting_20ms, Moment::starting_120ms, Moment::first_frames,
                              Moment::after_a_texture_change};
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        for (Moment moment : moments) {
            SCOPED_TRACE(std::string(strsignal(signal_number)) + ", " + name(moment));
            Program p(&texture);
            ASSERT_TRUE(reach(p, moment)) << p.errors();
            p.send(signal_number);
            ASSERT_TRUE(p.ended_within(PROMPTLY)) << "still running a second after the signal";
            EXPECT_EQ(p.ended_by_signal(), signal_number) << "status " << p.exit_status();
            EXPECT_FALSE(p.dumped_core());
            EXPECT_EQ(p.errors(), "");
        }
}

// A start-up that waits on the desktop, here for a window manager that never
// shows the window, ends on a signal too: at once, by that signal, and its
// window goes with it.
TEST(Ending, ASignalEndsAStartUpThatWaits)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        PrivateServer server;
        ASSERT_FALSE(server.display().empty()) << "cannot start Xvfb";
        NeverShowingManager manager(server.display());
        ASSERT_TRUE(manager.running());
        Program p(&texture, {}, true, {{"DISPLAY", server.display()}});
        ASSERT_TRUE(manager.asked_to_show_a_window()) << p.errors();
        std::this_thread::sleep_for(200ms);  // well into the wait
        ASSERT_FALSE(p.ended_within(0ms)) << p.errors();
        p.send(signal_number);
        ASSERT_TRUE(p.ended_within(PROMPTLY)) << "still starting a second after the signal";
        EXPECT_EQ(p.ended_by_signal(), signal_number) << "status " << p.exit_status();
        EXPECT_FALSE(p.dumped_core());
        EXPECT_EQ(p.errors(), "");
        EXPECT_EQ(manager.program_windows(), 0);
    }
}

// Ctrl-\ keeps its usual meaning once the program runs.
// The program's own process under a launcher that starts it as a child, or
// the launcher's if it runs it in its place: the last of its line of children.
pid_t innermost(pid_t pid)
{
    for (;;) {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t child = 0;
        if (!(children >> child))
            return pid;
        pid = child;
    }
}

// A signal ignored by whoever started the program stays ignored: nohup's
// SIGHUP, and the SIGINT and SIGQUIT a non-interactive shell ignores for a job
// it runs in the background. The program goes on, and ends as usual.
TEST(Ending, SignalsIgnoredByWhoeverStartedItStayIgnored)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    const struct Way {
        const char *how;
        std::vector<std::string> through;
        std::vector<int> ignored;
    } ways[] = {
        {"nohup", {"/usr/bin/nohup"}, {SIGHUP}},
        {"a background job of sh -c", {"/bin/sh", "-c", "\"$0\" & wait $!"}, {SIGINT, SIGQUIT}},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.how);
        launcher = w.through;
        Program p(&texture);
        launcher.clear();
        Rgb seen;
        ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen) << p.errors();
        const pid_t program = innermost(p.pid());
        for (int signal_number : w.ignored) {
            kill(program, signal_number);
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(p.alive()) << strsignal(signal_number) << " ended it";
            EXPECT_TRUE(p.frames_change(1s)) << "no frames after " << strsignal(signal_number);
        }
        p.hold_escape();
        EXPECT_EQ(p.exit_status(), 0);
        EXPECT_EQ(p.errors(), "");
    }
}

TEST(Ending, QuitSignalStillQuitsWithACoreDump)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    Program p(&texture);
    ASSERT_TRUE(reach(p, Moment::first_frames)) << p.errors();
    p.send(SIGQUIT);
    ASSERT_TRUE(p.ended_within(PROMPTLY));
    EXPECT_EQ(p.ended_by_signal(), SIGQUIT);
    EXPECT_EQ(p.errors(), "") << "the library's own handler ran";
}

// A logout, a dropped remote display: one line, status 1, at once.
TEST(Ending, ALostDisplayEndsItAtOnceWithOneLine)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    for (auto wait : {0ms, 150ms, 400ms}) {
        SCOPED_TRACE("server taken away " + std::to_string(wait.count()) + " ms after the window shows");
        PrivateServer server;
        ASSERT_FALSE(server.display().empty()) << "cannot start Xvfb";
        Program p(&texture, {}, true, {{"DISPLAY", server.display()}});
        ASSERT_TRUE(server.shows_a_window()) << p.errors();
        std::this_thread::sleep_for(wait);
        server.take_away();
        ASSERT_TRUE(p.ended_within(PROMPTLY)) << "still running a second after the display went";
        EXPECT_EQ(p.exit_status(), 1);
        EXPECT_EQ(p.errors(), "translucent-cube: lost the connection to the X display\n");
    }
}

// On a bare X server the program is the only client: what it does before the
// library connects must not leave the server with none, or the library's
// connection is dropped as the server resets, and start-up fails.
TEST(BareServer, TheProgramStartsAndEndsOnAServerThatEndsWithItsLastClient)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    PrivateServer server(true);
    ASSERT_FALSE(server.display().empty()) << "cannot start Xvfb";
    Program p(&texture, {}, true, {{"DISPLAY", server.display()}});
    // No client of the test's own on that server until the program's is up:
    // one would keep the server from ending.
    ASSERT_FALSE(p.ended_within(2s)) << p.errors();
    ASSERT_TRUE(server.running()) << "the server ended: it was left with no client";
    ASSERT_TRUE(server.shows_a_window()) << p.errors();
    p.send(SIGTERM);
    ASSERT_TRUE(p.ended_within(PROMPTLY));
    EXPECT_EQ(p.ended_by_signal(), SIGTERM) << "status " << p.exit_status();
    EXPECT_EQ(p.errors(), "");
}

int main(int argc, char **argv)
{
    if (!runner::take_arguments(argc, argv, "PROGRAM"))
        return 2;
    return RUN_ALL_TESTS();
}
