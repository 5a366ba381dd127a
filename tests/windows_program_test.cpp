// The Windows program, as unpacked from its zip, run under Wine on this test's
// X display and driven from outside as a user would.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"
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

int main(int argc, char **argv)
{
    // The program under test is a script that starts the Windows program
    // under Wine, in a Wine prefix of the test's own, with Mesa's softpipe
    // rasteriser for the screen captures (llvmpipe shows the cube too).
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PROGRAM.exe WINE_PREFIX SEEDS RENAME_WRITER.exe\n", argv[0]);
        return 2;
    }
    writer = argv[4];
    seeds = argv[3];
    prefix = argv[2];
    const std::string exe = argv[1], script = prefix + "-translucent-cube";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\n"
          << "export WINEPREFIX=\"${WINEPREFIX:-" << prefix << "}\" WINEDEBUG=-all GALLIUM_DRIVER=softpipe "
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
