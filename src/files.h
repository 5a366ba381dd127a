// The file system as each platform gives it: a look at a file by name, a
// regular file opened without blocking and read at an offset, the clocks, the
// program's own file; and the same calls asked now and answered later, so that
// a frame never waits on a slow or stalled disk or share. files_posix.cpp,
// files_uring.cpp, files_windows.cpp, files_overlapped.cpp and fileask.cpp; no
// display needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file's identity, size and times.
struct FileLook {
    std::uint64_t device = 0, inode = 0;     // the volume, and the file on it
    std::int64_t size = 0;                   // bytes
    std::int64_t modified = 0, changed = 0;  // last write and last status change, ns since the epoch
    bool regular = false;                    // a regular file (not a pipe, a device, a folder)
    bool operator==(const FileLook &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified &&
               changed == o.changed && regular == o.regular;
    }
};

// What kind of mount a file lies on, as far as the platform tells: how often
// it is looked at and how it is read (filewatch.cpp, fileread.cpp).
enum class MountKind {
    // A local disk or memory: a look costs no server a call, so the file is
    // looked at every frame, and reads go through the page cache with the
    // kernel's read-ahead.
    local,
    // Anything else (shares, overlays, anything new): asked for the bytes
    // picked and no more (no read-ahead), and looked at less often.
    share,
    // A share served through FUSE (sshfs, ntfs-3g, ...): read as a share, and
    // past the page cache. A buffered read there costs the server a call more
    // (the kernel asks for the file's attributes again when it retries the
    // read for the pages it lacks); a direct read asks for the bytes wanted in
    // one READ, and FUSE takes direct reads at any offset and length. Its
    // attributes may be cached: a look that must see a change asks the server.
    fuse,
};

// The file system's clock (file times are taken from it), ns since the epoch.
std::int64_t file_clock_now();
// A clock for budgets, never set back: ns.
std::int64_t steady_ns();

enum class Found { file, missing, failed };
// One look at a file by name, links followed: its look, or why there is none
// (missing: no file by that name).
Found look_by_name(const char *name, FileLook *look, const char **why);

// An open file.
using FileHandle = std::intptr_t;
constexpr FileHandle NO_FILE = -1;

// Opens a file for reading without waiting on it (a named pipe, a device):
// NO_FILE, and why, if it cannot be opened.
FileHandle open_for_reading(const char *name, const char **why);
// Opens a file for reading as above, and keeps it open only if it is a regular
// file of at most max_size bytes: then its look and its number of links.
// NO_FILE, and why, otherwise.
FileHandle open_regular(const char *name, std::int64_t max_size, FileLook *look, std::uint64_t *links,
                        const char **why);
// Reads up to n bytes at offset `at`: how many (0 past the end), or -1 and why.
std::int64_t read_at(FileHandle file, unsigned char *into, std::size_t n, std::uint64_t at, const char **why);
// The open file's look and links now; false if they cannot be had.
bool look_of_open(FileHandle file, FileLook *look, std::uint64_t *links);
// Sets an open file to be read as its mount is best read: on a share, only
// the bytes asked (no read-ahead); on FUSE, past the page cache too. It only
// sets the open file's flags, and asks nothing of the file system.
void read_as(FileHandle file, MountKind kind);
void close_file(FileHandle file);

// The running program's own file, or "" when it cannot be told.
std::string program_file();

#ifdef _WIN32
// A Windows file time (100 ns ticks since 1601) in ns since 1970, defined for
// every tick count: 0, which FAT gives for a time it does not keep, is no such
// time and comes out as 0, long ago; times out of range are clamped.
std::int64_t unix_ns(std::int64_t ticks);
#endif

// --- Asking now, answered later ------------------------------------------------
// On Linux the kernel answers through io_uring, and its own workers do any
// waiting; the program's code stays on one thread. Where io_uring cannot be
// had or lacks an operation (an old kernel, kernel.io_uring_disabled, a
// container that refuses it), each request is answered at once by the calls
// above. On Windows the look by name and the reads are overlapped calls,
// answered later; the open and the look at an open file, which have no such
// form, are answered at once.

// One request, what it asks and, once answered, its answer. It must stay in
// place until answered: the kernel writes into it.
struct FileRequest {
    enum class Kind { look_by_name, open, look_of_open, read } kind = Kind::look_by_name;
    bool in_flight = false;         // asked and not yet answered
    // What is asked: the name (look_by_name, open), the open file (look_of_open,
    // read), and where the bytes go (read).
    const char *name = nullptr;
    FileHandle of = NO_FILE;
    unsigned char *into = nullptr;
    std::size_t n = 0;
    std::uint64_t at = 0;
    // The answer.
    Found found = Found::failed;    // look_by_name: what was found
    FileLook look;                  // look_by_name, look_of_open
    std::uint64_t links = 0;        // look_of_open
    bool seen = false;              // look_of_open: whether the look could be had
    bool from_the_server = false;   // look_of_open: asked of a FUSE server, past attributes it cached
    // look_by_name, look_of_open: the kind of mount the file lies on, where
    // the look tells it (local where it cannot tell; a share for an open
    // file whose look tells no mount).
    MountKind mount = MountKind::local;
    FileHandle file = NO_FILE;      // open: the file, or NO_FILE
    std::int64_t got = 0;           // read: bytes read (0 past the end), or -1
    const char *why = nullptr;      // why it failed
    alignas(8) unsigned char kernel_space[256];  // where the kernel writes a look
};

void ask_look_by_name(FileRequest &r, const char *name);  // name must outlive the request
void ask_open(FileRequest &r, const char *name);          // as open_for_reading
// from_the_server: on FUSE, the server's own answer, not the attributes the
// kernel cached (a change there during a read would go unseen until they expire).
void ask_look_of_open(FileRequest &r, FileHandle file, bool from_the_server = false);
void ask_read(FileRequest &r, FileHandle file, unsigned char *into, std::size_t n, std::uint64_t at);
void ask_close(FileHandle file);  // nothing waits for its answer

// Hands over the requests asked since the last call, all in one go, then
// takes the answers that have come. If none has and wait_ns > 0, waits at most
// that long for one. The platform's own: files_uring.cpp, files_overlapped.cpp.
void take_answers(std::int64_t wait_ns);

// Whether requests go to the kernel's asynchronous interface.
bool asking_asynchronously();
#ifdef _WIN32
// Cancels the requests still in flight and waits a moment for them to come
// back: at exit, and before a console's Ctrl-C ends the process at once.
void cancel_file_requests();
#endif

// The platform's asynchronous side, for fileask.cpp: each takes the request,
// as asked, and returns true, or returns false when there is no such side.
bool queue_request(FileRequest &r);
bool queue_close(FileHandle file);
// Answers the request at once, with the plain calls above: where there is no
// asynchronous side, or it refuses its submissions.
void answer_plainly(FileRequest &r);
