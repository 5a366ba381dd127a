// A share of the tests' own (fuse_share) mounted for one test: a folder to put
// files in, the mount point that shows them, and the server held or let go.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "own_mounts.h"
#include "processes.h"

namespace share {

inline std::string server;  // the fuse_share program

// Why no share can be mounted here, or nullptr if one can.
inline const char *unavailable()
{
    if (geteuid() != 0)
        return "mounting a FUSE share needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "there is no usable /dev/fuse";
    if (server.empty())
        return "no fuse_share program was given";
    return nullptr;
}

class Share {
public:
    // delay_ms on every call; attr_timeout_s 0 for no attribute cache;
    // entry_timeout_s, how long names are kept, as attr_timeout_s if negative;
    // calls_at_once served together, libfuse's default (ten) if 0; the first
    // read answering the error first_read_errno, if not 0; writable, to hold
    // a disk image for a loop device.
    Share(int delay_ms, int attr_timeout_s, int entry_timeout_s = -1, int calls_at_once = 0, int first_read_errno = 0,
          bool writable = false)
    {
        const std::string delay = std::to_string(delay_ms), timeout = std::to_string(attr_timeout_s),
                          entries = std::to_string(entry_timeout_s < 0 ? attr_timeout_s : entry_timeout_s);
        std::vector<std::string> command{server, folders_.source, folders_.mount, delay, timeout, entries};
        if (calls_at_once > 0)
            command.push_back(std::to_string(calls_at_once));
        pid_ = proc::start(command, {"FUSE_SHARE_ACKS=" + acks_, "FUSE_SHARE_COUNTS=" + counts_,
                                     "FUSE_SHARE_FIRST_READ_ERRNO=" + std::to_string(first_read_errno),
                                     std::string("FUSE_SHARE_WRITABLE=") + (writable ? "1" : "0")});
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             !(mounted_ = mounted_over(folders_.mount, folders_.source)) && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        proc::holders()[this] = [this] { let_go(); };
    }
    ~Share()
    {
        proc::holders().erase(this);
        let_go();
        proc::stop(pid_);
        folders_.remove();
    }
    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;
    bool mounted() const { return mounted_; }
    std::string source() const { return folders_.source; }  // where files are put
    std::string mount() const { return folders_.mount; }    // where they are seen through the share

    // Every call from now on waits, as on a dead server, until let go.
    void hold() { tell(SIGUSR1); }
    // Opens, reads and flushes wait from now on, until let go; looks still answer.
    void hold_data() { tell(SIGWINCH); }
    // Every read fails with EIO from now on, until let go.
    void fail_reads() { tell(SIGURG); }
    // Reads alone wait from now on, until let go; opens and looks answer.
    void hold_reads() { tell(SIGRTMIN); }
    // Every call takes 100 ms more from now on, as on a slow disk.
    void slow_down() { tell(SIGRTMIN + 1); }
    void let_go() { tell(SIGUSR2); }

    // The calls the server has served, the opens and reads among them, the
    // most reads it served at once and the bytes its reads gave, as it said
    // last (at most 20 ms ago); -1 before it has said.
    struct Counts {
        long calls = -1, opens = -1, reads = -1, most_reads_at_once = -1, bytes_read = -1;
    };
    Counts counts() const
    {
        Counts c;
        std::ifstream in(counts_);
        std::string name;
        long value;
        while (in >> name >> value)
            (name == "calls"        ? c.calls
             : name == "opens"      ? c.opens
             : name == "reads"      ? c.reads
             : name == "bytes_read" ? c.bytes_read
                                    : c.most_reads_at_once) = value;
        return c;
    }

private:
    // Signals the server, and waits (up to 5 s) for it to say it has taken the signal.
    void tell(int signal_number)
    {
        struct stat st{};
        const off_t before = stat(acks_.c_str(), &st) == 0 ? st.st_size : 0;
        if (pid_ <= 0 || kill(pid_, signal_number) != 0)
            return;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             (stat(acks_.c_str(), &st) != 0 || st.st_size == before) && std::chrono::steady_clock::now() < until;) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it has ended: nobody to say it
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ShareFolders folders_{"share"};
    std::string acks_ = folders_.base + "/acks", counts_ = folders_.base + "/counts";
    pid_t pid_ = -1;
    bool mounted_ = false;
};

// A slow local disk (a failing one, a slow USB stick): ext3 on a loop device
// whose image lies on a writable share of the tests' own, mounted at
// `folder`, and taken down again. `why` is empty, or says why there is none:
// `unavailable` where the machine has no such thing to give (the tools, a
// loop device), not where making it failed.
struct SlowDisk {
    std::string folder, device, why;
    bool unavailable = false;
    explicit SlowDisk(const Share &s)
    {
        if (std::system("command -v mkfs.ext3 losetup >/dev/null") != 0) {
            why = "needs mkfs.ext3 (e2fsprogs) and losetup (mount)";
            unavailable = true;
            return;
        }
        const std::string image = s.source() + "/disk.img";
        folder = s.source() + "/../disk";
        if (std::system(("truncate -s 32M '" + image + "' && mkfs.ext3 -q -F '" + image + "'").c_str()) != 0) {
            why = "mkfs.ext3 failed";
            return;
        }
        if (std::FILE *out = popen(("losetup -f --show '" + s.mount() + "/disk.img'").c_str(), "r")) {
            char line[64] = "";
            if (std::fgets(line, sizeof line, out))
                device = std::string(line, std::strcspn(line, "\n"));
            pclose(out);
        }
        if (device.empty()) {
            why = "no loop device can be had here";
            unavailable = true;
        } else if (std::system(("mkdir -p '" + folder + "' && mount -t ext3 " + device + " '" + folder + "'").c_str()) != 0)
            why = "the loop device did not mount";
    }
    ~SlowDisk()
    {
        if (!device.empty() && std::system(("umount -l '" + folder + "'; losetup -d " + device).c_str()) != 0)
            std::fprintf(stderr, "cannot take %s down\n", device.c_str());
    }
};

}  // namespace share
