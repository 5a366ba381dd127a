// The real program on a (virtual) X display: its window, its picture, its
// texture file changing under it, and how it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>  // before the X headers

#include "bmp_writer.h"
#include "x_window.h"

using bmp::Rgb;
using namespace std::chrono_literals;

namespace {

std::string program_path;  // the binary under test
std::string shipped_texture;

constexpr const char *TEXTURE = "texture0001.bmp";
constexpr int TOLERANCE = 3;

bool near_colour(Rgb a, Rgb b, int tolerance = TOLERANCE)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

void write_file(const std::string &path, const bmp::Bytes &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

int run(const std::string &command) { return std::system(command.c_str()); }

// One run of the program in a folder of its own, on this test's display.
class Program {
public:
    explicit Program(const bmp::Bytes *texture, std::vector<std::string> args = {}, bool with_display = true)
    {
        char templ[] = "/tmp/cube-program-XXXXXX";
        dir_ = mkdtemp(templ);
        if (texture)
            write_file(file(), *texture);
        const std::string err = dir_ + "/stderr.txt";
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0)
                _exit(127);
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (!with_display)
                unsetenv("DISPLAY");
            std::vector<char *> argv{const_cast<char *>(program_path.c_str())};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program_path.c_str(), argv.data());
            _exit(127);
        }
        display_ = with_display ? XOpenDisplay(nullptr) : nullptr;
    }

    ~Program()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (display_)
            XCloseDisplay(display_);
        run("rm -rf '" + dir_ + "'");
    }

    std::string file() const { return dir_ + "/" + TEXTURE; }

    // The program's visible 640x480 window, once it has one.
    Window window(std::chrono::milliseconds patience = 10s)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!window_ && std::chrono::steady_clock::now() < until && alive()) {
            window_ = xwin::find(display_, 640, 480);
            if (!window_)
                std::this_thread::sleep_for(50ms);
        }
        return window_;
    }

    Rgb pixel(int x, int y)
    {
        if (!window())
            return {0, 0, 0};
        const std::vector<Rgb> one = xwin::read(display_, window(), x, y, 1, 1);
        return one.empty() ? Rgb{0, 0, 0} : one[0];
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

    // Holds Escape down long enough for a frame to sample it.
    void hold_escape()
    {
        const std::string w = std::to_string(window());
        run("xdotool windowfocus --sync " + w + " keydown Escape sleep 0.15 keyup Escape");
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
        const auto until = std::chrono::steady_clock::now() + patience;
        while (alive() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        if (!ended_)
            return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

    std::string errors() const
    {
        std::ifstream in(dir_ + "/stderr.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    Display *display_ = nullptr;
    Window window_ = 0;
    bool ended_ = false;
    int status_ = 0;
};

const Rgb ORANGE{200, 100, 40}, TEAL{20, 160, 150};

}  // namespace

TEST(Program, OpensA640x480WindowShowingTheTexture)
{
    const bmp::Bytes texture = bmp::uniform(32, 32, ORANGE);
    Program p(&texture);
    ASSERT_NE(p.window(), 0u) << p.errors();
    Rgb seen;
    EXPECT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
    EXPECT_TRUE(near_colour(p.pixel(10, 10), {0, 0, 0})) << "outside the cube";
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), "");
}

TEST(Program, ShipsAColourfulTexture)
{
    std::ifstream in(shipped_texture, std::ios::binary);
    const bmp::Bytes texture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(texture.size(), 54u);
    Program p(&texture);
    ASSERT_NE(p.window(), 0u) << p.errors();
    std::this_thread::sleep_for(500ms);
    std::set<std::uint32_t> colours;
    for (int y = 130; y < 350; y += 10)
        for (int x = 170; x < 470; x += 10)
            colours.insert(p.pixel(x, y).pack());
    EXPECT_GT(colours.size(), 12u) << "the picture is not textured";
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
}

TEST(Program, ReplacedFileShowsItsNewPicture)
{
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE), second = bmp::uniform(300, 20, TEAL);
    const std::pair<const char *, std::function<void(const std::string &)>> ways[] = {
        {"by rename", [&](const std::string &path) {
             write_file(path + ".tmp", second);
             std::rename((path + ".tmp").c_str(), path.c_str());
         }},
        {"rewritten in place", [&](const std::string &path) { write_file(path, second); }},
    };
    for (const auto &[how, replace] : ways) {
        SCOPED_TRACE(how);
        Program p(&first);
        Rgb seen;
        ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
        replace(p.file());
        EXPECT_TRUE(p.centre_becomes(TEAL, seen, 3s)) << describe(seen);
        p.hold_escape();
        EXPECT_EQ(p.exit_status(), 0);
    }
}

TEST(Program, DeletedFileKeepsTheLastTextureUntilItComesBack)
{
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE), second = bmp::uniform(32, 32, TEAL);
    Program p(&first);
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
    std::remove(p.file().c_str());
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(p.alive());
    EXPECT_TRUE(near_colour(p.pixel(320, 240), ORANGE)) << describe(p.pixel(320, 240));
    write_file(p.file() + ".tmp", second);  // whole at once, so it is never seen half-written
    std::rename((p.file() + ".tmp").c_str(), p.file().c_str());
    EXPECT_TRUE(p.centre_becomes(TEAL, seen, 3s)) << describe(seen);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    const std::string errors = p.errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("No such file or directory; keeping the last texture"), std::string::npos) << errors;
}

// Untextured and lit from the start: two faces of grey 0.777 at half opacity.
TEST(Program, NoFileAtAllShowsTheUntexturedCubeAndSaysSoOnce)
{
    Program p(nullptr);
    Rgb seen;
    EXPECT_TRUE(p.centre_becomes({198, 198, 198}, seen, 5s)) << describe(seen);
    std::this_thread::sleep_for(300ms);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(),
              "translucent-cube: texture0001.bmp: No such file or directory; the cube stays untextured\n");
}

TEST(Program, CloseButtonEndsItLikeEscape)
{
    const bmp::Bytes texture = bmp::uniform(8, 8, ORANGE);
    Program p(&texture);
    ASSERT_NE(p.window(), 0u);
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
    p.click_close_button();
    EXPECT_EQ(p.exit_status(), 0);
}

TEST(Program, ArgumentsChangeNothing)
{
    const bmp::Bytes texture = bmp::uniform(8, 8, TEAL);
    Program p(&texture, {"--help", "-w", "800", "other.bmp", "a b", ""});
    ASSERT_NE(p.window(), 0u) << p.errors();
    Rgb seen;
    EXPECT_TRUE(p.centre_becomes(TEAL, seen)) << describe(seen);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), "");
}

TEST(Program, WithoutADisplayItSaysWhyInOneLineAndFails)
{
    const bmp::Bytes texture = bmp::uniform(8, 8, TEAL);
    Program p(&texture, {}, false);
    EXPECT_EQ(p.exit_status(5s), 1);
    const std::string errors = p.errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.rfind("translucent-cube: cannot ", 0), 0u) << errors;
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM SHIPPED_TEXTURE\n", argv[0]);
        return 2;
    }
    char *program = realpath(argv[1], nullptr);
    if (!program) {
        std::fprintf(stderr, "%s: no such program\n", argv[1]);
        return 2;
    }
    program_path = program;
    std::free(program);
    shipped_texture = argv[2];
    // A window can vanish between two requests when the program ends; that is
    // for the test to see, not a reason to abort.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    return RUN_ALL_TESTS();
}
