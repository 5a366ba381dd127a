// Preloaded into the program under test: counts the OpenGL texture objects it
// holds, and times its frames, passing every call on to the real OpenGL, and
// writes the figures to the file named by TEXTURE_CENSUS when the process ends.
//
// A frame's own time runs from one buffer swap's return to the next swap's
// call: the scene and the texture file, the program's own work. The swap
// itself waits on the X server, and any wait for a processor (the run delay
// in /proc/thread-self/schedstat) is the machine's: neither counts. Every own
// time over OWN_TIME_SAID is written with the moment it began.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

namespace {

std::set<GLuint> &live()
{
    static std::set<GLuint> *names = new std::set<GLuint>;  // outlives every destructor
    return *names;
}
std::size_t most_live = 0;
std::size_t made = 0;

constexpr std::int64_t OWN_TIME_SAID = 100'000'000;  // ns
struct LongFrame {
    std::int64_t began, own;  // CLOCK_MONOTONIC, ns
};
LongFrame long_frames[256];
int long_count = 0;
long frames = 0;
std::int64_t longest_own = 0;

std::int64_t monotonic_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How long the calling thread has waited for a processor, ns.
std::int64_t run_delay_ns()
{
    static const int schedstat = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[128];
    const ssize_t n = schedstat < 0 ? -1 : pread(schedstat, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    long long ran = 0, waited = 0;
    return std::sscanf(text, "%lld %lld", &ran, &waited) == 2 ? waited : 0;
}

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void report()
{
    if (const char *path = std::getenv("TEXTURE_CENSUS"))
        if (FILE *f = std::fopen(path, "w")) {
            std::fprintf(f, "made %zu\nmost_live %zu\nlive_at_exit %zu\nframes %ld\nlongest_own_ms %lld\n", made,
                         most_live, live().size(), frames, static_cast<long long>(longest_own / 1'000'000));
            for (int i = 0; i < long_count; ++i)
                std::fprintf(f, "long_frame %lld %lld\n", static_cast<long long>(long_frames[i].began),
                             static_cast<long long>(long_frames[i].own / 1'000'000));
            std::fclose(f);
        }
}

}  // namespace

extern "C" void glGenTextures(GLsizei n, GLuint *names)
{
    static auto next = real<void (*)(GLsizei, GLuint *)>("glGenTextures");
    next(n, names);
    for (GLsizei i = 0; i < n; ++i)
        live().insert(names[i]);
    made += static_cast<std::size_t>(n);
    if (live().size() > most_live)
        most_live = live().size();
}

extern "C" void glDeleteTextures(GLsizei n, const GLuint *names)
{
    static auto next = real<void (*)(GLsizei, const GLuint *)>("glDeleteTextures");
    for (GLsizei i = 0; i < n; ++i)
        live().erase(names[i]);
    next(n, names);
}

extern "C" void glXSwapBuffers(Display *display, GLXDrawable drawable)
{
    static auto next = real<void (*)(Display *, GLXDrawable)>("glXSwapBuffers");
    static std::int64_t returned = 0, delay_then = 0;  // the last swap's return, and the run delay then
    const std::int64_t called = monotonic_ns(), delay = run_delay_ns();
    if (returned) {
        const std::int64_t own = (called - returned) - (delay - delay_then);
        if (own > longest_own)
            longest_own = own;
        if (own > OWN_TIME_SAID && long_count < static_cast<int>(sizeof long_frames / sizeof long_frames[0]))
            long_frames[long_count++] = {returned, own};
    }
    next(display, drawable);
    ++frames;
    returned = monotonic_ns();
    delay_then = run_delay_ns();
}
