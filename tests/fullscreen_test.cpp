// Full screen, on a real X server that can switch modes: Xorg with the dummy
// video driver, a 1024x768 desktop that also has a 640x480 mode, started and
// stopped by each test. The program switches the screen to 640x480 and covers
// it; however it ends, the desktop gets its mode back.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"
#include "share.h"

using namespace runner;
using namespace std::chrono_literals;

namespace {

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

bool exists(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// What the server's first line of `xvidtune -show` names: the mode in use, "1024x768".
std::string current_mode()
{
    std::FILE *p = popen("xvidtune -show 2>/dev/null", "r");
    if (!p)
        return "";
    char line[256] = "";
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    const std::string s = got ? line : "";
    const std::size_t open = s.find('"'), close = s.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos ? "" : s.substr(open + 1, close - open - 1);
}

// Waits for the server's mode to become `want`; returns the last one seen.
std::string mode_becomes(const std::string &want, std::chrono::milliseconds patience = 5s)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    std::string seen;
    while ((seen = current_mode()) != want && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    return seen;
}

// Escape, pressed for long enough, to whoever holds the keyboard: the
// full-screen program grabs it.
void hold_escape() { run("xdotool keydown Escape sleep 0.15 keyup Escape"); }

class FullScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "Xorg with the dummy driver starts only as root here";
        if (!exists("/usr/lib/xorg/modules/drivers/dummy_drv.so") || run("command -v Xorg xvidtune >/dev/null") != 0)
            GTEST_SKIP() << "needs xserver-xorg-core, xserver-xorg-video-dummy and x11-xserver-utils";
        char templ[] = "/tmp/cube-xorg-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        std::FILE *conf = std::fopen((dir_ + "/xorg.conf").c_str(), "w");
        std::fputs(XORG_CONF, conf);
        std::fclose(conf);
        mkdir((dir_ + "/conf.d").c_str(), 0755);  // no configuration of the machine's own
        start_server();
    }

    void TearDown() override
    {
        stop_server();
        if (!dir_.empty())
            run("rm -rf '" + dir_ + "'");
    }

    void start_server()
    {
        int n = 70;
        while (exists("/tmp/.X" + std::to_string(n) + "-lock") || exists("/tmp/.X11-unix/X" + std::to_string(n)))
            ++n;
        display_ = ":" + std::to_string(n);
        server_ = fork();
        if (server_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
            execlp("Xorg", "Xorg", display_.c_str(), "-config", (dir_ + "/xorg.conf").c_str(), "-configdir",
                   (dir_ + "/conf.d").c_str(), "-logfile", (dir_ + "/Xorg.log").c_str(), "-noreset", "-nolisten",
                   "tcp", "-novtswitch", "-sharevts", static_cast<char *>(nullptr));
            _exit(127);
        }
        setenv("DISPLAY", display_.c_str(), 1);
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < until) {
            if (Display *d = XOpenDisplay(nullptr)) {
                XCloseDisplay(d);
                ASSERT_EQ(current_mode(), "1024x768") << "the desktop does not start in its own mode";
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        FAIL() << "Xorg did not start on " << display_ << "; see " << dir_ << "/Xorg.log";
    }

    void stop_server(int signal_number = SIGTERM)
    {
        if (server_ <= 0)
            return;
        kill(server_, signal_number);
        waitpid(server_, nullptr, 0);
        server_ = -1;
    }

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

    std::string dir_, display_;
    pid_t server_ = -1;
};

const bmp::Bytes TEXTURE_PICTURE = bmp::make(bmp::Kind::Rgb24, 64, 64, [](int x, int y) {
    return Rgb{std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t(255 - x * 2)};
});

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
    return RUN_ALL_TESTS();
}
