// Which mounts answer a non-blocking read without waiting: told from the
// kernel's table of mounts, which lives in memory and asks no file system, so
// that reads are tried inline in the frame only where that cannot wait on a
// disk or a server. Linux only; needs no display.
#pragma once

#include <cstdint>
#include <string>

// The file system type that a table in the form of /proc/self/mountinfo gives
// for mount `id` on device major:minor; "" if no line has both.
std::string mount_type(const std::string &mountinfo, std::uint64_t id, unsigned major, unsigned minor);

// Whether a file system of this type is known to answer a non-blocking read
// from memory or to refuse it at once (so the kernel's workers read it
// instead), never to wait in it: local disks and memory. Every other type
// (shares, FUSE, overlays, anything new) is not.
bool reads_never_wait(const std::string &type);

// The same for the mount a file lies on, by its mount id and device as the
// kernel gave them in a look at the open file: the table is read once for
// each mount, then remembered.
bool mount_reads_never_wait(std::uint64_t id, unsigned major, unsigned minor);
