// Frame cost benchmark: the real routines on the display, for a fixed number of
// frames, with the texture rebuilt every frame and with it built once.
// usage: frame_bench SHIPPED_TEXTURE FUSE_SHARE [FRAMES [ROWS]]
// (ROWS: run only the rows whose name holds one of these, given with commas between)
// The share rows need root and /dev/fuse; elsewhere they are left out, and say so.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bmp_writer.h"
#include "own_mounts.h"
#include "share.h"

#include <allegro.h>
#include <alleggl.h>

#include "cube.h"
#include "files.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WARM_UP_FRAMES = 50;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Where the texture file is put: the working folder, or the folder behind a share.
std::string texture_folder = ".";

void put_texture(const bmp::Bytes &bytes) { bmp::save_by_rename(texture_folder + "/" + TEXTURE_FILE, bytes); }

// Puts a file kept beside it in place of the texture file, by a link renamed
// over it: the kept file stays for the next row. With cold, its pages are
// dropped from memory first, so that it is read from the disk.
void put_kept(const char *kept, bool cold)
{
    if (cold) {
        const int fd = open(kept, O_RDONLY);
        fsync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
    if (link(kept, "swap.bmp") != 0)
        std::perror("frame_bench: link");
    std::rename("swap.bmp", TEXTURE_FILE);
}

// A 24-bit side x side file written to disk a row at a time, never held whole.
void write_large_rgb24(const char *path, int side)
{
    const bmp::Bytes head = bmp::make(bmp::Kind::Rgb24, side, 1, [](int, int) { return bmp::Rgb{}; });
    bmp::Bytes header(head.begin(), head.begin() + 54);
    const std::uint32_t row = (3u * side + 3) / 4 * 4;
    bmp::set32(header, 2, static_cast<std::uint32_t>(54 + std::uint64_t(row) * side));
    bmp::set32(header, 22, side);
    bmp::set32(header, 34, 0);
    std::FILE *f = std::fopen(path, "wb");
    std::fwrite(header.data(), 1, header.size(), f);
    bmp::Bytes line(row, 0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            line[3 * x] = std::uint8_t(x / 64), line[3 * x + 1] = std::uint8_t(y / 64);
            line[3 * x + 2] = std::uint8_t(((x / 1024) ^ (y / 1024)) * 16);
        }
        std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
}

// Resident memory now (VmRSS) or at its highest so far (VmHWM), as the kernel counts it.
long status_mib(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field)) / 1024;
    return -1;
}

// Starts the count of the highest resident memory again from what is resident now.
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Figures {
    double draw_ms, rebuild_ms, frame_ms;  // medians over the timed frames
    double longest_ms;                     // the slowest timed frame
    double cpu_ms;                         // the process's processor time a frame (every thread), median of blocks
};

// The process's processor time so far, every thread's: the kernel's workers
// for the ring and the rasteriser's threads included.
double cpu_ms_now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The two ways of running a frame take turns in blocks, so that both see the
// same state of the machine; medians keep a stray slow frame from counting.
// `between` runs before each rebuilt frame, outside the timing.
void measure(const char *name, int frames, const std::function<void(int)> &between, Figures &once,
             Figures &every)
{
    constexpr int BLOCK = 10;  // short, so that the machine's drift (llvmpipe's threads) falls on both alike
    std::vector<double> once_frame, every_draw, every_rebuild, every_frame, once_cpu, every_cpu;
    setup_textures();
    for (int i = 0; i < WARM_UP_FRAMES; ++i) {
        between(-1);
        camera();
        oggetto();
        rotazione();
        setup_textures();
    }
    for (int done = 0; done < frames; done += BLOCK) {
        const double once_from = cpu_ms_now();
        for (int i = 0; i < BLOCK; ++i) {  // texture built once: no rebuild
            const auto t0 = Clock::now();
            camera();
            oggetto();
            rotazione();
            glFinish();
            once_frame.push_back(ms_since(t0));
        }
        once_cpu.push_back((cpu_ms_now() - once_from) / BLOCK);
        double every_cpu_ms = 0;
        for (int i = 0; i < BLOCK; ++i) {  // rebuilt every frame
            between(done + i);
            const double cpu_from = cpu_ms_now();
            const auto t0 = Clock::now();
            camera();
            oggetto();
            rotazione();
            glFinish();
            const double draw = ms_since(t0);
            const auto t1 = Clock::now();
            setup_textures();
            glFinish();
            const double rebuild = ms_since(t1);
            every_cpu_ms += cpu_ms_now() - cpu_from;
            every_draw.push_back(draw);
            every_rebuild.push_back(rebuild);
            every_frame.push_back(draw + rebuild);
        }
        every_cpu.push_back(every_cpu_ms / BLOCK);
        if ((done + BLOCK) % 100 == 0)
            std::fprintf(stderr, "\r  %-26s %5d/%d frames of each kind", name, done + BLOCK, frames);
    }
    once = {median(once_frame), 0, median(once_frame), *std::max_element(once_frame.begin(), once_frame.end()),
            median(once_cpu)};
    every = {median(every_draw), median(every_rebuild), median(every_frame),
             *std::max_element(every_frame.begin(), every_frame.end()), median(every_cpu)};
}

// Whether a row's name holds one of the comma-separated parts of `only` (all do for "").
bool chosen(const std::string &name, const std::string &only)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = only.find(',', from);
        const std::string part = only.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (name.find(part) != std::string::npos)
            return true;
        if (comma == std::string::npos)
            return false;
        from = comma + 1;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SHIPPED_TEXTURE FUSE_SHARE [FRAMES [ROW]]\n", argv[0]);
        return 2;
    }
    const bmp::Bytes shipped = bmp::load(argv[1]);
    share::server = argv[2];
    mounts_of_our_own();
    const int frames = argc > 3 ? std::atoi(argv[3]) : 1000;
    const char *only = argc > 4 ? argv[4] : "";
    if (shipped.empty() || frames <= 0) {
        std::fprintf(stderr, "frame_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    char dir[] = "/tmp/cube-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        return 2;
    // The shipped picture in place a while before start-up, as a user's is:
    // the frame it first shows in is counted.
    put_texture(shipped);
    usleep(100'000);
    if (const char *failure = start_up()) {
        std::fprintf(stderr, "frame_bench: cannot %s: %s\n", failure, allegro_error);
        return 1;
    }
    int first_textured = 1;
    for (; tex == 0 && first_textured < 1000; ++first_textured) {
        camera();
        oggetto();
        rotazione();
        setup_textures();
    }
    const std::string first_line =
        (tex ? "The shipped picture first showed in frame " + std::to_string(first_textured)
             : "The shipped picture never showed in " + std::to_string(first_textured - 1) + " frames") +
        (asking_asynchronously() ? " (through io_uring)" : " (on the plain calls)");

    const bmp::Bytes large = bmp::make(bmp::Kind::Rgb24, 1024, 1024, [](int x, int y) {
        return bmp::Rgb{std::uint8_t(x / 4), std::uint8_t(y / 4), std::uint8_t(((x / 64) ^ (y / 64)) * 16)};
    });
    // Two versions of the shipped picture, one pixel byte apart, taking turns.
    bmp::Bytes changed = shipped;
    changed[changed.size() / 2] ^= 0x80;

    const bmp::Bytes photo = bmp::make(bmp::Kind::Rgb24, 4000, 3000, [](int x, int y) {
        return bmp::Rgb{std::uint8_t(x / 16), std::uint8_t(y / 12), std::uint8_t((x ^ y) / 32)};
    });
    bmp::Bytes large_changed = large;
    large_changed[large_changed.size() / 2] ^= 0x80;
    // A decompression bomb: 1 KiB of run-length data that claims 16384 x 16384 pixels.
    bmp::Bytes bomb = bmp::make(bmp::Kind::Rle8, 4, 1, [](int x, int) {
        return bmp::Rgb{std::uint8_t(60 * x), 90, 200};
    });
    bomb.resize(14 + 40 + 256 * 4);
    bmp::set32(bomb, 18, 16384);
    bmp::set32(bomb, 22, 16384);
    for (int i = 0; i < 8; ++i)
        bomb.insert(bomb.end(), {255, std::uint8_t(i % 4), 0, 0});  // a run, then the next row
    bomb.insert(bomb.end(), {0, 1});                                  // end of bitmap

    // The largest files the checks take, kept on disk beside the texture file.
    std::fprintf(stderr, "frame_bench: writing a 16384x16384 24-bit file and a 16384x16384 RLE8 one\n");
    write_large_rgb24("huge-rgb24.bmp", 16384);
    bmp::save("huge-rle8.bmp", bmp::rle8_literals(16384, 16384, {200, 90, 40}));

    // What happens to the file between the frames of a row.
    // stall: every call held 3 s; stall_data: opens and reads held 3 s, the
    // file swapped on the server as they are; stall_reads: reads alone held
    // 3 s, the file swapped; fail_reads: every read fails, the file swapped.
    // slow_disk: on ext3 on a loop device over the share, the caches dropped
    // and every call of the share slowed to 100 ms, then a 3 MB file renamed in.
    // fail_reads_ahead: the same with the file's times a day ahead of the
    // clock; removed: the file taken away before the first measured frame.
    enum class Change { none, bytes, times, stall, swap, swap_kept, swap_cold, stall_data, stall_reads, fail_reads,
                        fail_reads_ahead, removed, slow_disk };
    struct Case {
        const char *name;
        const bmp::Bytes *file, *other;  // the file, and what replaces it
        Change change;
        const char *kept = nullptr;  // or the kept file that replaces it
        int share_delay_ms = -1;     // on a share with this delay a call; -1: local
        int cache_s = 0;             // the share's names and attributes kept this long
        int calls_at_once = 0;       // the share's calls served together; 0: libfuse's default (ten)
        int first_read_errno = 0;    // the error the share's first read answers, if any
    };
    constexpr int SHARE_DELAY_MS = 40;
    constexpr auto STALL = std::chrono::seconds(3);
    const Case cases[] = {{"shipped 128x128", &shipped, nullptr, Change::none},
                          {"generated 1024x1024", &large, nullptr, Change::none},
                          {"photo 4000x3000", &photo, nullptr, Change::none},
                          {"128x128, touched per frame", &shipped, nullptr, Change::times},
                          {"128x128, changed per frame", &shipped, &changed, Change::bytes},
                          {"1024x1024, changed per frame", &large, &large_changed, Change::bytes},
                          {"one swap to the photo", &shipped, &photo, Change::swap},
                          {"one swap to a 1 KiB bomb", &shipped, &bomb, Change::swap},
                          {"one swap to 805 MB, cached", &shipped, nullptr, Change::swap_kept, "huge-rgb24.bmp"},
                          {"one swap to 805 MB, on disk", &shipped, nullptr, Change::swap_cold, "huge-rgb24.bmp"},
                          {"one swap to 272 MB of RLE8", &shipped, nullptr, Change::swap_kept, "huge-rle8.bmp"},
                          {"share 40 ms, unchanged", &shipped, nullptr, Change::none, nullptr, SHARE_DELAY_MS},
                          {"share 40 ms, swap to photo", &shipped, &photo, Change::swap, nullptr, SHARE_DELAY_MS},
                          {"share 40 ms, cached, swap", &shipped, &photo, Change::swap, nullptr, SHARE_DELAY_MS, 1},
                          {"share 40 ms, 32 calls, swap", &shipped, &photo, Change::swap, nullptr, SHARE_DELAY_MS, 0, 32},
                          {"share stalled 3 s", &shipped, nullptr, Change::stall, nullptr, 0},
                          {"share cached, reads held 3 s", &shipped, &changed, Change::stall_data, nullptr, 0, 1},
                          {"share, 1st read EPERM, held", &shipped, &changed, Change::stall_reads, nullptr, 0, 0, 0, EPERM},
                          {"share, reads fail with EIO", &shipped, &changed, Change::fail_reads, nullptr, 0},
                          {"share, EIO, times a day ahead", &shipped, &changed, Change::fail_reads_ahead, nullptr, 0},
                          {"share 0 ms, uncached, missing", &shipped, nullptr, Change::removed, nullptr, 0},
                          {"share 0 ms, uncached, unchanged", &shipped, nullptr, Change::none, nullptr, 0},
                          {"slow ext3, 3 MB swap, cold", &shipped, &large, Change::slow_disk, nullptr, 0}};

    std::fprintf(stderr, "frame_bench: %d frames a run, after %d warm-up frames\n", frames, WARM_UP_FRAMES);
    std::vector<std::string> rows, shown;
    for (const Case &c : cases) {
        if (!chosen(c.name, only))
            continue;
        std::unique_ptr<share::Share> on_share;
        std::unique_ptr<share::SlowDisk> slow_disk;  // torn down before its share
        int row_frames = frames;
        if (c.share_delay_ms >= 0) {
            if (const char *why = share::unavailable()) {
                shown.push_back(std::string(c.name) + ": left out: " + why);
                continue;
            }
            on_share = std::make_unique<share::Share>(c.share_delay_ms, c.cache_s, -1, c.calls_at_once,
                                                      c.first_read_errno, c.change == Change::slow_disk);
            if (!on_share->mounted()) {
                shown.push_back(std::string(c.name) + ": left out: the share did not mount");
                continue;
            }
            if (c.change == Change::slow_disk) {
                slow_disk = std::make_unique<share::SlowDisk>(*on_share);
                if (!slow_disk->why.empty()) {
                    shown.push_back(std::string(c.name) + ": left out: " + slow_disk->why);
                    slow_disk.reset();
                    continue;
                }
            }
            const std::string folder = slow_disk ? slow_disk->folder : on_share->mount();
            if (chdir(folder.c_str()) != 0) {
                shown.push_back(std::string(c.name) + ": left out: cannot go to " + folder);
                continue;
            }
            texture_folder = slow_disk ? slow_disk->folder : on_share->source();
            if (slow_disk)
                bmp::save(texture_folder + "/new.bmp", *c.other);
            row_frames = 6 * frames;  // long enough for a stall, or a read at 40 ms a call
        }
        put_texture(*c.file);
        reset_peak();
        std::thread letting_go;
        Figures once, every;
        unsigned int before_swap = 0;  // the texture when the file was swapped
        int swapped_at = -1, shown_at = -1;
        Clock::time_point swapped_when{}, shown_when{};
        share::Share::Counts counted_from;  // the share's calls from the row's first measured frame
        Clock::time_point counted_when{};
        measure(c.name, row_frames, [&](int i) {
            if (i == 0 && c.change == Change::removed)
                std::remove((texture_folder + "/" + TEXTURE_FILE).c_str());
            if (i == 0 && on_share)
                counted_from = on_share->counts(), counted_when = Clock::now();
            if (swapped_at >= 0 && shown_at < 0 && tex != before_swap)
                shown_at = i, shown_when = Clock::now();
            if (c.change == Change::bytes)
                put_texture(i % 2 ? *c.other : *c.file);
            else if (c.change == Change::times)
                utimensat(AT_FDCWD, TEXTURE_FILE, nullptr, 0);  // new times, same bytes
            else if ((c.change == Change::stall || c.change == Change::stall_data) && i == row_frames / 4) {
                // Let go 3 s later by a clock of its own: a frame that waits on the share could not.
                if (c.change == Change::stall)
                    on_share->hold();
                else {
                    on_share->hold_data();
                    before_swap = tex, swapped_at = i, swapped_when = Clock::now();
                    put_texture(*c.other);
                }
                letting_go = std::thread([&] {
                    std::this_thread::sleep_for(STALL);
                    on_share->let_go();
                });
            } else if ((c.change == Change::stall_reads || c.change == Change::fail_reads ||
                        c.change == Change::fail_reads_ahead) &&
                       i == row_frames / 4) {
                if (c.change == Change::stall_reads) {
                    on_share->hold_reads();
                    letting_go = std::thread([&] {
                        std::this_thread::sleep_for(STALL);
                        on_share->let_go();
                    });
                } else
                    on_share->fail_reads();
                before_swap = tex, swapped_at = i, swapped_when = Clock::now();
                put_texture(*c.other);
                if (c.change == Change::fail_reads_ahead) {
                    const timespec tomorrow[2] = {{time(nullptr) + 86400, 0}, {time(nullptr) + 86400, 0}};
                    utimensat(AT_FDCWD, (texture_folder + "/" + TEXTURE_FILE).c_str(), tomorrow, 0);
                }
            } else if (c.change == Change::slow_disk && i == row_frames / 4) {
                if (std::system("sync && echo 3 > /proc/sys/vm/drop_caches") != 0)
                    std::fprintf(stderr, "frame_bench: cannot drop the caches\n");
                on_share->slow_down();
            } else if (c.change == Change::slow_disk && i == row_frames / 2) {
                before_swap = tex, swapped_at = i, swapped_when = Clock::now();
                std::rename((texture_folder + "/new.bmp").c_str(), (texture_folder + "/" + TEXTURE_FILE).c_str());
            } else if (c.change >= Change::swap && c.change <= Change::swap_cold && i == row_frames / 2) {
                before_swap = tex, swapped_at = i;
                if (c.change == Change::swap)
                    put_texture(*c.other);
                else
                    put_kept(c.kept, c.change == Change::swap_cold);
                swapped_when = Clock::now();  // the new file has the name from here: written aside, renamed in
            }
        }, once, every);
        if (letting_go.joinable())
            letting_go.join();
        if (on_share) {
            const share::Share::Counts now = on_share->counts();
            const double seconds = std::chrono::duration<double>(Clock::now() - counted_when).count();
            char line[200];
            std::snprintf(line, sizeof line, "%s: the server served %.0f calls a second, %.1f opens a second", c.name,
                          (now.calls - counted_from.calls) / seconds, (now.opens - counted_from.opens) / seconds);
            shown.push_back(line);
            on_share->let_go();
            for (const auto until = Clock::now() + std::chrono::milliseconds(500); Clock::now() < until;)
                setup_textures();  // what the share still had in flight is answered and taken
            if (chdir(dir) != 0)
                return 1;
            texture_folder = ".";
            if (slow_disk) {
                put_texture(shipped);  // no file of the slow disk's stays open in the texture path
                for (const auto until = Clock::now() + std::chrono::milliseconds(200); Clock::now() < until;)
                    setup_textures();
                slow_disk.reset();
            }
        }
        if (swapped_at >= 0) {
            const long long after_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(shown_when - swapped_when).count();
            shown.push_back(std::string(c.name) + ": the new texture showed " +
                            (shown_at < 0 ? std::string("never")
                                          : std::to_string(shown_at - swapped_at) + " frames, " +
                                                std::to_string(after_ms) + " ms,") +
                            " after the swap");
        }
        char row[256];
        std::snprintf(row, sizeof row,
                      "| %-30s | %8.3f | %10.3f | %8.3f | %6.3f | %10.2f | %6.0f | %9.0f | %7ld | %8ld | %5.2fx |",
                      c.name, every.draw_ms, every.rebuild_ms, every.frame_ms, every.cpu_ms, every.longest_ms,
                      1000.0 / every.frame_ms,
                      1000.0 / once.frame_ms, status_mib("VmRSS:"), status_mib("VmHWM:"),
                      once.frame_ms / every.frame_ms);
        rows.push_back(row);
    }
    std::fprintf(stderr, "\r%70s\r", "");
    std::printf("| texture file                   | draw ms  | rebuild ms | frame ms | cpu ms | longest ms |  fps   | fps, once | RSS MiB | peak MiB | ratio  |\n");
    std::printf("|--------------------------------|----------|------------|----------|--------|------------|--------|-----------|---------|----------|--------|\n");
    for (const std::string &r : rows)
        std::printf("%s\n", r.c_str());
    std::printf("Median frames. cpu: the process's processor time a frame, every thread's, the kernel's workers\n"
                "included. ratio: frame rate with the texture rebuilt every frame / with it built once.\n"
                "longest: the slowest frame with the texture rebuilt. RSS: resident memory at the end of the row;\n"
                "peak: the most resident during the row. A swap row replaces the shipped file once, half-way.\n"
                "Share rows: a FUSE share of the tests' own; cached: names and attributes kept 1 s, as FUSE does by\n"
                "default (otherwise none); reads held: opens and reads wait 3 s while looks answer, the file swapped;\n"
                "32 calls: the server serves 32 calls at once, as a kernel share's client keeps in flight (otherwise\n"
                "libfuse's ten). The share 40 ms rows swap in the photo. 1st read EPERM: the share's first read\n"
                "answers EPERM, later reads are held 3 s with the file swapped; reads fail: every read answers EIO\n"
                "from a quarter of the way, the file swapped (times a day ahead: its times set a day ahead of the\n"
                "clock); missing: the file removed before the first frame. Each share row says the calls its\n"
                "server served.\n"
                "slow ext3: ext3 on a loop device whose image lies on the share, its caches dropped and every call\n"
                "slowed to 100 ms a quarter of the way, then a 3 MB picture written before renamed in half-way.\n");
    std::printf("%s\n", first_line.c_str());
    for (const std::string &line : shown)
        std::printf("%s\n", line.c_str());
    for (const char *f : {TEXTURE_FILE, "huge-rgb24.bmp", "huge-rle8.bmp"})
        std::remove(f);
    rmdir(dir);
    return 0;
}
