// The real program with its texture on a share whose server stops answering,
// mounted as shares really are (names and attributes cached or not), held
// whole or only for opens and reads: frames keep coming, the main thread never
// waits in the file system, nothing piles up, a picture swapped meanwhile
// shows once the share answers, and every way of ending closes the window at
// once; and on a share whose reads fail for a while, the last line is true.
#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include <sys/mount.h>
#include <sys/stat.h>

#include "fileread.h"
#include "mounts.h"
#include "own_mounts.h"
#include "program_runner.h"
#include "share.h"
#include "ssh_share.h"

using bmp::Rgb;
using namespace runner;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const Rgb ORANGE{200, 100, 40}, TEAL{20, 160, 150};
constexpr int DELAY_MS = 5;  // every call's round trip

// How the share is mounted: how long the kernel keeps attributes and names.
struct Shape {
    const char *name;
    int attr_timeout_s, entry_timeout_s;
};
const Shape SHAPES[] = {
    {"NoCache", 0, 0},
    {"NamesAndAttributesCachedAsFuseDoesByDefault", 1, 1},
    {"NamesCachedAttributesNotAsSshfsMounts", 0, 1},
};

// What stops answering: every call (a dead server); only opens, reads and
// flushes while looks still answer (a server gone while the client holds its
// attributes: a picture swapped meanwhile is seen, and its open waits); or
// every call, 30 ms after a large picture is renamed in, while it is read.
enum class Hold { every_call, opens_and_reads, mid_read };
const Hold HOLDS[] = {Hold::every_call, Hold::opens_and_reads, Hold::mid_read};
const char *name(Hold h)
{
    return h == Hold::every_call ? "every call held" : h == Hold::opens_and_reads ? "opens and reads held" : "held mid-read";
}

// Threads the kernel's workers may add while the share holds what is in
// flight: the look or the open, a close, and one to spare; mid-read, the 32
// slices read ahead as well. A look asked every frame would add one a frame.
std::size_t most_held(Hold h) { return (h == Hold::mid_read ? 32 : 0) + 3; }

// The kernel's stack of one of the process's threads; "" if it cannot be read.
std::string kernel_stack(pid_t pid, const std::string &task)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + task + "/stack");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waits_on_the_share(const std::string &stack)
{
    return stack.find("request_wait_answer") != std::string::npos || stack.find("fuse_") != std::string::npos;
}

std::vector<std::string> tasks(pid_t pid)
{
    std::vector<std::string> found;
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

// What was seen of the program while a share stalled.
struct Stall {
    std::chrono::milliseconds longest_gap{0};  // between two frames seen
    bool main_waited = false;                  // the main thread was seen in the share's wait
    bool a_worker_waited = false;              // another thread was: the stall held a call
    bool stacks_readable = false;
    std::size_t most_threads = 0;
};

// The longest two frames may lie apart while a share stalls: far more than
// a frame takes on a loaded machine, and far less than an eye forgives.
constexpr std::chrono::milliseconds LONGEST_GAP{300};

// Watches the program for `how_long`, every 30 ms: its picture, which turns
// a degree a frame, for the longest gap between two frames; and every
// thread's kernel stack, and the number of threads.
Stall watch(Program &p, std::chrono::milliseconds how_long)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    Stall seen;
    const std::string main_thread = std::to_string(p.pid());
    const auto start = Clock::now();
    std::vector<Rgb> last = p.row(240);
    auto last_frame = start;
    while (Clock::now() - start < how_long) {
        const auto all = tasks(p.pid());
        seen.most_threads = std::max(seen.most_threads, all.size());
        for (const std::string &t : all) {
            const std::string stack = kernel_stack(p.pid(), t);
            seen.stacks_readable = seen.stacks_readable || !stack.empty();
            const bool waits = waits_on_the_share(stack);
            (t == main_thread ? seen.main_waited : seen.a_worker_waited) |= waits;
        }
        std::this_thread::sleep_for(30ms);
        std::vector<Rgb> now = p.row(240);
        const auto at = Clock::now();
        if (now != last) {
            last = std::move(now);
            last_frame = at;
        }
        seen.longest_gap = std::max(seen.longest_gap, duration_cast<milliseconds>(at - last_frame));
    }
    return seen;
}

// The window closes at once after `end`, while the share is stalled; the
// process ends with `status` once it is let go. Prints both times.
void expect_window_gone_at_once(Program &p, const std::function<void(Program &)> &end, int status,
                                const std::function<void()> &let_go, const std::string &what)
{
    const auto asked = Clock::now();
    end(p);
    while (!p.window_gone() && Clock::now() - asked < 3s)
        std::this_thread::sleep_for(2ms);
    const auto gone = Clock::now();
    EXPECT_TRUE(p.window_gone()) << "the window stays while the share stalls";
    std::this_thread::sleep_for(500ms);
    const auto answers = Clock::now();
    let_go();
    EXPECT_EQ(p.exit_status(5s), status);
    const auto reaped = Clock::now();
    using ms = std::chrono::milliseconds;
    std::printf("%-72s window gone after %4lld ms; ended %4lld ms after the share answered\n", what.c_str(),
                static_cast<long long>(std::chrono::duration_cast<ms>(gone - asked).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(reaped - answers).count()));
    EXPECT_LT(gone - asked, 1s);
}

// The program, started in a share's mount, showing the orange picture put in
// the folder behind it.
std::unique_ptr<Program> start_on(const std::string &source, const std::string &mount)
{
    bmp::save_by_rename(source + "/" + TEXTURE, bmp::uniform(32, 32, ORANGE));
    auto p = std::make_unique<Program>(nullptr, std::vector<std::string>{}, true, Program::Environment{}, mount);
    Rgb seen;
    EXPECT_TRUE(p->centre_becomes(ORANGE, seen)) << describe(seen) << p->errors();
    return p;
}

// Whether the stall bit: a thread of the program was seen waiting in the
// share, or the picture swapped in is held back, the last one still showing.
// (A direct read that FUSE serves asynchronously is held with no thread
// waiting for it.)
bool bit(const Stall &seen, Program &p)
{
    return seen.a_worker_waited || near_colour(p.pixel(320, 240), ORANGE);
}

// What a stall must never do: stop the frames, or hold the main thread.
void expect_frames_and_no_wait(const Stall &seen, Program &p)
{
    EXPECT_LE(seen.longest_gap, LONGEST_GAP)
        << "frames stopped for " << seen.longest_gap.count() << " ms while the share stalled";
    EXPECT_FALSE(seen.main_waited) << "the main thread waited in the file system";
    EXPECT_TRUE(bit(seen, p)) << "no call was held: the stall did not bite";
}

// The teal picture swapped in shows within the patience, and Escape ends
// the program with 0.
void expect_the_swap_shown_then_escape(Program &p, std::chrono::milliseconds patience)
{
    Rgb shown;
    EXPECT_TRUE(p.centre_becomes(TEAL, shown, patience)) << "the swapped picture does not show: " << describe(shown);
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
}

// Once the share answers, the teal picture swapped in meanwhile shows, and
// Escape ends the program, with nothing said.
void expect_the_swap_shown_and_a_clean_end(Program &p)
{
    expect_the_swap_shown_then_escape(p, 5s);
    EXPECT_EQ(p.errors(), "");
}

struct Ending {
    const char *how;
    std::function<void(Program &)> end;
    int status;
    bool with_reads_held;  // tried with opens and reads held and on sshfs, too
};
const Ending ENDINGS[] = {
    {"Escape", [](Program &p) { p.hold_escape(); }, 0, true},
    {"the close button", [](Program &p) { p.click_close_button(); }, 0, true},
    {"SIGINT", [](Program &p) { p.send(SIGINT); }, 128 + SIGINT, false},
    {"SIGTERM", [](Program &p) { p.send(SIGTERM); }, 128 + SIGTERM, true},
    {"SIGHUP", [](Program &p) { p.send(SIGHUP); }, 128 + SIGHUP, false},
};

class StalledShare : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override
    {
        if (const char *why = share::unavailable())
            GTEST_SKIP() << why;
        share_ = std::make_unique<share::Share>(DELAY_MS, GetParam().attr_timeout_s, GetParam().entry_timeout_s);
        ASSERT_TRUE(share_->mounted()) << "the share did not mount";
    }
    std::unique_ptr<Program> start() { return start_on(share_->source(), share_->mount()); }
    // Holds the share as asked, and swaps the picture on the server: held
    // opens and reads then have the new picture's open waiting, once the
    // kernel's cache has let the look see it.
    void stall(Hold how)
    {
        const std::string file = share_->source() + "/" + TEXTURE;
        switch (how) {
        case Hold::every_call:
            share_->hold();
            bmp::save_by_rename(file, bmp::uniform(32, 32, TEAL));
            break;
        case Hold::opens_and_reads:
            share_->hold_data();
            bmp::save_by_rename(file, bmp::uniform(32, 32, TEAL));
            break;
        case Hold::mid_read:
            bmp::save_by_rename(file, bmp::uniform(2000, 1500, TEAL));  // 9 MB: 128 rows of 6000 bytes picked
            std::this_thread::sleep_for(30ms);
            share_->hold();
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(GetParam().attr_timeout_s) + 300ms);
    }
    std::unique_ptr<share::Share> share_;
};

}  // namespace

TEST_P(StalledShare, FramesKeepComingTheMainThreadNeverWaitsAndTheSwappedPictureShowsOnceItAnswers)
{
    for (Hold how : HOLDS) {
        SCOPED_TRACE(name(how));
        auto p = start();
        std::this_thread::sleep_for(300ms);
        const std::size_t threads_before = tasks(p->pid()).size();
        stall(how);
        const Stall seen = watch(*p, 3s);
        expect_frames_and_no_wait(seen, *p);
        EXPECT_LE(seen.most_threads, threads_before + most_held(how)) << "requests pile up while the share stalls";
        EXPECT_TRUE(near_colour(p->pixel(320, 240), ORANGE)) << "the last texture stays meanwhile";
        share_->let_go();
        expect_the_swap_shown_and_a_clean_end(*p);
    }
}

// The window goes at once however the program is ended; the process itself
// ends, with its usual status, once the share answers, as the kernel waits out
// a request that the share's server has taken.
TEST_P(StalledShare, EveryEndingClosesTheWindowAtOnce)
{
    for (Hold how : {Hold::every_call, Hold::opens_and_reads})  // mid-read: on sshfs, below
        for (const Ending &e : ENDINGS) {
            if (how != Hold::every_call && !e.with_reads_held)
                continue;
            SCOPED_TRACE(std::string(e.how) + ", " + name(how));
            auto p = start();
            ASSERT_NE(p->window(), 0u);
            stall(how);
            ASSERT_TRUE(p->frames_change(1s));
            expect_window_gone_at_once(*p, e.end, e.status, [&] { share_->let_go(); },
                                       std::string(GetParam().name) + ", " + e.how + ", " + name(how));
        }
}

INSTANTIATE_TEST_SUITE_P(Mounted, StalledShare, ::testing::ValuesIn(SHAPES),
                         [](const ::testing::TestParamInfo<Shape> &i) { return std::string(i.param.name); });

// --- A share whose reads fail for a while -------------------------------------

// What standard error holds once it says `want`, or after `patience`.
std::string errors_once(Program &p, const std::string &want, std::chrono::milliseconds patience)
{
    for (const auto until = Clock::now() + patience; p.errors() != want && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    return p.errors();
}

// A share of the tests' own, with no cache, and the program on it.
class FailingShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *why = share::unavailable())
            GTEST_SKIP() << why;
        share_ = std::make_unique<share::Share>(DELAY_MS, 0);
        ASSERT_TRUE(share_->mounted()) << "the share did not mount";
    }
    std::unique_ptr<Program> start() { return start_on(share_->source(), share_->mount()); }
    std::unique_ptr<share::Share> share_;
};

// The server's disk fails every read, then answers again: the failure is said
// once, as the file has stood, with the last picture kept; once the same
// picture can be read again it is said to show, and nothing more is said.
TEST_F(FailingShare, ReadsThatFailThenAnswerLeaveThePictureSaidToShow)
{
    auto p = start();
    const std::string failing = "translucent-cube: texture0001.bmp: Input/output error; keeping the last texture\n",
                      shows = "translucent-cube: texture0001.bmp: its picture shows now\n";
    share_->fail_reads();
    // The same picture as a new file: it must be read again.
    bmp::save_by_rename(share_->source() + "/" + TEXTURE, bmp::uniform(32, 32, ORANGE));
    EXPECT_EQ(errors_once(*p, failing, 4s), failing);
    Rgb seen;
    EXPECT_TRUE(p->centre_becomes(ORANGE, seen, 1s)) << describe(seen);
    share_->let_go();  // read again once the wait since the last failure is over (4 s at most)
    EXPECT_EQ(errors_once(*p, failing + shows, 10s), failing + shows) << "the last line is a stale complaint";
    std::this_thread::sleep_for(1500ms);
    p->hold_escape();
    EXPECT_EQ(p->exit_status(), 0);
    EXPECT_EQ(p->errors(), failing + shows) << "more was said once the share answered";
}

// What the server serves over `how_long`, from a moment it has said its counts.
share::Share::Counts served_during(const share::Share &s, std::chrono::milliseconds how_long)
{
    for (const auto until = Clock::now() + 2s; s.counts().calls < 0 && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    const share::Share::Counts before = s.counts();
    std::this_thread::sleep_for(how_long);
    const share::Share::Counts after = s.counts();
    return {after.calls - before.calls, after.opens - before.opens};
}

// Whether frames come all along, for `how_long`: the picture changes within
// every 0.3 s.
bool frames_all_along(Program &p, std::chrono::milliseconds how_long)
{
    for (const auto until = Clock::now() + how_long; Clock::now() < until;)
        if (!p.frames_change(LONGEST_GAP))
            return false;
    return true;
}

// A picture whose reads keep failing is not opened again and again: once the
// failure stands, again after 1 s, 2 s, then every 4 s, unless the file
// changes, and the failure is said; whatever its times, those of a server
// whose clock is a day ahead among them. Once the share answers, it shows
// within a wait.
TEST_F(FailingShare, AFileWhoseReadsFailIsOpenedAgainOnlyAfterAGrowingWait)
{
    const std::string failing = "translucent-cube: texture0001.bmp: Input/output error; keeping the last texture\n";
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "times a day ahead" : "times of now");
        auto p = start();
        ASSERT_TRUE(p->frames_change(10s));
        share_->fail_reads();
        bmp::save_by_rename(share_->source() + "/" + TEXTURE, bmp::uniform(32, 32, TEAL));
        if (ahead) {
            ASSERT_EQ(run("touch -d tomorrow '" + share_->source() + "/" + TEXTURE + "'"), 0);
        }
        const share::Share::Counts served = served_during(*share_, 5s);
        EXPECT_LE(served.opens, 8) << "opened " << served.opens << " times in 5 s";
        EXPECT_EQ(p->errors(), failing);
        share_->let_go();  // it answers again
        expect_the_swap_shown_then_escape(*p, 10s);
    }
}

// A file on a share that caches nothing, answering at once, unchanged or
// removed (delete-then-copy, a picture taken away): at any frame rate, its
// server serves at most 250 calls a second, a missing file's looks spaced as
// the folder's share asks; a new picture still shows at once.
TEST_F(FailingShare, AnUnchangedOrMissingFileCostsAnUncachedServerAtMost250CallsASecond)
{
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "unchanged");
        share::Share quick(0, 0);
        ASSERT_TRUE(quick.mounted());
        auto p = start_on(quick.source(), quick.mount());
        std::this_thread::sleep_for(500ms);  // the picture stands: it is only looked at
        if (removed) {
            ASSERT_EQ(unlink((quick.source() + "/" + TEXTURE).c_str()), 0);
        }
        const share::Share::Counts served = served_during(quick, 2s);
        EXPECT_LE(served.calls, 500) << served.calls << " calls in 2 s";
        bmp::save_by_rename(quick.source() + "/" + TEXTURE, bmp::uniform(32, 32, TEAL));
        expect_the_swap_shown_then_escape(*p, 2s);
    }
}

// A photo renamed in on a share 40 ms away that caches no attributes and
// serves 32 calls at once (as a kernel share's client keeps many in flight):
// its 128 picked rows are asked many at once, more than 16, and each costs
// the server at most two calls (its attributes, then its bytes: read
// directly; through the page cache the attributes were asked twice).
TEST(PhotoOnAShare, ItsRowsAreAskedManyAtOnceAndAtMostTwoCallsEach)
{
    if (const char *why = share::unavailable())
        GTEST_SKIP() << why;
    share::Share s(40, 0, -1, 32);
    ASSERT_TRUE(s.mounted());
    auto p = start_on(s.source(), s.mount());
    std::this_thread::sleep_for(1500ms);  // the first picture stands: it is only looked at
    const share::Share::Counts before = s.counts();
    bmp::save_by_rename(s.source() + "/" + TEXTURE, bmp::uniform(2000, 1500, TEAL));  // 128 rows of 6000 bytes picked
    Rgb shown;
    EXPECT_TRUE(p->centre_becomes(TEAL, shown, 20s)) << "the photo does not show: " << describe(shown);
    std::this_thread::sleep_for(60ms);  // the server's counts, said every 20 ms
    const share::Share::Counts after = s.counts();
    const long calls = after.calls - before.calls;
    std::printf("photo: %ld calls, %ld reads, at most %ld reads at once\n", calls, after.reads - before.reads,
                after.most_reads_at_once);
    EXPECT_GT(after.most_reads_at_once, 16) << "the rows were asked a few at a time";
    EXPECT_LE(calls, 2 * 128 + 40) << "more than two calls a picked row";
    p->hold_escape();
    EXPECT_EQ(p->exit_status(), 0);
}

// A share the program does not read directly (an overlay over the tests'
// share stands for NFS or SMB here): the file's read-ahead is turned off, so
// the server is asked for the pages of the 128 picked rows alone. A picture
// 200 pixels wide and 1500 high has rows of 600 bytes, 7 KB apart: the
// picked rows lie in about 150 of its 220 pages, where reading ahead fetches
// every one of them.
TEST(PhotoOnAShare, OnAnotherKindOfShareOnlyThePickedRowsAreFetched)
{
    if (const char *why = share::unavailable())
        GTEST_SKIP() << why;
    share::Share s(0, 0);
    ASSERT_TRUE(s.mounted());
    const bmp::Bytes picture = bmp::uniform(200, 1500, TEAL);
    const long file_size = static_cast<long>(picture.size());
    bmp::save_by_rename(s.source() + "/" + TEXTURE, picture);
    char templ[] = "/tmp/cube-overlay-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string base = templ, empty = base + "/empty", merged = base + "/merged";
    ASSERT_EQ(run("mkdir '" + empty + "' '" + merged + "'"), 0);
    if (run("mount -t overlay overlay -o 'lowerdir=" + s.mount() + ":" + empty + "' '" + merged + "' 2>/dev/null") != 0) {
        run("rm -rf '" + base + "'");
        GTEST_SKIP() << "no overlay over the share can be mounted here";
    }
    for (const auto until = Clock::now() + 2s; s.counts().bytes_read < 0 && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    const long before = s.counts().bytes_read;
    {
        Program p(nullptr, {}, true, {}, merged);
        Rgb shown;
        EXPECT_TRUE(p.centre_becomes(TEAL, shown, 20s)) << "the photo does not show: " << describe(shown) << p.errors();
        std::this_thread::sleep_for(60ms);  // the server's counts, said every 20 ms
        const long fetched = s.counts().bytes_read - before;
        std::printf("photo through an overlay: %ld bytes fetched from the share\n", fetched);
        EXPECT_LT(fetched, file_size * 3 / 4) << "the server was asked for the rows after the picked ones";
        p.hold_escape();
        EXPECT_EQ(p.exit_status(), 0);
    }
    run("umount '" + merged + "'; rm -rf '" + base + "'");
}

// A picture renamed in while the share holds opens: the read begins once
// the file is open, not when its open was asked, so the new file's times lie
// well before it, the read is trusted, and the file is opened once.
TEST_F(FailingShare, APictureWhoseOpenIsHeldIsOpenedOnce)
{
    share::Share s(0, 0);
    ASSERT_TRUE(s.mounted());
    auto p = start_on(s.source(), s.mount());
    std::this_thread::sleep_for(500ms);  // the first picture stands
    for (const auto until = Clock::now() + 2s; s.counts().opens < 0 && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    const long before = s.counts().opens;
    s.hold_data();
    bmp::save_by_rename(s.source() + "/" + TEXTURE, bmp::uniform(32, 32, TEAL));
    std::this_thread::sleep_for(1s);  // its open waits meanwhile
    s.let_go();
    Rgb shown;
    EXPECT_TRUE(p->centre_becomes(TEAL, shown, 5s)) << describe(shown);
    std::this_thread::sleep_for(500ms);  // a second read would come now
    EXPECT_EQ(s.counts().opens - before, 1) << "the new picture was read more than once";
    p->hold_escape();
    EXPECT_EQ(p->exit_status(), 0);
}

// A tmpfs unmounted and the tests' FUSE share mounted in its place, which
// the kernel gives the same short mount id and device: a file there is told
// as on FUSE (read directly), not as on the tmpfs remembered; by the unique
// id too, where the kernel gives one.
TEST(MountReused, AFuseShareWhereATmpfsWasIsToldAsFuse)
{
    if (const char *why = share::unavailable())
        GTEST_SKIP() << why;
    char templ[] = "/tmp/cube-reused-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string base = templ, place = base + "/place", source = base + "/source";
    ASSERT_EQ(run("mkdir '" + place + "' '" + source + "' && touch '" + source + "/" + TEXTURE + "'"), 0);
    const auto look = [&](unsigned mask) {
        struct statx st{};
        statx(AT_FDCWD, (place + "/" + TEXTURE).c_str(), 0, mask, &st);
        return st;
    };
    ASSERT_EQ(mount("cube", place.c_str(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_EQ(run("touch '" + place + "/" + TEXTURE + "'"), 0);
    const struct statx on_tmpfs = look(STATX_MNT_ID);
    ASSERT_TRUE(on_tmpfs.stx_mask & STATX_MNT_ID) << "this kernel gives no mount ids";
    EXPECT_EQ(mount_kind(on_tmpfs.stx_mnt_id, on_tmpfs.stx_dev_major, on_tmpfs.stx_dev_minor, MountKind::share), MountKind::local);
    ASSERT_EQ(umount(place.c_str()), 0);
    pid_t server = proc::start({share::server, source, place, "0", "0"});
    struct statx on_fuse{};
    for (const auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(20ms))
        if ((on_fuse = look(STATX_MNT_ID)).stx_mask & STATX_MNT_ID)
            break;
    ASSERT_TRUE(on_fuse.stx_mask & STATX_MNT_ID) << "the share did not mount in the tmpfs's place";
    if (on_fuse.stx_mnt_id != on_tmpfs.stx_mnt_id || on_fuse.stx_dev_minor != on_tmpfs.stx_dev_minor)
        std::printf("the share was given mount id %llu and device 0:%u, the tmpfs %llu and 0:%u\n",
                    static_cast<unsigned long long>(on_fuse.stx_mnt_id), on_fuse.stx_dev_minor,
                    static_cast<unsigned long long>(on_tmpfs.stx_mnt_id), on_tmpfs.stx_dev_minor);
    EXPECT_EQ(mount_kind(on_fuse.stx_mnt_id, on_fuse.stx_dev_major, on_fuse.stx_dev_minor, MountKind::share), MountKind::fuse)
        << "the tmpfs that was there is remembered";
    umount2(place.c_str(), MNT_DETACH);
    proc::stop(server);
    run("rm -rf '" + base + "'");
}

// A share whose first read answers EPERM, or EOPNOTSUPP (as sshfs turns
// SFTP's failures): the answer is the file's, not the kernel's, so later
// reads still go to the kernel's workers. Held while a new picture is
// swapped in, they never stop the frames, and the picture shows once they
// answer.
TEST(FirstReadRefused, TheAnswerIsTheFilesAndLaterHeldReadsNeverStopTheFrames)
{
    if (const char *why = share::unavailable())
        GTEST_SKIP() << why;
    for (int error : {EPERM, EOPNOTSUPP}) {
        SCOPED_TRACE(std::strerror(error));
        share::Share s(DELAY_MS, 0, -1, 0, error);
        ASSERT_TRUE(s.mounted());
        auto p = start_on(s.source(), s.mount());
        s.hold_reads();
        bmp::save_by_rename(s.source() + "/" + TEXTURE, bmp::uniform(32, 32, TEAL));
        EXPECT_TRUE(frames_all_along(*p, 3s)) << "frames stopped while the reads were held";
        s.let_go();
        expect_the_swap_shown_then_escape(*p, 5s);
    }
}

// A slow local disk (a failing one, a slow USB stick): ext3 on a loop device
// whose image lies on the tests' share, 100 ms a call. A 3 MB picture renamed
// in once the caches are dropped: ext3 maps its blocks through indirect
// blocks read from the disk, which a read tried in the frame would wait for.
// Frames come all along, and the picture shows.
TEST(SlowLocalDisk, FramesKeepComingThroughASwapAfterTheCachesAreDropped)
{
    if (const char *why = share::unavailable())
        GTEST_SKIP() << why;
    share::Share s(0, 0, -1, 0, 0, true);
    ASSERT_TRUE(s.mounted());
    const share::SlowDisk slow(s);
    if (slow.unavailable)
        GTEST_SKIP() << slow.why;
    ASSERT_EQ(slow.why, "");
    const std::string &disk = slow.folder;
    bmp::save(disk + "/" + TEXTURE, bmp::uniform(32, 32, ORANGE));
    {
        Program p(nullptr, {}, true, {}, disk);
        Rgb seen;
        ASSERT_TRUE(p.centre_becomes(ORANGE, seen)) << describe(seen) << p.errors();
        // The new picture written and on the disk, then the caches dropped,
        // the disk slowed, and the picture renamed over the old one.
        bmp::save(disk + "/new.bmp", bmp::make(bmp::Kind::Rgb24, 1024, 1024, [](int, int) { return TEAL; }));
        ASSERT_EQ(run("sync && echo 3 > /proc/sys/vm/drop_caches"), 0);
        s.slow_down();
        ASSERT_EQ(std::rename((disk + "/new.bmp").c_str(), (disk + "/" + TEXTURE).c_str()), 0);
        // The main thread, sampled every 2 ms while the read begins, is never
        // in the disk's file system (ext3's block map, a buffer read).
        std::string waited;
        const std::string main_thread = std::to_string(p.pid());
        for (const auto until = Clock::now() + 3s; waited.empty() && Clock::now() < until;) {
            const std::string stack = kernel_stack(p.pid(), main_thread);
            if (stack.find("ext4_") != std::string::npos || stack.find("wait_on_buffer") != std::string::npos ||
                stack.find("bit_wait_io") != std::string::npos)
                waited = stack;
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(waited, "") << "the main thread waited on the slow disk";
        EXPECT_TRUE(frames_all_along(p, 3s)) << "a frame waited on the slow disk";
        EXPECT_TRUE(p.centre_becomes(TEAL, seen, 60s)) << describe(seen) << p.errors();
        p.hold_escape();
        EXPECT_EQ(p.exit_status(10s), 0);
    }
}

// A picture saved in place while the one before it is read from the share:
// the save cuts the file short under the read, which is no verdict on the
// file. Nothing is said, and the saved picture shows. Done a few times, as the
// save must land while the read is under way.
TEST_F(FailingShare, AReadCutShortByASaveInPlaceSaysNothing)
{
    auto p = start();
    const std::string file = share_->source() + "/" + TEXTURE;
    const Rgb PURPLE{120, 40, 160};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("save " + std::to_string(i));
        bmp::save_by_rename(file, bmp::uniform(2000, 1500, TEAL));  // 9 MB, 128 rows picked: read for a while
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 10 * i));
        // In place, as an editor saves: cut to nothing, then written in steps.
        const bmp::Bytes saved = bmp::uniform(400, 300, i % 2 ? ORANGE : PURPLE);
        std::FILE *f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (std::size_t at = 0; at < saved.size(); at += 120'000) {
            std::fwrite(saved.data() + at, 1, std::min<std::size_t>(120'000, saved.size() - at), f);
            std::fflush(f);
            std::this_thread::sleep_for(30ms);
        }
        ASSERT_EQ(std::fclose(f), 0);
        Rgb seen;
        EXPECT_TRUE(p->centre_becomes(i % 2 ? ORANGE : PURPLE, seen, 5s)) << describe(seen);
    }
    std::this_thread::sleep_for(1500ms);
    p->hold_escape();
    EXPECT_EQ(p->exit_status(), 0);
    EXPECT_EQ(p->errors(), "") << "a read cut short by a save was reported";
}

// On a share that keeps files' attributes (as sshfs does by default), a save
// in place during a read is told by the look at the read's end, which asks
// the server: the read ends changed, and is read again, rather than taken as
// one version and trusted until the kept attributes expire.
TEST(AttributeKeepingShare, ASaveInPlaceDuringAReadIsToldAtItsEnd)
{
    if (const char *why = share::unavailable())
        GTEST_SKIP() << why;
    if (!asking_asynchronously())
        GTEST_SKIP() << "the plain calls cannot ask past the kept attributes";
    share::Share s(0, 10);  // attributes kept 10 s
    ASSERT_TRUE(s.mounted());
    const std::string source = s.source() + "/" + TEXTURE, seen = s.mount() + "/" + TEXTURE;
    bmp::Bytes bytes(300'000, 7);
    bmp::save(source, bytes);
    struct stat before{};
    ASSERT_EQ(stat(seen.c_str(), &before), 0);  // the attributes are kept from now on
    struct Everything : ByteTaker {
        std::uint64_t size = 0, taken = 0;
        void begin(std::uint64_t n) override { size = n; }
        ByteRange wanted() override { return {taken, size - taken}; }
        void take(const unsigned char *, std::size_t n) override { taken += n; }
    } taker;
    FileReading r;
    start_reading(seen.c_str(), 1 << 20, r);
    const char *why = nullptr;
    Slices how = Slices::more;
    const auto until = Clock::now() + 10s;
    while ((how = read_slices(r, taker, 0, &why)) == Slices::more && taker.taken == 0 && Clock::now() < until)
        take_answers(1'000'000);
    ASSERT_EQ(how, Slices::more) << "the read ended before the save";
    ASSERT_GT(taker.taken, 0u);
    std::this_thread::sleep_for(20ms);  // the save's time lies past the kept one
    bytes[1000] = 8;
    std::FILE *f = std::fopen(source.c_str(), "r+b");  // in place: the same file, its size kept
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
    while ((how = read_slices(r, taker, 0, &why)) == Slices::more && Clock::now() < until)
        take_answers(1'000'000);
    EXPECT_EQ(how, Slices::changed) << "the save was not seen: the read's end asked the kept attributes";
}

// --- A real share: sshfs from an sshd of the test's own ---------------------------

namespace {

class SshShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *why = ssh_share::unavailable())
            GTEST_SKIP() << why;
        share_ = std::make_unique<ssh_share::Share>();
        if (const char *why = share_->why_not())
            GTEST_SKIP() << why;
    }
    std::unique_ptr<Program> start() { return start_on(share_->source(), share_->mount()); }
    // A 3 MB picture renamed in on the server, and its sessions stopped 30 ms
    // later, while the program reads it.
    void stall()
    {
        bmp::save_by_rename(share_->source() + "/" + TEXTURE, bmp::uniform(1000, 1000, TEAL));
        std::this_thread::sleep_for(30ms);
        share_->stop_sessions();
    }
    std::unique_ptr<ssh_share::Share> share_;
};

}  // namespace

// A read over loopback can end within the 30 ms before the server stops, and
// then the stall holds nothing: such a run is tried again, up to three times.
TEST_F(SshShare, FramesKeepComingWhileTheServerIsStoppedAndTheNewPictureShowsOnceItAnswers)
{
    for (int attempt = 1;; ++attempt) {
        auto p = start();
        stall();
        const Stall seen = watch(*p, 3s);
        if (!bit(seen, *p) && attempt < 3) {
            std::printf("sshfs: the read ended before the server stopped; again\n");
            share_->let_go();
            p->hold_escape();
            EXPECT_EQ(p->exit_status(), 0);
            continue;
        }
        expect_frames_and_no_wait(seen, *p);
        share_->let_go();
        expect_the_swap_shown_and_a_clean_end(*p);
        break;
    }
}

TEST_F(SshShare, EveryEndingClosesTheWindowAtOnceWhileTheServerIsStopped)
{
    for (const Ending &e : ENDINGS) {
        if (!e.with_reads_held)
            continue;
        SCOPED_TRACE(e.how);
        auto p = start();
        ASSERT_NE(p->window(), 0u);
        stall();
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(p->frames_change(1s));
        expect_window_gone_at_once(*p, e.end, e.status, [&] { share_->let_go(); }, std::string("sshfs, ") + e.how);
    }
}

int main(int argc, char **argv)
{
    if (!take_arguments(argc, argv, "PROGRAM FUSE_SHARE"))
        return 2;
    share::server = argv[2];
    mounts_of_our_own();
    return RUN_ALL_TESTS();
}
