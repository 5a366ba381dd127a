// The file watch where only POSIX systems can go: named pipes, devices and
// symbolic links in place of the file, and a real file system whose times
// have whole seconds only.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "own_mounts.h"
#include "watched_file.h"

// Requests go through io_uring wherever this process can have it with the
// operations they need and a round trip through it comes back, and are
// answered at once, silently, where it cannot.
TEST(FileRequests, GoThroughIoUringWhereverTheKernelLetsThem)
{
    bool set_up = false, kernel_lets = false;
    io_uring ring{};
    if (io_uring_queue_init(4, &ring, 0) == 0) {
        set_up = true;
        io_uring_probe *probe = io_uring_get_probe_ring(&ring);
        kernel_lets = probe != nullptr;
        for (int op : {IORING_OP_STATX, IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE})
            kernel_lets = kernel_lets && io_uring_opcode_supported(probe, op);
        io_uring_free_probe(probe);
        io_uring_sqe *nop = io_uring_get_sqe(&ring);
        io_uring_prep_nop(nop);
        io_uring_cqe *cqe = nullptr;
        kernel_lets = kernel_lets && io_uring_submit_and_wait(&ring, 1) == 1 && io_uring_peek_cqe(&ring, &cqe) == 0;
        io_uring_queue_exit(&ring);
    }
    (void)set_up;
#ifdef KERNEL_REFUSES_IO_URING
    ASSERT_FALSE(set_up) << "the seccomp filter lets io_uring be set up";
#endif
#ifdef KERNEL_REFUSES_IO_URING_ENTER
    ASSERT_TRUE(set_up) << "the seccomp filter refuses io_uring's set-up, not only io_uring_enter";
    ASSERT_FALSE(kernel_lets) << "the seccomp filter lets io_uring_enter through";
#endif
    EXPECT_EQ(asking_asynchronously(), kernel_lets);
    FileRequest look;
    ask_look_by_name(look, "/");
    for (int waits = 0; look.in_flight && waits < 50; ++waits)
        take_answers(100'000'000);
    ASSERT_FALSE(look.in_flight) << "the look was never answered";
    EXPECT_EQ(look.found, Found::file);
    EXPECT_FALSE(look.look.regular) << "a folder";
}

namespace {

// From now on, io_uring_enter is refused with EPERM in this process, as a
// container's seccomp profile tightened after start-up would refuse it.
bool refuse_io_uring_enter()
{
    sock_filter refuse[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(__NR_io_uring_enter), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof refuse / sizeof refuse[0]), refuse};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A file's look, asked and waited for (1 s at most): whether it came.
bool looked_at(const char *name, FileRequest &r)
{
    ask_look_by_name(r, name);
    for (int waits = 0; r.in_flight && waits < 10; ++waits)
        take_answers(100'000'000);
    return !r.in_flight && r.found == Found::file;
}

// The ring in use, then its submissions refused: what was asked is answered
// by the plain calls, at once, and so is all that is asked afterwards. Exits
// with 0 if so; in a process of its own (the ring's memory is shared with a
// forked child, so a new process runs it).
void ring_refused_after_set_up()
{
    FileRequest first, second, third;
    if (!looked_at("/", first))
        std::_Exit(2);
    if (!refuse_io_uring_enter())
        std::_Exit(3);
    if (!looked_at("/", second))
        std::_Exit(4);  // asked, refused, and never answered
    if (!looked_at("/", third))
        std::_Exit(5);
    std::_Exit(0);
}

// From now on, an io_uring_enter that hands over exactly three entries is
// answered EINTR, as a signal would interrupt it; any other goes through.
bool interrupt_submits_of_three()
{
    sock_filter interrupt[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(__NR_io_uring_enter), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),  // to_submit, its low half
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINTR),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof interrupt / sizeof interrupt[0]), interrupt};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Three reads asked together, handed over: whether they are still in the
// ring, not answered at once by the plain calls.
bool three_reads_stay_in_the_ring(FileRequest (&reads)[3], FileHandle file, unsigned char *into)
{
    for (FileRequest &r : reads)
        ask_read(r, file, into, 1, 0);
    take_answers(0);  // interrupted: they wait in the ring for the next submission
    return reads[0].in_flight && reads[1].in_flight && reads[2].in_flight;
}

// Two interrupted submissions more than a second apart, with one that went
// through between them: each is put off on its own, and the ring is kept.
// Exits with 0 if so; in a process of its own, as above.
void submits_interrupted_a_second_apart()
{
    FileRequest first, look;
    if (!looked_at("/", first))
        std::_Exit(2);
    const char *why = nullptr;
    const FileHandle file = open_for_reading("/proc/self/exe", &why);
    unsigned char byte[3];
    FileRequest reads[3];
    if (file == NO_FILE || !interrupt_submits_of_three())
        std::_Exit(3);
    if (!three_reads_stay_in_the_ring(reads, file, byte))
        std::_Exit(4);
    if (!looked_at("/", look))  // four entries at once: they go
        std::_Exit(5);
    take_answers(100'000'000);
    std::this_thread::sleep_for(1200ms);
    if (!three_reads_stay_in_the_ring(reads, file, byte))
        std::_Exit(6);  // given up for the plain calls: the clock ran from the first interruption
    if (!looked_at("/", look))
        std::_Exit(7);
    std::_Exit(0);
}

}  // namespace

// A look asked at the end of a frame is answered by the time the next frame
// takes its answers, with no call into the kernel between (a frame's drawing
// makes none of the ring's): the ring's completions, which wait for the
// program's next entry into the kernel, are fetched then. Twenty frames of
// 20 ms of work each.
TEST(FileRequests, ALookIsAnsweredByTheNextFrame)
{
    for (int frame = 0; frame < 20; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        FileRequest look;
        ask_look_by_name(look, "/");
        const std::int64_t until = steady_ns() + 20'000'000;
        volatile std::uint64_t work = 0;
        while (steady_ns() < until)  // the clock is read without entering the kernel
            work = work + 1;
        take_answers(0);
        ASSERT_FALSE(look.in_flight) << "the look was not answered by the next frame";
        EXPECT_EQ(look.found, Found::file);
    }
}

TEST(FileRequests, SubmitsInterruptedASecondApartKeepTheRing)
{
    if (!asking_asynchronously())
        GTEST_SKIP() << "this process has no io_uring";
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process: a ring of its own
    EXPECT_EXIT(submits_interrupted_a_second_apart(), ::testing::ExitedWithCode(0), "");
}

TEST(FileRequests, AreAnsweredByThePlainCallsOnceTheRingRefusesThem)
{
    if (!asking_asynchronously())
        GTEST_SKIP() << "this process has no io_uring";
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process: a ring of its own
    EXPECT_EXIT(ring_refused_after_set_up(), ::testing::ExitedWithCode(0), "");
}

// A pipe at the name is never opened: a writer waiting for a reader stays
// waiting, however often the file is looked at.
TEST_F(WatchedFile, APipeAtTheNameIsNeverOpened)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // dies with the test
        open(path.c_str(), O_WRONLY);  // returns only once a reader opens the pipe
        _exit(0);
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(read(), Got::failed);
        EXPECT_STREQ(why, "it is not a regular file");
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "the writer was let go: the pipe was opened";
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// What has the name by the time of the open, after a look found a regular
// file there, is told as it is, at once: a named pipe is opened without
// waiting for a writer and refused, a name gone says so.
TEST_F(WatchedFile, WhatTakesTheNameBetweenTheLookAndTheOpenIsToldAsItIs)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *why;
    };
    const Case cases[] = {
        {"a named pipe with no writer", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "it is not a regular file"},
        {"nothing", [] {}, "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bmp::save(path, FIRST);
        settle();
        ASSERT_EQ(look_at(path.c_str(), watch, &why), Look::changed);
        ASSERT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0);
        c.make();
        FileReading r;
        start_reading(path.c_str(), 1 << 20, r);
        Everything all;
        EXPECT_EQ(read_for(r, all, &why, 3s), Slices::failed) << "the read waits on what has the name";
        EXPECT_STREQ(why, c.why);
        EXPECT_TRUE(all.bytes.empty());
        ASSERT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0);
    }
}

namespace {

// Wants every byte, and cuts the file to `keep` bytes once told its size: the
// file shrinks after the look at the open file and before its first slice.
struct CutOnceOpened : Everything {
    std::string path;
    std::uintmax_t keep = 0;
    void begin(std::uint64_t n) override
    {
        Everything::begin(n);
        std::filesystem::resize_file(path, keep);
    }
};

}  // namespace

// A file cut short after it was opened ends its read, whatever it was cut to.
TEST_F(WatchedFile, AFileCutShortBeforeItsFirstSliceEndsItsRead)
{
    for (std::uintmax_t keep : {std::uintmax_t(0), std::uintmax_t(READ_SLICE / 2), std::uintmax_t(3 * READ_SLICE)}) {
        SCOPED_TRACE("cut to " + std::to_string(keep) + " bytes");
        bmp::save(path, counting(4 * READ_SLICE));
        CutOnceOpened cut;
        cut.path = path;
        cut.keep = keep;
        FileReading r;
        start_reading(path.c_str(), 1 << 24, r);
        EXPECT_EQ(read_for(r, cut, &why, 3s), Slices::failed) << "the read never ends";
        EXPECT_STREQ(why, "it shrank while it was read");
        EXPECT_FALSE(r.under_way());
        EXPECT_EQ(cut.bytes.size(), keep) << "every byte there was is handed over";
    }
}

// A named pipe would block a plain open, a device would flood the read; a link
// to a regular file is followed.
TEST_F(WatchedFile, PipesDevicesAndLinksAreRefusedOrFollowed)
{
    const std::string elsewhere = dir + "/elsewhere.bmp";
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *why;
    };
    const Case cases[] = {
        {"a named pipe with no writer", [&] { mkfifo(path.c_str(), 0644); }, "it is not a regular file"},
        {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }, "it is not a regular file"},
        {"a link to itself", [&] { ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0); }, "Too many levels of symbolic links"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0);
        c.make();
        expect_refused(c.why);
    }

    ASSERT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0);
    bmp::save(elsewhere, SECOND);
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    ASSERT_EQ(read(), Got::bytes) << "a link to a regular file is read";
    EXPECT_EQ(bytes, SECOND);
}

// --- A real file system with whole-second times ------------------------------------

namespace {

// A loop-mounted ext2 image with 128-byte inodes, whose file times have whole
// seconds only, as FAT's, HFS+'s and many network mounts' do. Made and mounted
// in a folder of its own, and always unmounted. Needs root and a loop device.
class CoarseTimes : public WatchedFile {
protected:
    void SetUp() override
    {
        WatchedFile::SetUp();
        coarse = std::make_unique<CoarseDisk>();
        if (const char *why = coarse->why_not())
            GTEST_SKIP() << why;
        path = coarse->disk + "/texture0001.bmp";
    }
    void TearDown() override
    {
        coarse.reset();
        WatchedFile::TearDown();
    }
    std::unique_ptr<CoarseDisk> coarse;
};

// Waits for the next whole second of the file system's clock, and a little.
void start_of_a_second()
{
    const std::int64_t now = file_clock_now(), into = now % 1'000'000'000;
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - into) + 20ms);
}

}  // namespace

// Two saves in place within one tick leave the size and both times as they
// were: a look must not vouch for the first while that tick may still hold a
// second write.
TEST_F(CoarseTimes, ASecondRewriteInTheSameTickIsStillRead)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        start_of_a_second();
        bmp::save(path, FIRST);
        ASSERT_EQ(read(), Got::bytes);
        ASSERT_EQ(bytes, FIRST);
        std::this_thread::sleep_for(std::chrono::nanoseconds(RACY_MARGIN_NS) + 10ms);
        ASSERT_EQ(read(), Got::bytes) << "a fine clock's margin later: not trusted yet";
        const FileLook before = watch.look;
        std::this_thread::sleep_for(150ms);  // 250 ms after the first save in all
        bmp::save(path, SECOND);
        FileLook now;
        ASSERT_EQ(look_by_name(path.c_str(), &now, &why), Found::file);
        ASSERT_TRUE(now == before) << "the times have sub-second parts: not a coarse file system";
        ASSERT_EQ(read(), Got::bytes) << "the second save was not read";
        EXPECT_EQ(bytes, SECOND);
    }
    // Once a tick has passed, the look vouches for the file again.
    std::this_thread::sleep_for(std::chrono::nanoseconds(COARSE_TICK_NS) + 100ms);
    ASSERT_EQ(read(), Got::bytes);
    EXPECT_EQ(read(), Got::unchanged);
}

// On a file system with coarse times, a rewrite in place within the read's
// tick changes neither the size nor the times, so the read can take bytes of
// two versions: such a read is never trusted as it is; the whole new file is,
// once two reads took the same bytes.
TEST_F(CoarseTimes, ATornReadIsNeverTrusted)
{
    constexpr std::size_t SIZE = 4 * SLICES_AHEAD * READ_SLICE;
    const bmp::Bytes before = counting(SIZE), after(SIZE, 0x5a);
    start_of_a_second();
    bmp::save(path, before);
    ASSERT_EQ(look_at(path.c_str(), watch, &why), Look::changed);
    FileReading r;
    start_reading(path.c_str(), 1 << 30, r);
    Everything torn;
    ASSERT_EQ(read_until(r, torn, 1, &why), Slices::more);
    {  // rewritten in place, never shorter, within the same second
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write(reinterpret_cast<const char *>(after.data()), static_cast<std::streamsize>(after.size()));
        ASSERT_TRUE(f.flush()) << "the rewrite did not fit on the image";
    }
    ASSERT_EQ(read_whole(r, torn, &why, 0), Slices::done) << "the look at the end sees no change";
    ASSERT_NE(torn.bytes, before);
    ASSERT_NE(torn.bytes, after) << "not torn: the rewrite came too late";
    EXPECT_EQ(remember_read(watch, r.opened, r.started, r.started_steady, digest_of(torn.bytes.data(), torn.bytes.size())),
              Trust::unsure)
        << "a torn read is shown";
    ASSERT_EQ(read(1 << 30), Got::bytes);
    EXPECT_EQ(bytes, after);
    EXPECT_EQ(trust, Trust::unsure) << "the first whole read, but nothing yet vouches for it";
    ASSERT_EQ(read(1 << 30), Got::bytes);
    EXPECT_EQ(bytes, after);
    EXPECT_EQ(trust, Trust::repeated) << "read twice the same: it may show";
}
