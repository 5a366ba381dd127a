// Reads the texture file a slice at a time, across frames if need be, from
// one open file, and only the bytes asked for; needs no display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files.h"

// A stretch of a file's bytes: [at, at + size).
struct ByteRange {
    std::uint64_t at = 0, size = 0;
};

// What the bytes are read for: it says which it wants next, in file order,
// and takes them as they come.
struct ByteTaker {
    // The bytes wanted next, none before those taken so far; size 0 once it
    // wants no more.
    virtual ByteRange wanted() = 0;
    // The next n bytes (at least one) of what wanted() said last.
    virtual void take(const unsigned char *bytes, std::size_t n) = 0;
    virtual ~ByteTaker() = default;
};

// One file open for reading. Reading from the open file keeps a read to one
// version of it, even if another file is renamed over its name meanwhile.
struct FileReading {
    FileHandle file = NO_FILE;
    FileLook opened;           // the file as it was when opened
    std::uint64_t links = 0;   // its hard links then
    std::int64_t started = 0;  // when, by the file system's clock (ns)
    bool open() const { return file != NO_FILE; }
};

// Opens the file without blocking on it; only a regular file of at most
// max_size bytes. nullptr, or why it cannot be read (then it is not open).
const char *start_reading(const char *name, std::int64_t max_size, FileReading &r);

// Bytes read at most per slice; the time is checked between slices.
constexpr std::size_t READ_SLICE = 64 * 1024;

enum class Slices {
    more,    // the budget is spent: go on in the next call
    done,    // the taker wants no more
    failed,  // the read cannot go on; *why says why (the file is closed)
};

// Hands the taker what it wants, a slice at a time, until it wants no more or
// budget_ns (monotonic clock) have passed since the call began. Every call
// reads at least one slice. Never reads past the size the file had when opened.
Slices read_slices(FileReading &r, ByteTaker &taker, std::int64_t budget_ns, const char **why);

// Closes the file; opened and started stay, for the watch. Whether it was
// still as it was when opened: the same size and times, so that the bytes read
// are all of one version. A status change that comes with a change in its
// links (another file renamed over its name, which unlinks it) leaves its
// bytes as they were.
bool end_reading(FileReading &r);
