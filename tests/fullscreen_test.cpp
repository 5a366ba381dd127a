// Full screen, on a real X server that can switch modes: Xorg with the dummy
// video driver, a 1024x768 desktop that also has a 640x480 mode, started and
// stopped by each test. The program switches the screen to 640x480 and covers
// it; however it ends, the desktop gets its mode back.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"

#include <X11/extensions/xf86vmode.h>  // after Xlib's own
#include "own_mounts.h"
#include "processes.h"
#include "share.h"
#include "xorg_server.h"

using namespace runner;
using namespace std::chrono_literals;

namespace {

using xorg::hold_escape;
using xorg::mode_becomes;

class FullScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *why = xorg::unavailable())
            GTEST_SKIP() << why;
        server_ = std::make_unique<xorg::Server>();
        ASSERT_TRUE(server_->started()) << server_->why();
    }

    void TearDown() override { server_.reset(); }

    void stop_server(int signal_number = SIGTERM) { server_->stop(signal_number); }

    // The program's window covers the whole 640x480 screen from its corner,
    // above the window manager's reach (override-redirect), and shows frames.
    static void expect_covered_by(Program &p)
    {
        ASSERT_NE(p.window(), 0u) << p.errors();
        EXPECT_EQ(mode_becomes("640x480"), "640x480") << "the screen was not switched to 640x480";
        Display *d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(d, p.window(), &a));
        int x = -1, y = -1;
        Window child;
        XTranslateCoordinates(d, p.window(), DefaultRootWindow(d), 0, 0, &x, &y, &child);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(a.width, 640);
        EXPECT_EQ(a.height, 480);
        EXPECT_TRUE(a.override_redirect) << "a managed window, not full screen";
        XCloseDisplay(d);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(p.frames_change()) << "the frames do not change";
    }

    std::unique_ptr<xorg::Server> server_;
};

const bmp::Bytes TEXTURE_PICTURE = bmp::make(bmp::Kind::Rgb24, 64, 64, [](int x, int y) {
    return Rgb{std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t(255 - x * 2)};
});

// Waits, looking as often as the server answers, for the screen to be
// switched to 640x480: the moment start-up switches it, well before it ends.
bool switched_to_640x480(std::chrono::milliseconds patience = 10s)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool switched = false;
    for (const auto until = std::chrono::steady_clock::now() + patience;
         !switched && std::chrono::steady_clock::now() < until;) {
        int dot_clock = 0;
        XF86VidModeModeLine line{};
        switched = XF86VidModeGetModeLine(d, DefaultScreen(d), &dot_clock, &line) && line.hdisplay == 640 &&
                   line.vdisplay == 480;
        if (line.privsize)
            XFree(line.c_private);
    }
    XCloseDisplay(d);
    return switched;
}

}  // namespace

TEST_F(FullScreen, EscapeEndsItAndTheDesktopGetsItsModeBack)
{
    Program p(&TEXTURE_PICTURE);
    expect_covered_by(p);
    EXPECT_GT(p.colours_in_the_middle(), 12u) << "the picture is not textured";
    hold_escape();
    EXPECT_EQ(p.exit_status(), 0) << p.errors();
    EXPECT_EQ(mode_becomes("1024x768"), "1024x768");
    EXPECT_EQ(p.errors(), "");
}

// Asked for a window, it leaves the display's mode alone and opens a 640x480
// window that the window manager may place; any other value is no request.
TEST_F(FullScreen, AWindowOnRequestLeavesTheModeAlone)
{
    for (const char *value : {"1", "yes", ""}) {
        SCOPED_TRACE(std::string("TRANSLUCENT_CUBE_WINDOW=") + value);
        const bool window = std::string(value) == "1";
        Program p(&TEXTURE_PICTURE, {}, true, {{"TRANSLUCENT_CUBE_WINDOW", value}});
        ASSERT_NE(p.window(), 0u) << p.errors();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(mode_becomes(window ? "1024x768" : "640x480"), window ? "1024x768" : "640x480");
        Display *d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(d, p.window(), &a));
        EXPECT_EQ(bool(a.override_redirect), !window) << "full screen is an override-redirect window";
        XCloseDisplay(d);
        EXPECT_TRUE(p.frames_change()) << "the frames do not change";
        hold_escape();
        EXPECT_EQ(p.exit_status(), 0) << p.errors();
        EXPECT_EQ(mode_becomes("1024x768"), "1024x768");
        EXPECT_EQ(p.errors(), "");
    }
}

// GNOME on Xorg: mutter as the X window manager (as GNOME's X session runs
// it). The mode switches and comes back, the cube covers the screen, and
// mutter lives on.
TEST_F(FullScreen, UnderGnomesWindowManagerTheModeSwitchesAndComesBack)
{
    if (access("/usr/bin/mutter", X_OK) != 0 || access("/usr/bin/dbus-run-session", X_OK) != 0)
        GTEST_SKIP() << "mutter or dbus-run-session is not installed";
    char templ[] = "/tmp/cube-gnome-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string base = templ, runtime = base + "/runtime";
    mkdir(runtime.c_str(), 0700);
    pid_t mutter = proc::start({"dbus-run-session", "--", "mutter", "--x11", "--replace"},
                                  {"XDG_RUNTIME_DIR=" + runtime}, base + "/mutter.log");
    std::this_thread::sleep_for(2s);  // it takes the screen over
    if (!proc::running(mutter)) {
        proc::stop(mutter);
        GTEST_SKIP() << "mutter did not start: " << proc::text_of(base + "/mutter.log");
    }
    {
        Program p(&TEXTURE_PICTURE);
        expect_covered_by(p);
        hold_escape();
        EXPECT_EQ(p.exit_status(), 0) << p.errors();
        EXPECT_EQ(mode_becomes("1024x768"), "1024x768");
        EXPECT_EQ(p.errors(), "");
    }
    EXPECT_TRUE(proc::running(mutter)) << "mutter went with it";
    proc::stop(mutter);
    EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

TEST_F(FullScreen, SignalsEndItByTheSignalAndTheDesktopGetsItsModeBack)
{
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGTERM");
        Program p(&TEXTURE_PICTURE);
        expect_covered_by(p);
        p.send(signal_number);
        ASSERT_TRUE(p.ended_within(5s));
        EXPECT_EQ(p.ended_by_signal(), signal_number) << p.errors();
        EXPECT_EQ(mode_becomes("1024x768"), "1024x768");
    }
}

// A signal the moment start-up switches the mode: start-up has changed the
// display, so it does not end at once; the desktop gets its mode back.
TEST_F(FullScreen, ASignalAsStartUpSwitchesTheModeGivesItBack)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        Program p(&TEXTURE_PICTURE);
        ASSERT_TRUE(switched_to_640x480()) << p.errors();
        p.send(signal_number);
        ASSERT_TRUE(p.ended_within(5s));
        EXPECT_EQ(p.ended_by_signal(), signal_number) << p.errors();
        EXPECT_EQ(mode_becomes("1024x768"), "1024x768");
        EXPECT_EQ(p.errors(), "");
    }
}

// Two monitors: a second output, 1024x768 to the right of the first. Full
// screen covers the first output's corner, and neither it nor its undoing
// touches the second output, nor the layout of the two; Escape and SIGTERM
// alike.
TEST_F(FullScreen, WithTwoOutputsTheSecondIsLeftAsItWas)
{
    ASSERT_EQ(std::system("xrandr --addmode DUMMY1 1024x768 && "
                          "xrandr --output DUMMY1 --mode 1024x768 --right-of DUMMY0"),
              0)
        << "no second output";
    // Where the second output lies and its mode; not whether the dummy driver
    // calls it connected, which it says one way or the other as it is probed.
    const auto second = [] {
        return xorg::first_line_of("xrandr --current | grep '^DUMMY1 ' | grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*'");
    };
    const auto monitors = [] { return xorg::first_line_of("xrandr --current --listmonitors | tr '\\n' ' '"); };
    const std::string second_before = second(), monitors_before = monitors();
    ASSERT_EQ(second_before, "1024x768+1024+0\n");
    const struct Ending {
        const char *how;
        std::function<void(Program &)> end;
        int status;
    } endings[] = {
        {"Escape", [](Program &) { hold_escape(); }, 0},
        {"SIGTERM", [](Program &p) { p.send(SIGTERM); }, 128 + SIGTERM},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.how);
        Program p(&TEXTURE_PICTURE);
        expect_covered_by(p);
        EXPECT_EQ(second(), second_before) << "the second output changed with the mode";
        e.end(p);
        EXPECT_EQ(p.exit_status(), e.status) << p.errors();
        EXPECT_EQ(mode_becomes("1024x768"), "1024x768");
        EXPECT_EQ(second(), second_before) << "the second output was not given back";
        EXPECT_EQ(monitors(), monitors_before) << "the monitors' layout was not given back";
    }
}

// Escape while the texture's share stalls: the desktop's mode comes back at
// once; the process ends, status 0, once the share answers.
TEST_F(FullScreen, EscapeDuringAStalledShareGivesTheModeBackAtOnce)
{
    if (const char *why = share::unavailable())
        GTEST_SKIP() << why;
    share::Share share(5, 0);
    ASSERT_TRUE(share.mounted());
    bmp::save_by_rename(share.source() + "/" + TEXTURE, TEXTURE_PICTURE);
    Program p(nullptr, {}, true, {}, share.mount());
    expect_covered_by(p);
    share.hold();
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    hold_escape();
    EXPECT_EQ(mode_becomes("1024x768", 2s), "1024x768") << "the mode waits for the share";
    const auto back = std::chrono::steady_clock::now() - asked;
    std::printf("mode back %lld ms after Escape was pressed (held 150 ms)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(back).count()));
    EXPECT_LT(back, 1s);
    share.let_go();
    EXPECT_EQ(p.exit_status(5s), 0) << p.errors();
}

TEST_F(FullScreen, AServerKilledUnderItEndsItWithOneLine)
{
    Program p(&TEXTURE_PICTURE);
    expect_covered_by(p);
    p.let_go_of_the_display();
    stop_server(SIGKILL);
    EXPECT_EQ(p.exit_status(5s), 1);
    EXPECT_EQ(p.errors(), "translucent-cube: lost the connection to the X display\n");
}

int main(int argc, char **argv)
{
    if (!runner::take_arguments(argc, argv, "PROGRAM FUSE_SHARE"))
        return 2;
    share::server = argv[2];
    mounts_of_our_own();
    return RUN_ALL_TESTS();
}
