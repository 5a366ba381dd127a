// Requests to the file system: handed to the platform's asynchronous side when
// it has one, otherwise answered at once by the plain calls; and a regular
// file opened and checked, for start-up.
#include "files.h"

namespace {

void asked(FileRequest &r, FileRequest::Kind kind)
{
    r.kind = kind;
    r.in_flight = true;
    r.why = nullptr;
}

}  // namespace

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

void ask_look_by_name(FileRequest &r, const char *name)
{
    asked(r, FileRequest::Kind::look_by_name);
    if (queue_look_by_name(r, name))
        return;
    r.found = look_by_name(name, &r.look, &r.why);
    r.in_flight = false;
}

void ask_open(FileRequest &r, const char *name)
{
    asked(r, FileRequest::Kind::open);
    if (queue_open(r, name))
        return;
    r.file = open_for_reading(name, &r.why);
    r.in_flight = false;
}

void ask_look_of_open(FileRequest &r, FileHandle file)
{
    asked(r, FileRequest::Kind::look_of_open);
    if (queue_look_of_open(r, file))
        return;
    r.seen = look_of_open(file, &r.look, &r.links);
    if (!r.seen)
        r.why = "cannot look at it";
    r.in_flight = false;
}

void ask_read(FileRequest &r, FileHandle file, unsigned char *into, std::size_t n, std::uint64_t at)
{
    asked(r, FileRequest::Kind::read);
    if (queue_read(r, file, into, n, at))
        return;
    r.got = read_at(file, into, n, at, &r.why);
    r.in_flight = false;
}

void ask_close(FileHandle file)
{
    if (file != NO_FILE && !queue_close(file))
        close_file(file);
}
