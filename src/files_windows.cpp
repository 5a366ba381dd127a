// The file system on Windows, called and waited for: a look by name that
// holds no handle on the file (the entry its folder has for it), so that a
// writer can always rename a new file over it; a handle opened only to read
// the file, with every sharing mode (others can still write, rename or delete
// it) and for overlapped reads, its index, size and times at 100 ns, and a
// read at an offset. The same looks and reads asked now and answered later
// are in files_overlapped.cpp.
//
// A file's volume is not asked: the texture file's folder stays on its volume,
// and asking costs as much as the rest of a read (0.45 ms under Wine), with
// the file held meanwhile. Its index on the volume tells it from another.
#include "files_windows.h"

namespace {

constexpr std::int64_t EPOCH_IN_TICKS = 116444736000000000;  // 1970 less 1601, in 100 ns ticks
constexpr auto FILE_INTERNAL_INFORMATION = static_cast<FILE_INFORMATION_CLASS>(6);  // the file's index
constexpr NTSTATUS NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000F), NO_MORE_FILES = static_cast<NTSTATUS>(0x80000006);

bool look_of(HANDLE h, FileLook *look, std::uint64_t *links)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    LARGE_INTEGER index;
    IO_STATUS_BLOCK io;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        NtQueryInformationFile(h, &io, &index, sizeof index, FILE_INTERNAL_INFORMATION) < 0)
        return false;
    look->device = 0;
    look->inode = static_cast<std::uint64_t>(index.QuadPart);
    look->size = standard.EndOfFile.QuadPart;
    look->modified = unix_ns(basic.LastWriteTime.QuadPart);
    look->changed = unix_ns(basic.ChangeTime.QuadPart);
    look->regular = !standard.Directory && GetFileType(h) == FILE_TYPE_DISK;
    *links = standard.NumberOfLinks;
    return true;
}

// The look of a file through a handle on it: what a link leads to, or a name
// whose folder cannot answer for it.
Found look_through_handle(const char *name, FileLook *look, const char **why)
{
    const HANDLE h = open_shared(name, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *why = error_text(error, "cannot look at it");
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::missing : Found::failed;
    }
    std::uint64_t links;
    const bool seen = look_of(h, look, &links);
    CloseHandle(h);
    if (!seen) {
        *why = "cannot look at it";
        return Found::failed;
    }
    return Found::file;
}

}  // namespace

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

HANDLE open_shared(const char *name, DWORD access, DWORD flags)
{
    return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

std::wstring wide(const std::string &s)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

NameInFolder split_name(const char *name)
{
    const std::string path(name);
    const std::size_t cut = path.find_last_of("\\/:");
    NameInFolder n;
    n.folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    n.entry = cut == std::string::npos ? path : path.substr(cut + 1);
    const bool drive_relative = cut != std::string::npos && path[cut] == ':';  // "C:name"
    n.by_entry = !(drive_relative || n.entry.empty() || n.entry == "." || n.entry == ".." ||
                   n.entry.back() == '.' || n.entry.back() == ' ');
    return n;
}

Found look_of_entry(NTSTATUS status, const unsigned char *entry, const char *name, FileLook *look, const char **why)
{
    if (status == NO_SUCH_FILE || status == NO_MORE_FILES) {
        *why = "No such file or directory";
        return Found::missing;
    }
    const auto &e = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(entry);
    if (status < 0 || (e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return look_through_handle(name, look, why);
    look->device = 0;
    look->inode = static_cast<std::uint64_t>(e.FileId.QuadPart);
    look->size = e.EndOfFile.QuadPart;
    look->modified = unix_ns(e.LastWriteTime.QuadPart);
    look->changed = unix_ns(e.ChangeTime.QuadPart);
    look->regular = !(e.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return Found::file;
}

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

// A handle on the file, however briefly and whatever its sharing modes, makes
// a rename over the file fail: so the look asks the file's folder for its
// entry instead (NtQueryDirectoryFile, for one entry by its exact name), with
// a handle on the folder, which no rename of a file in it minds. The entry
// gives the file's index, size and times. A link is looked at through a handle
// on what it leads to, as is any name the folder cannot answer for.
Found look_by_name(const char *name, FileLook *look, const char **why)
{
    const NameInFolder n = split_name(name);
    if (!n.by_entry)
        return look_through_handle(name, look, why);
    const HANDLE dir = open_shared(n.folder.c_str(), FILE_LIST_DIRECTORY);
    if (dir == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            *why = error_text(error, "cannot look at it");
            return Found::missing;
        }
        return look_through_handle(name, look, why);  // a folder that may not be listed
    }
    std::wstring w = wide(n.entry);
    UNICODE_STRING mask;
    mask.Buffer = w.data();
    mask.Length = mask.MaximumLength = static_cast<USHORT>(w.size() * sizeof(wchar_t));
    alignas(8) unsigned char entry[ENTRY_ROOM];
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, entry, sizeof entry,
                                                 FileIdBothDirectoryInformation, TRUE, &mask, TRUE);
    CloseHandle(dir);
    return look_of_entry(status, entry, name, look, why);
}

// Opened for overlapped reads (files_overlapped.cpp), each at its own offset.
FileHandle open_for_reading(const char *name, const char **why)
{
    const HANDLE h = open_shared(name, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
    if (h == INVALID_HANDLE_VALUE) {
        *why = error_text(GetLastError(), "cannot open it");
        return NO_FILE;
    }
    return reinterpret_cast<FileHandle>(h);
}

// The file is opened for overlapped reads: this one is waited for, on an
// event of its own.
std::int64_t read_at(FileHandle file, unsigned char *into, std::size_t n, std::uint64_t at, const char **why)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    where.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!where.hEvent) {
        *why = "cannot read it";
        return -1;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(file);
    DWORD got = 0;
    const bool done = (ReadFile(h, into, static_cast<DWORD>(n), nullptr, &where) || GetLastError() == ERROR_IO_PENDING) &&
                      GetOverlappedResult(h, &where, &got, TRUE);
    const DWORD error = done ? 0 : GetLastError();
    CloseHandle(where.hEvent);
    if (done)
        return got;
    if (error == ERROR_HANDLE_EOF)
        return 0;
    *why = error_text(error, "cannot read it");
    return -1;
}

bool look_of_open(FileHandle file, FileLook *look, std::uint64_t *links)
{
    return look_of(reinterpret_cast<HANDLE>(file), look, links);
}

// Windows reads every file alike: no mount kind is told.
void read_as(FileHandle, MountKind) {}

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
