// Has the texture file changed? One look a frame decides whether to read it.
#include "filewatch.h"

std::int64_t tick_of(std::int64_t time)
{
    return time % 1'000'000'000 == 0 ? COARSE_TICK_NS : RACY_MARGIN_NS;
}

bool look_is_settled(const FileLook &look, std::int64_t read_start)
{
    return look.modified <= read_start - tick_of(look.modified) && look.changed <= read_start - tick_of(look.changed);
}

Look look_at(const char *name, FileWatch &watch, const char **why)
{
    FileLook look;
    switch (look_by_name(name, &look, why)) {
    case Found::missing:
        watch.read = false;
        return Look::missing;
    case Found::failed:
        watch.read = false;
        return Look::failed;
    case Found::file:
        break;
    }
    if (watch.read && watch.settled && look == watch.look)
        return Look::unchanged;
    watch.read = false;
    return Look::changed;
}

void remember_read(FileWatch &watch, const FileLook &look, std::int64_t started)
{
    watch.read = true;
    watch.look = look;
    watch.settled = look_is_settled(look, started);
}
