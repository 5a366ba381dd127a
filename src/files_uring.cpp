// The file system asked through the kernel's asynchronous interface, io_uring
// (Debian's liburing): a look by name or at an open file (statx), an open, a
// read at an offset, a close. The kernel's own workers do the waiting on a slow
// or stalled file system; the program only takes the answers that have come.
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fileread.h"
#include "files.h"
#include "mounts.h"

namespace {

// Entries the ring holds. Asked at once, at most: the look by name, the open
// or the look at the open file, SLICES_AHEAD slices and the closes behind
// them; an entry the kernel could not take yet waits in the ring for the next
// submission, and nothing new is asked while one of those is unanswered, so
// the ring never fills.
constexpr unsigned RING_ENTRIES = 128;
static_assert(RING_ENTRIES >= 2 * (SLICES_AHEAD + 4), "room for every request in flight, twice over");
constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr std::int64_t SPIN_NS = 200'000;  // 0.2 ms: the longest a wait looks before it sleeps
constexpr std::int64_t FIRST_ANSWER_NS = NS_PER_S;  // the most set-up waits for its no-op's answer

// The operations the program asks for: the probe at set-up must find them all.
constexpr int OPCODE[] = {IORING_OP_STATX, IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE};

// Once set up, probed and through a round trip, the ring is trusted: every
// answer from then on is the file's, as a plain call's error would be. Only
// a refused submission hands the requests to the plain calls.
struct Ring {
    io_uring ring{};
    bool tried = false;      // set up once, at the first request
    bool ready = false;      // set up, and it has answered a round trip
    bool refusing = false;   // it refused a submission since: no more are made
    unsigned in_flight = 0;  // asked and not yet answered, closes included
};
Ring uring;

// A close carries its file in the entry's data, told from a request's address
// by its lowest bit (requests are aligned).
std::uint64_t close_data(FileHandle file) { return (static_cast<std::uint64_t>(file) << 1) | 1; }

bool has_every_operation(io_uring &ring)
{
    io_uring_probe *probe = io_uring_get_probe_ring(&ring);
    if (!probe)
        return false;
    bool all = true;
    for (int op : OPCODE)
        all = all && io_uring_opcode_supported(probe, op);
    io_uring_free_probe(probe);
    return all;
}

// One round trip through the ring: a no-op handed over and answered. A
// seccomp profile may allow the ring's set-up and refuse io_uring_enter.
bool answers_a_round_trip(io_uring &ring)
{
    io_uring_sqe *sqe = io_uring_get_sqe(&ring);
    if (!sqe)
        return false;
    io_uring_prep_nop(sqe);
    io_uring_sqe_set_data64(sqe, 0);
    if (io_uring_submit(&ring) != 1)
        return false;
    __kernel_timespec most{};
    most.tv_sec = FIRST_ANSWER_NS / NS_PER_S;
    io_uring_cqe *cqe = nullptr;
    if (io_uring_wait_cqe_timeout(&ring, &cqe, &most) != 0)
        return false;
    const bool ok = cqe->res == 0;
    io_uring_cqe_seen(&ring, cqe);
    return ok;
}

// The ring, or nullptr where there is none to be had: then every request is
// answered at once, and nothing is said about it.
io_uring *ring()
{
    if (!uring.tried) {
        uring.tried = true;
        // Completions wait for the program's next entry into the kernel
        // (COOP_TASKRUN, Linux 5.19 and later) rather than interrupt the frame
        // as they come; the ring's flags say when there is one to fetch
        // (TASKRUN_FLAG), which taking the answers then does. An older kernel
        // refuses the flags: the ring is set up without them.
        if (io_uring_queue_init(RING_ENTRIES, &uring.ring, IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG) ==
                0 ||
            io_uring_queue_init(RING_ENTRIES, &uring.ring, 0) == 0) {
            uring.ready = has_every_operation(uring.ring) && answers_a_round_trip(uring.ring);
            if (!uring.ready)
                io_uring_queue_exit(&uring.ring);
        }
    }
    return uring.ready ? &uring.ring : nullptr;
}

// Answers, with the plain calls, the entries the kernel has not taken: the
// ring refuses its submissions now.
void answer_untaken_plainly();

// Hands what was prepared to the kernel. What it cannot take now (it is
// interrupted, or short of memory) stays in the ring and goes with the next
// submission; it is counted in flight once, when prepared. Where the kernel
// refuses io_uring_enter itself, or cannot take anything for as long as
// SUBMIT_GIVES_UP_NS, the plain calls answer what it did not take, and all
// that is asked from then on.
constexpr std::int64_t SUBMIT_GIVES_UP_NS = NS_PER_S;
std::int64_t failing_since = 0;  // steady clock, ns: since when submissions have been put off

// What was prepared and not yet taken by the kernel, in the order it was
// prepared (the kernel takes entries in that order): each entry's data. The
// program's own record, so that what must be answered plainly after a
// refusal is known without reading the ring's internals.
std::uint64_t untaken[RING_ENTRIES];
unsigned untaken_first = 0, untaken_count = 0;

void prepared(io_uring_sqe *sqe, std::uint64_t data)
{
    io_uring_sqe_set_data64(sqe, data);
    untaken[(untaken_first + untaken_count) % RING_ENTRIES] = data;
    ++untaken_count;
}

void submit()
{
    const int handed = io_uring_submit(&uring.ring);
    if (handed >= 0) {
        const unsigned taken = static_cast<unsigned>(handed) < untaken_count ? handed : untaken_count;
        untaken_first = (untaken_first + taken) % RING_ENTRIES;
        untaken_count -= taken;
        failing_since = 0;
        return;
    }
    if (handed == -EINTR || handed == -EAGAIN || handed == -EBUSY) {
        const std::int64_t now = steady_ns();
        if (!failing_since)
            failing_since = now;
        if (now - failing_since < SUBMIT_GIVES_UP_NS)
            return;
    }
    uring.refusing = true;
    answer_untaken_plainly();
}

struct statx *kernel_look(FileRequest &r)
{
    static_assert(sizeof(struct statx) <= sizeof r.kernel_space, "a statx answer fits in a request");
    return reinterpret_cast<struct statx *>(r.kernel_space);
}

std::int64_t nanoseconds(const statx_timestamp &t) { return std::int64_t(t.tv_sec) * NS_PER_S + t.tv_nsec; }

FileLook look_of(const struct statx &st)
{
    FileLook look;
    look.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    look.inode = st.stx_ino;
    look.size = static_cast<std::int64_t>(st.stx_size);
    look.modified = nanoseconds(st.stx_mtime);
    look.changed = nanoseconds(st.stx_ctime);
    look.regular = S_ISREG(st.stx_mode);
    return look;
}

// What a look asks for: the file's attributes and its mount's id.
constexpr unsigned int LOOK_MASK = STATX_BASIC_STATS | STATX_MNT_ID;

// The kind of the mount a look names; `otherwise` if it gave no mount id.
MountKind kind_of(const struct statx &st, MountKind otherwise)
{
    return st.stx_mask & STATX_MNT_ID ? mount_kind(st.stx_mnt_id, st.stx_dev_major, st.stx_dev_minor, otherwise)
                                      : otherwise;
}

// Fills in the request that a completion answers.
void answer(const io_uring_cqe &cqe)
{
    --uring.in_flight;
    const std::uint64_t data = io_uring_cqe_get_data64(&cqe);
    const int result = cqe.res;
    if (data == 0)
        return;  // the set-up's no-op
    if (data & 1)  // a close: nothing waits for it
        return;
    auto *r = reinterpret_cast<FileRequest *>(data);
    const char *error = result < 0 ? std::strerror(-result) : nullptr;
    r->in_flight = false;
    r->why = error;
    switch (r->kind) {
    case FileRequest::Kind::look_by_name:
        r->found = result == 0 ? Found::file : result == -ENOENT ? Found::missing : Found::failed;
        if (result == 0) {
            const struct statx &st = *kernel_look(*r);
            r->look = look_of(st);
            r->mount = kind_of(st, MountKind::local);
        }
        break;
    case FileRequest::Kind::look_of_open:
        r->seen = result == 0;
        if (r->seen) {
            const struct statx &st = *kernel_look(*r);
            r->look = look_of(st);
            r->links = st.stx_nlink;
            r->mount = kind_of(st, MountKind::share);
        }
        break;
    case FileRequest::Kind::open:
        r->file = result < 0 ? NO_FILE : result;
        if (result >= 0) {
            // Opened without waiting for a pipe's writer; but a read that must
            // wait for the disk is for the kernel's workers, not refused.
            fcntl(result, F_SETFL, fcntl(result, F_GETFL) & ~O_NONBLOCK);
        }
        break;
    case FileRequest::Kind::read:
        r->got = result < 0 ? -1 : result;
        break;
    }
}

std::size_t take_ready()
{
    std::size_t taken = 0;
    io_uring_cqe *cqe = nullptr;
    while (io_uring_peek_cqe(&uring.ring, &cqe) == 0) {
        answer(*cqe);
        io_uring_cqe_seen(&uring.ring, cqe);
        ++taken;
    }
    return taken;
}

// A free entry, prepared by the caller; nullptr where the ring cannot be had,
// or refuses its submissions. The ring cannot fill (RING_ENTRIES), but if it
// ever did, what is ready goes first.
io_uring_sqe *entry()
{
    io_uring *ring_ = ring();
    if (!ring_ || uring.refusing)
        return nullptr;
    io_uring_sqe *sqe = io_uring_get_sqe(ring_);
    if (!sqe) {
        submit();
        sqe = io_uring_get_sqe(ring_);
    }
    if (sqe)
        ++uring.in_flight;
    return sqe;
}

void answer_untaken_plainly()
{
    for (; untaken_count > 0; --untaken_count, untaken_first = (untaken_first + 1) % RING_ENTRIES) {
        const std::uint64_t data = untaken[untaken_first];
        --uring.in_flight;
        if (data & 1)
            close_file(static_cast<FileHandle>(data >> 1));
        else if (data)
            answer_plainly(*reinterpret_cast<FileRequest *>(data));
    }
}

}  // namespace

bool queue_request(FileRequest &r)
{
    io_uring_sqe *sqe = entry();
    if (!sqe)
        return false;
    switch (r.kind) {
    case FileRequest::Kind::look_by_name:
        io_uring_prep_statx(sqe, AT_FDCWD, r.name, 0, LOOK_MASK, kernel_look(r));
        break;
    case FileRequest::Kind::open:
        // O_NONBLOCK: opening a named pipe or a device must not wait for a writer.
        io_uring_prep_openat(sqe, AT_FDCWD, r.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
        break;
    case FileRequest::Kind::look_of_open:
        io_uring_prep_statx(sqe, static_cast<int>(r.of), "",
                            AT_EMPTY_PATH | (r.from_the_server ? AT_STATX_FORCE_SYNC : 0), LOOK_MASK,
                            kernel_look(r));
        break;
    case FileRequest::Kind::read:
        io_uring_prep_read(sqe, static_cast<int>(r.of), r.into, static_cast<unsigned>(r.n), r.at);
        break;
    }
    prepared(sqe, reinterpret_cast<std::uint64_t>(&r));
    // Straight to the kernel's workers, never tried inline in io_uring_enter:
    // there the file system's own code runs in the frame, and waits (a
    // share's server for a name or attributes it caches; a disk's block map
    // on ext2, ext3 or vfat, read from the disk).
    io_uring_sqe_set_flags(sqe, IOSQE_ASYNC);
    // Slices asked together go in one call, with the next take_answers; the
    // rest goes now.
    if (r.kind != FileRequest::Kind::read)
        submit();
    return true;
}

bool queue_close(FileHandle file)
{
    io_uring_sqe *sqe = entry();
    if (!sqe)
        return false;
    io_uring_prep_close(sqe, static_cast<int>(file));
    prepared(sqe, close_data(file));
    io_uring_sqe_set_flags(sqe, IOSQE_ASYNC);  // a share's close flushes to its server
    submit();
    return true;
}

void take_answers(std::int64_t wait_ns)
{
    if (!uring.ready)
        return;
    if (!uring.refusing)
        submit();  // the reads prepared since the last call
    if (take_ready() || wait_ns <= 0 || !uring.in_flight)
        return;
    // A local file's look comes from the kernel's workers within some tens of
    // microseconds: looking again for that long costs less than sleeping and
    // being woken. Past that, sleep until an answer, a signal or the time.
    const std::int64_t until = steady_ns() + wait_ns;
    const std::int64_t spin_until = steady_ns() + (wait_ns < SPIN_NS ? wait_ns : SPIN_NS);
    while (steady_ns() < spin_until)
        if (take_ready())
            return;
    const std::int64_t left = until - steady_ns();
    if (left <= 0)
        return;
    __kernel_timespec most{};
    most.tv_sec = left / NS_PER_S;
    most.tv_nsec = left % NS_PER_S;
    io_uring_cqe *cqe = nullptr;
    if (io_uring_wait_cqe_timeout(&uring.ring, &cqe, &most) == 0)
        take_ready();
}

bool asking_asynchronously() { return ring() != nullptr; }
