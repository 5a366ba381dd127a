// How a mount is best read and how often looked at: told from the kernel's
// table of mounts, which lives in memory and asks no file system. Every
// request goes to the kernel's workers whatever the mount (files_uring.cpp):
// the kind says only how a read is asked and how often the file is looked at.
// Linux only; needs no display.
#pragma once

#include <cstdint>
#include <string>

// The file system type that a table in the form of /proc/self/mountinfo gives
// for mount `id` on device major:minor; "" if no line has both.
std::string mount_type(const std::string &mountinfo, std::uint64_t id, unsigned major, unsigned minor);

enum class MountKind {
    // A local disk or memory: a look costs no server a call, so the file is
    // looked at every frame, and reads go through the page cache with the
    // kernel's read-ahead.
    local,
    // Anything else (shares, overlays, anything new): asked for the bytes
    // picked and no more (no read-ahead), and looked at less often.
    share,
    // A share served through FUSE (sshfs, ntfs-3g, ...): read as a share, and
    // past the page cache. A buffered read there costs the server a call more
    // (the kernel asks for the file's attributes again when it retries the
    // read for the pages it lacks); a direct read asks for the bytes wanted in
    // one READ, and FUSE takes direct reads at any offset and length.
    fuse,
};

// The kind of a file system of this type, as the table names it.
MountKind kind_of_mount(const std::string &type);

// The kind of the mount a file lies on, by its mount id and device as the
// kernel gave them in a look: the table is read once for each mount, then
// remembered until the table changes (a mount id is used again once its
// mount is gone), which a poll of the table tells without waiting.
MountKind mount_kind(std::uint64_t id, unsigned major, unsigned minor);

// Where the kernel gives a mount's unique id (a look asked STATX_MNT_ID_UNIQUE
// and says so in its mask: Linux 6.8 and later), the kind by that id, which
// no other mount is ever given: its type comes from statmount(), and it is
// remembered with no need to watch the table. Whether statmount answers here
// (a container may refuse it): where not, looks ask for the short id instead.
MountKind unique_mount_kind(std::uint64_t unique);
bool unique_mount_ids();

// Asks a look for the mount's unique id, where a kernel gives one.
constexpr unsigned int STATX_MOUNT_ID_UNIQUE = 0x4000U;
