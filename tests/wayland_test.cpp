// The real program on a Wayland desktop, through Xwayland, under a compositor
// of the test's own: full screen as a window of the desktop's size, the cube
// in its middle on the compositor's screen, as the compositor's screenshot
// shows it; a window on request; a picture renamed in; the endings; the
// compositor outliving it, and killed under it.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"

#include <X11/Xatom.h>  // after Xlib's own
#include "wayland.h"

using bmp::Rgb;
using namespace runner;
using namespace std::chrono_literals;

namespace {

const Rgb ORANGE{200, 100, 40}, TEAL{20, 160, 150};
// The cube's near face is 320x240 pixels: a uniform picture covers most of it.
constexpr long FACE_PIXELS = 40'000;

// Whether the program's window comes to fill the X screen, in the window
// manager's full-screen state (_NET_WM_STATE_FULLSCREEN): at the screen's
// size, or at the size of a mode Xwayland emulates for it and scales to the
// screen (the rectangle it names in _XWAYLAND_RANDR_EMU_MONITOR_RECTS).
bool fills_the_screen(Program &p, std::chrono::milliseconds patience = 5s)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const std::pair<int, int> screen{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    XCloseDisplay(d);
    bool full = false;
    for (const auto until = std::chrono::steady_clock::now() + patience;
         !full && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
        const bool state = p.in_state("_NET_WM_STATE_FULLSCREEN");
        const std::vector<long> emulated = p.property("_XWAYLAND_RANDR_EMU_MONITOR_RECTS");
        const std::pair<int, int> size = p.window_size();
        const bool scaled = emulated.size() == 4 && emulated[0] == 0 && emulated[1] == 0 &&
                            size == std::pair<int, int>(static_cast<int>(emulated[2]), static_cast<int>(emulated[3]));
        full = state && (size == screen || scaled);
    }
    return full;
}

// Whether the window is in a 640x480 mode Xwayland emulates for it.
bool in_an_emulated_640x480(Program &p)
{
    return p.property("_XWAYLAND_RANDR_EMU_MONITOR_RECTS") == std::vector<long>{0, 0, 640, 480};
}

// Whether a screenshot shows the 640x480 picture in the middle of a black
// screen: a face of colour `c` about the centre, and black in every corner.
bool centred_on_black(const wayland::Picture &shot, Rgb c)
{
    if (shot.width < 640 || shot.height < 480)
        return false;
    const auto at = [&](int x, int y) { return shot.pixels[static_cast<std::size_t>(y) * shot.width + x]; };
    const Rgb black{0, 0, 0};
    for (const auto &[x, y] : {std::pair{5, 5}, {shot.width - 5, 5}, {5, shot.height - 5}, {shot.width - 5, shot.height - 5}})
        if (!near_colour(at(x, y), black))
            return false;
    return near_colour(at(shot.width / 2, shot.height / 2), c) && shot.count(c) > FACE_PIXELS;
}

// Whether a compositor's screenshot comes to pass `check` within the patience.
template <class Screenshot, class Check>
bool screen_comes_to(Screenshot screenshot, Check check, std::chrono::seconds patience = 5s)
{
    for (const auto until = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(200ms))
        if (check(screenshot()))
            return true;
    return false;
}

bool shows_a_face(const wayland::Picture &shot, Rgb c) { return shot.count(c) > FACE_PIXELS; }

// The program come up wearing the orange picture it started with, and full
// screen unless it was started in a window.
void expect_up_in_orange(Program &p, bool full_screen = true)
{
    ASSERT_NE(p.window(), 0u) << p.errors();
    Rgb seen;
    EXPECT_TRUE(p.centre_becomes(ORANGE, seen, 10s)) << describe(seen) << p.errors();
    if (full_screen) {
        EXPECT_TRUE(fills_the_screen(p)) << "not full screen: " << p.where();
    }
}

// The compositor killed under it takes Xwayland with it: one line, status 1.
void expect_one_line_when_killed_under(Program &p, wayland::Compositor &compositor)
{
    p.let_go_of_the_display();
    compositor.kill_it();
    EXPECT_EQ(p.exit_status(5s), 1);
    EXPECT_EQ(p.errors(), "translucent-cube: lost the connection to the X display\n");
}

// How a run is ended, and the status it must end with.
struct Ending {
    const char *how;
    std::function<void(Program &)> end;
    int status;
};

class UnderWeston : public ::testing::Test {
protected:
    void SetUp() override
    {
        weston_ = std::make_unique<wayland::Weston>();
        if (const char *why = weston_->why_not())
            GTEST_SKIP() << why;
        setenv("DISPLAY", weston_->display().c_str(), 1);
    }
    // The program, showing the orange picture on the compositor's screen.
    std::unique_ptr<Program> start()
    {
        const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
        auto p = std::make_unique<Program>(&texture);
        Rgb seen;
        EXPECT_TRUE(p->centre_becomes(ORANGE, seen, 10s)) << describe(seen) << p->errors();
        return p;
    }
    // Whether the compositor's screen comes to pass `check`.
    template <class Check>
    bool weston_screen_comes_to(Check check)
    {
        return screen_comes_to([&] { return weston_->screenshot(); }, check);
    }
    // Whether the compositor's screen comes to show a face of colour `c`.
    bool screen_shows(Rgb c)
    {
        return weston_screen_comes_to([&](const wayland::Picture &shot) { return shows_a_face(shot, c); });
    }
    std::unique_ptr<wayland::Weston> weston_;
};

}  // namespace

// Full screen, as a window of the desktop's size, the cube in its middle on
// a black screen; a picture renamed in shows there.
TEST_F(UnderWeston, TheCubeIsFullScreenOnTheScreenAndAPictureRenamedInShows)
{
    auto p = start();
    ASSERT_NE(p->window(), 0u);
    EXPECT_TRUE(fills_the_screen(*p)) << "not full screen";
    EXPECT_TRUE(screen_shows(ORANGE)) << "the compositor's screen has no cube";
    EXPECT_TRUE(weston_screen_comes_to([](const wayland::Picture &shot) { return centred_on_black(shot, ORANGE); }))
        << "the cube is not in the middle of a black screen";
    EXPECT_EQ(p->window_title(), "Translucent Cube");
    EXPECT_EQ(p->window_class(), std::make_pair(std::string("translucent-cube"), std::string("translucent-cube")));
    bmp::save_by_rename(p->file(), bmp::uniform(32, 32, TEAL));
    EXPECT_TRUE(screen_shows(TEAL)) << "the picture renamed in does not show";
    EXPECT_TRUE(p->frames_change()) << "the frames do not change";
    p->click_close_button();
    EXPECT_EQ(p->exit_status(5s), 0);
    EXPECT_EQ(p->errors(), "");
    EXPECT_TRUE(weston_->running()) << "the compositor went with it";
}

// Asked for a window, it keeps its 640x480 window, with the compositor's
// desktop about it.
TEST_F(UnderWeston, AWindowOnRequestStaysAWindow)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    Program p(&texture, {}, true, {{"TRANSLUCENT_CUBE_WINDOW", "1"}});
    ASSERT_NE(p.window(), 0u) << p.errors();
    Rgb seen;
    EXPECT_TRUE(p.centre_becomes(ORANGE, seen, 10s)) << describe(seen) << p.errors();
    EXPECT_TRUE(screen_shows(ORANGE)) << "the compositor's screen has no cube";
    EXPECT_FALSE(fills_the_screen(p, 1s)) << "full screen, though a window was asked for";
    EXPECT_EQ(p.window_size(), std::make_pair(640, 480));
    p.click_close_button();
    EXPECT_EQ(p.exit_status(5s), 0);
}

// The close button and SIGTERM each end it as on X; the compositor lives on.
// Under headless weston no seat has a keyboard, so its window manager gives
// no X window the keyboard focus, and Escape sent through XTEST reaches none;
// a pointer click sent through XTEST there stops Xwayland (status 6). So the
// close button is what the window manager sends for it, WM_DELETE_WINDOW, and
// Escape is typed under the nested weston below.
TEST_F(UnderWeston, TheCloseButtonAndSignalsEndItAndTheCompositorLivesOn)
{
    const Ending endings[] = {
        {"the close button", [](Program &p) { p.click_close_button(); }, 0},
        {"SIGTERM", [](Program &p) { p.send(SIGTERM); }, 128 + SIGTERM},
        {"SIGINT", [](Program &p) { p.send(SIGINT); }, 128 + SIGINT},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.how);
        auto p = start();
        ASSERT_NE(p->window(), 0u);
        std::this_thread::sleep_for(300ms);
        e.end(*p);
        EXPECT_EQ(p->exit_status(5s), e.status) << p->errors();
        EXPECT_TRUE(weston_->running()) << "the compositor went with it";
    }
}

// The compositor killed under it takes Xwayland with it: one line, status 1.
TEST_F(UnderWeston, TheCompositorKilledUnderItEndsItWithOneLine)
{
    auto p = start();
    ASSERT_NE(p->window(), 0u);
    expect_one_line_when_killed_under(*p, *weston_);
}

// --- GNOME's compositor ------------------------------------------------------------

namespace {

class UnderMutter : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutter_ = std::make_unique<wayland::Mutter>();
        if (const char *why = mutter_->why_not())
            GTEST_SKIP() << why;
        setenv("DISPLAY", mutter_->display().c_str(), 1);
        setenv("XAUTHORITY", mutter_->authority().c_str(), 1);
    }
    void TearDown() override { unsetenv("XAUTHORITY"); }
    std::unique_ptr<wayland::Mutter> mutter_;
};

}  // namespace

// Under GNOME's compositor the cube opens its window, which mutter shows full
// screen and gives the keyboard; frames come with the picture, its title and
// class are set, a picture renamed in shows, and Escape, the close button and
// SIGTERM end it; mutter lives on.
TEST_F(UnderMutter, TheCubeRunsFullScreenEndsAsOnXAndMutterLivesOn)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    const Ending endings[] = {
        {"Escape", [](Program &p) { p.hold_escape(); }, 0},
        {"the close button", [](Program &p) { p.click_close_button(); }, 0},
        {"SIGTERM", [](Program &p) { p.send(SIGTERM); }, 128 + SIGTERM},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.how);
        Program p(&texture);
        ASSERT_NO_FATAL_FAILURE(expect_up_in_orange(p));
        EXPECT_TRUE(p.frames_change()) << "the frames do not change";
        EXPECT_EQ(p.window_title(), "Translucent Cube");
        EXPECT_EQ(p.window_class(), std::make_pair(std::string("translucent-cube"), std::string("translucent-cube")));
        bmp::save_by_rename(p.file(), bmp::uniform(32, 32, TEAL));
        Rgb seen;
        EXPECT_TRUE(p.centre_becomes(TEAL, seen, 5s)) << "the picture renamed in does not show: " << describe(seen);
        e.end(p);
        EXPECT_EQ(p.exit_status(5s), e.status) << p.errors();
        EXPECT_TRUE(mutter_->running()) << "mutter went with it";
    }
}

// Mutter killed under it takes its Xwayland with it: one line, status 1.
TEST_F(UnderMutter, TheCompositorKilledUnderItEndsItWithOneLine)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    Program p(&texture);
    ASSERT_NE(p.window(), 0u) << p.errors();
    EXPECT_TRUE(fills_the_screen(p)) << "not full screen";
    expect_one_line_when_killed_under(p, *mutter_);
}

// Nested in an Xvfb of the test's own, mutter draws what it shows into that
// Xvfb: the cube is there, in its window, filling the screen in the mode
// Xwayland emulates for it, and mutter and an X client beside it are still
// running once it has ended.
TEST(UnderNestedMutter, TheCubeIsOnGnomesScreenAndMutterAndItsNeighbourLiveOn)
{
    wayland::Mutter mutter(true);
    if (const char *why = mutter.why_not())
        GTEST_SKIP() << why;
    setenv("DISPLAY", mutter.display().c_str(), 1);
    setenv("XAUTHORITY", mutter.authority().c_str(), 1);
    pid_t neighbour = proc::start({"xclock"}, {}, "/dev/null");
    {
        const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
        Program p(&texture);
        ASSERT_NO_FATAL_FAILURE(expect_up_in_orange(p));
        // Mutter shows the window anew once Xwayland scales it: on a loaded
        // machine that takes some seconds.
        EXPECT_TRUE(screen_comes_to([&] { return mutter.screenshot(); },
                                    [](const wayland::Picture &shot) { return shows_a_face(shot, ORANGE); }, 15s))
            << "GNOME's screen has no cube";
        // Xwayland emulates 640x480 for it and scales its window to GNOME's
        // 1280x960 monitor. Unscaled, the cube lies within 0.6 of the
        // frustum's half-width each way (its corners, sqrt(3) from its
        // centre, 3 units off): 384x288 pixels, which scaled twice each way
        // is four times as many.
        EXPECT_TRUE(in_an_emulated_640x480(p)) << "Xwayland did not take a 640x480 mode for it";
        EXPECT_TRUE(screen_comes_to([&] { return mutter.screenshot(); },
                                    [](const wayland::Picture &shot) { return shot.count(ORANGE) > 384 * 288; }, 15s))
            << "the picture is not scaled to GNOME's screen";
        p.hold_escape();
        EXPECT_EQ(p.exit_status(5s), 0) << p.errors();
    }
    EXPECT_TRUE(mutter.running()) << "mutter went with it";
    EXPECT_TRUE(proc::running(neighbour)) << "the X client beside it went with it";
    proc::stop(neighbour);
    unsetenv("XAUTHORITY");
}

// --- Nested compositors: endings by the user's keyboard and pointer ---------------
//
// Headless compositors have no keyboard or pointer. Nested in an Xvfb of the
// test's own, a compositor's seat has that server's, as a desktop's has the
// user's: what is typed or clicked there reaches the cube through the
// compositor and its X window manager.

namespace {

// Where a compositor's title bar has its close button: its middle lies this
// many pixels in from the right edge of the window's picture, and up from its top.
struct CloseButton {
    int in_from_right, up_from_top;
};
constexpr CloseButton WESTON_CLOSE_BUTTON{14, 14};  // weston 10's own frame
constexpr CloseButton MUTTER_CLOSE_BUTTON{19, 19};  // GNOME's title bar (mutter 43)

// How the user ends it, and whether it is started in a window for that.
struct UserEnding {
    const char *how;
    bool in_a_window;
    std::function<bool(const wayland::OuterX &, Program &, CloseButton)> end;
};

// Set when a key typed on the compositor's screen never reached the cube's
// X server: the compositor kept it, and nothing of the program's is tested.
bool key_kept_by_the_compositor = false;

// Escape is held until the cube goes (2 s at most), as a user holds it: the
// key is sampled once a frame, and through a nested compositor on a loaded
// machine a frame can take longer than a quick press. Weston's nested X11
// backend now and then hands a key pressed on the Xvfb under it to no one
// (the cube's X server never has it down, while the cube's window has the
// focus and frames come): as a user would, the cube is clicked first and the
// key pressed again, three times at most; whether the cube's X server ever
// had it down is watched meanwhile.
const UserEnding ESCAPE{"Escape", false, [](const wayland::OuterX &outer, Program &p, CloseButton) {
                            const auto [x, y] = p.window_position();
                            const auto [w, h] = p.window_size();
                            if (!outer.click(x + w / 2, y + h / 2) || !outer.take_focus())
                                return false;
                            bool typed = true, reached = false;
                            for (int press = 0; press < 3 && !p.ended_within(0ms); ++press) {
                                typed = outer.keys_down("Escape") && typed;
                                for (const auto until = std::chrono::steady_clock::now() + 2s;
                                     !p.ended_within(20ms) && std::chrono::steady_clock::now() < until;)
                                    reached = reached || p.key_down_on_the_display(XK_Escape);
                                typed = outer.keys_up("Escape") && typed;
                            }
                            key_kept_by_the_compositor = !p.ended_within(0ms) && !reached;
                            return typed;
                        }};
const UserEnding ALT_F4{"Alt+F4", false,
                        [](const wayland::OuterX &outer, Program &, CloseButton) { return outer.hold_keys("alt+F4"); }};
const UserEnding CLOSE_BUTTON{"the close button", true, [](const wayland::OuterX &outer, Program &p, CloseButton b) {
                                  const auto [x, y] = p.window_position();
                                  return outer.click(x + 640 - b.in_from_right, y - b.up_from_top);
                              }};

// Each ending in turn, under a nested compositor: the cube up with its picture
// (full screen, or in its window), ended by the user with 0, and the
// compositor still running.
void expect_the_user_ends_it(wayland::Compositor &compositor, CloseButton button,
                             std::initializer_list<UserEnding> endings)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    for (const UserEnding &e : endings) {
        SCOPED_TRACE(e.how);
        Program p(&texture, {}, true, e.in_a_window ? Program::Environment{{"TRANSLUCENT_CUBE_WINDOW", "1"}} : Program::Environment{});
        ASSERT_NO_FATAL_FAILURE(expect_up_in_orange(p, !e.in_a_window));
        key_kept_by_the_compositor = false;
        ASSERT_TRUE(e.end(*compositor.outer(), p, button)) << "xdotool could not type or click on the Xvfb";
        if (key_kept_by_the_compositor) {
            std::printf("%s: the compositor never handed the key to the cube's X server; not a test of the cube\n",
                        e.how);
            continue;
        }
        EXPECT_EQ(p.exit_status(5s), 0) << p.errors();
        EXPECT_TRUE(compositor.running()) << "the compositor went with it";
    }
}

}  // namespace

TEST(UnderNestedWeston, EscapeAndTheCloseButtonEndIt)
{
    wayland::Weston weston(true);
    if (const char *why = weston.why_not())
        GTEST_SKIP() << why;
    setenv("DISPLAY", weston.display().c_str(), 1);
    expect_the_user_ends_it(weston, WESTON_CLOSE_BUTTON, {ESCAPE, CLOSE_BUTTON});
}

TEST(UnderNestedMutter, EscapeAltF4AndTheCloseButtonEndIt)
{
    wayland::Mutter mutter(true);
    if (const char *why = mutter.why_not())
        GTEST_SKIP() << why;
    setenv("DISPLAY", mutter.display().c_str(), 1);
    setenv("XAUTHORITY", mutter.authority().c_str(), 1);
    expect_the_user_ends_it(mutter, MUTTER_CLOSE_BUTTON, {ESCAPE, ALT_F4, CLOSE_BUTTON});
    unsetenv("XAUTHORITY");
}

int main(int argc, char **argv)
{
    if (!take_arguments(argc, argv, "PROGRAM"))
        return 2;
    return RUN_ALL_TESTS();
}
