// A mount namespace of the test's own: what it mounts (a loop device, a FUSE
// share) is seen only by it and the programs it starts, and goes away with it
// however it ends, killed or crashed included. Root only; elsewhere nothing
// is mounted anyway.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
