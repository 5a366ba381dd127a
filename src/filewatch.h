// Has the texture file changed? One cheap look a frame, bytes only when needed,
// and a digest to tell new bytes from ones already seen; needs no display.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// A file's identity and times, as one stat() gives them.
struct FileLook {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;                // bytes
    std::int64_t modified = 0, changed = 0;  // mtime and ctime, ns since the epoch
    bool operator==(const FileLook &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified &&
               changed == o.changed;
    }
};
FileLook look_of(const struct stat &st);

// File times tick coarsely (a few ms on common kernels): a write landing in the
// same tick as a read leaves the look unchanged. A look whose times are within
// this margin of the read's start is not trusted yet.
constexpr std::int64_t RACY_MARGIN_NS = 50'000'000;  // 50 ms: several ticks

// Whether a look taken for a read that started at read_start (ns since the
// epoch, the file system's clock) can vouch for the bytes read: every write it
// records lies safely before the read began.
bool look_is_settled(const FileLook &look, std::int64_t read_start);

// A strong 128-bit digest of bytes (XXH3-128).
struct Digest {
    std::uint64_t low = 0, high = 0;
    bool operator==(const Digest &o) const { return low == o.low && high == o.high; }
};
Digest digest_of(const unsigned char *bytes, std::size_t size);

// What is known of the file since its bytes were last read.
struct FileWatch {
    bool read = false;     // bytes were read, and the look below vouches for them
    FileLook look;         // the file as it was when they were read
    bool settled = false;  // that look can be trusted (see look_is_settled)
};

// Takes a file's bytes in order, in pieces, as they are read: begin() with the
// file's size, then take() until they add up to it (less if the read fails).
struct ByteSink {
    virtual void begin(std::size_t size) = 0;
    virtual void take(const unsigned char *bytes, std::size_t n) = 0;
    virtual ~ByteSink() = default;
};

enum class FileRead {
    unchanged,  // the file is as it was at the last read: its bytes were not read again
    bytes,      // every byte went to the sink, and *digest is theirs
    failed,     // it cannot be used now; *why says why (the sink may have had part of it)
};

// Looks at the file and reads it only if it may have changed since the last
// read recorded in watch. Only a regular file of at most max_size bytes is
// read, never past the size it had when opened, and opening it never blocks
// (a named pipe, a device). The bytes pass through a small buffer of its own
// on their way to the sink: the file is never held whole.
FileRead read_if_changed(const char *name, std::int64_t max_size, FileWatch &watch, ByteSink &sink,
                         Digest *digest, const char **why);
