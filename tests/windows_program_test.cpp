// The Windows program, as unpacked from its zip, run under Wine on this test's
// X display and driven from outside as a user would: in a folder of its own,
// and (as root) in a share of the tests' own that stops answering.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"
#include "share.h"
#include "xorg_server.h"

using namespace runner;
using namespace std::chrono_literals;

namespace {

std::string seeds;   // the fuzz seeds, good and hostile files
std::string prefix;  // the Wine prefix of the tests' own
std::string writer;  // rename_writer.exe

// Ends a prefix's Wine server and its desktop process, which keep the X
// display they were started on.
void end_wine_server(const std::string &of)
{
    run("WINEPREFIX='" + of + "' /usr/lib/wine/wineserver -k >/dev/null 2>&1");
    run("WINEPREFIX='" + of + "' /usr/lib/wine/wineserver -w >/dev/null 2>&1");
}

constexpr auto STARTING = 60s;  // Wine's first start in a new prefix makes the prefix
// A refusal is said once the name has kept its look for a second; Wine is slow to start frames.
constexpr auto REFUSAL_SAID = 2s;
const Rgb ORANGE{240, 140, 20}, TEAL{20, 160, 170};

bmp::Bytes colourful()
{
    return bmp::make(bmp::Kind::Rgb24, 64, 64, [](int x, int y) {
        return Rgb{std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t(255 - x * 2)};
    });
}

}  // namespace

TEST(UnderWine, ShowsTheTexturedCubeAndEscapeEndsIt)
{
    const bmp::Bytes texture = colourful();
    Program p(&texture);
    ASSERT_NE(p.window(STARTING), 0u) << p.errors();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(p.colours_in_the_middle(), 12u) << "the picture is not textured";
    p.hold_escape();
    EXPECT_EQ(p.exit_status(10s), 0);
    EXPECT_EQ(p.errors(), "");
}

TEST(UnderWine, ATextureRenamedOverTheFileShows)
{
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE), second = bmp::uniform(32, 32, TEAL);
    Program p(&first);
    ASSERT_NE(p.window(STARTING), 0u) << p.errors();
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen, 10s)) << describe(seen) << " in " << p.where() << p.errors();
    bmp::save_by_rename(p.file(), second);
    EXPECT_TRUE(p.centre_becomes(TEAL, seen, 5s)) << describe(seen) << " in " << p.where() << p.errors();
    p.hold_escape();
    EXPECT_EQ(p.exit_status(10s), 0);
}

// Untextured and lit grey, and one line on the console, which also says where
// the sample that came in the zip lies.
TEST(UnderWine, AMissingFileGivesTheGreyCubeAndOneLine)
{
    Program p(nullptr);
    ASSERT_NE(p.window(STARTING), 0u) << p.errors();
    std::this_thread::sleep_for(REFUSAL_SAID);
    const Rgb c = p.pixel(320, 240);
    EXPECT_TRUE(near_colour(c, {c.r, c.r, c.r}, 2) && c.r > 40) << "not grey: " << describe(c);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(10s), 0);
    const std::string said = p.errors();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("translucent-cube: texture0001.bmp: No such file or directory; the cube stays untextured"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\\sample\\texture0001.bmp)"), std::string::npos) << "no word of the sample: " << said;
}

TEST(UnderWine, AHostileFileLeavesItRunning)
{
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE);
    Program p(&first);
    ASSERT_NE(p.window(STARTING), 0u) << p.errors();
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen, 10s)) << describe(seen) << " in " << p.where() << p.errors();
    for (const char *name : {"bad-RLE8-run-past-the-right-edge.bmp", "bad-width-16385.bmp", "bad-zero-planes.bmp"}) {
        SCOPED_TRACE(name);
        const bmp::Bytes hostile = bmp::load(seeds + "/" + name);
        ASSERT_FALSE(hostile.empty());
        bmp::save_by_rename(p.file(), hostile);
        std::this_thread::sleep_for(REFUSAL_SAID);
        ASSERT_TRUE(p.alive()) << p.errors();
        EXPECT_TRUE(near_colour(p.pixel(320, 240), ORANGE)) << "the last texture stays";
    }
    p.hold_escape();
    EXPECT_EQ(p.exit_status(10s), 0);
    const std::string said = p.errors();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3) << "one line a file: " << said;
}

// Windows renames no file over one that is open. A writer renames finished
// copies over the texture file 200 times, 5 ms apart, while the program runs:
// only a rename that meets a read in progress can fail, and the last picture
// shows.
TEST(UnderWine, RenamesOverTheFileWhileItRunsSucceed)
{
    constexpr int RENAMES = 200, MOST_FAILED = RENAMES / 100;
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE), second = bmp::uniform(32, 32, TEAL);
    Program p(&first);
    ASSERT_NE(p.window(STARTING), 0u) << p.errors();
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen, 10s)) << describe(seen) << " in " << p.where() << p.errors();
    bmp::save(p.folder() + "/first.bmp", first);
    bmp::save(p.folder() + "/second.bmp", second);
    const std::string command = "cd '" + p.folder() + "' && WINEPREFIX='" + prefix +
                                "' WINEDEBUG=-all /usr/lib/wine/wine64 '" + writer + "' texture0001.bmp " +
                                std::to_string(RENAMES) + " 5 first.bmp second.bmp";
    std::string said;
    if (std::FILE *out = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, out))
            said += line;
        pclose(out);
    }
    std::printf("%s", said.c_str());
    int failed = -1;
    ASSERT_EQ(std::sscanf(said.c_str(), "%d of", &failed), 1) << "the writer said: " << said;
    EXPECT_LE(failed, MOST_FAILED) << said;
    EXPECT_TRUE(p.centre_becomes(TEAL, seen, 5s)) << describe(seen) << " in " << p.where() << p.errors();
    ASSERT_TRUE(p.alive()) << p.errors();
    p.hold_escape();
    EXPECT_EQ(p.exit_status(10s), 0);
}

// On Windows, ImageMagick is `magick`; its `convert` is the system's
// FAT-to-NTFS converter. The line for a picture of another kind names the
// Windows way to make a BMP file of it and put it in place whole.
TEST(UnderWine, APictureOfAnotherKindGetsTheWindowsHint)
{
    const bmp::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    Program p(&png);
    ASSERT_NE(p.window(STARTING), 0u) << p.errors();
    std::this_thread::sleep_for(REFUSAL_SAID);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(10s), 0);
    const std::string said = p.errors();
    EXPECT_NE(said.find("it is a PNG picture, not a BMP file (make one of it: magick in.png new.bmp && "
                        "move /y new.bmp texture0001.bmp)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("convert"), std::string::npos) << said;
}

// Ctrl-C ends it as Windows ends a console program, with STATUS_CONTROL_C_EXIT
// (0xC000013A), which Wine's process gives the shell as its low byte; Escape
// gives 0. (Wine turns the SIGINT a terminal sends into the console's Ctrl-C.)
TEST(UnderWine, CtrlCEndsItWithWindowsOwnStatus)
{
    constexpr int CONTROL_C_EXIT_LOW_BYTE = 0x3A;
    const bmp::Bytes texture = colourful();
    Program p(&texture);
    ASSERT_NE(p.window(STARTING), 0u) << p.errors();
    std::this_thread::sleep_for(500ms);
    p.send(SIGINT);
    EXPECT_EQ(p.exit_status(10s), CONTROL_C_EXIT_LOW_BYTE) << p.errors();
    EXPECT_EQ(p.errors(), "");
}

// Clicked once it runs, when frames come: on two processors, start-up under
// Wine outlasted the half second this test once waited, and a close asked
// that early went unanswered.
TEST(UnderWine, TheCloseButtonEndsIt)
{
    const bmp::Bytes texture = colourful();
    Program p(&texture);
    ASSERT_NE(p.window(STARTING), 0u) << p.errors();
    ASSERT_TRUE(p.frames_change(STARTING)) << "no frames come";
    p.click_close_button();
    EXPECT_EQ(p.exit_status(10s), 0);
}

// Full screen on an X server that can switch modes: Windows' display change,
// through Wine, switches the desktop to 640x480; Escape ends the program and
// the desktop gets its mode back.
TEST(UnderWine, FullScreenSwitchesTheModeAndEscapeGivesItBack)
{
    if (const char *why = xorg::unavailable())
        GTEST_SKIP() << why;
    xorg::Server server;
    ASSERT_TRUE(server.started()) << server.why();
    // A prefix of its own, made on this server: a prefix made on the virtual
    // display, which has no 640x480 mode, does not always switch.
    const std::string own = prefix + "-fullscreen";
    run("rm -rf '" + own + "'");
    ASSERT_EQ(run("WINEPREFIX='" + own + "' WINEDEBUG=-all /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1"), 0);
    const bmp::Bytes texture = colourful();
    Program p(&texture, {}, true, {{"WINEPREFIX", own}});
    ASSERT_NE(p.window(STARTING), 0u) << p.errors();
    EXPECT_EQ(xorg::mode_becomes("640x480", 10s), "640x480") << "the screen was not switched to 640x480";
    EXPECT_TRUE(p.frames_change(5s)) << "the frames do not change";
    std::size_t colours = 0;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         (colours = p.colours_in_the_middle()) <= 12 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(200ms);
    EXPECT_GT(colours, 12u) << "the picture is not textured";
    xorg::hold_escape();
    EXPECT_EQ(p.exit_status(10s), 0) << p.errors();
    EXPECT_EQ(xorg::mode_becomes("1024x768"), "1024x768");
    p.let_go_of_the_display();
    end_wine_server(own);
}

// The folder is opened once, at start-up, and the file's entry looked at
// through that handle every frame: Wine's trace of its file calls shows one
// NtCreateFile of the folder in a run of a hundred looks and more.
TEST(UnderWine, TheFolderIsOpenedOnceARunNotOnceAFrame)
{
    const bmp::Bytes texture = colourful();
    Program p(&texture, {}, true, {{"WINEDEBUG", "+file"}});
    ASSERT_NE(p.window(STARTING), 0u) << "no window";
    for (const auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;)
        ASSERT_TRUE(p.frames_change(5s)) << "no frames come";
    p.hold_escape();
    ASSERT_EQ(p.exit_status(10s), 0);
    std::string folder = "\\\\??\\\\Z:" + p.folder();  // as the trace writes it: \\??\\Z:\\tmp\\...
    for (std::size_t at = 0; (at = folder.find('/', at)) != std::string::npos; at += 2)
        folder.replace(at, 1, "\\\\");
    std::istringstream trace(p.errors());
    int folder_opens = 0, looks = 0;
    for (std::string line; std::getline(trace, line);) {
        folder_opens += line.find(":NtCreateFile ") != std::string::npos &&
                        line.find("name=L\"" + folder + "\"") != std::string::npos;
        looks += line.find(":NtQueryDirectoryFile (") != std::string::npos &&
                 line.find("L\"texture0001.bmp\"") != std::string::npos;
    }
    std::printf("%d opens of the folder, %d looks at the file's entry\n", folder_opens, looks);
    EXPECT_GT(looks, 100) << "the frames did not look at the file";
    EXPECT_EQ(folder_opens, 1) << "the folder is opened again and again";
}

// --- On a share that stops answering ------------------------------------------
// Wine answers the program's overlapped looks and reads inside the call, so a
// share that holds them holds the frame under Wine; what these show is what
// holds whatever Windows does with them.

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point then)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count());
}

class OnAShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *why = share::unavailable())
            GTEST_SKIP() << why;
        // A window manager: without one, Wine waits 2 s at the end for the
        // window to be withdrawn, which would hide how soon the frames end.
        if (!xorg::Openbox::installed())
            GTEST_SKIP() << "openbox is not installed";
        window_manager = std::make_unique<xorg::Openbox>();
        ASSERT_TRUE(window_manager->ready()) << "openbox did not start";
        s = std::make_unique<share::Share>(0, 0);
        ASSERT_TRUE(s->mounted());
        bmp::save_by_rename(s->source() + "/" + TEXTURE, bmp::uniform(32, 32, ORANGE));
        p = std::make_unique<Program>(nullptr, std::vector<std::string>{}, true, Program::Environment{}, s->mount());
        ASSERT_NE(p->window(STARTING), 0u) << p->errors();
        Rgb seen;
        ASSERT_TRUE(p->centre_becomes(ORANGE, seen, 10s)) << describe(seen) << " in " << p->where() << p->errors();
    }
    void TearDown() override
    {
        if (s)
            s->let_go();  // before the program is waited for
        p.reset();
        s.reset();
        window_manager.reset();
    }
    // Once the share holds what is asked of it, the frames stop: under Wine
    // the frame's look or read waits inside the call.
    bool frames_stop()
    {
        for (const auto until = Clock::now() + 5s; Clock::now() < until;)
            if (!p->frames_change(500ms))
                return true;
        return false;
    }
    // Presses Escape for 150 ms while the share holds, lets the share go a
    // stall's length after it began, and says how long the program then took
    // to end, in ms, or -1 if it went on.
    long escape_during_a_stall(Clock::time_point stall_began)
    {
        p->hold_escape_now();
        std::this_thread::sleep_until(stall_began + STALL);  // the stall is the test's own doing
        s->let_go();
        const auto answered = Clock::now();
        return p->ended_within(5s) ? ms_since(answered) : -1;
    }
    static constexpr auto STALL = 5s;
    std::unique_ptr<xorg::Openbox> window_manager;
    std::unique_ptr<share::Share> s;
    std::unique_ptr<Program> p;
};

// A press let go while the frame waits on the share is kept, and ends the
// program at the first frame after the share answers.
TEST_F(OnAShare, EscapePressedAndLetGoDuringAStallEndsItOnceTheShareAnswers)
{
    const auto began = Clock::now();
    s->hold();
    ASSERT_TRUE(frames_stop()) << "the frames went on while the share held every call";
    const long after = escape_during_a_stall(began);
    std::printf("a stall of %ld ms: Escape pressed and let go during it ended the program %ld ms after the share "
                "answered\n",
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(STALL).count()), after);
    ASSERT_GE(after, 0) << "the press was lost: the program ran on";
    EXPECT_LE(after, 1000);
    EXPECT_EQ(p->exit_status(10s), 0);
}

// A new picture renamed in while the share holds its reads: the program
// opens it and asks for its bytes; Escape then ends it once the read comes
// back (or, on Windows, at once, its read cancelled), and nothing is said.
TEST_F(OnAShare, EscapeDuringAHeldReadEndsIt)
{
    std::this_thread::sleep_for(60ms);
    const long reads_before = s->counts().reads;
    const auto began = Clock::now();
    s->hold_reads();
    bmp::save_by_rename(s->source() + "/" + TEXTURE, bmp::uniform(32, 32, TEAL));
    ASSERT_TRUE(frames_stop()) << "the frames went on while the share held the read";
    const long after = escape_during_a_stall(began);
    std::printf("a held read: Escape during it ended the program %ld ms after the share answered (%ld reads "
                "before)\n",
                after, reads_before);
    ASSERT_GE(after, 0) << "the program ran on after Escape";
    EXPECT_LE(after, 1000);
    EXPECT_EQ(p->exit_status(10s), 0);
    EXPECT_EQ(p->errors(), "");
}

int main(int argc, char **argv)
{
    // The program under test is a script that starts the Windows program
    // under Wine, in a Wine prefix of the test's own, with Mesa's softpipe
    // rasteriser for the screen captures (llvmpipe shows the cube too).
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PROGRAM.exe WINE_PREFIX SEEDS RENAME_WRITER.exe FUSE_SHARE\n", argv[0]);
        return 2;
    }
    share::server = argv[5];
    writer = argv[4];
    seeds = argv[3];
    prefix = argv[2];
    const std::string exe = argv[1], script = prefix + "-translucent-cube";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\n"
          << "export WINEPREFIX=\"${WINEPREFIX:-" << prefix << "}\" WINEDEBUG=\"${WINEDEBUG:--all}\" GALLIUM_DRIVER=softpipe "
          << "LIBGL_ALWAYS_SOFTWARE=1\n"
          << "exec /usr/lib/wine/wine64 '" << exe << "' \"$@\"\n";
    }
    chmod(script.c_str(), 0755);
    // Wine makes a new prefix on its first start: once, before any test's patience starts.
    if (run("WINEPREFIX='" + prefix + "' WINEDEBUG=-all /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1") != 0)
        std::fprintf(stderr, "windows_program_tests: wineboot failed; the tests may wait longer\n");
    if (!runner::set_up(script.c_str()))
        return 2;
    const int result = RUN_ALL_TESTS();
    end_wine_server(prefix);
    return result;
}
