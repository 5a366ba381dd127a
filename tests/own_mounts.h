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
