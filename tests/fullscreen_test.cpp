// Full screen, on a real X server that can switch modes: Xorg with the dummy
// video driver, a 1024x768 desktop that also has a 640x480 mode, started and
// stopped by each test. The program switches its output alone to 640x480 and
// covers it; however it ends, every output gets its mode and place back.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"

#include <X11/extensions/Xrandr.h>  // after Xlib's own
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
public:
    void SetUp() override
    {
        if (const char *why = xorg::unavailable())
            GTEST_SKIP() << why;
        server_ = std::make_unique<xorg::Server>();
        ASSERT_TRUE(server_->started()) << server_->why();
    }

    void TearDown() override { server_.reset(); }

protected:
    void stop_server(int signal_number = SIGTERM) { server_->stop(signal_number); }

public:
    // The program's window covers its output, 640x480 from the screen's
    // corner: above the window manager's reach (override-redirect) where
    // none runs, in the full-screen state where one does; and shows frames.
    static void expect_covered_by(Program &p, bool managed = false, int width = 640, int height = 480)
    {
        ASSERT_NE(p.window(), 0u) << p.errors();
        if (width == 640) {
            EXPECT_EQ(mode_becomes("640x480"), "640x480") << "the output was not switched to 640x480";
        }
        Display *d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        // The window manager places it a moment after it appears.
        XWindowAttributes a{};
        int x = -1, y = -1;
        for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(50ms)) {
            ASSERT_TRUE(XGetWindowAttributes(d, p.window(), &a));
            Window child;
            XTranslateCoordinates(d, p.window(), DefaultRootWindow(d), 0, 0, &x, &y, &child);
            if (x == 0 && y == 0 && a.width == width && a.height == height)
                break;
        }
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(a.width, width);
        EXPECT_EQ(a.height, height);
        if (managed) {
            EXPECT_TRUE(p.in_state("_NET_WM_STATE_FULLSCREEN")) << "no _NET_WM_STATE_FULLSCREEN";
            EXPECT_TRUE(p.has_the_focus()) << "the window manager did not give the cube the keyboard";
        } else {
            EXPECT_TRUE(a.override_redirect) << "a managed window, with no window manager to show it";
        }
        XCloseDisplay(d);
        EXPECT_TRUE(p.frames_change()) << "the frames do not change";
    }

protected:
    std::unique_ptr<xorg::Server> server_;
};

const bmp::Bytes TEXTURE_PICTURE = bmp::make(bmp::Kind::Rgb24, 64, 64, [](int x, int y) {
    return Rgb{std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t(255 - x * 2)};
});

// Waits, looking as often as the server answers, for the first output to be
// switched to 640x480: the moment start-up switches it, well before it ends.
bool switched_to_640x480(std::chrono::milliseconds patience = 10s)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool switched = false;
    for (const auto until = std::chrono::steady_clock::now() + patience;
         !switched && std::chrono::steady_clock::now() < until;) {
        XRRScreenResources *r = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
        if (!r)
            break;
        if (XRROutputInfo *o = r->noutput ? XRRGetOutputInfo(d, r, r->outputs[0]) : nullptr) {
            if (XRRCrtcInfo *c = o->crtc ? XRRGetCrtcInfo(d, r, o->crtc) : nullptr) {
                switched = c->width == 640 && c->height == 480;
                XRRFreeCrtcInfo(c);
            }
            XRRFreeOutputInfo(o);
        }
        XRRFreeScreenResources(r);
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
        expect_covered_by(p, true);
        p.hold_escape();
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
// screen switches the first output alone and covers it; every way of ending
// gives both outputs their modes and places back, and the screen its size.
TEST_F(FullScreen, WithTwoOutputsOnlyTheCubesIsSwitchedAndBothComeBack)
{
    ASSERT_EQ(std::system("xrandr --addmode DUMMY1 1024x768 && "
                          "xrandr --output DUMMY1 --mode 1024x768 --right-of DUMMY0"),
              0)
        << "no second output";
    using xorg::output_at;
    const std::string screen_before = xorg::screen_size();
    ASSERT_EQ(output_at("DUMMY0"), "1024x768+0+0");
    ASSERT_EQ(output_at("DUMMY1"), "1024x768+1024+0");
    ASSERT_EQ(screen_before, "2048 x 768");
    const struct Ending {
        const char *how;
        std::function<void(Program &)> end;
        int status;
    } endings[] = {
        {"Escape", [](Program &) { hold_escape(); }, 0},
        {"Ctrl+Alt+End", [](Program &p) { p.hold_keys("ctrl+alt+End"); }, 0},
        {"SIGTERM", [](Program &p) { p.send(SIGTERM); }, 128 + SIGTERM},
        {"SIGINT", [](Program &p) { p.send(SIGINT); }, 128 + SIGINT},
        {"SIGHUP", [](Program &p) { p.send(SIGHUP); }, 128 + SIGHUP},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.how);
        Program p(&TEXTURE_PICTURE);
        expect_covered_by(p);
        EXPECT_EQ(output_at("DUMMY0"), "640x480+0+0") << "the cube's output was not switched alone";
        EXPECT_EQ(output_at("DUMMY1"), "1024x768+1024+0") << "the second output changed with the first";
        e.end(p);
        EXPECT_EQ(p.exit_status(), e.status) << p.errors();
        EXPECT_EQ(output_at("DUMMY0"), "1024x768+0+0") << "the cube's output was not given back";
        EXPECT_EQ(output_at("DUMMY1"), "1024x768+1024+0") << "the second output was not given back";
        EXPECT_EQ(xorg::screen_size(), screen_before);
        EXPECT_EQ(p.errors(), "");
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

// Without a 640x480 mode, full screen is the output's own mode: the window
// covers it, and the 640x480 picture lies in its middle, not stretched. The
// cube at 3 units, its corners at most sqrt(3) from its centre, reaches at
// most 0.6 of the frustum's half-width: 192 pixels of a 640-pixel picture,
// where a stretched one would reach 307.
TEST(FullScreenWithout640x480, TheOutputsOwnModeShowsThePictureInItsMiddle)
{
    if (const char *why = xorg::unavailable())
        GTEST_SKIP() << why;
    xorg::Server server(false);
    ASSERT_TRUE(server.started()) << server.why();
    ASSERT_EQ(std::system("xrandr --current | grep -q '640x480'"), 256) << "the server has a 640x480 mode";
    Program p(&TEXTURE_PICTURE);
    FullScreen::expect_covered_by(p, false, 1024, 768);
    EXPECT_EQ(xorg::output_at("DUMMY0"), "1024x768+0+0");
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    int left = 1024, right = -1, outside = 0;
    for (int frame = 0; frame < 20; ++frame, std::this_thread::sleep_for(50ms))
        for (int y = 0; y < 768; y += 8) {
            const std::vector<Rgb> row = xwin::read(d, p.window(), 0, y, 1024, 1);
            for (int x = 0; x < static_cast<int>(row.size()); ++x)
                if (row[x].r + row[x].g + row[x].b > 24) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    outside += y < 144 || y >= 624;
                }
        }
    XCloseDisplay(d);
    EXPECT_EQ(outside, 0) << "pixels lit above or below the picture: stretched";
    EXPECT_GE(left, 512 - 200) << "the cube reaches too far left: stretched";
    EXPECT_LE(right, 512 + 200) << "the cube reaches too far right: stretched";
    EXPECT_LT(left, right) << "nothing drawn";
    hold_escape();
    EXPECT_EQ(p.exit_status(), 0) << p.errors();
    EXPECT_EQ(p.errors(), "");
}

// The frame-rate line into head -n 1, full screen: once head has gone, the
// line stops and the cube goes on with the output switched, and the mode
// comes back when it ends.
TEST_F(FullScreen, TheFrameRateIntoHeadKeepsItGoingAndTheModeComesBack)
{
    char templ[] = "/tmp/cube-fps-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ, fifo = dir + "/fps", line = dir + "/line";
    bmp::save(dir + "/" + TEXTURE, TEXTURE_PICTURE);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t head = proc::start({"sh", "-c", "exec head -n 1 < '" + fifo + "' > '" + line + "'"});
    proc::Options o;
    o.folder = dir;
    o.output = fifo;
    o.errors = dir + "/errors";
    o.environment = {"TRANSLUCENT_CUBE_FPS=1"};
    pid_t cube = proc::start({program_path}, o);
    EXPECT_EQ(mode_becomes("640x480"), "640x480");
    int status = 0;
    ASSERT_EQ(waitpid(head, &status, 0), head);
    EXPECT_NE(proc::text_of(line).find(" FPS\n"), std::string::npos) << proc::text_of(line);
    std::this_thread::sleep_for(6s);  // past the next line's time
    ASSERT_EQ(waitpid(cube, &status, WNOHANG), 0) << "it ended once head had gone, status " << status;
    EXPECT_EQ(xorg::current_mode(), "640x480");
    hold_escape();
    pid_t ended = 0;
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         (ended = waitpid(cube, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(ended, cube) << "Escape did not end it";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(mode_becomes("1024x768"), "1024x768");
    EXPECT_EQ(proc::text_of(o.errors), "");
    run("rm -rf '" + dir + "'");
}

// Under a window manager (openbox, small, as on many light desktops): the
// window is its full-screen window, no input is grabbed, so the window
// manager's keys work, and the window is the program's own.
class UnderOpenbox : public FullScreen {
protected:
    void SetUp() override
    {
        FullScreen::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!xorg::Openbox::installed())
            GTEST_SKIP() << "openbox is not installed";
        openbox_ = std::make_unique<xorg::Openbox>();
        ASSERT_TRUE(openbox_->ready()) << "openbox did not take the screen";
    }
    void TearDown() override
    {
        openbox_.reset();
        FullScreen::TearDown();
    }
    std::unique_ptr<xorg::Openbox> openbox_;
};

// The shipped 48-pixel icon's pixels (RGBA), as ImageMagick reads the PNG.
std::vector<unsigned char> shipped_icon()
{
    std::FILE *p = popen("convert '" ICON_PNG "' -depth 8 rgba:-", "r");
    std::vector<unsigned char> bytes;
    if (!p)
        return bytes;
    for (int c; (c = std::fgetc(p)) != EOF;)
        bytes.push_back(static_cast<unsigned char>(c));
    pclose(p);
    return bytes;
}

TEST_F(UnderOpenbox, TheWindowIsFullScreenTheProgramsOwnAndAltF4EndsIt)
{
    Program p(&TEXTURE_PICTURE);
    expect_covered_by(p, true);
    EXPECT_EQ(p.property("_NET_WM_PID"), std::vector<long>{p.pid()});
    EXPECT_EQ(xorg::first_line_of(("xprop -id " + std::to_string(p.window()) + " _NET_WM_NAME").c_str()),
              "_NET_WM_NAME(UTF8_STRING) = \"Translucent Cube\"\n");
    const std::vector<long> icon = p.property("_NET_WM_ICON");
    const std::vector<unsigned char> shipped = shipped_icon();
    ASSERT_EQ(shipped.size(), 48u * 48 * 4);
    ASSERT_EQ(icon.size(), 2 + 48u * 48) << "no 48x48 icon";
    EXPECT_EQ(icon[0], 48);
    EXPECT_EQ(icon[1], 48);
    int unlike = 0;
    for (std::size_t i = 0; i < 48 * 48; ++i) {
        const unsigned long argb = static_cast<unsigned long>(icon[2 + i]) & 0xFFFFFFFFUL;  // Xlib may widen with the sign
        const unsigned char *rgba = &shipped[4 * i];
        const bool clear = rgba[3] < 128;
        const auto near = [](unsigned long a, unsigned char b) { return std::abs(int(a & 0xFF) - int(b)) <= 8; };
        const bool same = clear ? (argb >> 24) == 0
                                : (argb >> 24) == 0xFF && near(argb >> 16, rgba[0]) && near(argb >> 8, rgba[1]) &&
                                      near(argb, rgba[2]);
        unlike += !same;
    }
    EXPECT_EQ(unlike, 0) << "pixels of _NET_WM_ICON unlike the shipped icon's";
    p.hold_keys("alt+F4");
    EXPECT_EQ(p.exit_status(), 0) << p.errors();
    EXPECT_EQ(mode_becomes("1024x768"), "1024x768");
    EXPECT_EQ(p.errors(), "");
}

// Alt+Tab to another window gives the desktop its mode while the cube goes
// on turning; Alt+Tab back to the cube switches it again.
TEST_F(UnderOpenbox, AltTabAwayGivesTheModeBackAndComingBackSwitchesAgain)
{
    pid_t other = proc::start({"xlogo", "-geometry", "200x200+100+100"});
    bool shown = false;
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         !(shown = std::system("xdotool search --onlyvisible --class xlogo >/dev/null 2>&1") == 0) &&
         proc::running(other) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(shown) << "no other window; xlogo " << (proc::running(other) ? "runs" : "ended");
    Program p(&TEXTURE_PICTURE);
    expect_covered_by(p, true);
    const auto alt_tab = [] { return std::system("xdotool keydown alt key Tab sleep 0.2 keyup alt") == 0; };
    ASSERT_TRUE(alt_tab());
    EXPECT_EQ(mode_becomes("1024x768"), "1024x768") << "the other window has the focus, the mode stays 640x480";
    EXPECT_TRUE(p.frames_change()) << "the cube stopped turning";
    EXPECT_TRUE(p.alive());
    ASSERT_TRUE(alt_tab());
    expect_covered_by(p, true);
    proc::stop(other);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0) << p.errors();
    EXPECT_EQ(mode_becomes("1024x768"), "1024x768");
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
