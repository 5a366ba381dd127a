// Has the texture file changed? A stat() a frame decides whether to read it.
#include "filewatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <xxhash.h>

namespace {

std::int64_t nanoseconds(const timespec &t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The file system's clock: file times are taken from it.
std::int64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

const char *error_text(int error, const char *otherwise) { return error ? std::strerror(error) : otherwise; }

// Reads exactly size bytes from fd; false if the file ends sooner or a read fails.
bool read_exactly(int fd, unsigned char *out, std::size_t size, const char **why)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *why = error_text(errno, "cannot read it");
            return false;
        }
        if (got == 0) {
            *why = "it shrank while it was read";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

FileLook look_of(const struct stat &st)
{
    FileLook look;
    look.device = st.st_dev;
    look.inode = st.st_ino;
    look.size = st.st_size;
    look.modified = nanoseconds(st.st_mtim);
    look.changed = nanoseconds(st.st_ctim);
    return look;
}

bool look_is_settled(const FileLook &look, std::int64_t read_start)
{
    return look.modified <= read_start - RACY_MARGIN_NS && look.changed <= read_start - RACY_MARGIN_NS;
}

Digest digest_of(const unsigned char *bytes, std::size_t size)
{
    const XXH128_hash_t h = XXH3_128bits(bytes, size);
    Digest d;
    d.low = h.low64;
    d.high = h.high64;
    return d;
}

FileRead read_if_changed(const char *name, std::int64_t max_size, FileWatch &watch,
                         std::vector<unsigned char> &bytes, const char **why)
{
    bytes.clear();
    struct stat st{};
    if (stat(name, &st) != 0) {
        watch.read = false;
        *why = error_text(errno, "cannot look at it");
        return FileRead::failed;
    }
    if (watch.read && watch.settled && look_of(st) == watch.look)
        return FileRead::unchanged;

    watch.read = false;
    const std::int64_t start = now();
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = error_text(errno, "cannot open it");
        return FileRead::failed;
    }
    bool fine = fstat(fd, &st) == 0;
    if (!fine)
        *why = error_text(errno, "cannot look at it");
    else if (!S_ISREG(st.st_mode))
        fine = false, *why = "it is not a regular file";
    else if (st.st_size > max_size)
        fine = false, *why = "it is too large for a texture";
    if (fine) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        fine = read_exactly(fd, bytes.data(), bytes.size(), why);
    }
    close(fd);
    if (!fine) {
        bytes.clear();
        return FileRead::failed;
    }
    watch.read = true;
    watch.look = look_of(st);
    watch.settled = look_is_settled(watch.look, start);
    return FileRead::bytes;
}
