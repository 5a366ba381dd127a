// Reads the texture file in slices, at their offsets: only what the taker asks for.
#include "fileread.h"

namespace {

void stop_reading(FileReading &r)
{
    close_file(r.file);
    r.file = NO_FILE;
}

}  // namespace

const char *start_reading(const char *name, std::int64_t max_size, FileReading &r)
{
    stop_reading(r);
    r.started = file_clock_now();
    const char *why = nullptr;
    r.file = open_regular(name, max_size, &r.opened, &r.links, &why);
    return why;
}

Slices read_slices(FileReading &r, ByteTaker &taker, std::int64_t budget_ns, const char **why)
{
    static unsigned char slice[READ_SLICE];
    const std::int64_t start = steady_ns();
    for (;;) {
        const ByteRange want = taker.wanted();
        if (want.size == 0)
            return Slices::done;
        const std::uint64_t size = static_cast<std::uint64_t>(r.opened.size);
        std::int64_t got = 0;
        if (want.at < size) {
            std::uint64_t n = want.size < READ_SLICE ? want.size : READ_SLICE;
            if (n > size - want.at)
                n = size - want.at;
            got = read_at(r.file, slice, static_cast<std::size_t>(n), want.at, why);
        }
        if (got <= 0) {
            if (got == 0)
                *why = "it shrank while it was read";
            stop_reading(r);
            return Slices::failed;
        }
        taker.take(slice, static_cast<std::size_t>(got));
        if (steady_ns() - start >= budget_ns)
            return taker.wanted().size ? Slices::more : Slices::done;
    }
}

bool end_reading(FileReading &r)
{
    FileLook now;
    std::uint64_t links = 0;
    bool same = r.open() && look_of_open(r.file, &now, &links);
    if (same) {
        if (links != r.links)
            now.changed = r.opened.changed;
        same = now == r.opened;
    }
    stop_reading(r);
    return same;
}
