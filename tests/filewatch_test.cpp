// Deciding whether the texture file changed: the trust rule on given times, and
// real files replaced, touched, removed and swapped for what cannot be read;
// reading it in slices from one open file. (The same on every platform; what
// only POSIX systems have is in filewatch_posix_test.cpp.)
#include <cstdio>
#include <functional>

#include "digest.h"
#include "watched_file.h"


// --- The trust rule: is a look taken at a read old enough to vouch for it? ------

TEST(LookIsSettled, TimesMustLieATickOfTheirClockBeforeTheReadStarted)
{
    constexpr std::int64_t S = 1'000 * MS;                // a second
    const std::int64_t second = 1'700'000'000 * S;        // a whole second
    const std::int64_t read = second + 400 * MS + 12345;  // the read began 0.4 s into the next
    struct Case {
        const char *what;
        std::int64_t modified, changed;  // ns since the epoch
        bool settled;
    };
    const Case cases[] = {
        // Fine-grained times: the margin.
        {"both long before", read - 10'000 * MS + 7, read - 10'000 * MS + 7, true},
        {"both exactly the margin before", read - RACY_MARGIN_NS, read - RACY_MARGIN_NS, true},
        {"written one ns inside the margin", read - RACY_MARGIN_NS + 1, read - 10'000 * MS + 7, false},
        {"status changed inside the margin (a rename, a chmod)", read - 10'000 * MS + 7, read - RACY_MARGIN_NS + 1,
         false},
        {"written in the read's own clock tick", read, read, false},
        {"written a tick before the read", read - 4 * MS, read - 4 * MS, false},
        {"times in the future (a clock set back)", read + 3'600 * S, read + 3'600 * S, false},
        // Whole-second times: a coarse clock, whose tick may be FAT's 2 s.
        {"coarse, in the read's own second", second, second, false},
        {"coarse, the second before (it may be the same 2 s tick)", second - S, second - S, false},
        {"coarse, two seconds before the read's second: a tick before the read", second - 2 * S, second - 2 * S,
         true},
        {"coarse, long before", second - 60 * S, second - 60 * S, true},
        {"coarse write, fine status change long before", second - S, read - 10'000 * MS + 7, false},
        {"fine write long before, coarse status change in the tick", read - 10'000 * MS + 7, second, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FileLook look;
        look.modified = c.modified;
        look.changed = c.changed;
        EXPECT_EQ(look_is_settled(look, read), c.settled);
    }
    FileLook late;  // the 2 s tick ends: a whole-second time two seconds old is trusted
    late.modified = late.changed = second - S;
    EXPECT_TRUE(look_is_settled(late, second + S));
    EXPECT_FALSE(look_is_settled(late, second + S - 1));
}

// --- Real files ----------------------------------------------------------------

TEST_F(WatchedFile, ASettledFileIsReadOnceThenOnlyLookedAt)
{
    bmp::save(path, FIRST);
    ASSERT_EQ(read(), Got::bytes);
    EXPECT_EQ(bytes, FIRST);
    EXPECT_FALSE(watch.settled) << "read straight after its write: not trusted yet";
    EXPECT_EQ(read(), Got::bytes) << "an untrusted look means another read";

    settle();
    ASSERT_EQ(read(), Got::bytes);
    EXPECT_TRUE(watch.settled);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read(), Got::unchanged);
        EXPECT_TRUE(bytes.empty());
    }
}

// A read that failed (as on a share answering EIO): the file is not opened
// again while its look stays the same, until a wait that starts at a second
// and doubles up to a few; a new look, or a read that succeeds, ends it.
TEST_F(WatchedFile, AFailedReadIsNotTriedAgainUntilItsLookChangesOrItsWaitIsOver)
{
    bmp::save(path, FIRST);
    settle();
    const char *said = nullptr;
    ASSERT_EQ(look_at(path.c_str(), watch, &said), Look::changed);
    const FileLook look = watch.asked.look;
    const std::int64_t now = steady_ns();
    remember_failure(watch, look, now);
    EXPECT_EQ(watch.retry_at - now, READ_RETRY_FIRST_NS);
    EXPECT_EQ(look_at(path.c_str(), watch, &said), Look::unchanged) << "opened again at once";
    EXPECT_EQ(look_at(path.c_str(), watch, &said), Look::unchanged);
    // The waits grow, to a cap, while the look stays the same.
    for (std::int64_t wait : {2 * READ_RETRY_FIRST_NS, 4 * READ_RETRY_FIRST_NS, READ_RETRY_MOST_NS}) {
        remember_failure(watch, look, now);
        EXPECT_EQ(watch.retry_at - now, std::min(wait, READ_RETRY_MOST_NS));
    }
    // The wait over: read again.
    remember_failure(watch, look, now - READ_RETRY_MOST_NS - 1);
    EXPECT_EQ(look_at(path.c_str(), watch, &said), Look::changed);
    // A new look: read again at once, and its first failure waits the shortest.
    remember_failure(watch, look, steady_ns());
    bmp::save(path, SECOND);
    EXPECT_EQ(look_at(path.c_str(), watch, &said), Look::changed);
    remember_failure(watch, watch.asked.look, now);
    EXPECT_EQ(watch.retry_at - now, READ_RETRY_FIRST_NS);
    // A read that succeeds forgets the failure.
    settle();
    remember_failure(watch, watch.asked.look, now - READ_RETRY_MOST_NS - 1);
    EXPECT_EQ(read(), Got::bytes);
    EXPECT_FALSE(watch.failed);
}

// Every way of changing the file makes it read again, whatever its bytes.
TEST_F(WatchedFile, AnyChangeToTheFileMakesItReadAgain)
{
    const struct Way {
        const char *how;
        void (*change)(const std::string &);
        const bmp::Bytes &then;
    } ways[] = {
        {"rewritten in place, same size", [](const std::string &p) { bmp::save(p, SECOND); }, SECOND},
        {"rewritten with the same bytes", [](const std::string &p) { bmp::save(p, FIRST); }, FIRST},
        {"replaced by rename", [](const std::string &p) { bmp::save_by_rename(p, SECOND); }, SECOND},
        {"touched", touch, FIRST},
        {"deleted and made again",
         [](const std::string &p) {
             std::remove(p.c_str());
             bmp::save(p, SECOND);
         },
         SECOND},
        {"a write that keeps its times",  // as a write in the read's clock tick would
         [](const std::string &p) {
             const auto written = std::filesystem::last_write_time(p);
             bmp::save(p, SECOND);
             std::filesystem::last_write_time(p, written);
         },
         SECOND},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.how);
        bmp::save(path, FIRST);
        settle();
        ASSERT_EQ(read(), Got::bytes);
        ASSERT_EQ(read(), Got::unchanged);
        w.change(path);
        ASSERT_EQ(read(), Got::bytes);
        EXPECT_EQ(bytes, w.then);
    }
}

// A file that went away, or never was a file, is looked at again every time
// and read as soon as it is a file again.
TEST_F(WatchedFile, WhatIsNotAReadableRegularFileFailsAtOnceAndSaysWhy)
{
    namespace fs = std::filesystem;
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *why;
    };
    const Case cases[] = {
        {"missing", [] {}, "No such file or directory"},
        {"a directory", [&] { fs::create_directory(path); }, "it is not a regular file"},
        {"a sparse file one byte past 4 GiB, whose size's low 32 bits say 1",
         [&] {
             bmp::save(path, FIRST);
             fs::resize_file(path, (std::uintmax_t(1) << 32) + 1);
         },
         "it is too large for a texture"},
        {"a file one byte over the limit",
         [&] {
             bmp::save(path, FIRST);
             fs::resize_file(path, (1 << 20) + 1);
         },
         "it is too large for a texture"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        c.make();
        expect_refused(c.why);
    }

    fs::remove_all(path);
    EXPECT_EQ(look_at(path.c_str(), watch, &why), Look::missing) << "no file by the name: told apart";
    bmp::save(path, SECOND);
    fs::resize_file(path, 1 << 20);
    ASSERT_EQ(read(), Got::bytes) << "a file of exactly the limit is read";
    EXPECT_EQ(bytes.size(), 1u << 20);
}

// What a complete read is trusted for, read after read: the look alone, or
// two reads a tick apart that found the same look and bytes.
TEST(RememberRead, TheLookOrTwoMatchingReadsATickApartVouch)
{
    constexpr std::int64_t S = 1'000 * MS;
    const std::int64_t now = 1'700'000'000 * S + 400 * MS + 12345;  // fine-grained
    const Digest a = digest_of(reinterpret_cast<const unsigned char *>("a"), 1),
                 b = digest_of(reinterpret_cast<const unsigned char *>("b"), 1);
    const auto look_at = [](std::int64_t modified, std::int64_t changed, std::int64_t size = 1000) {
        FileLook look;
        look.modified = modified, look.changed = changed, look.size = size, look.regular = true;
        return look;
    };
    struct Read {
        FileLook look;
        std::int64_t started;  // by the file system's clock
        Digest digest;
        Trust trust;
        std::int64_t steady = -1;  // by the steady clock, if it differs: the wall clock was set
    };
    const FileLook old = look_at(now - 60 * S, now - 60 * S), fresh = look_at(now - 5 * MS, now - 5 * MS),
                   future = look_at(now + 3 * 365 * 24 * 3600 * S, now + 3 * 365 * 24 * 3600 * S),
                   coarse = look_at(now / S * S, now / S * S), torn_then_whole = coarse;
    const struct Case {
        const char *what;
        std::vector<Read> reads;
    } cases[] = {
        {"written long ago: the look vouches at once", {{old, now, a, Trust::vouched}}},
        {"just renamed into place: one read more, then it shows; a tick later, it stands",
         {{fresh, now, a, Trust::unsure}, {fresh, now + 2 * MS, a, Trust::repeated},
          {fresh, now + 60 * MS, a, Trust::vouched}}},
        {"being written: every read finds other bytes",
         {{fresh, now, a, Trust::unsure}, {fresh, now + 2 * MS, b, Trust::unsure},
          {fresh, now + 4 * MS, a, Trust::unsure}}},
        {"times years ahead never settle: two reads a tick apart vouch",
         {{future, now, a, Trust::unsure}, {future, now + 10 * MS, a, Trust::repeated},
          {future, now + RACY_MARGIN_NS, a, Trust::vouched}}},
        {"times ahead, and the bytes change: it starts again",
         {{future, now, a, Trust::unsure}, {future, now + 100 * MS, b, Trust::unsure},
          {future, now + 120 * MS, b, Trust::repeated}}},
        {"coarse times: a torn first read never shows; the whole file shows once read twice",
         {{torn_then_whole, now, a, Trust::unsure}, {coarse, now + 5 * MS, b, Trust::unsure},
          {coarse, now + 10 * MS, b, Trust::repeated}, {coarse, now + 1 * S, b, Trust::repeated},
          {coarse, now + COARSE_TICK_NS + 5 * MS, b, Trust::vouched}}},
        {"the wall clock set back an hour between two reads a tick apart: the steady clock times them",
         {{fresh, now, a, Trust::unsure, 0}, {fresh, now - 3600 * S + 60 * MS, a, Trust::vouched, 60 * MS}}},
        {"another look between two reads of the same bytes: no match",
         {{fresh, now, a, Trust::unsure}, {look_at(now - 5 * MS, now - 5 * MS, 2000), now + 2 * MS, a, Trust::unsure}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FileWatch watch;
        int i = 0;
        for (const Read &r : c.reads) {
            SCOPED_TRACE("read " + std::to_string(++i));
            EXPECT_EQ(remember_read(watch, r.look, r.started, r.steady < 0 ? r.started : r.steady, r.digest), r.trust);
            EXPECT_EQ(watch.settled, r.trust == Trust::vouched) << "read again until it stands";
        }
    }
}

#ifdef _WIN32
// Windows file times into ns since 1970: defined for every tick count.
TEST(WindowsTimes, EveryTickCountHasATime)
{
    constexpr std::int64_t UNIX_EPOCH = 116444736000000000;  // 1970 in ticks since 1601
    EXPECT_EQ(unix_ns(0), 0) << "no such time (FAT's change time): long ago";
    EXPECT_EQ(unix_ns(1), -INT64_MAX) << "the first tick of the Windows epoch, 1601: too long ago for ns, clamped";
    EXPECT_EQ(unix_ns(UNIX_EPOCH - 10'000'000), -1'000'000'000) << "a second before 1970";
    EXPECT_EQ(unix_ns(UNIX_EPOCH), 0);
    EXPECT_EQ(unix_ns(UNIX_EPOCH + 10'000'000), 1'000'000'000) << "a second later";
    EXPECT_EQ(unix_ns(INT64_MAX), INT64_MAX) << "the largest tick count, clamped";
    FileLook fat;  // written long ago, no change time: the write's time decides
    fat.modified = unix_ns(UNIX_EPOCH + 10'000'000);
    fat.changed = unix_ns(0);
    EXPECT_TRUE(look_is_settled(fat, unix_ns(UNIX_EPOCH + 100'000'000)));
}
#endif

TEST(Digest, TellsBytesApartByContentAlone)
{
    std::vector<unsigned char> a(100000, 1), b = a;
    EXPECT_TRUE(digest_of(a.data(), a.size()) == digest_of(b.data(), b.size()));
    b[77777] ^= 0x10;
    EXPECT_FALSE(digest_of(a.data(), a.size()) == digest_of(b.data(), b.size()));
    EXPECT_FALSE(digest_of(a.data(), a.size()) == digest_of(a.data(), a.size() - 1));
}

// --- Reading in slices --------------------------------------------------------------

namespace {

// Wants a few stretches of a file, in order, and keeps them.
struct Stretches : ByteTaker {
    std::vector<ByteRange> want;
    std::size_t next = 0;
    std::uint64_t taken = 0;  // of want[next]
    std::vector<unsigned char> bytes;
    ByteRange wanted() override
    {
        if (next == want.size())
            return {};
        return {want[next].at + taken, want[next].size - taken};
    }
    void take(const unsigned char *b, std::size_t n) override
    {
        bytes.insert(bytes.end(), b, b + n);
        if ((taken += n) == want[next].size)
            ++next, taken = 0;
    }
};

}  // namespace

TEST_F(WatchedFile, OnlyTheStretchesAskedForAreHandedOver)
{
    const bmp::Bytes file = counting(300000);
    bmp::save(path, file);
    FileReading r;
    start_reading(path.c_str(), 1 << 20, r);
    Stretches taker;
    taker.want = {{10, 20}, {70000, 3}, {100000, 150000}, {299999, 1}};
    EXPECT_EQ(read_whole(r, taker, &why), Slices::done);
    bmp::Bytes expected;
    for (const ByteRange &w : taker.want)
        expected.insert(expected.end(), file.begin() + w.at, file.begin() + w.at + w.size);
    EXPECT_EQ(taker.bytes, expected);
}

// A taker that asks for a few bytes at a time out of the larger slices it
// said it would want next is handed, each time, the bytes that follow those
// it took, not the slice's first ones again.
TEST_F(WatchedFile, ATakerThatAsksForPartOfASliceIsHandedTheBytesThatFollow)
{
    const bmp::Bytes file = counting(3 * READ_SLICE + 123);
    bmp::save(path, file);
    struct Nibbling : Everything {
        ByteRange wanted() override { return {bytes.size(), std::min<std::uint64_t>(7, size - bytes.size())}; }
        ByteRange wanted_after(const ByteRange &range) override { return {range.at + range.size, READ_SLICE}; }
    };
    FileReading r;
    start_reading(path.c_str(), 1 << 20, r);
    Nibbling taker;
    EXPECT_EQ(read_whole(r, taker, &why), Slices::done);
    EXPECT_EQ(taker.bytes, file);
}

// Read ahead where the taker says what it will want next: its guesses, right
// or wrong, change nothing of what it is handed.
TEST_F(WatchedFile, WhatATakerSaysItWillWantNextIsReadAheadRightOrWrong)
{
    const bmp::Bytes file = counting(40 * READ_SLICE);
    bmp::save(path, file);
    struct Guessing : Stretches {
        std::uint64_t shift = 0;  // how far its guesses miss
        ByteRange wanted_after(const ByteRange &range) override
        {
            const std::size_t k = next + 1;
            if (k >= want.size())
                return {};
            (void)range;
            return {want[k].at + shift, want[k].size};
        }
    };
    for (const std::uint64_t shift : {0ull, 1ull, 100000ull, 1ull << 40}) {
        SCOPED_TRACE(shift);
        Guessing taker;
        taker.shift = shift;
        for (std::uint64_t at = 100; at < file.size() - 3 * READ_SLICE; at += READ_SLICE + 4321)
            taker.want.push_back({at, 1000 + at % 3000});
        taker.want.push_back({file.size() - 2 * READ_SLICE - 5, 2 * READ_SLICE + 5});
        FileReading r;
        start_reading(path.c_str(), 1 << 30, r);
        ASSERT_EQ(read_whole(r, taker, &why), Slices::done) << why;
        bmp::Bytes expected;
        for (const ByteRange &w : taker.want)
            expected.insert(expected.end(), file.begin() + w.at, file.begin() + w.at + w.size);
        EXPECT_EQ(taker.bytes, expected);
    }
}

// A spent budget ends the call after at most one slice; the next call goes on
// where it stopped.
TEST_F(WatchedFile, ASpentBudgetStopsTheReadAndTheNextCallGoesOn)
{
    const bmp::Bytes file = counting(10 * READ_SLICE + 5);
    bmp::save(path, file);
    FileReading r;
    start_reading(path.c_str(), 1 << 24, r);
    Everything all;
    int calls = 0;
    Slices s;
    do {
        const std::size_t before = all.bytes.size();
        s = read_slices(r, all, 0, &why);
        ASSERT_LE(all.bytes.size() - before, READ_SLICE) << "one call, at most one slice";
        ++calls;
        take_answers(1'000'000);
    } while (s == Slices::more);
    EXPECT_EQ(s, Slices::done);
    EXPECT_GE(calls, 11);
    EXPECT_EQ(all.bytes, file);
}

// The open file keeps a read to one version: a file renamed over the name
// meanwhile is for the next read, which the look then asks for. The file is
// longer than what is read ahead, so that slices are still to be asked once
// the new file has the name.
TEST_F(WatchedFile, AFileRenamedOverTheNameMidReadLeavesTheReadOnTheOldOne)
{
    constexpr std::size_t SIZE = 3 * SLICES_AHEAD * READ_SLICE;
    const bmp::Bytes first = counting(SIZE), second(SIZE, 0x55);
    bmp::save(path, first);
    settle();
    ASSERT_EQ(look_at(path.c_str(), watch, &why), Look::changed);
    FileReading r;
    start_reading(path.c_str(), 1 << 24, r);
    Everything all;
    ASSERT_EQ(read_until(r, all, 1, &why), Slices::more);
    bmp::save(path + ".part", second);
    std::error_code renamed;
    std::filesystem::rename(path + ".part", path, renamed);
    EXPECT_EQ(read_whole(r, all, &why, 0), Slices::done) << "the file read was not changed";
    EXPECT_EQ(all.bytes, first);
    if (renamed) {  // Wine, as older Windows, renames nothing over a file that is open
        std::filesystem::rename(path + ".part", path);
        GTEST_SKIP() << "this system renames no file over an open one: " << renamed.message();
    }
    remember_read(watch, r.opened, r.started, r.started_steady, digest_of(all.bytes.data(), all.bytes.size()));
    EXPECT_EQ(look_at(path.c_str(), watch, &why), Look::changed) << "the new file is read next";
    EXPECT_EQ(read(1 << 24), Got::bytes);
    EXPECT_EQ(bytes, second);
}

// A file changed in place while it was read: the read does not vouch for its bytes.
TEST_F(WatchedFile, AFileChangedInPlaceMidReadIsNotTrusted)
{
    // Longer than the slices read ahead, so that the change comes before the end is read.
    constexpr std::size_t SIZE = 4 * SLICES_AHEAD * READ_SLICE;
    const struct Way {
        const char *how;
        void (*change)(const std::string &);
        Slices then;
    } ways[] = {
        {"rewritten, same size", [](const std::string &p) { bmp::save(p, bmp::Bytes(SIZE, 1)); },
         Slices::changed},
        {"touched", touch, Slices::changed},
        {"grown", [](const std::string &p) { std::filesystem::resize_file(p, SIZE + READ_SLICE); }, Slices::changed},
        {"cut short", [](const std::string &p) { std::filesystem::resize_file(p, READ_SLICE + 10); },
         Slices::failed},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.how);
        bmp::save(path, counting(SIZE));
        settle();
        FileReading r;
        start_reading(path.c_str(), 1 << 24, r);
        Everything all;
        ASSERT_EQ(read_until(r, all, 1, &why), Slices::more);
        w.change(path);
        const Slices s = read_whole(r, all, &why, 0);
        ASSERT_EQ(s, w.then);
        EXPECT_FALSE(r.under_way()) << "the read has ended, its file closed";
        if (s == Slices::failed) {
            EXPECT_STREQ(why, "it shrank while it was read");
        }
    }
}
