// How a mount is best read: told from the kernel's table of mounts, which
// lives in memory and asks no file system, so that reads are tried inline in
// the frame only where that cannot wait on a disk or a server. Linux only;
// needs no display.
#pragma once

#include <cstdint>
#include <string>

// The file system type that a table in the form of /proc/self/mountinfo gives
// for mount `id` on device major:minor; "" if no line has both.
std::string mount_type(const std::string &mountinfo, std::uint64_t id, unsigned major, unsigned minor);

enum class MountKind {
    // A local disk or memory: known to answer a non-blocking read from memory
    // or to refuse it at once (so the kernel's workers read it instead), never
    // to wait in it. Its reads may be tried inline.
    local,
    // Anything else (shares, overlays, anything new): a read may wait on a
    // server or a disk, so the kernel's workers read it.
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
// kernel gave them in a look at the open file: the table is read once for
// each mount, then remembered.
MountKind mount_kind(std::uint64_t id, unsigned major, unsigned minor);
