// The tests of the file watch and the reader share these: a folder of the
// test's own with the texture file in it, read as the program reads it.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <stdlib.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_writer.h"
#include "fileread.h"
#include "filewatch.h"

using namespace std::chrono_literals;

inline constexpr std::int64_t MS = 1'000'000;  // ns

// A new folder of this process's own under the system's temporary folder, or
// "" if none can be made: tests run side by side never share one.
inline std::string temporary_folder(const std::string &prefix)
{
    namespace fs = std::filesystem;
#ifdef _WIN32
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const fs::path p = fs::temp_directory_path() /
                           (prefix + std::to_string(_getpid()) + "-" + std::to_string(now + attempt));
        std::error_code failed;
        if (fs::create_directory(p, failed))
            return p.string();
    }
    return std::string();
#else
    std::string templ = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    return mkdtemp(templ.data()) ? templ : std::string();
#endif
}

// Wants every byte of the file, and keeps them.
struct Everything : ByteTaker {
    std::uint64_t size = 0;
    std::vector<unsigned char> bytes;
    void begin(std::uint64_t n) override { size = n; }
    ByteRange wanted() override { return {bytes.size(), size - bytes.size()}; }
    void take(const unsigned char *b, std::size_t n) override { bytes.insert(bytes.end(), b, b + n); }
};

// The longest a test waits for the file system, or for a read to end: a
// fault that makes it wait or spin fails the test, and never hangs it.
inline constexpr auto PATIENCE = 10s;

// A look asked and waited for, for at most PATIENCE: again if the file has not
// stood since the look before (Windows); pending if no answer came.
inline Look look_at(const char *name, FileWatch &watch, const char **why)
{
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    Look look = Look::pending;
    for (int tries = 0; tries < 3 && look == Look::pending && std::chrono::steady_clock::now() < until; ++tries) {
        if (!watch.asked.in_flight) {
            watch.asked_at = 0;  // asked at once, however often a share's file may be
            ask_look(name, watch);
        }
        while (watch.asked.in_flight && std::chrono::steady_clock::now() < until)
            take_answers(100'000'000);
        look = take_look(watch, why);
    }
    return look;
}

// Reads on until the read ends, with the given budget a call: how it ended,
// or more if it had not within PATIENCE.
inline Slices read_whole(FileReading &r, ByteTaker &taker, const char **why, std::int64_t budget_ns = 1'000'000'000)
{
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    Slices s;
    while ((s = read_slices(r, taker, budget_ns, why)) == Slices::more && std::chrono::steady_clock::now() < until)
        take_answers(budget_ns > 0 ? 0 : 1'000'000);
    return s;
}

// Reads on, with no budget, until the taker holds at least n bytes or the
// read ends, within PATIENCE.
inline Slices read_until(FileReading &r, Everything &taker, std::size_t n, const char **why)
{
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    Slices s;
    while ((s = read_slices(r, taker, 0, why)) == Slices::more && taker.bytes.size() < n &&
           std::chrono::steady_clock::now() < until)
        take_answers(1'000'000);
    return s;
}

// Reads on for at most `most`: how the read ended, or more if it had not by then.
inline Slices read_for(FileReading &r, ByteTaker &taker, const char **why, std::chrono::milliseconds most)
{
    const auto until = std::chrono::steady_clock::now() + most;
    Slices s;
    while ((s = read_slices(r, taker, 1'000'000, why)) == Slices::more && std::chrono::steady_clock::now() < until)
        take_answers(1'000'000);
    return s;
}

enum class Got { unchanged, bytes, failed };

// A folder of its own for each test, removed afterwards.
class WatchedFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = temporary_folder("cube-watch-");
        ASSERT_FALSE(dir.empty()) << "cannot make a folder for the test";
        path = dir + "/texture0001.bmp";
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A look and, if it says so, a whole read, as the program makes them.
    Got read(std::int64_t max_size = 1 << 20)
    {
        why = nullptr;
        bytes.clear();
        switch (look_at(path.c_str(), watch, &why)) {
        case Look::unchanged: return Got::unchanged;
        case Look::pending:
        case Look::missing:
        case Look::failed: return Got::failed;
        case Look::changed: break;
        }
        FileReading r;
        start_reading(path.c_str(), max_size, r);
        Everything all;
        const Slices s = read_whole(r, all, &why);
        if (s != Slices::done)
            return Got::failed;
        trust = remember_read(watch, r.opened, r.started, r.started_steady, digest_of(all.bytes.data(), all.bytes.size()));
        bytes = all.bytes;
        return Got::bytes;
    }
    // What is in place of the file is refused at once, with that reason, and
    // looked at again the next time.
    void expect_refused(const char *reason)
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(read(), Got::failed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "it must not block or read a flood";
        EXPECT_STREQ(why, reason);
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(watch.read);
        EXPECT_EQ(read(), Got::failed) << "looked at again";
    }

    // Lets the file's last write fall safely behind the next read's start.
    static void settle() { std::this_thread::sleep_for(std::chrono::nanoseconds(RACY_MARGIN_NS) + 20ms); }

    std::string dir, path;
    FileWatch watch;
    std::vector<unsigned char> bytes;
    const char *why = nullptr;
    Trust trust = Trust::unsure;  // what the last complete read was trusted for
};

inline const bmp::Bytes FIRST(1000, 7), SECOND(1000, 9);

// n bytes that differ from one place to the next.
inline bmp::Bytes counting(std::size_t n)
{
    bmp::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return b;
}

// New times, the bytes as they were.
inline void touch(const std::string &p)
{
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now());
}
