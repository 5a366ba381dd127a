// Deciding whether the texture file changed: the trust rule on given times, and
// real files replaced, touched, removed and swapped for things that are not files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_writer.h"
#include "filewatch.h"

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t MS = 1'000'000;  // ns

// Keeps every byte it is given, as the reader hands them on.
struct Collected : ByteSink {
    std::vector<unsigned char> bytes;
    void begin(std::size_t size) override
    {
        bytes.clear();
        bytes.reserve(size);
    }
    void take(const unsigned char *b, std::size_t n) override { bytes.insert(bytes.end(), b, b + n); }
};

// A folder of its own for each test, removed afterwards.
class WatchedFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/cube-watch-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        path = dir + "/texture0001.bmp";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    FileRead read(std::int64_t max_size = 1 << 20)
    {
        why = nullptr;
        sink.bytes.clear();
        const FileRead r = read_if_changed(path.c_str(), max_size, watch, sink, &digest, &why);
        if (r == FileRead::bytes) {
            const Digest expected = digest_of(sink.bytes.data(), sink.bytes.size());
            EXPECT_TRUE(digest == expected) << "the digest is not that of the bytes read";
        }
        bytes = sink.bytes;
        return r;
    }
    // Lets the file's last write fall safely behind the next read's start.
    static void settle() { std::this_thread::sleep_for(std::chrono::nanoseconds(RACY_MARGIN_NS) + 20ms); }

    std::string dir, path;
    FileWatch watch;
    Collected sink;
    Digest digest;
    std::vector<unsigned char> bytes;
    const char *why = nullptr;
};

const bmp::Bytes FIRST(1000, 7), SECOND(1000, 9);

}  // namespace

// --- The trust rule: is a look taken at a read old enough to vouch for it? ------

TEST(LookIsSettled, TimesMustLieAMarginBeforeTheReadStarted)
{
    const std::int64_t read = 1'700'000'000'000 * MS;
    struct Case {
        const char *what;
        std::int64_t modified, changed;  // relative to the read's start
        bool settled;
    };
    const Case cases[] = {
        {"both long before", -10'000 * MS, -10'000 * MS, true},
        {"both exactly the margin before", -RACY_MARGIN_NS, -RACY_MARGIN_NS, true},
        {"written one ns inside the margin", -RACY_MARGIN_NS + 1, -10'000 * MS, false},
        {"status changed inside the margin (a rename, a chmod)", -10'000 * MS, -RACY_MARGIN_NS + 1, false},
        {"written in the read's own clock tick", 0, 0, false},
        {"written a tick before the read", -4 * MS, -4 * MS, false},
        {"times in the future (a clock set back)", 3'600'000 * MS, 3'600'000 * MS, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FileLook look;
        look.modified = read + c.modified;
        look.changed = read + c.changed;
        EXPECT_EQ(look_is_settled(look, read), c.settled);
    }
}

// --- Real files ----------------------------------------------------------------

TEST_F(WatchedFile, ASettledFileIsReadOnceThenOnlyLookedAt)
{
    bmp::save(path, FIRST);
    ASSERT_EQ(read(), FileRead::bytes);
    EXPECT_EQ(bytes, FIRST);
    EXPECT_FALSE(watch.settled) << "read straight after its write: not trusted yet";
    EXPECT_EQ(read(), FileRead::bytes) << "an untrusted look means another read";

    settle();
    ASSERT_EQ(read(), FileRead::bytes);
    EXPECT_TRUE(watch.settled);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read(), FileRead::unchanged);
        EXPECT_TRUE(bytes.empty());
    }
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
        {"touched", [](const std::string &p) { utimensat(AT_FDCWD, p.c_str(), nullptr, 0); }, FIRST},
        {"deleted and made again",
         [](const std::string &p) {
             std::remove(p.c_str());
             bmp::save(p, SECOND);
         },
         SECOND},
        {"a write that keeps its times",  // as a write in the read's clock tick would
         [](const std::string &p) {
             struct stat st{};
             stat(p.c_str(), &st);
             bmp::save(p, SECOND);
             const timespec times[2] = {st.st_atim, st.st_mtim};
             utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         SECOND},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.how);
        bmp::save(path, FIRST);
        settle();
        ASSERT_EQ(read(), FileRead::bytes);
        ASSERT_EQ(read(), FileRead::unchanged);
        w.change(path);
        ASSERT_EQ(read(), FileRead::bytes);
        EXPECT_EQ(bytes, w.then);
    }
}

// A file that went away, or never was a file, is looked at again every time
// and read as soon as it is a file again.
TEST_F(WatchedFile, WhatIsNotAReadableRegularFileFailsAtOnceAndSaysWhy)
{
    const std::string elsewhere = dir + "/elsewhere.bmp";
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *why;
    };
    const Case cases[] = {
        {"missing", [] {}, "No such file or directory"},
        {"a named pipe with no writer", [&] { mkfifo(path.c_str(), 0644); }, "it is not a regular file"},
        {"a directory", [&] { mkdir(path.c_str(), 0755); }, "it is not a regular file"},
        {"a link to /dev/zero", [&] { symlink("/dev/zero", path.c_str()); }, "it is not a regular file"},
        {"a link to itself", [&] { symlink(path.c_str(), path.c_str()); }, "Too many levels of symbolic links"},
        {"a huge sparse file",
         [&] {
             bmp::save(path, FIRST);
             truncate(path.c_str(), std::int64_t(50) << 30);
         },
         "it is too large for a texture"},
        {"a file one byte over the limit",
         [&] {
             bmp::save(path, FIRST);
             truncate(path.c_str(), (1 << 20) + 1);
         },
         "it is too large for a texture"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::system(("rm -rf '" + path + "'").c_str());
        c.make();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(read(), FileRead::failed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "it must not block or read a flood";
        EXPECT_STREQ(why, c.why);
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(watch.read);
        EXPECT_EQ(read(), FileRead::failed) << "looked at again";
    }

    std::system(("rm -rf '" + path + "'").c_str());
    bmp::save(elsewhere, SECOND);
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    ASSERT_EQ(read(), FileRead::bytes) << "a link to a regular file is read";
    EXPECT_EQ(bytes, SECOND);
    truncate(path.c_str(), 1 << 20);
    ASSERT_EQ(read(), FileRead::bytes) << "a file of exactly the limit is read";
    EXPECT_EQ(bytes.size(), 1u << 20);
}

TEST(Digest, TellsBytesApartByContentAlone)
{
    std::vector<unsigned char> a(100000, 1), b = a;
    EXPECT_TRUE(digest_of(a.data(), a.size()) == digest_of(b.data(), b.size()));
    b[77777] ^= 0x10;
    EXPECT_FALSE(digest_of(a.data(), a.size()) == digest_of(b.data(), b.size()));
    EXPECT_FALSE(digest_of(a.data(), a.size()) == digest_of(a.data(), a.size() - 1));
}
