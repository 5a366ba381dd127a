// How a mount is best read, from /proc/self/mountinfo.
#include "mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// Local disks' file systems, and those held in memory: a look at a file
// there asks no server.
constexpr const char *LOCAL[] = {"ext2", "ext3", "ext4",  "xfs",   "btrfs", "f2fs",
                                 "vfat", "msdos", "exfat", "ntfs3", "tmpfs", "ramfs"};

struct Known {
    std::uint64_t id;
    unsigned major, minor;
    MountKind kind;
};
std::vector<Known> known;     // mounts told so far
constexpr std::size_t MOST_KNOWN = 64;

// The kind remembered for a mount, by its id and device; nullptr if none is.
const MountKind *remembered(std::uint64_t id, unsigned major, unsigned minor)
{
    for (const Known &k : known)
        if (k.id == id && k.major == major && k.minor == minor)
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

std::string mount_table(const char *path)
{
    std::string table;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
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

MountKind kind_in_tables(const std::string &own, const std::string &first, std::uint64_t id, unsigned major,
                         unsigned minor)
{
    std::string type = mount_type(own, id, major, minor);
    if (type.empty())
        type = mount_type(first, id, major, minor);
    if (type.empty())  // a disk's file system has a block device; a share or memory has none
        return major != 0 ? MountKind::local : MountKind::share;
    return kind_of_mount(type);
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

MountKind mount_kind(std::uint64_t id, unsigned major, unsigned minor, MountKind otherwise)
{
    if (id == 0)
        return otherwise;
    if (table_changed())
        known.clear();
    if (const MountKind *kind = remembered(id, major, minor))
        return *kind;
    // The first process's table is read only for a mount this one's does not list.
    const std::string own = mount_table("/proc/self/mountinfo");
    const std::string first = mount_type(own, id, major, minor).empty() ? mount_table("/proc/1/mountinfo") : "";
    return remember({id, major, minor, kind_in_tables(own, first, id, major, minor)});
}
