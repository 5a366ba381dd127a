// A mount namespace of the test's own: what it mounts (a loop device, a FUSE
// share) is seen only by it and the programs it starts, and goes away with it
// however it ends, killed or crashed included. Root only; elsewhere nothing
// is mounted anyway.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void mounts_of_our_own()
{
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0)
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

// Whether a file system is mounted on `mount` that is not the one `source` lies on.
inline bool mounted_over(const std::string &mount, const std::string &source)
{
    struct stat m{}, s{};
    return stat(mount.c_str(), &m) == 0 && stat(source.c_str(), &s) == 0 && m.st_dev != s.st_dev;
}

// The folders of a share a test mounts, unique to its process: the source
// behind the share and the mount point that shows it, in /tmp/cube-NAME-XXXXXX.
struct ShareFolders {
    std::string base, source, mount;
    explicit ShareFolders(const std::string &name)
    {
        std::string templ = "/tmp/cube-" + name + "-XXXXXX";
        base = mkdtemp(templ.data()) ? templ : std::string();
        source = base + "/source";
        mount = base + "/mount";
        mkdir(source.c_str(), 0755);
        mkdir(mount.c_str(), 0755);
    }
    // Unmounts the share and removes the folders.
    void remove() const
    {
        umount2(mount.c_str(), MNT_DETACH);
        if (std::system(("rm -rf '" + base + "'").c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", base.c_str());
    }
};

// An ext2 image with 128-byte inodes, whose file times are whole seconds (as
// on FAT, HFS+ and many shares), loop-mounted at `disk` in a folder of its
// own, and unmounted and removed with this object, an assertion that fails
// included. why_not() says why there is none (not root, no e2fsprogs, no loop
// devices), or is nullptr.
class CoarseDisk {
public:
    CoarseDisk()
    {
        char templ[] = "/tmp/cube-coarse-XXXXXX";
        if (geteuid() != 0) {
            why_ = "mounting a loop device needs root";
            return;
        }
        if (!mkdtemp(templ)) {
            why_ = "cannot make a folder for the image";
            return;
        }
        base_ = templ;
        const std::string image = base_ + "/coarse.img";
        disk = base_ + "/disk";
        if (std::system(("truncate -s 32M '" + image + "' && mkfs.ext2 -q -F -I 128 '" + image +
                         "' >/dev/null 2>&1 && mkdir '" + disk + "'").c_str()) != 0)
            why_ = "cannot make an ext2 image (is e2fsprogs installed?)";
        else if (std::system(("mount -o loop '" + image + "' '" + disk + "' 2>/dev/null").c_str()) != 0)
            why_ = "cannot mount a loop device here";
        else
            mounted_ = true;
    }
    ~CoarseDisk()
    {
        if (mounted_ && umount2(disk.c_str(), MNT_DETACH) != 0)
            std::fprintf(stderr, "cannot unmount %s\n", disk.c_str());
        if (!base_.empty() && std::system(("rm -rf '" + base_ + "'").c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", base_.c_str());
    }
    CoarseDisk(const CoarseDisk &) = delete;
    CoarseDisk &operator=(const CoarseDisk &) = delete;
    const char *why_not() const { return mounted_ ? nullptr : why_; }
    std::string folder() const { return base_; }  // beside the disk, off it
    std::string disk;                               // where it is mounted

private:
    std::string base_;
    const char *why_ = nullptr;
    bool mounted_ = false;
};
