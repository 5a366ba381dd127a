// Frame cost benchmark: the real routines on the display, for a fixed number of
// frames, with the texture rebuilt every frame and with it built once.
// usage: frame_bench SHIPPED_TEXTURE [FRAMES]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bmp_writer.h"

#include <allegro.h>
#include <alleggl.h>

#include "cube.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WARM_UP_FRAMES = 50;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void put_texture(const bmp::Bytes &bytes)
{
    const std::string temp = std::string(TEXTURE_FILE) + ".new";
    std::ofstream(temp, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    std::rename(temp.c_str(), TEXTURE_FILE);
}

long peak_resident_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

struct Figures {
    double draw_ms = 0, rebuild_ms = 0;
    double frame_ms() const { return draw_ms + rebuild_ms; }
};

void progress(const char *name, const char *phase, int done, int total)
{
    if (done % 250 == 0 || done == total)
        std::fprintf(stderr, "\r  %-26s %-12s %5d/%d frames", name, phase, done, total);
}

// Every frame: draw, turn, rebuild the texture; `between` runs outside the timing.
Figures rebuilt_every_frame(const char *name, int frames, const std::function<void(int)> &between)
{
    Figures f;
    for (int i = -WARM_UP_FRAMES; i < frames; ++i) {
        between(i);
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
        if (i >= 0) {
            f.draw_ms += draw;
            f.rebuild_ms += rebuild;
            progress(name, "rebuilt", i + 1, frames);
        }
    }
    f.draw_ms /= frames;
    f.rebuild_ms /= frames;
    return f;
}

// The same frame with the texture built once, before the timing.
Figures built_once(const char *name, int frames)
{
    setup_textures();
    Figures f;
    for (int i = -WARM_UP_FRAMES; i < frames; ++i) {
        const auto t0 = Clock::now();
        camera();
        oggetto();
        rotazione();
        glFinish();
        if (i >= 0) {
            f.draw_ms += ms_since(t0);
            progress(name, "built once", i + 1, frames);
        }
    }
    f.draw_ms /= frames;
    return f;
}

bmp::Bytes read_all(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return bmp::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SHIPPED_TEXTURE [FRAMES]\n", argv[0]);
        return 2;
    }
    const bmp::Bytes shipped = read_all(argv[1]);
    const int frames = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (shipped.empty() || frames <= 0) {
        std::fprintf(stderr, "frame_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    char dir[] = "/tmp/cube-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        return 2;
    if (const char *failure = start_up()) {
        std::fprintf(stderr, "frame_bench: cannot %s: %s\n", failure, allegro_error);
        return 1;
    }

    const bmp::Bytes large = bmp::make(bmp::Kind::Rgb24, 1024, 1024, [](int x, int y) {
        return bmp::Rgb{std::uint8_t(x / 4), std::uint8_t(y / 4), std::uint8_t(((x / 64) ^ (y / 64)) * 16)};
    });
    // Two versions of the shipped picture, one pixel byte apart, taking turns.
    bmp::Bytes changed = shipped;
    changed[changed.size() / 2] ^= 0x80;

    struct Case {
        const char *name;
        const bmp::Bytes *file;
        bool changes;
    };
    const Case cases[] = {{"shipped 128x128", &shipped, false},
                          {"generated 1024x1024", &large, false},
                          {"128x128, changed per frame", &shipped, true}};

    std::fprintf(stderr, "frame_bench: %d frames a run, after %d warm-up frames\n", frames, WARM_UP_FRAMES);
    std::vector<std::string> rows;
    for (const Case &c : cases) {
        put_texture(*c.file);
        const Figures once = built_once(c.name, frames);
        const Figures every = rebuilt_every_frame(c.name, frames, [&](int i) {
            if (c.changes)
                put_texture(i % 2 ? changed : *c.file);
        });
        char row[256];
        std::snprintf(row, sizeof row, "| %-26s | %8.3f | %11.3f | %8.3f | %7.0f | %9.0f | %9ld | %5.2fx |",
                      c.name, every.draw_ms, every.rebuild_ms, every.frame_ms(), 1000.0 / every.frame_ms(),
                      1000.0 / once.frame_ms(), peak_resident_mib(), once.frame_ms() / every.frame_ms());
        rows.push_back(row);
    }
    std::fprintf(stderr, "\r%70s\r", "");
    std::printf("| texture file               | draw ms  | rebuild ms  | frame ms |   fps   | fps, once | peak MiB  | ratio  |\n");
    std::printf("|----------------------------|----------|-------------|----------|---------|-----------|-----------|--------|\n");
    for (const std::string &r : rows)
        std::printf("%s\n", r.c_str());
    std::printf("ratio: frame rate with the texture rebuilt every frame / with it built once.\n");
    std::remove(TEXTURE_FILE);
    rmdir(dir);
    return 0;
}
