// Churn soak: the real program runs while its texture file is replaced,
// rewritten slowly, truncated, deleted and swapped for hostile files and for
// things that are not files (a pipe, a directory, links to nowhere and to
// /dev/zero, a huge sparse file). It must keep drawing with no frame of its
// own over a quarter of a second, show every good file, never let a bad one replace the
// last good texture, hold its memory and at most two textures, and end on Escape.
// SOAK_SECONDS sets the length (default 20); SKIP_MEMORY_CHECKS skips the memory
// check (for sanitizer builds, whose allocator keeps freed memory).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bmp_cases.h"
#include "program_runner.h"

using bmp::Rgb;
using namespace runner;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string census_library;

constexpr auto GOOD_SHOWS_WITHIN = 2s;  // many frames, even on a loaded machine
// A frame the program takes this long over, of its own (the census's own
// time: not the swap, which waits on the X server, nor any wait for a
// processor), is a stall. A picture that shows no new frame for as long is
// said, and judged by the program's own frames then.
constexpr auto STALL = 250ms;
// The program keeps up to 4 MiB of freed small blocks for the next frame
// rather than hand them back (KEPT_FREE in startup.cpp), so after a busy
// cycle its resident memory may sit that much higher with nothing leaked, as
// seen on a loaded machine (2.5 MiB). Growth past that, and 1 MiB more, is a
// leak: a texture or a picked image kept a read is several times that.
constexpr long MEMORY_GROWTH_KIB = 4096 + 1024;

// Watches the window: every sample's centre must be one of the allowed
// colours, and the picture should keep changing as the cube turns: where it
// does not, for longer than a stall, the stretch is kept, to be judged by the
// program's own frames once it has ended.
class Watcher {
public:
    explicit Watcher(Program &p) : p_(p), changed_(Clock::now()) {}

    struct Stretch {
        Clock::time_point from, to;
        std::string step;
    };
    const std::vector<Stretch> &still_stretches() const { return still_; }
    // The step watched at a moment.
    std::string step_at(Clock::time_point t) const
    {
        std::string step = "start-up";
        for (const auto &[from, name] : steps_)
            if (from <= t)
                step = name;
        return step;
    }

    // Samples until `until`, or until `stop_at` shows if given. True if it showed.
    bool watch(Clock::time_point until, std::vector<Rgb> allowed, const Rgb *stop_at, const std::string &step)
    {
        if (steps_.empty() || steps_.back().second != step)
            steps_.emplace_back(Clock::now(), step);
        for (;;) {
            const std::vector<Rgb> row = p_.row(240);
            const Rgb centre = row.empty() ? Rgb{0, 0, 0} : row[320];
            if (!p_.alive()) {
                ADD_FAILURE() << "the program ended during: " << step;
                return false;
            }
            if (row != last_row_) {
                if (Clock::now() - changed_ > STALL)
                    still_.push_back({changed_, Clock::now(), step});
                last_row_ = row;
                changed_ = Clock::now();
            }
            if (stop_at && near_colour(centre, *stop_at))
                return true;
            bool fine = false;
            for (const Rgb &a : allowed)
                fine = fine || near_colour(centre, a);
            if (!fine && wrong_++ < 5)
                ADD_FAILURE() << "showed " << describe(centre) << " during: " << step;
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    Program &p_;
    std::vector<Stretch> still_;
    std::vector<std::pair<Clock::time_point, std::string>> steps_;
    std::vector<Rgb> last_row_;
    Clock::time_point changed_;
    int wrong_ = 0;
};

Rgb colour_for(int i)
{
    return {std::uint8_t(40 + (i * 67) % 190), std::uint8_t(40 + (i * 113) % 190), std::uint8_t(40 + (i * 29) % 190)};
}

bmp::Bytes good_file(Rgb c) { return bmp::uniform(128, 128, c); }

}  // namespace

TEST(Soak, ChurningTextureFile)
{
    const long seconds = std::getenv("SOAK_SECONDS") ? std::atol(std::getenv("SOAK_SECONDS")) : 20;
    const std::string census = "/tmp/cube-census-" + std::to_string(getpid());
    std::string preload = census_library;
    if (const char *already = std::getenv("LD_PRELOAD"))
        preload = std::string(already) + ":" + preload;

    int n = 0;
    Rgb good = colour_for(n);
    const bmp::Bytes first = good_file(good);
    Program p(&first, {}, true, {{"LD_PRELOAD", preload}, {"TEXTURE_CENSUS", census}});
    ASSERT_NE(p.window(), 0u) << p.errors();
    Watcher w(p);
    // The frames before the picture shows are untextured: grey, at whatever
    // angle. On an idle machine they are the first two (the render tests
    // hold it to that); beside other suites on two processors, the first
    // look's answer may come a few frames later.
    std::vector<Rgb> untextured{{0, 0, 0}};
    for (int v = 150; v <= 240; v += 2)
        untextured.push_back({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
    ASSERT_TRUE(w.watch(Clock::now() + 5s, untextured, &good, "start-up")) << p.errors();

    const std::vector<bmp_cases::BadCase> hostile = bmp_cases::bad_cases();
    const std::vector<std::pair<std::string, std::function<void(const std::string &)>>> odd_things = {
        {"a named pipe", [](const std::string &f) { mkfifo(f.c_str(), 0644); }},
        {"a directory", [](const std::string &f) { mkdir(f.c_str(), 0755); }},
        {"a symbolic link loop", [](const std::string &f) { ASSERT_EQ(symlink(f.c_str(), f.c_str()), 0); }},
        {"a link to /dev/zero", [](const std::string &f) { ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0); }},
        {"a 50 GB sparse file", [](const std::string &f) {  // made whole beside it, then renamed over it
             bmp::save(f + ".sparse", bmp::uniform(4, 4, {1, 2, 3}));
             ASSERT_EQ(truncate((f + ".sparse").c_str(), std::int64_t(50) << 30), 0);
             std::rename((f + ".sparse").c_str(), f.c_str());
         }},
    };
    // A picture whose every picked row fills a whole slice (16384 pixels of 4
    // bytes), all asked at once: the program's read buffers (a fixed 2 MiB,
    // touched only as reads fill them) are all in use before the baseline,
    // which is otherwise reached on a slow machine, where more slices are in
    // flight at once, only after it.
    {
        const Rgb previous = good;
        good = colour_for(++n);
        bmp::save_by_rename(p.file(), bmp::make(bmp::Kind::Rgb32, 16384, 128, [&](int, int) { return good; }));
        EXPECT_TRUE(w.watch(Clock::now() + 10s, {previous}, &good, "the widest rows")) << describe(good);
    }
    const auto start = Clock::now(), warm = start + std::chrono::seconds(std::min<long>(3, seconds / 4));
    const auto end = start + std::chrono::seconds(seconds);
    long baseline_kib = -1;
    int cycles = 0;
    std::map<std::string, int> steps;

    // A good file by rename: it must show within a few frames, and nothing else meanwhile.
    auto show_new_good = [&](const std::string &how, std::function<void(const bmp::Bytes &)> put) {
        const Rgb previous = good;
        good = colour_for(++n);
        put(good_file(good));
        const bool shown = w.watch(Clock::now() + GOOD_SHOWS_WITHIN, {previous}, &good, how);
        EXPECT_TRUE(shown) << how << ": " << describe(good) << " did not show";
        ++steps[how];
    };
    auto hold = [&](const std::string &what, std::chrono::milliseconds how_long) {
        w.watch(Clock::now() + how_long, {good}, nullptr, what);
        ++steps[what];
    };

    while (Clock::now() < end) {
        ++cycles;
        show_new_good("replaced by rename", [&](const bmp::Bytes &b) { bmp::save_by_rename(p.file(), b); });

        {  // rewritten in place, slowly: every half-written state must be refused
            const Rgb previous = good;
            const Rgb next = colour_for(++n);
            const bmp::Bytes bytes = good_file(next);
            {
                std::ofstream out(p.file(), std::ios::binary | std::ios::trunc);
                for (std::size_t at = 0; at < bytes.size(); at += 4096) {
                    if (at > 0)
                        w.watch(Clock::now() + 4ms, {previous}, nullptr, "half-written file");
                    out.write(reinterpret_cast<const char *>(bytes.data() + at),
                              std::min<std::size_t>(4096, bytes.size() - at));
                    out.flush();
                }
            }
            good = next;
            EXPECT_TRUE(w.watch(Clock::now() + GOOD_SHOWS_WITHIN, {previous}, &good, "rewritten in place"))
                << describe(good) << " did not show after a slow rewrite";
            ++steps["rewritten in place, slowly"];
        }

        ASSERT_EQ(truncate(p.file().c_str(), 5000), 0);
        hold("truncated", 60ms);
        show_new_good("restored after truncation", [&](const bmp::Bytes &b) { bmp::save_by_rename(p.file(), b); });

        std::remove(p.file().c_str());
        hold("deleted", 60ms);
        show_new_good("restored after deletion", [&](const bmp::Bytes &b) { bmp::save_by_rename(p.file(), b); });

        for (int k = 0; k < 4; ++k) {
            const auto &bad = hostile[(cycles * 4 + k) % hostile.size()];
            bmp::save_by_rename(p.file(), bad.file);
            hold(std::string("hostile: ") + bad.what, 15ms);
        }
        show_new_good("restored after hostile files", [&](const bmp::Bytes &b) { bmp::save_by_rename(p.file(), b); });

        {  // something that is not a texture file at all takes its place
            const auto &odd = odd_things[cycles % odd_things.size()];
            std::remove(p.file().c_str());
            odd.second(p.file());
            hold(std::string("odd: ") + odd.first, 60ms);
            run("rm -rf '" + p.file() + "'");
            show_new_good(std::string("restored after ") + odd.first,
                          [&](const bmp::Bytes &b) { bmp::save_by_rename(p.file(), b); });
        }

        if (baseline_kib < 0 && Clock::now() >= warm)
            baseline_kib = p.resident_kib();
    }
    const long final_kib = p.resident_kib();

    p.hold_escape();
    EXPECT_EQ(p.exit_status(5s), 0) << p.errors();

    std::ifstream in(census);
    std::map<std::string, long> figures;
    struct LongFrame {
        Clock::time_point began;
        long own_ms;
    };
    std::vector<LongFrame> long_frames;
    std::string name;
    long value;
    while (in >> name >> value) {
        long own_ms = 0;
        if (name == "long_frame" && in >> own_ms)
            long_frames.push_back({Clock::time_point(std::chrono::nanoseconds(value)), own_ms});
        else
            figures[name] = value;
    }
    std::remove(census.c_str());
    EXPECT_GE(figures["made"], cycles * 4) << "the texture census did not run";
    EXPECT_LE(figures["most_live"], 2) << "texture objects live at once";
    EXPECT_GT(figures["frames"], 0) << "the frame census did not run";

    // The program's own frames judge: one over a stall is a failure, whatever
    // the picture showed. A still picture while the program's own frames
    // stayed short was held by the X server or a loaded machine: said, not failed.
    for (const LongFrame &f : long_frames)
        EXPECT_LE(f.own_ms, STALL.count()) << "a frame of the program's own took " << f.own_ms
                                           << " ms during: " << w.step_at(f.began);
    for (const Watcher::Stretch &still : w.still_stretches()) {
        long own_ms = 0;
        for (const LongFrame &f : long_frames)
            if (f.began < still.to && f.began + std::chrono::milliseconds(f.own_ms) > still.from)
                own_ms = std::max(own_ms, f.own_ms);
        std::printf("soak: no new frame showed for %ld ms during: %s; the program's own frames then took at most "
                    "%s ms\n",
                    long(std::chrono::duration_cast<std::chrono::milliseconds>(still.to - still.from).count()),
                    still.step.c_str(), own_ms ? std::to_string(own_ms).c_str() : "100");
    }

    ASSERT_GT(baseline_kib, 0);
    if (!std::getenv("SKIP_MEMORY_CHECKS")) {
        EXPECT_LT(final_kib - baseline_kib, MEMORY_GROWTH_KIB)
            << "resident memory grew from " << baseline_kib << " to " << final_kib << " KiB";
    }
    std::printf("soak: %ld s, %d cycles, %zu kinds of step, %ld textures made, most live %ld, "
                "resident %ld -> %ld KiB, %ld frames, the longest of the program's own %ld ms\n",
                seconds, cycles, steps.size(), figures["made"], figures["most_live"], baseline_kib, final_kib,
                figures["frames"], figures["longest_own_ms"]);
}

int main(int argc, char **argv)
{
    if (!runner::take_arguments(argc, argv, "PROGRAM CENSUS_LIBRARY"))
        return 2;
    char *library = realpath(argv[2], nullptr);
    if (!library) {
        std::fprintf(stderr, "%s: no such library\n", argv[2]);
        return 2;
    }
    census_library = library;
    std::free(library);
    return RUN_ALL_TESTS();
}
