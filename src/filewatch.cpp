// Has the texture file changed? One look a frame decides whether to read it.
#include "filewatch.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

// How far apart two writes must be for their times to be sure to differ. A time on a whole second
// is taken to come from a coarse clock: 5000000000 gives COARSE_TICK_NS, 5000000001 gives
// RACY_MARGIN_NS.
std::int64_t tick_of(std::int64_t time)
{
    return time % 1'000'000'000 == 0 ? COARSE_TICK_NS : RACY_MARGIN_NS;
}

// Both times must lie at least their tick before the read began; otherwise a later write could
// leave the same times and go unseen. read_start must be on the clock of the file times, not the
// steady one.
bool look_is_settled(const FileLook &look, std::int64_t read_start)
{
    return look.modified <= read_start - tick_of(look.modified) && look.changed <= read_start - tick_of(look.changed);
}

bool being_written(const FileLook &look, std::int64_t now)
{
    const auto recent = [now](std::int64_t time) { return time <= now && time > now - tick_of(time); };
    return recent(look.modified) || recent(look.changed);
}

namespace {

// A folder the file would appear in, and one look at it, for the kind of its
// mount. Kept in place for the run: the look may be in flight for as long as
// the folder's file system takes.
struct Folder {
    std::string name;
    FileRequest look;
};
std::deque<Folder> folders;

Folder &folder_of(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    const std::string folder = !slash ? "." : slash == name ? "/" : std::string(name, slash);
    for (Folder &f : folders)
        if (f.name == folder)
            return f;
    folders.emplace_back();
    Folder &f = folders.back();
    f.name = folder;
    ask_look_by_name(f.look, f.name.c_str());
    return f;
}

// Where the last look found the file, or, where it found none, the folder it
// would appear in: a share until a look at the folder has told.
MountKind where_it_lies(const char *name, const FileWatch &watch)
{
    if (watch.asked.found == Found::file)
        return watch.asked.mount;
    const Folder &folder = folder_of(name);
    return !folder.look.in_flight && folder.look.found == Found::file ? folder.look.mount : MountKind::share;
}

}  // namespace

void ask_look(const char *name, FileWatch &watch)
{
    if (watch.asked.in_flight)
        return;
    if (watch.asked_at && steady_ns() - watch.asked_at < SHARE_LOOK_EVERY_NS &&
        where_it_lies(name, watch) != MountKind::local)
        return;
    watch.looking = true;
    watch.asked_at = steady_ns();
    ask_look_by_name(watch.asked, name);
}

Look take_look(FileWatch &watch, const char **why)
{
    // Each answer is taken once: a second call before the next look is asked also gives pending.
    if (!watch.looking || watch.asked.in_flight)
        return Look::pending;
    watch.looking = false;
    *why = watch.asked.why;
    // stood_since dates the first of an unbroken run of equal answers. The looks are compared only
    // when a file was found.
    const bool same = watch.stood_since && watch.asked.found == watch.stood_found &&
                      (watch.asked.found != Found::file || watch.asked.look == watch.stood_look);
    if (!same) {
        watch.stood_found = watch.asked.found;
        watch.stood_look = watch.asked.look;
        watch.stood_since = steady_ns();
    }
    // Compared with the look just before this one, so it must be worked out before last is
    // overwritten.
    const bool stood = watch.last_known && watch.asked.found == Found::file && watch.asked.look == watch.last;
    watch.last_known = watch.asked.found == Found::file;
    watch.last = watch.asked.look;
    switch (watch.asked.found) {
    case Found::missing:
        // Forgetting the read makes a file that returns with the very same look be read again.
        watch.read = false;
        return Look::missing;
    case Found::failed:
        watch.read = false;
        return Look::failed;
    case Found::file:
        break;
    }
    const FileLook &look = watch.asked.look;
    if (!look.regular) {  // a pipe, a device or a folder is never opened
        watch.read = false;
        *why = "it is not a regular file";
        return Look::failed;
    }
    *why = nullptr;
    // An unsettled read doesn't suffice: the same look could hide a write within the same tick.
    if (watch.read && watch.settled && look == watch.look)
        return Look::unchanged;
    if (watch.failed && look == watch.failed_look && steady_ns() < watch.retry_at)
        return Look::unchanged;  // its read failed, and the wait is not over
    watch.read = false;
    // A new look must be seen twice running before it is read. The held look is exempt, as it only
    // awaits its confirming read.
    if (READ_ONLY_WHAT_STOOD && !stood && !(watch.held && look == watch.held_look))
        return Look::pending;
    return Look::changed;
}

// Whether the latest answer has lasted long enough to refuse on; for a file, at least two ticks of
// either time.
bool stood_for_a_refusal(const FileWatch &watch, std::int64_t now)
{
    if (!watch.stood_since)
        return false;
    std::int64_t wait = REFUSAL_WAIT_NS;
    if (watch.stood_found == Found::file)
        wait = std::max({wait, 2 * tick_of(watch.stood_look.modified), 2 * tick_of(watch.stood_look.changed)});
    return now - watch.stood_since >= wait;
}

void remember_failure(FileWatch &watch, const FileLook &look, std::int64_t now)
{
    const bool again = watch.failed && look == watch.failed_look;
    // Failures on one look wait the first delay, then 2, 4, 8 times it, up to the most; another
    // look starts over.
    watch.retry_wait = again ? std::min(2 * watch.retry_wait, READ_RETRY_MOST_NS) : READ_RETRY_FIRST_NS;
    watch.failed = true;
    watch.failed_look = look;
    watch.retry_at = now + watch.retry_wait;
}

// Decides how far the bytes can be relied on. Until settled is set, take_look() doesn't call the
// file unchanged, which brings about the repeated reads compared here.
Trust remember_read(FileWatch &watch, const FileLook &look, std::int64_t started, std::int64_t started_steady,
                    const Digest &digest)
{
    watch.failed = false;
    watch.read = true;
    watch.look = look;
    watch.settled = look_is_settled(look, started);
    if (watch.settled) {
        watch.held = false;
        return Trust::vouched;
    }
    if (watch.held && watch.held_look == look && watch.held_digest == digest) {
        const std::int64_t tick = std::max(tick_of(look.modified), tick_of(look.changed));
        // held_started stays at the first read, so the span adds up: reads at 0, 0.4 and 1.1 ticks
        // give unsure, repeated, vouched.
        watch.settled = started_steady - watch.held_started >= tick;
        if (watch.settled)
            watch.held = false;
        return watch.settled ? Trust::vouched : Trust::repeated;
    }
    // Another look or other bytes start the comparison afresh from this read.
    watch.held = true;
    watch.held_look = look;
    watch.held_digest = digest;
    watch.held_started = started_steady;
    return Trust::unsure;
}
