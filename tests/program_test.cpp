// The real program on a (virtual) X display: its window, its picture, its
// texture file changing under it, and how it ends.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>  // before the X headers

#include "own_mounts.h"
#include "program_runner.h"

using bmp::Rgb;
using namespace runner;
using namespace std::chrono_literals;

namespace {

std::string shipped_texture;
std::string without_uring;
std::string slow_frames;  // the library that makes every frame take 100 ms more
std::string seeds;  // the fuzz inputs, hostile files among them, beside the shipped texture's folder  // the launcher that refuses io_uring, or only io_uring_enter

const Rgb ORANGE{200, 100, 40}, TEAL{20, 160, 150};
// The line for a missing file, from a build in this checkout: it names the
// checkout's sample.
std::string missing_line()
{
    return "translucent-cube: texture0001.bmp: No such file or directory; keeping the last texture (a sample to "
           "copy here lies in " + shipped_texture + ")\n";
}

// A refusal is said once the name has kept its look for a second: this long after, it has been.
constexpr auto REFUSAL_SAID = 1500ms;

// Whether the file is read within the time: its access time moves, as a
// relatime mount moves it on every read while the file's modification time
// lies ahead of it.
bool read_within(const std::string &path, std::chrono::milliseconds time)
{
    struct stat before{}, after{};
    stat(path.c_str(), &before);
    std::this_thread::sleep_for(time);
    stat(path.c_str(), &after);
    return before.st_atim.tv_sec != after.st_atim.tv_sec || before.st_atim.tv_nsec != after.st_atim.tv_nsec;
}

// Writes the picture over the file in place, 20 KB every 0.3 s, as a slow
// writer does (43 KB of a 120x120 picture: three steps).
bool write_slowly(const std::string &path, const bmp::Bytes &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    for (std::size_t at = 0; at < bytes.size(); at += 20'000) {
        std::fwrite(bytes.data() + at, 1, std::min<std::size_t>(20'000, bytes.size() - at), f);
        std::fflush(f);
        std::this_thread::sleep_for(300ms);
    }
    return std::fclose(f) == 0;
}

// The pictures that saves in place put over the texture file, and the one it
// shows first.
const Rgb SAVED[] = {{200, 30, 90}, {90, 200, 30}};
const bmp::Bytes &first_picture()
{
    static const bmp::Bytes first = bmp::uniform(1024, 1024, ORANGE);
    return first;
}

// The saved pictures, 3 MB each, beside the texture file as picture0.bmp and
// picture1.bmp, for copies to put in place.
void put_pictures_beside(Program &p)
{
    for (int i = 0; i < 2; ++i)
        bmp::save(p.folder() + "/picture" + std::to_string(i) + ".bmp", bmp::uniform(1024, 1024, SAVED[i]));
}

// The command that copies picture (i % 2) over the texture file, in place.
std::string copy_in_place(const std::string &folder, int i)
{
    return "cp '" + folder + "/picture" + std::to_string(i % 2) + ".bmp' '" + folder + "/" + TEXTURE + "'";
}

// Runs save(i) for i below n, 40 to 100 ms apart.
void save_in_place(int n, const std::function<std::string(int)> &save)
{
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(run(save(i)), 0) << save(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 20 * (i % 4)));
    }
}

// Ends the program with Escape once a refusal would have been said, and
// expects that nothing was.
void expect_nothing_said_at_the_end(Program &p)
{
    std::this_thread::sleep_for(REFUSAL_SAID);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), "") << "a file being written was reported";
}

// The processors this process may run on (taskset, a container's share),
// which may be fewer than the machine has.
unsigned processors_allowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1u, std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&set));
}

// Busy loops on every processor this test may run on, twice over, for as
// long as it lives: a machine under load, where the steps of a writer lie
// further apart.
class Load {
public:
    Load()
    {
        const unsigned n = 2 * processors_allowed();
        for (unsigned i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (volatile unsigned long spin = 0;; spin = spin + 1) {
                }
            }
            pids_.push_back(pid);
        }
    }
    ~Load()
    {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }
    Load(const Load &) = delete;
    Load &operator=(const Load &) = delete;

private:
    std::vector<pid_t> pids_;
};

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

// The shipped picture shows however the kernel's asynchronous interface is
// had: through io_uring, with it refused outright, or with its set-up let
// through and io_uring_enter refused, where the plain calls must take over.
TEST(Program, ShipsAColourfulTextureThatShowsWhateverIoUringAllows)
{
    const bmp::Bytes texture = bmp::load(shipped_texture);
    ASSERT_GT(texture.size(), 54u);
    const struct Way {
        const char *how;
        std::vector<std::string> through;
    } ways[] = {
        {"through io_uring", {}},
        {"io_uring refused", {without_uring}},
        {"io_uring_enter refused", {without_uring, "--refuse-enter"}},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.how);
        launcher = w.through;
        Program p(&texture);
        launcher.clear();
        ASSERT_NE(p.window(), 0u) << p.errors();
        EXPECT_TRUE(p.textured_within(5s)) << "the picture is not textured";
        p.hold_escape();
        EXPECT_EQ(p.exit_status(), 0);
        EXPECT_EQ(p.errors(), "");
    }
}

TEST(Program, ReplacedFileShowsItsNewPicture)
{
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE), second = bmp::uniform(300, 20, TEAL);
    const std::pair<const char *, std::function<void(const std::string &)>> ways[] = {
        {"by rename", [&](const std::string &path) { bmp::save_by_rename(path, second); }},
        {"rewritten in place", [&](const std::string &path) { bmp::save(path, second); }},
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

// A file gone or gone bad keeps the last picture and gets one line; once a
// picture stands again, the same as before or another, one line says so, and
// nothing more is said: the last line is never a stale complaint.
TEST(Program, AMissingOrBadFileIsSaidOnceAndAPictureBackIsSaidToShow)
{
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE), second = bmp::uniform(32, 32, TEAL);
    // A sound head whose run-length stream leaves the image: its picked
    // pixels must not become a texture either.
    const bmp::Bytes run_outside = bmp::load(seeds + "/bad-RLE8-run-past-the-right-edge.bmp");
    ASSERT_FALSE(run_outside.empty());
    bmp::Bytes broken = second;
    bmp::set32(broken, 22, 0x80000000u);  // height -2^31
    const std::string missing = missing_line(),
                      bad = "translucent-cube: texture0001.bmp: it is wider or taller than 16384 pixels; keeping the last texture\n",
                      outside = "translucent-cube: texture0001.bmp: its run-length data runs outside the image; keeping the last texture\n",
                      shows = "translucent-cube: texture0001.bmp: its picture shows now\n";
    const struct Case {
        const char *what;
        const bmp::Bytes *put;  // in place of the file, or nothing
        const bmp::Bytes &back;
        Rgb then;
        const std::string &said;
    } cases[] = {
        {"deleted, then another picture", nullptr, second, TEAL, missing},
        {"deleted, then the same picture back", nullptr, first, ORANGE, missing},
        {"a bad file, then the same picture back", &broken, first, ORANGE, bad},
        {"a run-length stream that leaves the image, then another picture", &run_outside, second, TEAL, outside},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p(&first);
        Rgb seen;
        ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
        if (c.put)
            bmp::save_by_rename(p.file(), *c.put);
        else
            std::remove(p.file().c_str());
        std::this_thread::sleep_for(REFUSAL_SAID);
        EXPECT_TRUE(p.alive());
        EXPECT_TRUE(near_colour(p.pixel(320, 240), ORANGE)) << describe(p.pixel(320, 240));
        EXPECT_EQ(p.errors(), c.said);
        bmp::save_by_rename(p.file(), c.back);  // whole at once, so it is never seen half-written
        EXPECT_TRUE(p.centre_becomes(c.then, seen, 3s)) << describe(seen);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(p.errors(), c.said + shows) << "the last line is a stale complaint";
        std::this_thread::sleep_for(REFUSAL_SAID);
        p.hold_escape();
        EXPECT_EQ(p.exit_status(), 0);
        EXPECT_EQ(p.errors(), c.said + shows) << "more was said once the complaint was answered";
    }
}

// ImageMagick saving in place while the cube turns: the file is caught being
// written, which is no verdict on it, so nothing is said, and the last picture shows.
TEST(Program, SavingInPlaceWithImageMagickSaysNothingAndTheLastPictureShows)
{
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE);
    Program p(&first);
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
    for (const char *colour : {"rgb(200,30,90)", "rgb(90,200,30)", "rgb(20,160,150)"}) {
        ASSERT_EQ(run(std::string("convert -size 1500x1500 xc:'") + colour + "' BMP3:'" + p.file() + "'"), 0);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(p.centre_becomes(TEAL, seen, 5s)) << describe(seen);
    std::this_thread::sleep_for(300ms);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), "") << "a file being written was reported";
}

// Real tools saving a 3 MB picture in place, 16 times each, while the cube
// turns, and a slow writer that adds 20 KB every 0.3 s: a file caught being
// written is never called bad, and each finished picture shows.
TEST(Program, SavesInPlaceByRealToolsAndSlowWritersSayNothing)
{
    const auto colour = [](Rgb c) {
        return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    };
    const auto has = [](const char *check) { return run(std::string(check) + " >/dev/null 2>&1") == 0; };
    const struct Tool {
        const char *name;
        bool there;
        std::function<std::string(const std::string &folder, int i)> save;  // the command for save i
    } tools[] = {
        {"cp", true, copy_in_place},
        {"mogrify", has("command -v mogrify"),
         [&](const std::string &d, int i) {
             return "mogrify -fill '" + colour(SAVED[i % 2]) + "' -draw 'color 0,0 reset' '" + d + "/" + TEXTURE + "'";
         }},
        {"Pillow", has("/usr/bin/python3 -c 'import PIL'"),
         [&](const std::string &d, int i) {
             const Rgb c = SAVED[i % 2];
             return "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (1024, 1024), (" + std::to_string(c.r) + ", " +
                    std::to_string(c.g) + ", " + std::to_string(c.b) + ")).save('" + d + "/" + TEXTURE + "')\"";
         }},
        {"vim", has("command -v vim"),
         [](const std::string &d, int i) {
             return "vim -u NONE -N -n -es -b '" + d + "/picture" + std::to_string(i % 2) + ".bmp' -c 'w! " + d + "/" +
                    TEXTURE + "' -c 'q' </dev/null";
         }},
    };
    for (const Tool &t : tools) {
        SCOPED_TRACE(t.name);
        if (!t.there) {
            std::printf("%s: not installed, left out\n", t.name);
            continue;
        }
        Program p(&first_picture());
        put_pictures_beside(p);
        Rgb seen;
        ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
        ASSERT_NO_FATAL_FAILURE(save_in_place(16, [&](int i) { return t.save(p.folder(), i); }));
        EXPECT_TRUE(p.centre_becomes(SAVED[1], seen, 5s)) << "the last save does not show: " << describe(seen);
        expect_nothing_said_at_the_end(p);
    }
    {
        SCOPED_TRACE("a slow writer, 20 KB every 0.3 s");
        Program p(&first_picture());
        Rgb seen;
        ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
        ASSERT_TRUE(write_slowly(p.file(), bmp::uniform(120, 120, TEAL)));
        EXPECT_TRUE(p.centre_becomes(TEAL, seen, 5s)) << describe(seen);
        expect_nothing_said_at_the_end(p);
    }
}

// The same on a machine loaded on every processor, so that a writer's
// pauses grow: 30 copies in place, one after another, then the slow writer.
// Nothing is said, and each finished picture shows. (Run on its own: the load
// would slow every test beside it.)
TEST(LoadedMachine, WritersThatPauseBetweenStepsSayNothingAndTheirPicturesShow)
{
    Program p(&first_picture());
    put_pictures_beside(p);
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
    const Load load;
    ASSERT_NO_FATAL_FAILURE(save_in_place(30, [&](int i) { return copy_in_place(p.folder(), i); }));
    EXPECT_TRUE(p.centre_becomes(SAVED[1], seen, 10s)) << "the last copy does not show: " << describe(seen);
    ASSERT_TRUE(write_slowly(p.file(), bmp::uniform(120, 120, TEAL)));
    EXPECT_TRUE(p.centre_becomes(TEAL, seen, 10s)) << "the slow writer's picture does not show: " << describe(seen);
    expect_nothing_said_at_the_end(p);
}

// Escape pressed the moment the window appears, before any frame, on a
// loaded machine with the program on the same two processors as the load:
// the keyboard listens before the window opens, so the press is not lost
// (once lost, it stays lost however long the key is held).
TEST(LoadedMachine, EscapePressedAsTheWindowAppearsEndsIt)
{
    cpu_set_t allowed, two;
    CPU_ZERO(&allowed);
    CPU_ZERO(&two);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            CPU_SET(cpu, &two), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);  // the program and the load inherit it
    const bmp::Bytes texture = bmp::uniform(8, 8, TEAL);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const Load load;
        Program p(&texture);
        ASSERT_NE(p.window(10s, 5ms), 0u) << p.errors();
        // Held long enough for a slow frame to sample it, and shorter than
        // the server's key repeat, which would press it again.
        p.hold_escape_now("0.4");
        EXPECT_EQ(p.exit_status(10s), 0) << "Escape, pressed as the window appeared, was lost; it said: " << p.errors();
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
}

// On a disk whose file times have whole seconds only (ext2 with 128-byte
// inodes, as FAT, HFS+ and many shares): a writer that empties the file,
// pauses 2.5 s, then writes the picture, is no bad file. A refusal waits two
// of that clock's 2 s ticks, where a fine clock's would wait 1 s and say
// "too short". The new picture shows, and nothing is said.
TEST(Program, AWriterThatPausesOnWholeSecondTimesSaysNothing)
{
    CoarseDisk coarse;
    if (const char *why = coarse.why_not())
        GTEST_SKIP() << why;
    const std::string disk = coarse.disk, next = coarse.folder() + "/next.bmp";
    bmp::save(disk + "/" + TEXTURE, bmp::uniform(32, 32, ORANGE));
    bmp::save(next, bmp::uniform(32, 32, TEAL));
    Program p(nullptr, {}, true, {}, disk);
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen) << p.errors();
    std::this_thread::sleep_for(2500ms);  // the picture stands, by the disk's clock too
    ASSERT_EQ(run("truncate -s 0 '" + disk + "/" + TEXTURE + "' && sleep 2.5 && cat '" + next + "' > '" + disk + "/" +
                  TEXTURE + "'"),
              0);
    EXPECT_TRUE(p.centre_becomes(TEAL, seen, 5s)) << describe(seen);
    std::this_thread::sleep_for(500ms);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), "") << "a writer at work was called a bad file";
}

// Times years ahead of the clock (an archive from a machine whose clock ran
// ahead, touch -d): two reads a tick apart vouch for the file, and it is not
// opened again until it changes; a later write still shows.
TEST(Program, AFileWithTimesInALaterYearIsNotReadForEver)
{
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE);
    Program p(&first);
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
    ASSERT_EQ(run("touch -d '+3 years' '" + p.file() + "'"), 0);
    std::this_thread::sleep_for(500ms);  // two ticks, and then some
    EXPECT_FALSE(read_within(p.file(), 1s)) << "the file is still read again and again";
    bmp::save_by_rename(p.file(), bmp::uniform(32, 32, TEAL));
    EXPECT_TRUE(p.centre_becomes(TEAL, seen, 3s)) << describe(seen);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
}

// A photo copied to the texture's name as it is: the line names its format and
// how to convert it, once, however many frames look at it.
TEST(Program, APngCopiedToTheNameIsNamedOnceWithAWayToConvertItAndEachLineBelongsToItsFile)
{
    const bmp::Bytes first = bmp::uniform(32, 32, ORANGE);
    Program p(&first);
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
    ASSERT_EQ(run("convert -size 64x64 xc:teal PNG:'" + p.file() + ".part' && mv '" + p.file() + ".part' '" +
                  p.file() + "'"),
              0);
    std::this_thread::sleep_for(REFUSAL_SAID);
    EXPECT_TRUE(near_colour(p.pixel(320, 240), ORANGE)) << "the last texture stays: " << describe(p.pixel(320, 240));
    const std::string png = "translucent-cube: texture0001.bmp: it is a PNG picture, not a BMP file (make one of it: "
                            "convert in.png new.bmp && mv new.bmp texture0001.bmp); keeping the last texture\n";
    EXPECT_EQ(p.errors(), png);

    // Another PNG in its place is another file: the same reason, said of it.
    ASSERT_EQ(run("convert -size 80x40 xc:navy PNG:'" + p.file() + ".part' && mv '" + p.file() + ".part' '" +
                  p.file() + "'"),
              0);
    std::this_thread::sleep_for(REFUSAL_SAID);
    EXPECT_EQ(p.errors(), png + png) << "a second PNG got no line of its own";

    // A line belongs to the file it is about: then no file, then a good file
    // whose read takes several frames; the PNG's line is not said again.
    std::remove(p.file().c_str());
    std::this_thread::sleep_for(REFUSAL_SAID);
    bmp::save_by_rename(p.file(), bmp::rle8_literals(4096, 4096, {20, 160, 150}));  // 16 MB of stream to walk
    EXPECT_TRUE(p.centre_becomes(TEAL, seen, 5s)) << describe(seen);
    std::this_thread::sleep_for(300ms);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), png + png + missing_line() + "translucent-cube: texture0001.bmp: its picture shows now\n");
}

// Untextured and lit: the centre crosses two faces of grey at half opacity. The
// light is fixed while the faces' normal turns with the cube, so the grey runs
// from ambient alone, 2 x 0.5 x 0.2 = 51, to saturated white.
TEST(Program, NoFileAtAllShowsTheUntexturedCubeAndSaysSoOnce)
{
    Program p(nullptr);
    ASSERT_NE(p.window(), 0u) << p.errors();
    // Frames come: a slow machine shows the window a while before its first frame.
    ASSERT_TRUE(p.frames_change(5s)) << "no frames: " << p.errors();
    int darkest = 255, brightest = 0;
    for (int i = 0; i < 40; ++i) {
        const Rgb c = p.pixel(320, 240);
        EXPECT_TRUE(near_colour(c, {c.r, c.r, c.r}, 2)) << "not grey: " << describe(c);
        darkest = std::min<int>(darkest, c.r);
        brightest = std::max<int>(brightest, c.r);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(darkest, 51 - TOLERANCE) << "darker than ambient light alone";
    EXPECT_LE(darkest, 60) << "never turned away from the light";
    EXPECT_GE(brightest, 190) << "never lit by the light";
    std::this_thread::sleep_for(REFUSAL_SAID);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    // A build in a checkout names the checkout's own sample.
    EXPECT_EQ(p.errors(), "translucent-cube: texture0001.bmp: No such file or directory; the cube stays untextured "
                          "(a sample to copy here lies in " + shipped_texture + ")\n");
}

// No line names the missing file itself as the sample: a build in a checkout
// run in the checkout's own assets folder, whose file is then deleted.
TEST(Program, TheMissingFileItselfIsNeverNamedAsTheSample)
{
    char templ[] = "/tmp/cube-checkout-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string checkout = templ;
    ASSERT_EQ(run("mkdir '" + checkout + "/build' '" + checkout + "/assets' && cp '" + program_path + "' '" + checkout +
                  "/build/' && cp '" + shipped_texture + "' '" + checkout + "/assets/'"),
              0);
    const std::string real_program = program_path;
    program_path = checkout + "/build/translucent-cube";
    {
        Program p(nullptr, {}, true, {}, checkout + "/assets");
        program_path = real_program;
        ASSERT_NE(p.window(), 0u) << p.errors();
        std::this_thread::sleep_for(500ms);
        std::remove((checkout + "/assets/texture0001.bmp").c_str());
        std::this_thread::sleep_for(REFUSAL_SAID);
        p.hold_escape();
        EXPECT_EQ(p.exit_status(), 0);
        EXPECT_EQ(p.errors(), "translucent-cube: texture0001.bmp: No such file or directory; keeping the last texture\n");
    }
    run("rm -rf '" + checkout + "'");
}

// A named pipe with no writer would block a plain open for ever.
TEST(Program, ANamedPipeInPlaceOfTheFileIsRefusedAndFramesGoOn)
{
    const bmp::Bytes texture = bmp::uniform(16, 16, ORANGE);
    Program p(&texture);
    Rgb seen;
    ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen);
    const std::string pipe = p.folder() + "/pipe";  // renamed over the file: never seen missing
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    ASSERT_EQ(std::rename(pipe.c_str(), p.file().c_str()), 0);
    std::this_thread::sleep_for(REFUSAL_SAID);
    EXPECT_TRUE(p.frames_change()) << "no new frame: the cube stopped turning";
    EXPECT_TRUE(near_colour(p.pixel(320, 240), ORANGE)) << "the last texture stays";
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), "translucent-cube: texture0001.bmp: it is not a regular file; keeping the last texture\n");
}

// Once a 12-megapixel photo is replaced by a small picture, the program holds
// about what a run that only ever had the small picture holds.
TEST(Program, ALargePhotoGivesItsMemoryBackOnceReplaced)
{
    if (std::getenv("SKIP_MEMORY_CHECKS"))
        GTEST_SKIP() << "this build's allocator keeps freed memory";
    const bmp::Bytes small = bmp::uniform(128, 128, ORANGE), photo = bmp::uniform(4000, 3000, TEAL);
    auto settled_kib = [](Program &p) {
        std::this_thread::sleep_for(500ms);
        return p.resident_kib();
    };
    Rgb seen;
    long small_kib;
    {
        Program only_small(&small);
        ASSERT_TRUE(only_small.centre_becomes(ORANGE, seen)) << describe(seen);
        small_kib = settled_kib(only_small);
        only_small.hold_escape();
        EXPECT_EQ(only_small.exit_status(), 0);
    }
    Program swapped(&photo);
    ASSERT_TRUE(swapped.centre_becomes(TEAL, seen)) << describe(seen);
    bmp::save_by_rename(swapped.file(), small);
    ASSERT_TRUE(swapped.centre_becomes(ORANGE, seen)) << describe(seen);
    const long swapped_kib = settled_kib(swapped);
    EXPECT_LT(swapped_kib - small_kib, 4096) << small_kib << " KiB with the small picture only, " << swapped_kib
                                             << " KiB after the photo";
    swapped.hold_escape();
    EXPECT_EQ(swapped.exit_status(), 0);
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

// The window destroyed by another program (xdotool windowclose) ends it,
// with one line. Mesa's software rasteriser asks the window for its size at
// each frame's first drawing, and a window that is gone leaves it whatever
// the failed answer left: a frame of a second or more. The program hears of
// the end at every frame's end, before the next draws, so that frame is
// rare, but it cannot be ruled out: the patience allows for it.
TEST(Program, AWindowDestroyedFromOutsideEndsItWithOneLine)
{
    const bmp::Bytes texture = bmp::uniform(8, 8, ORANGE);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        Program p(&texture);
        ASSERT_TRUE(p.frames_change(10s)) << p.errors();
        ASSERT_EQ(runner::run("xdotool windowclose " + std::to_string(p.window())), 0);
        EXPECT_EQ(p.exit_status(10s), 1);
        EXPECT_EQ(p.errors(), "translucent-cube: another program destroyed its window\n");
    }
}

// Allegro's own quit keys end it as Escape does, with 0, not by SIGTERM.
TEST(Program, CtrlAltEndEndsItLikeEscape)
{
    const bmp::Bytes texture = bmp::uniform(8, 8, ORANGE);
    Program p(&texture);
    ASSERT_NE(p.window(), 0u) << p.errors();
    p.hold_keys("ctrl+alt+End");
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), "");
}

// Frames slowed to 100 ms each (a preloaded library holds every buffer swap),
// and a key tapped, pressed and let go at once, between two of the frame
// loop's looks at the keys: the press is kept, and ends the program at the
// next frame, for Escape and Ctrl+Alt+End alike.
TEST(Program, AKeyTappedWithinOneFrameEndsIt)
{
    const bmp::Bytes texture = bmp::uniform(8, 8, ORANGE);
    std::string preload = slow_frames;
    if (const char *already = std::getenv("LD_PRELOAD"))
        preload = std::string(already) + ":" + preload;
    for (const char *keys : {"Escape", "ctrl+alt+End"}) {
        SCOPED_TRACE(keys);
        Program p(&texture, {}, true, {{"LD_PRELOAD", preload}});
        ASSERT_NE(p.window(), 0u) << p.errors();
        ASSERT_TRUE(p.frames_change(5s));
        ASSERT_EQ(run("xdotool windowfocus --sync " + std::to_string(p.window()) + " key --delay 0 " + keys), 0);
        EXPECT_EQ(p.exit_status(), 0) << "the tap was lost";
        EXPECT_EQ(p.errors(), "");
    }
}

// The frame rate said into a pipe whose reader has gone (head -n 1): the line
// stops, and the cube goes on; it ends as it would have, not by SIGPIPE.
TEST(Program, AClosedStandardOutputStopsTheFrameRateLineAndNothingElse)
{
    char dir[] = "/tmp/cube-pipe-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the only reader
    ASSERT_GE(reader, 0);
    const bmp::Bytes texture = bmp::uniform(8, 8, TEAL);
    bmp::save(std::string(dir) + "/" + TEXTURE, texture);
    proc::Options o;
    o.folder = dir;
    o.output = fifo;
    o.errors = std::string(dir) + "/errors";
    o.as_from_a_terminal = true;
    o.environment = {"TRANSLUCENT_CUBE_FPS=1"};
    pid_t pid = proc::start({program_path}, o);
    std::string line;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until;) {
        char c;
        if (read(reader, &c, 1) == 1)
            line += c;
        else
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(line.find(" FPS\n"), std::string::npos) << "no frame-rate line: " << line;
    close(reader);  // as head does once it has its line
    std::this_thread::sleep_for(6s);  // past the next line's time
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it ended once standard output closed, status " << status;
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(proc::text_of(o.errors), "");
    run(std::string("rm -rf '") + dir + "'");
}

// A standard stream closed by whoever started it takes no other's place: the
// frame-rate line and a line on standard error go nowhere, not into the X
// connection that would otherwise have its number, and frames go on.
TEST(Program, AStandardStreamClosedAtStartIsNoOtherStream)
{
    const struct Case {
        const char *what;
        int fd;
        bool texture;
    } cases[] = {
        {"standard output closed, the frame rate asked for", 1, true},
        {"standard error closed, with no texture to complain of", 2, false},
    };
    const bmp::Bytes texture = bmp::uniform(8, 8, TEAL);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p(c.texture ? &texture : nullptr, {}, true, {{"TRANSLUCENT_CUBE_FPS", "1"}}, {}, {c.fd});
        ASSERT_NE(p.window(), 0u) << p.errors();
        // Past the first frame-rate line's time, and the missing file's line's.
        for (const auto until = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < until;)
            ASSERT_TRUE(p.frames_change(3s)) << "frames stopped";
        p.hold_escape();
        EXPECT_EQ(p.exit_status(), 0);
    }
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

// With no X display to be had, one line says so, naming DISPLAY, which is
// what the user can set right, and it ends with 1.
TEST(Program, WithoutADisplayItSaysWhyInOneLineNamingDisplayAndFails)
{
    const bmp::Bytes texture = bmp::uniform(8, 8, TEAL);
    const struct Case {
        const char *what;
        bool with_display;
        Program::Environment environment;
        const char *line;
    } cases[] = {
        {"DISPLAY unset", false, {},
         "translucent-cube: cannot open the X display: DISPLAY is not set; start it from a desktop, or set DISPLAY\n"},
        {"DISPLAY naming no server", true, {{"DISPLAY", ":757"}},
         "translucent-cube: cannot open the X display: DISPLAY is :757, and no X server there lets it connect\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Program p(&texture, {}, c.with_display, c.environment);
        EXPECT_EQ(p.exit_status(5s), 1);
        EXPECT_EQ(p.errors(), c.line);
    }
}

// A server that refuses the login (a cookie it wants and is not given): one
// line, with the server's reason in it, not Xlib's own two lines before it.
TEST(Program, AServerThatRefusesTheLoginIsSaidInOneLineWithItsReason)
{
    char dir[] = "/tmp/cube-auth-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string cookies = std::string(dir) + "/cookies";
    ASSERT_EQ(run("xauth -q -f '" + cookies + "' add :0 . $(mcookie) 2>/dev/null"), 0);
    auto [server, display] = proc::start_x_server({"Xvfb", "-auth", cookies, "-nolisten", "tcp"});
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    const bmp::Bytes texture = bmp::uniform(8, 8, TEAL);
    {
        Program p(&texture, {}, true, {{"DISPLAY", display}, {"XAUTHORITY", "/dev/null"}});
        EXPECT_EQ(p.exit_status(5s), 1);
        const std::string said = p.errors();
        const std::string start =
            "translucent-cube: cannot open the X display: DISPLAY is " + display + ", and the X server there refuses it: ";
        EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        EXPECT_NE(said.find("uthoriz"), std::string::npos) << "the server's reason is not said: " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    proc::stop(server);
    run(std::string("rm -rf '") + dir + "'");
}

// Its window is titled as its menu entry names it, and of the entry's class.
TEST(Program, TheWindowIsTitledAsTheMenuEntry)
{
    const bmp::Bytes texture = bmp::uniform(8, 8, TEAL);
    Program p(&texture);
    ASSERT_NE(p.window(), 0u) << p.errors();
    EXPECT_EQ(p.window_title(), "Translucent Cube");
    EXPECT_EQ(p.window_class(), std::make_pair(std::string("translucent-cube"), std::string("translucent-cube")));
    // And the program's own for the desktop: its process, its machine, and
    // no group leader that is no window; said as the window is shown, so a
    // moment after it appears.
    for (const auto until = std::chrono::steady_clock::now() + 3s;
         p.property("_NET_WM_PID").empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(p.property("_NET_WM_PID"), std::vector<long>{p.pid()});
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(p.client_machine(), host);
    const auto [leader, exists] = p.group_leader();
    EXPECT_TRUE(!leader || exists) << "WM_HINTS names 0x" << std::hex << leader << " as its group leader";
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
}

// Asked for, the frame rate is said on standard output every 5 s, as glxgears
// says it; otherwise, and for any other value, nothing is.
TEST(Program, TheFrameRateIsSaidEveryFiveSecondsOnlyWhenAskedFor)
{
    const bmp::Bytes texture = bmp::uniform(8, 8, TEAL);
    for (const char *value : {"1", "0", "yes"}) {
        SCOPED_TRACE(std::string("TRANSLUCENT_CUBE_FPS=") + value);
        const bool asked = std::string(value) == "1";
        Program p(&texture, {}, true, {{"TRANSLUCENT_CUBE_FPS", value}});
        ASSERT_NE(p.window(), 0u) << p.errors();
        std::this_thread::sleep_for(asked ? 11s : 6s);
        p.hold_escape();
        EXPECT_EQ(p.exit_status(), 0);
        const std::string out = p.output();
        if (!asked) {
            EXPECT_EQ(out, "");
            continue;
        }
        // The first line, read back and written again in glxgears's form, is itself.
        const std::string first = out.substr(0, out.find('\n') + 1);
        long frames = 0;
        double seconds = 0, fps = 0;
        ASSERT_EQ(std::sscanf(first.c_str(), "%ld frames in %lf seconds = %lf FPS", &frames, &seconds, &fps), 3) << out;
        char again[128];
        std::snprintf(again, sizeof again, "%ld frames in %.1f seconds = %.1f FPS\n", frames, seconds, fps);
        EXPECT_EQ(first, again) << out;
        EXPECT_GE(std::count(out.begin(), out.end(), '\n'), 2) << "one line every 5 s: " << out;
        EXPECT_NEAR(seconds, 5.0, 0.15) << out;
        EXPECT_NEAR(fps, frames / seconds, 0.1 + fps * 0.02);
        EXPECT_GT(fps, 10) << out;
    }
}

int main(int argc, char **argv)
{
    if (!runner::take_arguments(argc, argv, "PROGRAM SHIPPED_TEXTURE WITHOUT_URING SLOW_FRAMES"))
        return 2;
    shipped_texture = std::filesystem::canonical(argv[2]).string();
    without_uring = argv[3];
    slow_frames = std::filesystem::canonical(argv[4]).string();
    seeds = std::filesystem::path(shipped_texture).parent_path().parent_path() / "tests" / "fuzz" / "seeds";
    return RUN_ALL_TESTS();
}
