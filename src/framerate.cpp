// The frame rate on request: with TRANSLUCENT_CUBE_FPS=1, a line like
// glxgears's on standard output every 5 s: "5123 frames in 5.0 seconds = 1024.6 FPS".
#include <chrono>
#include <cstdio>

#include "cube.h"

namespace {

using Clock = std::chrono::steady_clock;

struct FrameCount {
    bool asked = false, known = false;  // whether the rate is to be said; whether `asked` was looked up
    long frames = 0;                    // since `since`
    Clock::time_point since;
};
FrameCount count;

}  // namespace

void count_frame()
{
    if (!count.known) {
        count.asked = asked_for(FPS_VARIABLE);
        count.known = true;
        count.since = Clock::now();
    }
    if (!count.asked)
        return;
    ++count.frames;
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - count.since).count();
    if (seconds * 1e9 < FPS_PERIOD_NS)
        return;
    std::printf("%ld frames in %.1f seconds = %.1f FPS\n", count.frames, seconds, count.frames / seconds);
    std::fflush(stdout);
    count.frames = 0;
    count.since = now;
}
