// Requests to the file system: handed to the platform's asynchronous side when
// it has one, otherwise answered at once by the plain calls; and a regular
// file opened and checked, for start-up.
#include "files.h"

namespace {

// Fields holding an earlier answer (found, seen, got) keep their old values until the new answer
// overwrites them, so they count only once in_flight is false.
void asked(FileRequest &r, FileRequest::Kind kind)
{
    r.kind = kind;
    r.in_flight = true;
    r.why = nullptr;
    r.mount = MountKind::local;  // unless the answer tells
}

// When the queue declines, the answer is already in place as this returns, and in_flight is false
// again.
void ask(FileRequest &r)
{
    if (!queue_request(r))
        answer_plainly(r);
}

}  // namespace

// On success *why is nullptr and the caller owns the handle. A file of exactly max_size bytes
// still passes.
FileHandle open_regular(const char *name, std::int64_t max_size, FileLook *look, std::uint64_t *links,
                        const char **why)
{
    const FileHandle file = open_for_reading(name, why);
    if (file == NO_FILE)
        return NO_FILE;
    *why = nullptr;
    if (!look_of_open(file, look, links))
        *why = "cannot look at it";
    else if (!look->regular)
        *why = "it is not a regular file";
    else if (look->size > max_size)
        *why = "it is too large for a texture";
    if (*why) {
        close_file(file);
        return NO_FILE;
    }
    return file;
}

void answer_plainly(FileRequest &r)
{
    switch (r.kind) {
    case FileRequest::Kind::look_by_name:
        r.found = look_by_name(r.name, &r.look, &r.why);
        break;
    case FileRequest::Kind::open:
        r.file = open_for_reading(r.name, &r.why);
        break;
    case FileRequest::Kind::look_of_open:
        r.seen = look_of_open(r.of, &r.look, &r.links);
        if (!r.seen)
            r.why = "cannot look at it";
        break;
    case FileRequest::Kind::read:
        r.got = read_at(r.of, r.into, r.n, r.at, &r.why);
        break;
    }
    // Lowered last, since read_slices takes a lowered flag to mean the results can be used.
    r.in_flight = false;
}

void ask_look_by_name(FileRequest &r, const char *name)
{
    asked(r, FileRequest::Kind::look_by_name);
    r.name = name;
    ask(r);
}

void ask_open(FileRequest &r, const char *name)
{
    asked(r, FileRequest::Kind::open);
    r.name = name;
    // A reused request still holds the previous file's handle; read_slices tells a failed open by
    // NO_FILE here.
    r.file = NO_FILE;
    ask(r);
}

void ask_look_of_open(FileRequest &r, FileHandle file, bool from_the_server)
{
    asked(r, FileRequest::Kind::look_of_open);
    r.of = file;
    r.from_the_server = from_the_server;
    ask(r);
}

void ask_read(FileRequest &r, FileHandle file, unsigned char *into, std::size_t n, std::uint64_t at)
{
    asked(r, FileRequest::Kind::read);
    r.of = file;
    r.into = into;
    r.n = n;
    r.at = at;
    ask(r);
}

void ask_close(FileHandle file)
{
    // NO_FILE is ignored, so a read whose open failed can end through the same path as the others.
    if (file != NO_FILE && !queue_close(file))
        close_file(file);
}
