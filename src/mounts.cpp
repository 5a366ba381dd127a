// How a mount is best read, from /proc/self/mountinfo.
#include "mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Local disks' file systems, and those held in memory: a look at a file
// there asks no server.
constexpr const char *LOCAL[] = {"ext2", "ext3", "ext4",  "xfs",   "btrfs", "f2fs",
                                 "vfat", "msdos", "exfat", "ntfs3", "tmpfs", "ramfs"};

struct Known {
    std::uint64_t id;
    unsigned major, minor;  // 0:0 for a unique id, which no other mount ever has
    bool unique;
    MountKind kind;
};
std::vector<Known> known;     // mounts told so far
constexpr std::size_t MOST_KNOWN = 64;

// The kind remembered for a mount, by its id, device and kind of id; nullptr if none is.
const MountKind *remembered(std::uint64_t id, unsigned major, unsigned minor, bool unique)
{
    for (const Known &k : known)
        if (k.unique == unique && k.id == id && k.major == major && k.minor == minor)
            return &k.kind;
    return nullptr;
}

MountKind remember(const Known &mount)
{
    if (known.size() >= MOST_KNOWN)
        known.clear();
    known.push_back(mount);
    return mount.kind;
}

std::string mount_table()
{
    std::string table;
    const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return table;
    char chunk[8192];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        table.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return table;
}

}  // namespace

std::string mount_type(const std::string &mountinfo, std::uint64_t id, unsigned major, unsigned minor)
{
    // id parent major:minor root mountpoint options [optional fields...] - type source super-options
    std::istringstream lines(mountinfo);
    std::string line;
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string mount_id, parent, dev, field;
        if (!(fields >> mount_id >> parent >> dev) || mount_id != std::to_string(id) || dev != device)
            continue;
        while (fields >> field)
            if (field == "-")
                return fields >> field ? field : std::string();
        return std::string();
    }
    return std::string();
}

MountKind kind_of_mount(const std::string &type)
{
    for (const char *t : LOCAL)
        if (type == t)
            return MountKind::local;
    // "fuse", "fuse.NAME" as servers name themselves, "fuseblk" on a disk
    if (type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0)
        return MountKind::fuse;
    return MountKind::share;
}

// Whether the table of mounts has changed since the last call: the kernel
// marks an open table POLLPRI when a mount comes or goes.
static bool table_changed()
{
    static const int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (table < 0)
        return true;  // nothing tells: nothing is remembered
    pollfd p{table, POLLPRI, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
}

MountKind mount_kind(std::uint64_t id, unsigned major, unsigned minor)
{
    if (table_changed())
        known.clear();
    if (const MountKind *kind = remembered(id, major, minor, false))
        return *kind;
    return remember({id, major, minor, false, kind_of_mount(mount_type(mount_table(), id, major, minor))});
}

// statmount(2), Linux 6.8 and later, as its interface defines it; the C
// library's headers here predate it.
namespace {

constexpr long STATMOUNT_CALL = 457;         // the same number on every architecture but alpha and MIPS
constexpr __u64 STATMOUNT_FS_TYPE = 0x20;    // ask for the file system's type
constexpr __u32 MNT_ID_REQ_SIZE_VER0 = 24;

struct mnt_id_req {
    __u32 size;
    __u32 spare;
    __u64 mnt_id;
    __u64 param;
};

struct statmount_head {
    __u32 size;
    __u32 spare1;
    __u64 mask;
    __u32 sb_dev_major, sb_dev_minor;
    __u64 sb_magic;
    __u32 sb_flags;
    __u32 fs_type;  // where the type's name lies in the strings after the head
    __u64 mnt_id, mnt_parent_id;
    __u32 mnt_id_old, mnt_parent_id_old;
    __u64 mnt_attr, mnt_propagation, mnt_peer_group, mnt_master, propagate_from;
    __u32 mnt_root, mnt_point;
    __u64 spare2[50];
};
static_assert(sizeof(statmount_head) == 512, "statmount's fixed part, as the kernel lays it out");

bool unique_ids_answer = true;  // until statmount is refused

// The type of the mount with this unique id, or "" if statmount does not answer.
std::string unique_mount_type(std::uint64_t unique)
{
    union {
        statmount_head head;
        char bytes[sizeof(statmount_head) + 256];
    } buffer{};
    mnt_id_req request{MNT_ID_REQ_SIZE_VER0, 0, unique, STATMOUNT_FS_TYPE};
    if (syscall(STATMOUNT_CALL, &request, &buffer, sizeof buffer, 0) != 0) {
        unique_ids_answer = errno == ENOENT;  // a mount gone meanwhile; anything else: not to be had
        return std::string();
    }
    const std::size_t at = sizeof(statmount_head) + buffer.head.fs_type;
    if (!(buffer.head.mask & STATMOUNT_FS_TYPE) || at >= sizeof buffer.bytes)
        return std::string();
    return std::string(buffer.bytes + at, strnlen(buffer.bytes + at, sizeof buffer.bytes - at));
}

}  // namespace

bool unique_mount_ids() { return unique_ids_answer; }

MountKind unique_mount_kind(std::uint64_t unique)
{
    if (const MountKind *kind = remembered(unique, 0, 0, true))
        return *kind;
    return remember({unique, 0, 0, true, kind_of_mount(unique_mount_type(unique))});
}
