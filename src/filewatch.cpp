// Has the texture file changed? A stat() a frame decides whether to read it.
#include "filewatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <xxhash.h>
#if HAVE_XXH3_DISPATCH
// On x86 the library also carries XXH3 built for wider vector units (AVX2,
// AVX-512): these names pick, at run time, the fastest one the processor has.
// The digest is the same whichever runs.
#include <xxh_x86dispatch.h>
#endif

namespace {

std::int64_t nanoseconds(const timespec &t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The file system's clock: file times are taken from it.
std::int64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

Digest digest_from(const XXH128_hash_t &h)
{
    Digest d;
    d.low = h.low64;
    d.high = h.high64;
    return d;
}

const char *error_text(int error, const char *otherwise) { return error ? std::strerror(error) : otherwise; }

// The read goes through this buffer: small enough to stay in the processor's
// cache while the digest and the sink look at each piece.
constexpr std::size_t CHUNK = 256 * 1024;  // bytes

// Passes exactly size bytes from fd to the sink and the digest; false if the
// file ends sooner or a read fails.
bool read_exactly(int fd, std::size_t size, ByteSink &sink, Digest *digest, const char **why)
{
    static std::vector<unsigned char> chunk(CHUNK);
    XXH3_state_t *state = XXH3_createState();
    if (!state) {
        *why = "there is no memory to read it";
        return false;
    }
    XXH3_128bits_reset(state);
    sink.begin(size);
    std::size_t done = 0;
    bool fine = true;
    while (fine && done < size) {
        const std::size_t want = size - done < CHUNK ? size - done : CHUNK;
        const ssize_t got = read(fd, chunk.data(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *why = got < 0 ? error_text(errno, "cannot read it") : "it shrank while it was read";
            fine = false;
            break;
        }
        XXH3_128bits_update(state, chunk.data(), static_cast<std::size_t>(got));
        sink.take(chunk.data(), static_cast<std::size_t>(got));
        done += static_cast<std::size_t>(got);
    }
    *digest = digest_from(XXH3_128bits_digest(state));
    XXH3_freeState(state);
    return fine;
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

Digest digest_of(const unsigned char *bytes, std::size_t size) { return digest_from(XXH3_128bits(bytes, size)); }

FileRead read_if_changed(const char *name, std::int64_t max_size, FileWatch &watch, ByteSink &sink,
                         Digest *digest, const char **why)
{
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
    if (fine)
        fine = read_exactly(fd, static_cast<std::size_t>(st.st_size), sink, digest, why);
    close(fd);
    if (!fine)
        return FileRead::failed;
    watch.read = true;
    watch.look = look_of(st);
    watch.settled = look_is_settled(watch.look, start);
    return FileRead::bytes;
}
