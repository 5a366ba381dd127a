// The file system on Windows: a handle opened with every sharing mode (others
// can still write, rename or delete the file), GetFileInformationByHandleEx
// for its volume, index, size and times at 100 ns, and ReadFile at an offset.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "files.h"

namespace {

constexpr std::int64_t EPOCH_IN_TICKS = 116444736000000000;  // 1970 less 1601, in 100 ns ticks

// The reason in the words the POSIX side uses for the common ones.
const char *error_text(DWORD error, const char *otherwise)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_SHARING_VIOLATION: return "another program holds it";
    default: return otherwise;
    }
}

HANDLE open_shared(const char *name)
{
    // Backup semantics: a folder opens too, so that it can be told from a file.
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool look_of(HANDLE h, FileLook *look, std::uint64_t *links, bool *regular)
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(h, &info) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return false;
    look->device = info.dwVolumeSerialNumber;
    look->inode = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    look->size = std::int64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    look->modified = unix_ns(basic.LastWriteTime.QuadPart);
    look->changed = unix_ns(basic.ChangeTime.QuadPart);
    *links = info.nNumberOfLinks;
    *regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileType(h) == FILE_TYPE_DISK;
    look->regular = *regular;
    return true;
}

}  // namespace

std::int64_t unix_ns(std::int64_t ticks)
{
    if (ticks <= 0)
        return 0;  // no such time (FAT keeps no change time): long ago, so the other times decide
    constexpr std::int64_t MOST = INT64_MAX / 100;  // ns that fit
    const std::int64_t since = ticks - EPOCH_IN_TICKS;  // cannot overflow: ticks > 0
    return since > MOST ? INT64_MAX : since < -MOST ? -INT64_MAX : since * 100;
}

std::int64_t file_clock_now()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return unix_ns(std::int64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

std::int64_t steady_ns()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return std::int64_t(double(count.QuadPart) * 1e9 / double(frequency.QuadPart));
}

Found look_by_name(const char *name, FileLook *look, const char **why)
{
    const HANDLE h = open_shared(name);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *why = error_text(error, "cannot look at it");
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::missing : Found::failed;
    }
    std::uint64_t links;
    bool regular;
    const bool seen = look_of(h, look, &links, &regular);
    CloseHandle(h);
    if (!seen) {
        *why = "cannot look at it";
        return Found::failed;
    }
    return Found::file;
}

FileHandle open_for_reading(const char *name, const char **why)
{
    const HANDLE h = open_shared(name);
    if (h == INVALID_HANDLE_VALUE) {
        *why = error_text(GetLastError(), "cannot open it");
        return NO_FILE;
    }
    return reinterpret_cast<FileHandle>(h);
}

std::int64_t read_at(FileHandle file, unsigned char *into, std::size_t n, std::uint64_t at, const char **why)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), into, static_cast<DWORD>(n), &got, &where)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        *why = error_text(error, "cannot read it");
        return -1;
    }
    return got;
}

bool look_of_open(FileHandle file, FileLook *look, std::uint64_t *links)
{
    bool regular;
    return look_of(reinterpret_cast<HANDLE>(file), look, links, &regular);
}

void close_file(FileHandle file)
{
    if (file != NO_FILE)
        CloseHandle(reinterpret_cast<HANDLE>(file));
}

std::string program_file()
{
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

// Windows has no asynchronous open or look by name: every request is answered at once.
bool queue_look_by_name(FileRequest &, const char *) { return false; }
bool queue_open(FileRequest &, const char *) { return false; }
bool queue_look_of_open(FileRequest &, FileHandle) { return false; }
bool queue_read(FileRequest &, FileHandle, unsigned char *, std::size_t, std::uint64_t) { return false; }
bool queue_close(FileHandle) { return false; }
void take_answers(std::int64_t) {}
bool asking_asynchronously() { return false; }
