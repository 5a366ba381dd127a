// What the Windows file calls share (files_windows.cpp, files_overlapped.cpp):
// a name as its folder and its entry there, the look a folder's entry gives,
// and the reasons in the program's words. Needs no display.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <string>

#include "files.h"

// A folder's entries, from ntdll: there since Windows NT, and in Wine.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PVOID apc, PVOID apc_context,
                                               PIO_STATUS_BLOCK io, PVOID into, ULONG size,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN one_entry,
                                               PUNICODE_STRING name, BOOLEAN from_the_start);

// A name as the folder it lies in and its entry there. by_entry is false for
// a name that its folder's entry cannot answer for: "C:name", which is
// relative to that drive's own folder, and an entry that Win32 would change
// (trailing dots and spaces, which it drops), "." or "..". Those are looked
// at through a handle on the file.
struct NameInFolder {
    std::string folder, entry;
    bool by_entry = false;
};
NameInFolder split_name(const char *name);

// Room for one entry of FileIdBothDirectoryInformation, the longest name included.
constexpr std::size_t ENTRY_ROOM = sizeof(FILE_ID_BOTH_DIR_INFO) + MAX_PATH * sizeof(wchar_t);
// The look that a folder's answer for one entry gives: the entry's index, size
// and times; missing where the folder has no such entry. A link (a reparse
// point), or a folder that could not answer, is looked at through a handle on
// the file instead.
Found look_of_entry(NTSTATUS status, const unsigned char *entry, const char *name, FileLook *look, const char **why);

// Opens a name with every sharing mode (others can still write, rename or
// delete it), a folder too (backup semantics).
HANDLE open_shared(const char *name, DWORD access, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS);
// The reason in the words the POSIX side uses for the common ones.
const char *error_text(DWORD error, const char *otherwise);
std::wstring wide(const std::string &s);
