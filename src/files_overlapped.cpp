// The file system on Windows, asked now and answered later: the look at the
// texture file's entry in its folder, and the reads, each handed to Windows
// with an event of its own, which a frame checks without waiting. The folder
// is opened once, for overlapped calls, and kept. Windows has no such form of
// an open or of a look at an open file: those are answered at once
// (fileask.cpp), and may wait on a share.
#include <cstdlib>

#include "files_windows.h"

namespace {

constexpr NTSTATUS PENDING = static_cast<NTSTATUS>(0x00000103), NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
// Requests in flight at once: more than a read's slices and its look.
constexpr int AT_ONCE = 40;
// At the end, how long cancelled requests are given to come back.
constexpr DWORD CANCELLED_WITHIN_MS = 1000;

// The folder the looks ask, opened once with every sharing mode (a rename in
// it never minds a handle on the folder), for overlapped calls, and kept for
// one entry's looks: a handle's search name is the one its first look gave.
// Opened again after a look on it has failed, or has found no such entry:
// Wine keeps the names a folder handle's first look found, so a file that
// comes later would go unseen on the same handle. And opened again for
// another folder or entry.
struct Folder {
    std::string path;    // the name looked at, as asked
    std::wstring entry;  // its entry in the folder: what each look asks for
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool busy = false;   // a look on it is in flight
};
Folder folder;
// Wine answers a look with an event by STATUS_NOT_IMPLEMENTED, and a look
// without one inside the call: once seen, looks go without.
bool events_refused = false;

// A request handed to Windows, until it is answered.
struct Asked {
    FileRequest *request = nullptr;    // nullptr: free
    HANDLE event = nullptr;            // manual-reset, made at first use and kept
    HANDLE on = INVALID_HANDLE_VALUE;  // the file read, or the folder looked in
    HANDLE signalled = nullptr;        // what is set once answered: the event, or the folder without one
    OVERLAPPED overlapped{};           // a read
    IO_STATUS_BLOCK io{};              // a look
    alignas(8) unsigned char answer[ENTRY_ROOM];  // a look: the entry
};
Asked asked[AT_ONCE];

Asked *free_slot()
{
    for (Asked &a : asked) {
        if (a.request)
            continue;
        if (!a.event)
            a.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return a.event ? &a : nullptr;
    }
    return nullptr;
}

void answered(Asked &a)
{
    a.request->in_flight = false;
    a.request = nullptr;
}

void close_folder()
{
    if (folder.handle != INVALID_HANDLE_VALUE)
        CloseHandle(folder.handle);
    folder.handle = INVALID_HANDLE_VALUE;
    folder.path.clear();
    folder.entry.clear();
}

void finish_look(Asked &a, NTSTATUS status)
{
    folder.busy = false;
    FileRequest &r = *a.request;
    if (status < 0)
        close_folder();  // no such entry, or the folder could not answer: opened again for the next look
    r.found = look_of_entry(status, a.answer, r.name, &r.look, &r.why);
    answered(a);
}

// Whether the read has come back: then its answer is in the request.
bool finish_read(Asked &a)
{
    FileRequest &r = *a.request;
    DWORD got = 0;
    if (GetOverlappedResult(a.on, &a.overlapped, &got, FALSE)) {
        r.got = got;
    } else {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return false;
        r.got = error == ERROR_HANDLE_EOF ? 0 : -1;
        r.why = error_text(error, "cannot read it");
    }
    answered(a);
    return true;
}

bool look_answered(Asked &a)
{
    if (WaitForSingleObject(a.signalled, 0) != WAIT_OBJECT_0)
        return false;
    finish_look(a, a.io.Status);
    return true;
}

// Takes every answer that has come: whether any had.
bool take_what_came()
{
    bool any = false;
    for (Asked &a : asked)
        if (a.request)
            any |= a.request->kind == FileRequest::Kind::read ? finish_read(a) : look_answered(a);
    return any;
}

// The kept folder for the name, opened if need be; false where the name's
// folder cannot answer for it, or cannot be opened (the look is then answered
// at once, with the reason).
bool folder_for(const char *name)
{
    if (folder.handle != INVALID_HANDLE_VALUE && folder.path == name)
        return true;
    close_folder();
    const NameInFolder n = split_name(name);
    if (!n.by_entry)
        return false;
    folder.handle =
        open_shared(n.folder.c_str(), FILE_LIST_DIRECTORY, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
    if (folder.handle == INVALID_HANDLE_VALUE)
        return false;
    folder.path = name;
    folder.entry = wide(n.entry);
    return true;
}

bool queue_look(FileRequest &r)
{
    if (folder.busy)
        return false;  // one look at a time on the folder: this one is answered at once
    if (!folder_for(r.name))
        return false;
    Asked *a = free_slot();
    if (!a)
        return false;
    a->request = &r;
    a->on = folder.handle;
    a->io = {};
    ResetEvent(a->event);
    UNICODE_STRING mask;
    mask.Buffer = folder.entry.data();
    mask.Length = mask.MaximumLength = static_cast<USHORT>(folder.entry.size() * sizeof(wchar_t));
    const auto query = [&](HANDLE event) {
        return NtQueryDirectoryFile(folder.handle, event, nullptr, nullptr, &a->io, a->answer, sizeof a->answer,
                                    FileIdBothDirectoryInformation, TRUE, &mask, TRUE);
    };
    NTSTATUS status = query(events_refused ? nullptr : a->event);
    if (status == NOT_IMPLEMENTED && !events_refused) {
        events_refused = true;
        status = query(nullptr);
    }
    a->signalled = events_refused ? folder.handle : a->event;
    folder.busy = true;
    if (status != PENDING)
        finish_look(*a, status);
    return true;
}

bool queue_read(FileRequest &r)
{
    Asked *a = free_slot();
    if (!a)
        return false;
    a->request = &r;
    a->on = reinterpret_cast<HANDLE>(r.of);
    a->signalled = a->event;
    a->overlapped = {};
    a->overlapped.Offset = static_cast<DWORD>(r.at);
    a->overlapped.OffsetHigh = static_cast<DWORD>(r.at >> 32);
    a->overlapped.hEvent = a->event;
    if (!ReadFile(a->on, r.into, static_cast<DWORD>(r.n), nullptr, &a->overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            r.got = error == ERROR_HANDLE_EOF ? 0 : -1;
            r.why = error_text(error, "cannot read it");
            answered(*a);
            return true;
        }
    }
    finish_read(*a);  // answered now if it is done
    return true;
}

}  // namespace

bool queue_request(FileRequest &r)
{
    static const bool cancelled_at_exit = std::atexit(cancel_file_requests) == 0;
    (void)cancelled_at_exit;
    switch (r.kind) {
    case FileRequest::Kind::look_by_name: return queue_look(r);
    case FileRequest::Kind::read: return queue_read(r);
    case FileRequest::Kind::open:          // CreateFile has no asynchronous form
    case FileRequest::Kind::look_of_open:  // nor has a look at an open file
        break;
    }
    return false;
}

// A close is not asked: it is made at once.
bool queue_close(FileHandle) { return false; }

void take_answers(std::int64_t wait_ns)
{
    if (take_what_came() || wait_ns <= 0)
        return;
    HANDLE waiting[AT_ONCE];
    DWORD n = 0;
    for (const Asked &a : asked)
        if (a.request)
            waiting[n++] = a.signalled;
    if (n == 0)
        return;
    // Whole milliseconds, never past the wait asked: the caller asks again for the rest.
    WaitForMultipleObjects(n, waiting, FALSE, static_cast<DWORD>(wait_ns / 1'000'000));
    take_what_came();
}

bool asking_asynchronously() { return true; }

void cancel_file_requests()
{
    for (Asked &a : asked)
        if (a.request)
            CancelIoEx(a.on, nullptr);
    const DWORD until = GetTickCount() + CANCELLED_WITHIN_MS;
    for (Asked &a : asked) {
        const DWORD now = GetTickCount();
        if (a.request && static_cast<LONG>(until - now) > 0)
            WaitForSingleObject(a.signalled, until - now);
    }
}
