// A mount namespace of the test's own: what it mounts (a loop device, a FUSE
// share) is seen only by it and the programs it starts, and goes away with it
// however it ends, killed or crashed included. Root only; elsewhere nothing
// is mounted anyway.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

inline void mounts_of_our_own()
{
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0)
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}
