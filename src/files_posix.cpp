// The file system on Linux and other POSIX systems, called and waited for:
// stat(), open() with O_NONBLOCK, pread(), /proc/self/exe.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Seconds are widened to 64 bits before the multiplication, so a 32-bit time_t cannot overflow: 2
// s and 5 ns give 2'000'000'005.
std::int64_t nanoseconds(const timespec &t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The text may lie in strerror's own storage, which a later call can overwrite: read it soon, and
// never free it.
const char *error_text(int error, const char *otherwise) { return error ? std::strerror(error) : otherwise; }

// The status change time moves on a chmod or a new link too, so two looks can compare unequal
// though the bytes are the same.
FileLook look_of(const struct stat &st)
{
    FileLook look;
    look.device = st.st_dev;
    look.inode = st.st_ino;
    look.size = st.st_size;
    look.modified = nanoseconds(st.st_mtim);
    look.changed = nanoseconds(st.st_ctim);
    look.regular = S_ISREG(st.st_mode);
    return look;
}

}  // namespace

std::int64_t file_clock_now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

std::int64_t steady_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return nanoseconds(t);
}

Found look_by_name(const char *name, FileLook *look, const char **why)
{
    struct stat st{};
    if (stat(name, &st) != 0) {
        // Kept before strerror runs, which may itself set errno: the choice below depends on it.
        const int error = errno;
        *why = error_text(error, "cannot look at it");
        // A link whose target is gone also gives ENOENT, and so counts as missing.
        return error == ENOENT ? Found::missing : Found::failed;
    }
    *look = look_of(st);
    return Found::file;
}

FileHandle open_for_reading(const char *name, const char **why)
{
    // O_NONBLOCK: opening a named pipe or a device must not wait for a writer.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        *why = error_text(errno, "cannot open it");
    return fd < 0 ? NO_FILE : fd;
}

std::int64_t read_at(FileHandle file, unsigned char *into, std::size_t n, std::uint64_t at, const char **why)
{
    for (;;) {
        const ssize_t got = pread(static_cast<int>(file), into, n, static_cast<off_t>(at));
        // Fewer than n bytes may come back; they are returned as they are, without asking for the
        // rest.
        if (got >= 0)
            return got;
        // A signal came before any byte was read. pread moves no file position, so the same call
        // is simply made again.
        if (errno != EINTR) {
            *why = error_text(errno, "cannot read it");
            return -1;
        }
    }
}

bool look_of_open(FileHandle file, FileLook *look, std::uint64_t *links)
{
    struct stat st{};
    if (fstat(static_cast<int>(file), &st) != 0)
        return false;
    *look = look_of(st);
    *links = st.st_nlink;
    return true;
}

void read_as(FileHandle file, MountKind kind)
{
    if (kind == MountKind::local)
        return;
    const int fd = static_cast<int>(file);
    // Offset 0 and length 0 cover the whole file, however long.
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    // Where the flag is refused, the read stays buffered.
    if (kind == MountKind::fuse)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_DIRECT);
}

void close_file(FileHandle file)
{
    if (file != NO_FILE)
        close(static_cast<int>(file));
}

std::string program_file()
{
    char exe[4096];
    // readlink writes no terminating zero, so the string is built from the count; a failure, -1,
    // gives "".
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}
