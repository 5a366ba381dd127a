// Has the texture file changed? A stat() a frame decides whether to read it.
#include "filewatch.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

std::int64_t nanoseconds(const timespec &t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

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

std::int64_t file_clock_now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

std::int64_t tick_of(std::int64_t time)
{
    return time % 1'000'000'000 == 0 ? COARSE_TICK_NS : RACY_MARGIN_NS;
}

bool look_is_settled(const FileLook &look, std::int64_t read_start)
{
    return look.modified <= read_start - tick_of(look.modified) && look.changed <= read_start - tick_of(look.changed);
}

Look look_at(const char *name, FileWatch &watch, const char **why)
{
    struct stat st{};
    if (stat(name, &st) != 0) {
        watch.read = false;
        const int error = errno;
        *why = error ? std::strerror(error) : "cannot look at it";
        return error == ENOENT ? Look::missing : Look::failed;
    }
    if (watch.read && watch.settled && look_of(st) == watch.look)
        return Look::unchanged;
    watch.read = false;
    return Look::changed;
}

void remember_read(FileWatch &watch, const FileLook &look, std::int64_t started)
{
    watch.read = true;
    watch.look = look;
    watch.settled = look_is_settled(look, started);
}
