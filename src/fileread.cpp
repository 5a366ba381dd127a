// Reads the texture file in slices, at their offsets: only what the taker asks
// for, each step asked of the file system and taken once answered.
#include "fileread.h"

namespace {

// The one slice in flight. Only one read is ever under way at a time.
unsigned char slice[READ_SLICE];

Slices stop(FileReading &r, Slices how)
{
    ask_close(r.file);
    r.file = NO_FILE;
    r.step = FileReading::Step::idle;
    return how;
}

Slices fail(FileReading &r, const char *reason, const char **why)
{
    *why = reason;
    return stop(r, Slices::failed);
}

// Asks for the next bytes the taker wants, or for the look that ends the read.
// False if it wants bytes past the size the file had when opened.
bool ask_next(FileReading &r, ByteTaker &taker)
{
    const ByteRange want = taker.wanted();
    if (want.size == 0) {
        r.step = FileReading::Step::ending;
        ask_look_of_open(r.request, r.file);
        return true;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(r.opened.size);
    if (want.at >= size)
        return false;
    std::uint64_t n = want.size < READ_SLICE ? want.size : READ_SLICE;
    if (n > size - want.at)
        n = size - want.at;
    ask_read(r.request, r.file, slice, static_cast<std::size_t>(n), want.at);
    return true;
}

// Whether the file is as it was when opened, its bytes all of one version.
bool still_as_opened(const FileReading &r)
{
    FileLook now = r.request.look;
    if (r.request.links != r.links)
        now.changed = r.opened.changed;
    return now == r.opened;
}

}  // namespace

void start_reading(const char *name, std::int64_t max_size, FileReading &r)
{
    if (r.under_way())
        stop(r, Slices::failed);
    r.max_size = max_size;
    r.started = file_clock_now();
    r.step = FileReading::Step::opening;
    ask_open(r.request, name);
}

Slices read_slices(FileReading &r, ByteTaker &taker, std::int64_t budget_ns, const char **why)
{
    using Step = FileReading::Step;
    const std::int64_t start = steady_ns();
    bool asked_here = false;
    take_answers(0);
    for (;;) {
        if (r.step == Step::idle)
            return fail(r, "it is not being read", why);
        if (r.request.in_flight) {
            const std::int64_t left = budget_ns - (steady_ns() - start);
            if (!asked_here || left <= 0)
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
            r.step = Step::reading;
            taker.begin(static_cast<std::uint64_t>(r.opened.size));
            if (!ask_next(r, taker))
                return fail(r, "it shrank while it was read", why);
            break;
        case Step::reading:
            if (answer.got <= 0)
                return fail(r, answer.got == 0 ? "it shrank while it was read" : answer.why, why);
            taker.take(slice, static_cast<std::size_t>(answer.got));
            if (!ask_next(r, taker))
                return fail(r, "it shrank while it was read", why);
            if (steady_ns() - start >= budget_ns)
                return Slices::more;
            break;
        case Step::ending:
            return stop(r, answer.seen && still_as_opened(r) ? Slices::done : Slices::changed);
        }
        asked_here = true;
    }
}
