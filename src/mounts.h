// How a mount is best read and how often looked at: told from the kernel's
// table of mounts, which lives in memory and asks no file system. Every
// request goes to the kernel's workers whatever the mount (files_uring.cpp):
// the kind says only how a read is asked and how often the file is looked at.
// Linux only; needs no display.
#pragma once

#include <cstdint>
#include <string>

#include "files.h"  // MountKind

// The file system type that a table in the form of /proc/self/mountinfo gives
// for mount `id` on device major:minor; "" if no line has both.
std::string mount_type(const std::string &mountinfo, std::uint64_t id, unsigned major, unsigned minor);


// The kind of a file system of this type, as the table names it.
MountKind kind_of_mount(const std::string &type);

// The kind of mount `id` on device major:minor, from this process's table of
// mounts and, where it does not list the mount, from `first`, the table of
// the mount namespace's first process. The kernel lists in a process's table
// only the mounts its root reaches: in a chroot (a package build's, say) the
// disk that holds it is missing, but the first process, at the namespace's
// root, lists it. A mount that neither lists is a disk's where it has a block
// device, else a share.
MountKind kind_in_tables(const std::string &own, const std::string &first, std::uint64_t id, unsigned major,
                         unsigned minor);

// The kind of the mount a file lies on, by its mount id and device as the
// kernel gave them in a look: the table is read once for each mount, then
// remembered until the table changes (a mount id is used again once its
// mount is gone), which a poll of the table tells without waiting. The same
// on every kernel that gives mount ids (Linux 5.8 and later); a mount id of
// 0 is none (an emulator can set the look's mask and give none): `otherwise`.
MountKind mount_kind(std::uint64_t id, unsigned major, unsigned minor, MountKind otherwise);
