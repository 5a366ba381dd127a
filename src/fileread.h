// Reads the texture file a slice at a time, across frames if need be, from
// one open file, and only the bytes asked for; each step is asked of the file
// system and taken when answered, so no call waits on a stalled disk or share.
// Needs no display.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files.h"

// A stretch of a file's bytes: [at, at + size).
struct ByteRange {
    std::uint64_t at = 0, size = 0;
};

// What the bytes are read for: it learns the file's size, says which bytes it
// wants next, in file order, and takes them as they come.
struct ByteTaker {
    // The size of the file about to be read, before any of its bytes.
    virtual void begin(std::uint64_t size) { (void)size; }
    // The bytes wanted next, none before those taken so far; size 0 once it
    // wants no more.
    virtual ByteRange wanted() = 0;
    // The bytes it will want right after all of `range`, a range it wants, if
    // it can tell so early; size 0 if not. What it says is read ahead.
    virtual ByteRange wanted_after(const ByteRange &range)
    {
        (void)range;
        return {};
    }
    // The next n bytes (at least one) of what wanted() said last.
    virtual void take(const unsigned char *bytes, std::size_t n) = 0;
    virtual ~ByteTaker() = default;
};

// Bytes read at most per slice.
constexpr std::size_t READ_SLICE = 64 * 1024;
// Slices asked at once, ahead of the taker, where it can tell what it wants
// next, so that a slow share's round trips overlap: more than a FUSE server
// takes at once by default (libfuse's ten workers), with room to go faster on
// a share that takes more (the kernel's NFS and SMB clients). Their buffers
// are 2 MiB, touched only as far as the slices asked fill them.
constexpr int SLICES_AHEAD = 32;

// One read of one file. Reading from the open file keeps a read to one version
// of it, even if another file is renamed over its name meanwhile. It must stay
// in place while a request of it is in flight.
struct FileReading {
    enum class Step { idle, opening, looking, reading, draining, ending };
    struct Slice {
        FileRequest request;
        ByteRange range;       // the bytes asked
        std::size_t used = 0;  // of those read, how many were handed over
        unsigned call = 0;     // the call of read_slices that asked it
    };
    Step step = Step::idle;
    std::int64_t max_size = 0;
    FileRequest request;        // the open, or a look at the open file
    unsigned request_call = 0;  // the call that asked it
    Slice slices[SLICES_AHEAD]; // asked, in file order, from `first`
    int first = 0, count = 0;
    ByteRange whole;            // the range whose slices were asked last
    ByteRange rest;             // the part of it not yet asked
    unsigned calls = 0;         // calls of read_slices so far
    const char *failure = nullptr;  // why the read failed, said once no slice is in flight
    FileHandle file = NO_FILE;
    FileLook opened;           // the file as it was when opened
    MountKind mount = MountKind::local;  // the kind of mount it lies on, as its look told
    std::uint64_t links = 0;   // its hard links then
    std::int64_t started = 0;  // when its first byte was asked for, by the file system's clock (ns)
    std::int64_t started_steady = 0;  // the same moment on the steady clock (ns)
    bool under_way() const { return step != Step::idle; }
};

// Starts a read: asks for the file to be opened without blocking on it. Only
// a regular file of at most max_size bytes is read. name must outlive the read.
void start_reading(const char *name, std::int64_t max_size, FileReading &r);

enum class Slices {
    more,     // waiting on the file system, or the budget is spent: go on in the next call
    done,     // the taker wants no more, and the file was as it was when opened
    changed,  // the taker wants no more, but the file changed while it was read
    failed,   // the read cannot go on; *why says why
};

// Takes this call's share of the read: the answers that have come, and the
// requests that follow from them (the open file's look, the slices the taker
// wants and, where it can tell, those it will want next, the look at the end).
// It waits for what it asks itself, for at most budget_ns (monotonic clock)
// from its start, and never for what an earlier call asked. Never reads past the size the file had when opened. Done,
// changed and failed end the read, and the file is closed.
//
// Changed: not the same size and times at the end as when opened, so the
// bytes read may be of two versions. A status change that comes with a change
// in its links (another file renamed over its name, which unlinks it) leaves
// its bytes as they were.
Slices read_slices(FileReading &r, ByteTaker &taker, std::int64_t budget_ns, const char **why);
