// Has the texture file changed? One cheap look a frame, asked at the end of one
// frame and taken in the next, against what the last complete read vouches
// for; needs no display.
#pragma once

#include <cstdint>

#include "digest.h"
#include "files.h"

// File times tick: a write landing in the same tick as a read leaves the look
// unchanged. A look is trusted only when every write it records lies at least
// one tick of the file's clock before the read began. Fine-grained times tick
// every few ms on common kernels; a time with no sub-second part comes from a
// coarse clock (FAT's 2 s; 1 s on HFS+, ext2 or ext3 with 128-byte inodes and
// many network mounts), or, once in a billion, falls on a whole second.
constexpr std::int64_t RACY_MARGIN_NS = 50'000'000;       // 50 ms: several fine ticks
constexpr std::int64_t COARSE_TICK_NS = 2'000'000'000;    // 2 s: FAT's tick, the coarsest common one

// How often the file is looked at where it lies on a share (anything but a
// local disk or memory): at most once this long, so that an unchanged file
// costs an uncached share's server at most a few hundred calls a second at
// any frame rate. A change then shows up to this much later. A local file
// is looked at every frame.
constexpr std::int64_t SHARE_LOOK_EVERY_NS = 10'000'000;  // 10 ms

// A refusal of the file (missing, unreadable, not a sound BMP) is said only
// once the name has kept one look this long: a writer still at work (a save
// in place with pauses between its steps, a rename aside and back) has moved
// it by then on a busy machine. Two ticks where times are whole seconds.
constexpr std::int64_t REFUSAL_WAIT_NS = 1'000'000'000;  // 1 s

// A file whose read failed (an error of the file system: a failing disk, a
// share that answers EIO) is not opened again while its look stays as it
// was, until a wait that starts at READ_RETRY_FIRST_NS and doubles each time
// up to READ_RETRY_MOST_NS: a share that recovers shows its picture within a
// few seconds, and a failing one is not asked hundreds of times a second.
constexpr std::int64_t READ_RETRY_FIRST_NS = 1'000'000'000;  // 1 s
constexpr std::int64_t READ_RETRY_MOST_NS = 4'000'000'000;   // 4 s

// On Windows a rename over a file that is open fails, so a writer's rename can
// meet a read: there a file is opened only once its look has stood a frame,
// and a writer replacing it in quick succession is not held up by reads of
// files it replaces at once. Elsewhere a changed file is read at once.
#ifdef _WIN32
constexpr bool READ_ONLY_WHAT_STOOD = true;
#else
constexpr bool READ_ONLY_WHAT_STOOD = false;
#endif

// The tick assumed for a file time (ns since the epoch).
std::int64_t tick_of(std::int64_t time);

// Whether a look taken for a read that started at read_start (ns since the
// epoch, the file system's clock) can vouch for the bytes read: every write it
// records lies at least a tick before the read began.
bool look_is_settled(const FileLook &look, std::int64_t read_start);

// Whether a writer may be at work on a file so looked at, at `now` (the file
// system's clock): a write it records lies within a tick before now. Times
// ahead of the clock (a server whose clock is ahead, an archive's dates, a
// board with no clock) are no writer at work.
bool being_written(const FileLook &look, std::int64_t now);

// What is known of the file since its bytes were last read in full.
struct FileWatch {
    bool read = false;     // a read completed, and the look below vouches for it
    FileLook look;         // the file as it was when it was read
    bool settled = false;  // that look can be trusted (see remember_read)
    // The last read that its look could not vouch for, kept so that the next
    // can: its look, the digest of what it took, and when it began.
    bool held = false;
    FileLook held_look;
    Digest held_digest;
    std::int64_t held_started = 0;  // steady clock, ns
    // A read that failed with the file as this look found it: not opened
    // again before retry_at (steady clock, ns) while its look stays so.
    bool failed = false;
    FileLook failed_look;
    std::int64_t retry_at = 0, retry_wait = 0;
    FileRequest asked;     // the look asked last: in flight, or answered
    bool looking = false;  // a look was asked and its answer not yet taken
    std::int64_t asked_at = 0;  // when it was asked (steady clock, ns)
    bool last_known = false;  // the look answered before this one found a file:
    FileLook last;            // this (for READ_ONLY_WHAT_STOOD)
    // Since when (steady clock, ns) the looks have found the same: no file,
    // or a file with this look. 0 before the first look.
    Found stood_found = Found::failed;
    FileLook stood_look;
    std::int64_t stood_since = 0;
};

enum class Look {
    pending,    // no look has been answered since the last was taken, or (READ_ONLY_WHAT_STOOD)
                // the file changed since the look before: nothing new yet
    unchanged,  // the file is as it was at the last read: no need to read it
    changed,    // it may have changed: read it
    missing,    // there is no file by that name; *why says so
    failed,     // there is nothing to read (not a regular file, no look); *why says why
};

// Asks for one look at the file by name, unless one is in flight already: at
// most one is, however long the file system takes to answer; and, where the
// last look found the file on a share, or found no file in a folder on a
// share, unless one was asked within SHARE_LOOK_EVERY_NS. name must outlive
// the look.
void ask_look(const char *name, FileWatch &watch);

// What the look asked last says, against the last read recorded in watch;
// pending until it has been answered.
Look take_look(FileWatch &watch, const char **why);

// Whether the name has kept its last look (or its absence) for long enough,
// by `now` (steady clock, ns), that a refusal of it may be said: REFUSAL_WAIT_NS,
// or two ticks of a coarse clock.
bool stood_for_a_refusal(const FileWatch &watch, std::int64_t now);

// A read of the file failed, the file as `look` (its look by name) found it,
// at `now` (steady clock, ns): it is opened again once its look changes, or
// once the wait is over, longer each time.
void remember_failure(FileWatch &watch, const FileLook &look, std::int64_t now);

// What a complete read can be trusted for.
enum class Trust {
    unsure,    // the look cannot vouch for it, and the read before took other bytes: read it again first
    repeated,  // the look cannot vouch for it, but the read before found the same look and bytes:
               // they may be shown, and it is read again
    vouched,   // the file stands as it was read: not read again until its look changes
};

// A read of the file, opened as `look` at `started` (the file system's clock;
// `started_steady` on the steady clock, which times the interval between two
// reads, whatever the wall clock does), came to its end with the file still
// as it was, and took bytes whose digest is `digest`. The look vouches for it when every write it records lies a
// tick before the read began; and so do two reads at least a tick apart that
// found the same look and bytes, for a look whose times never settle (times
// in the future) or settle late: any write after the second lands a tick
// after the file's recorded times, and shows in its look.
Trust remember_read(FileWatch &watch, const FileLook &look, std::int64_t started, std::int64_t started_steady,
                    const Digest &digest);
