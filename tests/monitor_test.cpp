// The monitor is the user's: on Xorg's dummy driver with two outputs side by
// side (DUMMY0 and DUMMY1, 1024x768 each), what the user, another instance or
// the program's death does to the layout while the cube runs. The program gives
// back only what it set, and only while it stands as set; a crash or kill -9
// leaves no monitor switched.
#include <pty.h>
#include <sys/resource.h>

#include <cstdio>
#include <dirent.h>
#include <functional>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"
#include "processes.h"
#include "xorg_server.h"

using namespace runner;
using namespace std::chrono_literals;
using xorg::first_line_of;
using xorg::mode_becomes;
using xorg::output_at;

namespace {

const bmp::Bytes PICTURE = bmp::make(bmp::Kind::Rgb24, 32, 32, [](int x, int y) {
    return Rgb{std::uint8_t(x * 8), std::uint8_t(y * 8), 200};
});

std::string signal_at_switch;  // the library that sends a signal the moment the mode switches

constexpr const char *DESK = "1024x768+0+0 1024x768+1024+0 2048 x 768";  // the layout as the fixture sets it

// The layout as RandR has it: DUMMY0's place, DUMMY1's, the screen's size.
std::string layout()
{
    return output_at("DUMMY0") + " " + output_at("DUMMY1") + " " + xorg::screen_size();
}

// Waits for the layout to become `want`; returns the last one seen.
std::string layout_becomes(const std::string &want, std::chrono::milliseconds patience = 2s)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    std::string seen;
    while ((seen = layout()) != want && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    return seen;
}

// The name of the mode an output shows ("1024x768_75"), or "".
std::string mode_name_of(const std::string &output)
{
    std::string line = first_line_of(
        ("xrandr --current | awk '/^[^ ]/ { o = $1 } o == \"" + output + "\" && /\\*/ { print $1 }'").c_str());
    if (!line.empty())
        line.pop_back();
    return line;
}

// The process that has DUMMY0 switched, as the claim it leaves on the output
// names it; 0 if none.
long claimed_by()
{
    const std::string line =
        first_line_of("xrandr --verbose --current | grep -m1 '_TRANSLUCENT_CUBE_DESKTOP_MODE:' | cut -d: -f2");
    long desktop = 0, small = 0, owner = 0;
    return std::sscanf(line.c_str(), "%ld %ld %ld", &desktop, &small, &owner) == 3 ? owner : 0;
}

bool claimed_by_within(long pid, std::chrono::milliseconds patience = 10s)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (claimed_by() != pid && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    return claimed_by() == pid;
}

// The processes whose environment holds `tag` (NAME=VALUE): the program's own
// and any it started, the guard among them.
std::vector<pid_t> processes_with(const std::string &tag)
{
    std::vector<pid_t> found;
    DIR *proc_dir = opendir("/proc");
    for (dirent *e; proc_dir && (e = readdir(proc_dir));) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
        std::string entry;
        while (std::getline(in, entry, '\0'))
            if (entry == tag)
                found.push_back(std::atoi(e->d_name));
    }
    if (proc_dir)
        closedir(proc_dir);
    return found;
}
int processes_tagged(const std::string &tag) { return static_cast<int>(processes_with(tag).size()); }

// What a process's descriptor leads to ("pipe:[1234]"), or "".
std::string target_of(pid_t pid, int fd)
{
    char target[256];
    const ssize_t n =
        readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

bool none_tagged_within(const std::string &tag, std::chrono::milliseconds patience = 2s)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (processes_tagged(tag) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    return processes_tagged(tag) == 0;
}

// Whether a child of this test ends within the patience; its status in `status`.
bool reaped_within(pid_t pid, int &status, std::chrono::milliseconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    return ended == pid;
}

class TwoOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *why = xorg::unavailable())
            GTEST_SKIP() << why;
        server_ = std::make_unique<xorg::Server>();
        ASSERT_TRUE(server_->started()) << server_->why();
        // DUMMY1 beside DUMMY0, with an 800x600 mode and a 75 Hz 1024x768 one.
        ASSERT_EQ(run("xrandr --addmode DUMMY1 1024x768 && xrandr --addmode DUMMY1 800x600 && "
                      "xrandr --newmode 1024x768_75 78.75 1024 1040 1136 1312 768 769 772 800 +hsync +vsync && "
                      "xrandr --addmode DUMMY1 1024x768_75 && "
                      "xrandr --output DUMMY1 --mode 1024x768 --right-of DUMMY0"),
                  0);
        ASSERT_EQ(layout(), DESK);
    }
    void TearDown() override { server_.reset(); }

    // Back to the fixture's layout, between the cases of a table.
    static void set_the_desk()
    {
        ASSERT_EQ(run("xrandr --output DUMMY0 --mode 1024x768 --pos 0x0 --output DUMMY1 --mode 1024x768 "
                      "--right-of DUMMY0 --fb 2048x768"),
                  0);
        ASSERT_EQ(layout(), DESK);
    }

    std::unique_ptr<xorg::Server> server_;
};

}  // namespace

// The user changes the layout while the cube runs: after Escape the change
// stands, and the cube's output is at its desktop mode, the screen grown for
// it where the change shrank it.
TEST_F(TwoOutputs, AChangeMadeDuringTheRunStandsAndTheCubesOutputComesBack)
{
    const struct Change {
        const char *what;
        const char *before;  // set up before the cube starts, or ""
        const char *during;
        const char *after;   // the layout after Escape
        const char *dummy1_mode;
    } changes[] = {
        {"DUMMY1 turned off: the screen shrinks to 640x480", "", "xrandr --output DUMMY1 --off",
         "1024x768+0+0  1024 x 768", ""},
        {"DUMMY1 at 800x600: the screen shrinks to 1824x600", "", "xrandr --output DUMMY1 --mode 800x600",
         "1024x768+0+0 800x600+1024+0 1824 x 768", "800x600"},
        {"DUMMY1 turned off, the screen's size kept", "", "xrandr --output DUMMY1 --off --fb 2048x768",
         "1024x768+0+0  2048 x 768", ""},
        {"DUMMY1 at 75 Hz", "", "xrandr --output DUMMY1 --mode 1024x768_75", DESK, "1024x768_75"},
        {"DUMMY1 lit during the run", "xrandr --output DUMMY1 --off --fb 1024x768",
         "xrandr --output DUMMY1 --mode 1024x768 --pos 1024x0", DESK, "1024x768"},
        // The monitors rearranged: the cube's is given back where it now is.
        {"DUMMY1 moved to the left of DUMMY0", "", "xrandr --output DUMMY1 --left-of DUMMY0",
         "1024x768+1024+0 1024x768+0+0 2048 x 768", "1024x768"},
        {"the two swapped, as a settings tool sends it", "", "xrandr --output DUMMY1 --pos 0x0 --output DUMMY0 --pos 1024x0",
         "1024x768+1024+0 1024x768+0+0 2048 x 768", "1024x768"},
        {"DUMMY0 moved down: the screen grows for it", "", "xrandr --output DUMMY0 --pos 0x100",
         "1024x768+0+100 1024x768+1024+0 2048 x 868", "1024x768"},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        set_the_desk();
        if (*c.before) {
            ASSERT_EQ(run(c.before), 0);
        }
        Program p(&PICTURE);
        ASSERT_TRUE(p.frames_change(10s)) << p.errors();
        ASSERT_EQ(output_at("DUMMY0"), "640x480+0+0");
        ASSERT_EQ(run(c.during), 0);
        p.hold_escape();
        EXPECT_EQ(p.exit_status(), 0) << p.errors();
        EXPECT_EQ(layout(), c.after);
        EXPECT_EQ(mode_name_of("DUMMY1"), c.dummy1_mode);
        EXPECT_EQ(mode_name_of("DUMMY0"), "1024x768");
        EXPECT_EQ(p.errors(), "");
    }
}

// Away from the cube, the user sets its monitor to 800x600; coming back to
// the cube does not switch it again, and Escape leaves it as the user set it.
TEST_F(TwoOutputs, TheUsersModeSetWhileAwayStands)
{
    pid_t other = proc::start({"xlogo", "-geometry", "200x200+700+100"});
    Program p(&PICTURE);
    ASSERT_TRUE(p.frames_change(10s)) << p.errors();
    ASSERT_EQ(output_at("DUMMY0"), "640x480+0+0");
    ASSERT_TRUE(p.has_the_focus()) << "the cube never had the focus";
    ASSERT_EQ(run("xdotool search --sync --onlyvisible --class xlogo windowfocus --sync"), 0);
    EXPECT_EQ(mode_becomes("1024x768"), "1024x768") << "the mode was not given back as the focus left";
    ASSERT_EQ(run("xrandr --output DUMMY0 --mode 800x600"), 0);
    ASSERT_EQ(run("xdotool windowfocus --sync " + std::to_string(p.window())), 0);
    ASSERT_TRUE(p.has_the_focus());
    EXPECT_TRUE(p.frames_change()) << "the cube stopped";
    EXPECT_EQ(output_at("DUMMY0"), "800x600+0+0") << "the cube switched the user's mode";
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0) << p.errors();
    EXPECT_EQ(output_at("DUMMY0"), "800x600+0+0") << "the user's mode was not left as set";
    EXPECT_EQ(output_at("DUMMY1"), "1024x768+1024+0");
    EXPECT_EQ(p.errors(), "");
    proc::stop(other);
}

// Two instances, A then B (the menu entry started twice): in every order of
// ending, one of them killed or not, the desktop ends as it was.
TEST_F(TwoOutputs, TwoInstancesEndingInAnyOrderLeaveTheDeskAsItWas)
{
    const struct Order {
        const char *what;
        bool a_first;     // A ends first, else B
        int first_by;     // the signal that ends the first
    } orders[] = {
        {"A then B", true, SIGTERM},
        {"B then A", false, SIGTERM},
        {"A killed, then B", true, SIGKILL},
        {"B killed, then A", false, SIGKILL},
    };
    for (const Order &o : orders) {
        SCOPED_TRACE(o.what);
        set_the_desk();
        auto a = std::make_unique<Program>(&PICTURE);
        ASSERT_TRUE(claimed_by_within(a->pid())) << a->errors();
        auto b = std::make_unique<Program>(&PICTURE);
        ASSERT_TRUE(claimed_by_within(b->pid())) << b->errors();
        // A sees the focus go to B within a tenth of a second.
        EXPECT_EQ(mode_becomes("1024x768", 1s), "640x480") << "B's switch was undone as A lost the focus";
        std::unique_ptr<Program> &first = o.a_first ? a : b, &second = o.a_first ? b : a;
        first->send(o.first_by);
        ASSERT_TRUE(first->ended_within(2s));
        EXPECT_TRUE(second->alive());
        second->send(SIGTERM);
        ASSERT_TRUE(second->ended_within(5s));
        EXPECT_EQ(layout_becomes(DESK), DESK);
        EXPECT_EQ(mode_name_of("DUMMY0"), "1024x768");
        EXPECT_EQ(first->errors() + second->errors(), "");
    }
}

// A crash or a signal that ends the process by default never hangs it, and
// the monitor is back within 2 s with no command typed.
TEST_F(TwoOutputs, ADeathOfAnyKindLeavesNoMonitorSwitched)
{
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // a crash's core dump is not for this test's folders
    for (int signal_number : {SIGKILL, SIGSEGV, SIGABRT, SIGBUS, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal_number));
        Program p(&PICTURE);
        ASSERT_TRUE(p.frames_change(10s)) << p.errors();
        ASSERT_EQ(output_at("DUMMY0"), "640x480+0+0");
        p.send(signal_number);
        ASSERT_TRUE(p.ended_within(2s)) << "it hangs";
        EXPECT_EQ(p.ended_by_signal(), signal_number);
        EXPECT_EQ(layout_becomes(DESK), DESK) << "the monitor was left switched";
    }
}

// The cube's monitor moved during the run, then the program killed: the guard
// gives the mode back where the monitor now is.
TEST_F(TwoOutputs, AMonitorMovedThenAKillIsGivenBackWhereItNowIs)
{
    Program p(&PICTURE);
    ASSERT_TRUE(p.frames_change(10s)) << p.errors();
    ASSERT_EQ(output_at("DUMMY0"), "640x480+0+0");
    ASSERT_EQ(run("xrandr --output DUMMY1 --left-of DUMMY0"), 0);
    p.send(SIGKILL);
    ASSERT_TRUE(p.ended_within(2s)) << "it hangs";
    const std::string moved = "1024x768+1024+0 1024x768+0+0 2048 x 768";
    EXPECT_EQ(layout_becomes(moved), moved) << "the monitor was left switched";
}

// Started with a standard stream closed (`<&-`, `2>&-`), the guard's pipe
// does not take its place, to be covered with /dev/null in the guard, which
// would then read an end at once and leave: killed, the program still has
// its monitor given back.
TEST_F(TwoOutputs, StartedWithAStandardStreamClosedAKillStillLeavesNoMonitorSwitched)
{
    for (int fd : {0, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
        Program p(&PICTURE, {}, true, {}, {}, {fd});
        ASSERT_TRUE(p.frames_change(10s)) << p.errors();
        ASSERT_EQ(output_at("DUMMY0"), "640x480+0+0");
        p.send(SIGKILL);
        ASSERT_TRUE(p.ended_within(2s)) << "it hangs";
        EXPECT_EQ(layout_becomes(DESK), DESK) << "the monitor was left switched";
    }
}

// Started from a terminal, and ended by what the terminal sends its process
// group: the program ends by that signal, the mode is back, and no process of
// the program's is left, the guard included. Killed with its whole group, the
// guard, which is out of the group's reach, gives the mode back.
TEST_F(TwoOutputs, EndedFromItsTerminalItLeavesNoProcessAndNoMonitorSwitched)
{
    const struct Ending {
        const char *what;
        int signal_number;                  // what it ends by
        std::function<void(int, pid_t)> end;  // given the terminal and the program
    } endings[] = {
        {"Ctrl-C", SIGINT, [](int terminal, pid_t) { ASSERT_EQ(write(terminal, "\x03", 1), 1); }},
        {"the terminal closed", SIGHUP, [](int terminal, pid_t) { close(terminal); }},
        {"kill -9 to its process group", SIGKILL, [](int, pid_t pid) { kill(-pid, SIGKILL); }},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.what);
        char templ[] = "/tmp/cube-pty-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        const std::string dir = templ, tag = "CUBE_TEST_RUN=" + dir;
        bmp::save(dir + "/" + TEXTURE, PICTURE);
        int terminal = -1;
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
                signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            putenv(const_cast<char *>(tag.c_str()));
            execl(program_path.c_str(), program_path.c_str(), nullptr);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(claimed_by_within(pid)) << "it did not switch";
        EXPECT_GE(processes_tagged(tag), 2) << "no guard beside the program";
        e.end(terminal, pid);
        int status = 0;
        const bool ended = reaped_within(pid, status, 5s);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << "it did not end";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.signal_number)
            << "status " << status << ", not " << 128 + e.signal_number << " in a shell";
        EXPECT_EQ(layout_becomes(DESK), DESK) << "the monitor was left switched";
        EXPECT_TRUE(none_tagged_within(tag)) << "a process of the program's is left running";
        if (e.signal_number != SIGHUP)
            close(terminal);
        run("rm -rf '" + dir + "'");
    }
}

// Its standard output and error into a pipe that is read to its end
// (`| cat`): no other process holds it, the guard included, so the reader
// sees the end as the program ends.
TEST_F(TwoOutputs, APipelineEndsWithTheProgram)
{
    char templ[] = "/tmp/cube-pipe-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ, fifo = dir + "/out";
    bmp::save(dir + "/" + TEXTURE, PICTURE);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t reader = proc::start({"sh", "-c", "exec cat < '" + fifo + "' > /dev/null"});
    proc::Options o;
    o.folder = dir;
    o.output = fifo;
    o.errors = fifo;
    o.as_from_a_terminal = true;
    const std::string tag = "CUBE_TEST_RUN=" + dir;
    o.environment = {"TRANSLUCENT_CUBE_FPS=1", tag};
    pid_t cube = proc::start({program_path}, o);
    EXPECT_EQ(mode_becomes("640x480", 10s), "640x480");
    // No other process of the program's holds the pipe: not the guard.
    const std::string pipe = target_of(cube, 1);
    ASSERT_EQ(pipe, fifo);
    std::vector<pid_t> others = processes_with(tag);
    EXPECT_EQ(others.size(), 2u) << "the program and its guard";
    for (pid_t other : others)
        for (int fd = 0; other != cube && fd < 1024; ++fd)
            EXPECT_NE(target_of(other, fd), pipe) << "process " << other << " holds the program's output";
    xorg::hold_escape();
    int status = 0;
    ASSERT_TRUE(reaped_within(cube, status, 5s)) << "Escape did not end it";
    const bool read_to_the_end = reaped_within(reader, status, 2s);
    EXPECT_TRUE(read_to_the_end) << "the pipe's reader still waits: another process holds the program's output";
    if (!read_to_the_end)
        proc::stop(reader);
    run("rm -rf '" + dir + "'");
}

// The window destroyed by another program (xdotool windowclose): it ends
// with one line and the mode given back.
TEST_F(TwoOutputs, AWindowDestroyedFromOutsideEndsItWithOneLine)
{
    Program p(&PICTURE);
    ASSERT_TRUE(p.frames_change(10s)) << p.errors();
    ASSERT_EQ(output_at("DUMMY0"), "640x480+0+0");
    ASSERT_EQ(run("xdotool windowclose " + std::to_string(p.window())), 0);
    EXPECT_EQ(p.exit_status(10s), 1);  // Mesa may spend a frame of seconds on the window gone (program_test.cpp)
    EXPECT_EQ(layout(), DESK);
    EXPECT_EQ(p.errors(), "translucent-cube: another program destroyed its window\n");
}

// A give-back the server refuses (the desktop's mode taken off the output
// while the cube ran) is said in one line, with the command that brings the
// monitor back; the command does.
TEST_F(TwoOutputs, AGiveBackRefusedIsSaidWithTheCommandThatBringsItBack)
{
    ASSERT_EQ(run("xrandr --newmode desk 64.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync && "
                  "xrandr --addmode DUMMY0 desk && xrandr --output DUMMY0 --mode desk"),
              0);
    Program p(&PICTURE);
    ASSERT_TRUE(p.frames_change(10s)) << p.errors();
    ASSERT_EQ(output_at("DUMMY0"), "640x480+0+0");
    ASSERT_EQ(run("xrandr --delmode DUMMY0 desk && xrandr --rmmode desk"), 0);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0) << p.errors();
    EXPECT_EQ(p.errors(), "translucent-cube: the X server refused DUMMY0 its own mode back; "
                          "\"xrandr --output DUMMY0 --auto\" brings it back\n");
    EXPECT_EQ(output_at("DUMMY0"), "640x480+0+0");
    ASSERT_EQ(run("xrandr --output DUMMY0 --auto"), 0);
    EXPECT_EQ(output_at("DUMMY0"), "1024x768+0+0");
}

// With no window manager the window lies above everything; a window manager
// started later manages it as its full-screen window, and Alt+F4 ends it.
TEST_F(TwoOutputs, AWindowManagerStartedLaterManagesTheWindow)
{
    if (!xorg::Openbox::installed())
        GTEST_SKIP() << "openbox is not installed";
    Program p(&PICTURE);
    ASSERT_TRUE(p.frames_change(10s)) << p.errors();
    ASSERT_EQ(output_at("DUMMY0"), "640x480+0+0");
    xorg::Openbox openbox;
    ASSERT_TRUE(openbox.ready()) << "openbox did not take the screen";
    const std::string listed = "xprop -root _NET_CLIENT_LIST | grep -qi '" + [&] {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", p.window());
        return std::string(id);
    }() + "'";
    bool managed = false;
    for (const auto until = std::chrono::steady_clock::now() + 2s;
         !(managed = run(listed) == 0) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(managed) << "openbox does not list the window";
    EXPECT_TRUE(p.in_state("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_TRUE(p.has_the_focus());
    EXPECT_EQ(mode_becomes("640x480"), "640x480");
    p.hold_keys("alt+F4");
    EXPECT_EQ(p.exit_status(), 0) << p.errors();
    EXPECT_EQ(layout(), DESK);
    EXPECT_EQ(p.errors(), "");
}

// The window manager goes while the cube runs under it: the window lies above
// everything again, covering its output with the focus, and Escape ends it.
TEST_F(TwoOutputs, AWindowManagerThatGoesLeavesTheWindowAboveEverything)
{
    if (!xorg::Openbox::installed())
        GTEST_SKIP() << "openbox is not installed";
    xorg::Openbox openbox;
    ASSERT_TRUE(openbox.ready()) << "openbox did not take the screen";
    Program p(&PICTURE);
    ASSERT_TRUE(p.frames_change(10s)) << p.errors();
    ASSERT_TRUE(p.in_state("_NET_WM_STATE_FULLSCREEN"));
    openbox.stop();
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XWindowAttributes a{};
    for (const auto until = std::chrono::steady_clock::now() + 2s;
         XGetWindowAttributes(d, p.window(), &a) && !a.override_redirect && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(a.override_redirect) << "the window waits for a window manager that has gone";
    XCloseDisplay(d);
    EXPECT_TRUE(p.has_the_focus());
    EXPECT_EQ(mode_becomes("640x480"), "640x480");
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0) << p.errors();
    EXPECT_EQ(layout(), DESK);
    EXPECT_EQ(p.errors(), "");
}

// A signal the moment the server has switched the mode, before the program's
// next line: the program was ready for it (the switch's record is set before
// it is asked), so it outlives the signal, finishes start-up, and gives the
// mode back itself before it ends by the signal.
TEST_F(TwoOutputs, ASignalTheMomentTheModeSwitchesFindsTheProgramReadyToGiveItBack)
{
    const std::string mark = "/tmp/cube-switch-mark-" + std::to_string(getpid());
    unlink(mark.c_str());
    std::string preload = signal_at_switch;
    if (const char *already = std::getenv("LD_PRELOAD"))
        preload = std::string(already) + ":" + preload;
    Program p(&PICTURE, {}, true, {{"LD_PRELOAD", preload}, {"SIGNAL_AT_SWITCH", mark}});
    ASSERT_TRUE(p.ended_within(10s)) << p.errors();
    EXPECT_EQ(p.ended_by_signal(), SIGTERM) << p.errors();
    EXPECT_EQ(layout(), DESK) << "the mode was not back as it ended";
    EXPECT_EQ(proc::text_of(mark), "outlived the signal\n") << "the signal ended it in the middle of its switch";
    unlink(mark.c_str());
}

int main(int argc, char **argv)
{
    if (!runner::take_arguments(argc, argv, "PROGRAM SIGNAL_AT_SWITCH"))
        return 2;
    char *library = realpath(argv[2], nullptr);  // the program starts in a folder of its own
    signal_at_switch = library ? library : argv[2];
    std::free(library);
    return RUN_ALL_TESTS();
}
