// The frame rate on request: each line counts the frames since the line
// before, over the time since then, as the test counts the calls itself.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cube.h"

using namespace std::chrono_literals;

namespace {

struct Line {
    long frames = 0;
    double seconds = 0, rate = 0;
    long counted = 0;  // calls the test made since the line before
};

}  // namespace

// Two periods: a count that ran on from one line to the next would say the
// first period's frames again in the second.
TEST(FrameRate, EachLineCountsTheFramesOfItsOwnPeriod)
{
    setenv(FPS_VARIABLE, "1", 1);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    dup2(fds[1], STDOUT_FILENO);
    std::vector<Line> lines;
    std::string text;
    long calls = 0;
    const auto until = std::chrono::steady_clock::now() + 12s;
    while (lines.size() < 2 && std::chrono::steady_clock::now() < until) {
        count_frame();
        ++calls;
        char got[256];
        const ssize_t n = read(fds[0], got, sizeof got);
        if (n > 0) {
            text.append(got, static_cast<std::size_t>(n));
            Line line;
            line.counted = calls;
            ASSERT_EQ(std::sscanf(text.c_str(), "%ld frames in %lf seconds = %lf FPS", &line.frames, &line.seconds,
                                  &line.rate),
                      3)
                << text;
            lines.push_back(line);
            text.clear();
            calls = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(lines.size(), 2u) << "not two lines in 12 s";
    for (const Line &line : lines) {
        EXPECT_EQ(line.frames, line.counted);
        EXPECT_GE(line.seconds, 5.0);
        EXPECT_LT(line.seconds, 5.5);
        EXPECT_NEAR(line.rate, line.frames / line.seconds, 0.1 + line.rate * 0.02);
    }
}
