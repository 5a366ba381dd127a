// The file system as each platform gives it: a look at a file by name, a
// regular file opened without blocking and read at an offset, the clocks, the
// program's own file. files_posix.cpp and files_windows.cpp; no display needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file's identity, size and times.
struct FileLook {
    std::uint64_t device = 0, inode = 0;     // the volume, and the file on it
    std::int64_t size = 0;                   // bytes
    std::int64_t modified = 0, changed = 0;  // last write and last status change, ns since the epoch
    bool operator==(const FileLook &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified &&
               changed == o.changed;
    }
};

// The file system's clock (file times are taken from it), ns since the epoch.
std::int64_t file_clock_now();
// A clock for budgets, never set back: ns.
std::int64_t steady_ns();

enum class Found { file, missing, failed };
// One look at a file by name, links followed: its look, or why there is none
// (missing: no file by that name).
Found look_by_name(const char *name, FileLook *look, const char **why);

// An open file.
using FileHandle = std::intptr_t;
constexpr FileHandle NO_FILE = -1;

// Opens a file for reading without waiting on it (a named pipe, a device),
// and keeps it open only if it is a regular file of at most max_size bytes:
// then its look and its number of links. NO_FILE, and why, otherwise.
FileHandle open_regular(const char *name, std::int64_t max_size, FileLook *look, std::uint64_t *links,
                        const char **why);
// Reads up to n bytes at offset `at`: how many (0 past the end), or -1 and why.
std::int64_t read_at(FileHandle file, unsigned char *into, std::size_t n, std::uint64_t at, const char **why);
// The open file's look and links now; false if they cannot be had.
bool look_of_open(FileHandle file, FileLook *look, std::uint64_t *links);
void close_file(FileHandle file);

// The running program's own file, or "" when it cannot be told.
std::string program_file();
