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

#include "files.h"

namespace {

// Requests in flight at once: a look, an open file's look or up to eight
// slices, and the closes behind them.
constexpr unsigned RING_ENTRIES = 32;
constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr std::int64_t SPIN_NS = 200'000;  // 0.2 ms: the longest a wait looks before it sleeps

struct Ring {
    io_uring ring{};
    bool tried = false;     // set up once, at the first request
    bool ready = false;     // set up, with every operation the program asks for
    unsigned in_flight = 0;  // asked and not yet answered, closes included
};
Ring uring;

// The open files whose open the kernel answered at once, without its workers:
// their file system answers from memory (a local disk's cache, tmpfs), so
// their reads are tried at once too, and go to the workers only where they
// would wait for the disk. A share's open goes to the workers, and so do all
// its reads: a read tried at once there would wait for the server right in
// the frame. By file descriptor.
std::vector<bool> answers_at_once;

void set_answers_at_once(int fd, bool at_once)
{
    if (fd < 0)
        return;
    if (static_cast<std::size_t>(fd) >= answers_at_once.size())
        answers_at_once.resize(static_cast<std::size_t>(fd) + 1);
    answers_at_once[static_cast<std::size_t>(fd)] = at_once;
}

bool reads_at_once(int fd)
{
    const auto at = static_cast<std::size_t>(fd);
    return fd >= 0 && at < answers_at_once.size() && answers_at_once[at];
}

bool has_every_operation(io_uring &ring)
{
    io_uring_probe *probe = io_uring_get_probe_ring(&ring);
    if (!probe)
        return false;
    bool all = true;
    for (int op : {IORING_OP_STATX, IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE})
        all = all && io_uring_opcode_supported(probe, op);
    io_uring_free_probe(probe);
    return all;
}

// The ring, or nullptr where there is none to be had: then every request is
// answered at once, and nothing is said about it.
io_uring *ring()
{
    if (!uring.tried) {
        uring.tried = true;
        if (io_uring_queue_init(RING_ENTRIES, &uring.ring, 0) == 0) {
            uring.ready = has_every_operation(uring.ring);
            if (!uring.ready)
                io_uring_queue_exit(&uring.ring);
        }
    }
    return uring.ready ? &uring.ring : nullptr;
}

// A free entry for the request (nullptr for a close), or nullptr if none.
io_uring_sqe *entry_for(FileRequest *r)
{
    io_uring *ring_ = ring();
    if (!ring_)
        return nullptr;
    io_uring_sqe *sqe = io_uring_get_sqe(ring_);
    if (!sqe)
        return nullptr;
    io_uring_sqe_set_data(sqe, r);
    return sqe;
}

// Hands what was prepared to the kernel; what it cannot take now goes with the next.
bool submitted()
{
    ++uring.in_flight;
    io_uring_submit(&uring.ring);
    return true;
}

// A read goes with the next submission, so that slices asked together go in one call.
bool prepared()
{
    ++uring.in_flight;
    return true;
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

// Fills in the request that a completion answers.
void answer(const io_uring_cqe &cqe)
{
    --uring.in_flight;
    auto *r = static_cast<FileRequest *>(io_uring_cqe_get_data(&cqe));
    if (!r)
        return;  // a close
    const int result = cqe.res;
    const char *error = result < 0 ? std::strerror(-result) : nullptr;
    r->in_flight = false;
    switch (r->kind) {
    case FileRequest::Kind::look_by_name:
        r->found = result == 0 ? Found::file : result == -ENOENT ? Found::missing : Found::failed;
        if (result == 0)
            r->look = look_of(*kernel_look(*r));
        r->why = error;
        break;
    case FileRequest::Kind::look_of_open:
        r->seen = result == 0;
        if (r->seen) {
            r->look = look_of(*kernel_look(*r));
            r->links = kernel_look(*r)->stx_nlink;
        }
        r->why = error;
        break;
    case FileRequest::Kind::open:
        r->file = result < 0 ? NO_FILE : result;
        if (result >= 0) {
            set_answers_at_once(result, false);
            // Opened without waiting for a pipe's writer; but a read that must
            // wait for the disk is for the kernel's workers, not refused.
            fcntl(result, F_SETFL, fcntl(result, F_GETFL) & ~O_NONBLOCK);
        }
        r->why = error;
        break;
    case FileRequest::Kind::read:
        r->got = result < 0 ? -1 : result;
        r->why = error;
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

}  // namespace

bool queue_look_by_name(FileRequest &r, const char *name)
{
    io_uring_sqe *sqe = entry_for(&r);
    if (!sqe)
        return false;
    io_uring_prep_statx(sqe, AT_FDCWD, name, 0, STATX_BASIC_STATS, kernel_look(r));
    return submitted();
}

bool queue_open(FileRequest &r, const char *name)
{
    io_uring_sqe *sqe = entry_for(&r);
    if (!sqe)
        return false;
    // O_NONBLOCK: opening a named pipe or a device must not wait for a writer.
    io_uring_prep_openat(sqe, AT_FDCWD, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    submitted();
    take_ready();  // answered already if the kernel did not hand it to its workers
    if (!r.in_flight)
        set_answers_at_once(static_cast<int>(r.file), true);
    return true;
}

bool queue_look_of_open(FileRequest &r, FileHandle file)
{
    io_uring_sqe *sqe = entry_for(&r);
    if (!sqe)
        return false;
    io_uring_prep_statx(sqe, static_cast<int>(file), "", AT_EMPTY_PATH, STATX_BASIC_STATS, kernel_look(r));
    return submitted();
}

bool queue_read(FileRequest &r, FileHandle file, unsigned char *into, std::size_t n, std::uint64_t at)
{
    io_uring_sqe *sqe = entry_for(&r);
    if (!sqe)
        return false;
    io_uring_prep_read(sqe, static_cast<int>(file), into, static_cast<unsigned>(n), at);
    if (!reads_at_once(static_cast<int>(file)))
        io_uring_sqe_set_flags(sqe, IOSQE_ASYNC);
    return prepared();
}

bool queue_close(FileHandle file)
{
    io_uring_sqe *sqe = entry_for(nullptr);
    if (!sqe)
        return false;
    io_uring_prep_close(sqe, static_cast<int>(file));
    set_answers_at_once(static_cast<int>(file), false);
    return submitted();
}

void take_answers(std::int64_t wait_ns)
{
    if (!uring.ready)
        return;
    io_uring_submit(&uring.ring);  // the reads prepared since the last call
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
