// The frame rate on request: with TRANSLUCENT_CUBE_FPS=1, a line like
// glxgears's on standard output every 5 s: "5123 frames in 5.0 seconds = 1024.6 FPS".
#include <cstdint>
#include <cstdio>

#include "cube.h"
#include "files.h"  // steady_ns

namespace {

struct FrameCount {
    bool asked = false, known = false;  // whether the rate is to be said; whether `asked` was looked up
    long frames = 0;                    // since `since`
    std::int64_t since = 0;             // steady clock, ns
};
FrameCount count;

}  // namespace

void count_frame()
{
    if (!count.known) {
        count.asked = asked_for(FPS_VARIABLE);
        count.known = true;
        count.since = steady_ns();
    }
    if (!count.asked)
        return;
    ++count.frames;
    const std::int64_t now = steady_ns();
    if (now - count.since < FPS_PERIOD_NS)
        return;
    const double seconds = static_cast<double>(now - count.since) / 1e9;
    std::printf("%ld frames in %.1f seconds = %.1f FPS\n", count.frames, seconds, count.frames / seconds);
    if (std::fflush(stdout) != 0)
        count.asked = false;  // standard output is closed: the line stops, the cube goes on
    count.frames = 0;
    count.since = now;
}
