// Reads the texture file in slices with pread(): only what the taker asks for.
#include "fileread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

const char *error_text(int error, const char *otherwise) { return error ? std::strerror(error) : otherwise; }

std::int64_t monotonic_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void close_file(FileReading &r)
{
    if (r.fd >= 0)
        close(r.fd);
    r.fd = -1;
}

}  // namespace

const char *start_reading(const char *name, std::int64_t max_size, FileReading &r)
{
    close_file(r);
    r.started = file_clock_now();
    // O_NONBLOCK: opening a named pipe or a device must not wait for a writer.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return error_text(errno, "cannot open it");
    struct stat st{};
    const char *why = nullptr;
    if (fstat(fd, &st) != 0)
        why = error_text(errno, "cannot look at it");
    else if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (st.st_size > max_size)
        why = "it is too large for a texture";
    if (why) {
        close(fd);
        return why;
    }
    r.fd = fd;
    r.opened = look_of(st);
    r.links = st.st_nlink;
    return nullptr;
}

Slices read_slices(FileReading &r, ByteTaker &taker, std::int64_t budget_ns, const char **why)
{
    static unsigned char slice[READ_SLICE];
    const std::int64_t start = monotonic_ns();
    for (;;) {
        const ByteRange want = taker.wanted();
        if (want.size == 0)
            return Slices::done;
        const std::uint64_t size = static_cast<std::uint64_t>(r.opened.size);
        ssize_t got = 0;
        if (want.at < size) {
            std::uint64_t n = want.size < READ_SLICE ? want.size : READ_SLICE;
            if (n > size - want.at)
                n = size - want.at;
            got = pread(r.fd, slice, n, static_cast<off_t>(want.at));
            if (got < 0 && errno == EINTR)
                continue;
        }
        if (got <= 0) {
            *why = got < 0 ? error_text(errno, "cannot read it") : "it shrank while it was read";
            close_file(r);
            return Slices::failed;
        }
        taker.take(slice, static_cast<std::size_t>(got));
        if (monotonic_ns() - start >= budget_ns)
            return taker.wanted().size ? Slices::more : Slices::done;
    }
}

bool end_reading(FileReading &r)
{
    struct stat st{};
    bool same = r.fd >= 0 && fstat(r.fd, &st) == 0;
    if (same) {
        FileLook now = look_of(st);
        if (st.st_nlink != r.links)
            now.changed = r.opened.changed;
        same = now == r.opened;
    }
    close_file(r);
    return same;
}
