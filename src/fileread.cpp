// Reads the texture file in slices, at their offsets: only what the taker asks
// for, each step asked of the file system and taken once answered; where the
// taker can tell what it wants next, several slices are asked at once.
#include "fileread.h"

#include <cassert>

namespace {

using Step = FileReading::Step;
using Slice = FileReading::Slice;

// Where the slices in flight are read into, one a slot. Only one read is ever
// under way at a time.
unsigned char buffers[SLICES_AHEAD][READ_SLICE];

Slice &head(FileReading &r) { return r.slices[r.first]; }
unsigned char *buffer_of(const FileReading &r, const Slice &s) { return buffers[&s - r.slices]; }

void drop_head(FileReading &r)
{
    r.first = (r.first + 1) % SLICES_AHEAD;
    --r.count;
    if (r.count == 0)
        r.whole = r.rest = {};  // what follows is asked anew from what the taker wants
}

Slices stop(FileReading &r, Slices how)
{
    ask_close(r.file);
    r.file = NO_FILE;
    r.step = Step::idle;
    return how;
}

Slices fail(FileReading &r, const char *reason, const char **why)
{
    *why = reason;
    return stop(r, Slices::failed);
}

void ask(FileReading &r)
{
    r.request_call = r.calls;
}

// Asks for slices until SLICES_AHEAD are in flight: what the taker wants,
// then what it says it will want after. False if what it wants now lies past
// the size the file had when opened.
bool ask_slices(FileReading &r, ByteTaker &taker)
{
    const std::uint64_t size = static_cast<std::uint64_t>(r.opened.size);
    while (r.count < SLICES_AHEAD) {
        if (r.rest.size == 0) {
            const ByteRange next = r.count == 0 ? taker.wanted() : taker.wanted_after(r.whole);
            if (next.size == 0)
                break;
            r.whole = r.rest = next;
        }
        if (r.rest.at >= size) {
            r.rest = {};
            if (r.count == 0)
                return false;
            break;  // a guess past the end is only a guess
        }
        std::uint64_t n = r.rest.size < READ_SLICE ? r.rest.size : READ_SLICE;
        if (n > size - r.rest.at)
            n = size - r.rest.at;
        Slice &s = r.slices[(r.first + r.count) % SLICES_AHEAD];
        s.range = {r.rest.at, n};
        s.used = 0;
        s.call = r.calls;
        ask_read(s.request, r.file, buffer_of(r, s), static_cast<std::size_t>(n), r.rest.at);
        ++r.count;
        r.rest.at += n;
        r.rest.size -= n;
    }
    take_answers(0);  // hands them to the file system in one go
    return true;
}

// Drops the answered slices that the taker does not want next: a guess that
// missed, or one past the end.
void drop_unwanted(FileReading &r, const ByteRange &want)
{
    while (r.count > 0 && !head(r).request.in_flight &&
           (want.size == 0 || head(r).range.at + head(r).used != want.at))
        drop_head(r);
}

// Whether the file is as it was when opened, its bytes all of one version.
bool still_as_opened(const FileReading &r)
{
    FileLook now = r.request.look;
    if (r.request.links != r.links)
        now.changed = r.opened.changed;
    return now == r.opened;
}

// The request the read waits on next, and the call that asked it; nullptr if
// none is in flight.
const FileRequest *awaited(FileReading &r, unsigned *call)
{
    if (r.step == Step::reading || r.step == Step::draining) {
        if (r.count == 0 || !head(r).request.in_flight)
            return nullptr;
        *call = head(r).call;
        return &head(r).request;
    }
    *call = r.request_call;
    return r.request.in_flight ? &r.request : nullptr;
}

}  // namespace

void start_reading(const char *name, std::int64_t max_size, FileReading &r)
{
    // A read in flight writes into the request and its file: a new read
    // waits until the last has ended.
    assert(!r.under_way());
    r.max_size = max_size;
    r.step = Step::opening;
    r.request_call = r.calls + 1;  // the open is the next call's own to wait for
    ask_open(r.request, name);
}

Slices read_slices(FileReading &r, ByteTaker &taker, std::int64_t budget_ns, const char **why)
{
    const std::int64_t start = steady_ns();
    const unsigned call = ++r.calls;
    take_answers(0);
    for (;;) {
        if (r.step == Step::idle)
            return fail(r, "it is not being read", why);
        unsigned asked_by = 0;
        if (awaited(r, &asked_by)) {
            const std::int64_t left = budget_ns - (steady_ns() - start);
            if (asked_by != call || left <= 0)
                return Slices::more;
            take_answers(left);
            continue;
        }
        const FileRequest &answer = r.request;
        switch (r.step) {
        case Step::idle:
            break;
        case Step::opening:
            if (answer.file == NO_FILE)
                return fail(r, answer.why ? answer.why : "cannot open it", why);
            r.file = answer.file;
            r.step = Step::looking;
            ask(r);
            ask_look_of_open(r.request, r.file);
            break;
        case Step::looking:
            if (!answer.seen)
                return fail(r, answer.why ? answer.why : "cannot look at it", why);
            if (!answer.look.regular)
                return fail(r, "it is not a regular file", why);
            if (answer.look.size > r.max_size)
                return fail(r, "it is too large for a texture", why);
            r.opened = answer.look;
            r.links = answer.links;
            r.mount = answer.mount;
            read_as(r.file, r.mount);
            // Every byte is read from now on: a write that the look records
            // must lie a tick before this, not before the open was asked, so
            // a share's slow open and look do not count against a new file.
            r.started = file_clock_now();
            r.started_steady = steady_ns();
            r.step = Step::reading;
            r.first = r.count = 0;
            r.whole = r.rest = {};
            taker.begin(static_cast<std::uint64_t>(r.opened.size));
            break;
        case Step::reading: {
            const ByteRange want = taker.wanted();
            drop_unwanted(r, want);
            if (r.count > 0 && head(r).request.in_flight)
                break;  // a slice still on its way: wait for it, or drop it once answered
            if (want.size == 0) {
                // On FUSE, the server's look: a save in place during the read
                // changes the file there, not in the attributes the kernel keeps.
                r.step = Step::ending;
                ask(r);
                ask_look_of_open(r.request, r.file, r.mount == MountKind::fuse);
                break;
            }
            if (r.count == 0) {
                if (!ask_slices(r, taker))
                    return fail(r, "it shrank while it was read", why);
                break;
            }
            Slice &s = head(r);
            if (s.request.got <= 0) {  // the others in flight come back before the read ends
                r.failure = s.request.got == 0 ? "it shrank while it was read" : s.request.why;
                r.step = Step::draining;
                break;
            }
            const std::size_t ready = static_cast<std::size_t>(s.request.got) - s.used;
            const std::size_t n = want.size < ready ? static_cast<std::size_t>(want.size) : ready;
            taker.take(buffer_of(r, s) + s.used, n);
            s.used += n;
            if (s.used == static_cast<std::size_t>(s.request.got))
                drop_head(r);
            // Topped up by half a batch or more, so that slices go out together.
            if (r.count <= SLICES_AHEAD / 2 && !ask_slices(r, taker))
                return fail(r, "it shrank while it was read", why);
            if (steady_ns() - start >= budget_ns)
                return Slices::more;
            break;
        }
        case Step::draining:
            drop_unwanted(r, {});
            if (r.count == 0)
                return fail(r, r.failure, why);
            break;
        case Step::ending:
            return stop(r, answer.seen && still_as_opened(r) ? Slices::done : Slices::changed);
        }
    }
}
