// A network share of the tests' own: a FUSE file system that mirrors a folder,
// adds a delay to every call, and holds calls while it is told to, as a distant
// or dead server would: SIGUSR1 holds every call; SIGWINCH only opens, reads
// and flushes, while looks still answer, as a server gone away while the
// client still has its attributes; SIGURG makes every read fail with EIO, as
// a failing disk behind the server does; SIGRTMIN holds reads alone, as a
// server slow to send bytes while it answers everything else; SIGRTMIN+1 adds
// 100 ms to every call from then on, as a slow disk; SIGUSR2 lets go.
// FUSE_SHARE_WRITABLE=1 mounts it writable, so that it can hold a disk image
// for a loop device. Each signal taken
// is acknowledged with a byte appended to the file FUSE_SHARE_ACKS names.
// FUSE_SHARE_COUNTS names a file that says, every 20 ms, how many calls it
// has served ("calls N"), how many of them were opens ("opens N") and reads
// ("reads N"), the most reads it has served at once ("most_reads_at_once N")
// and the bytes its reads gave ("bytes_read N");
// FUSE_SHARE_FIRST_READ_ERRNO, an error number its first read answers (as
// sshfs turns SFTP's generic failure into EPERM).
// usage: fuse_share SOURCE MOUNTPOINT DELAY_MS ATTR_TIMEOUT_S [ENTRY_TIMEOUT_S [CALLS_AT_ONCE]]
// ATTR_TIMEOUT_S 0: no attribute cache; 1: as FUSE and CIFS by default.
// ENTRY_TIMEOUT_S, how long the kernel keeps a name, is ATTR_TIMEOUT_S unless
// given: 1 with ATTR_TIMEOUT_S 0 is how sshfs mounts. CALLS_AT_ONCE, the calls
// served together, is libfuse's default (ten workers) unless given: a kernel
// share's client (NFS, SMB) keeps more in flight.
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string source;
std::atomic<int> delay_ms{0};
constexpr int SLOW_MS = 100;  // every call, once told to be slow
std::atomic<bool> held{false}, data_held{false}, reads_fail{false}, reads_held{false};
std::atomic<long> calls{0}, opens{0}, reads{0}, reads_now{0}, most_reads{0}, bytes_read{0};
int first_read_errno = 0;
std::atomic<bool> read_once{false};

// Where each signal, once taken, is acknowledged with a byte
// (FUSE_SHARE_ACKS), so that a test knows the server acts on it.
int acks = -1;
void acknowledge()
{
    if (acks >= 0 && write(acks, "!", 1) != 1) {
    }
}

void on_hold(int) { held = true, acknowledge(); }
void on_hold_data(int) { data_held = true, acknowledge(); }
void on_fail_reads(int) { reads_fail = true, acknowledge(); }
void on_hold_reads(int) { reads_held = true, acknowledge(); }
void on_slow(int) { delay_ms = SLOW_MS, acknowledge(); }
void on_let_go(int) { held = data_held = reads_fail = reads_held = false, acknowledge(); }

// Every call: held while the server is dead, then the round trip.
std::string real(const char *path)
{
    ++calls;
    while (held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (const int ms = delay_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return source + path;
}

// An open, a read or a flush: held too while only those are.
std::string real_data(const char *path)
{
    while (data_held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return real(path);
}

int result(int r) { return r < 0 ? -errno : r; }

int share_getattr(const char *path, struct stat *st, fuse_file_info *)
{
    return result(lstat(real(path).c_str(), st));
}

int share_readlink(const char *path, char *buf, size_t size)
{
    const ssize_t n = readlink(real(path).c_str(), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

int share_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    DIR *d = opendir(real(path).c_str());
    if (!d)
        return -errno;
    while (dirent *e = readdir(d))
        fill(buf, e->d_name, nullptr, 0, fuse_fill_dir_flags{});
    closedir(d);
    return 0;
}

int share_open(const char *path, fuse_file_info *fi)
{
    ++opens;
    const int fd = open(real_data(path).c_str(), fi->flags);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

// Reads served at once now, and the most ever served at once.
struct Reading {
    Reading()
    {
        const long now = ++reads_now;
        for (long most = most_reads.load(); now > most && !most_reads.compare_exchange_weak(most, now);)
            ;
    }
    ~Reading() { --reads_now; }
};

int share_read(const char *, char *buf, size_t size, off_t at, fuse_file_info *fi)
{
    ++reads;
    Reading reading;
    real_data("");
    while (reads_held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (reads_fail)
        return -EIO;
    if (first_read_errno && !read_once.exchange(true))
        return -first_read_errno;
    const int got = result(static_cast<int>(pread(static_cast<int>(fi->fh), buf, size, at)));
    if (got > 0)
        bytes_read += got;
    return got;
}

int share_write(const char *, const char *buf, size_t size, off_t at, fuse_file_info *fi)
{
    real_data("");
    return result(static_cast<int>(pwrite(static_cast<int>(fi->fh), buf, size, at)));
}

int share_fsync(const char *, int, fuse_file_info *fi)
{
    real_data("");
    return result(fsync(static_cast<int>(fi->fh)));
}

int share_flush(const char *, fuse_file_info *)
{
    real_data("");
    return 0;
}

int share_release(const char *, fuse_file_info *fi)
{
    close(static_cast<int>(fi->fh));
    return 0;
}

int share_statfs(const char *path, struct statvfs *st) { return result(statvfs(real(path).c_str(), st)); }

// Says the counts in the file FUSE_SHARE_COUNTS names every 20 ms, each time
// whole (written beside it, then renamed over it).
void say_counts(std::string path)
{
    for (;;) {
        const std::string part = path + ".part";
        if (FILE *f = std::fopen(part.c_str(), "w")) {
            std::fprintf(f, "calls %ld\nopens %ld\nreads %ld\nmost_reads_at_once %ld\nbytes_read %ld\n", calls.load(),
                         opens.load(), reads.load(), most_reads.load(), bytes_read.load());
            std::fclose(f);
            std::rename(part.c_str(), path.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The calls served at once, if given: the kernel is let keep as many of its
// own asynchronous requests (direct reads) in flight, not FUSE's default 12.
unsigned calls_at_once = 0;

void *share_init(fuse_conn_info *connection, fuse_config *config)
{
    if (calls_at_once)
        connection->max_background = calls_at_once;
    config->use_ino = 1;  // the files' own inode numbers, so a replaced file is told apart
    if (const char *path = std::getenv("FUSE_SHARE_COUNTS"))
        std::thread(say_counts, std::string(path)).detach();
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || argc > 7) {
        std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT DELAY_MS ATTR_TIMEOUT_S [ENTRY_TIMEOUT_S [CALLS_AT_ONCE]]\n",
                     argv[0]);
        return 2;
    }
    char *full = realpath(argv[1], nullptr);
    if (!full) {
        std::perror(argv[1]);
        return 2;
    }
    source = full;
    std::free(full);
    delay_ms = std::atoi(argv[3]);
    const bool writable = std::getenv("FUSE_SHARE_WRITABLE") && std::string(std::getenv("FUSE_SHARE_WRITABLE")) == "1";
    if (const char *number = std::getenv("FUSE_SHARE_FIRST_READ_ERRNO"))
        first_read_errno = std::atoi(number);
    if (const char *path = std::getenv("FUSE_SHARE_ACKS"))
        acks = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct sigaction action{};
    action.sa_handler = on_hold;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = on_let_go;
    sigaction(SIGUSR2, &action, nullptr);
    action.sa_handler = on_hold_data;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = on_fail_reads;
    sigaction(SIGURG, &action, nullptr);
    action.sa_handler = on_hold_reads;
    sigaction(SIGRTMIN, &action, nullptr);
    action.sa_handler = on_slow;
    sigaction(SIGRTMIN + 1, &action, nullptr);

    fuse_operations ops{};
    ops.getattr = share_getattr;
    ops.readlink = share_readlink;
    ops.readdir = share_readdir;
    ops.open = share_open;
    ops.read = share_read;
    ops.flush = share_flush;
    ops.release = share_release;
    ops.statfs = share_statfs;
    ops.init = share_init;
    const char *entry_timeout = argc >= 6 ? argv[5] : argv[4];
    if (writable) {
        ops.write = share_write;
        ops.fsync = share_fsync;
    }
    std::string options = std::string(writable ? "rw" : "ro") + ",fsname=cube-share,attr_timeout=" + argv[4] +
                          ",entry_timeout=" + entry_timeout + ",negative_timeout=" + entry_timeout;
    if (argc == 7) {
        options += std::string(",max_threads=") + argv[6] + ",max_idle_threads=" + argv[6];
        calls_at_once = static_cast<unsigned>(std::atoi(argv[6]));
    }
    char *fuse_argv[] = {argv[0], argv[2], const_cast<char *>("-f"), const_cast<char *>("-o"),
                         const_cast<char *>(options.c_str()), nullptr};
    return fuse_main(5, fuse_argv, &ops, nullptr);
}
