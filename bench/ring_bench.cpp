// What a frame pays for the ring, with no display: a loop shaped like the
// program's frame (a fixed amount of work standing for the drawing, then the
// last look's answer taken and the next look asked), timed whole, and the
// process's processor time a frame, every thread's, the kernel's workers
// included. Run once on the ring and once with io_uring_enter refused (the
// plain calls), taking turns: tools/bench.sh gives the difference. The work's
// size is measured once (`ring_bench steps`) and given to every run, so that
// both ways do the same work.
// usage: ring_bench steps | ring_bench FRAMES STEPS
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "filewatch.h"

namespace {

constexpr std::int64_t WORK_NS = 900'000;  // the drawing's share of a frame on a fast machine
constexpr int BLOCK = 100;                 // frames a sample

double cpu_ns()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// A fixed amount of work, not a fixed time: whatever takes the processor from
// it (a worker woken, a completion's interrupt) makes the frame longer.
volatile std::uint64_t sink = 0;
void work(std::uint64_t steps)
{
    std::uint64_t x = sink;
    for (std::uint64_t i = 0; i < steps; ++i)
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    sink = x;
}

// The steps that take WORK_NS here, the median of a few tries.
std::uint64_t steps_for_the_work()
{
    std::vector<double> per_step;
    for (int i = 0; i < 9; ++i) {
        const std::int64_t t0 = steady_ns();
        work(1'000'000);
        per_step.push_back(double(steady_ns() - t0) / 1e6);
    }
    std::sort(per_step.begin(), per_step.end());
    return static_cast<std::uint64_t>(WORK_NS / per_step[per_step.size() / 2]);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "steps") {
        std::printf("%llu\n", static_cast<unsigned long long>(steps_for_the_work()));
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: ring_bench steps | ring_bench FRAMES STEPS\n");
        return 2;
    }
    const int frames = std::max(BLOCK, std::atoi(argv[1]));
    const std::uint64_t steps = std::strtoull(argv[2], nullptr, 10);
    FILE *f = std::fopen(TEXTURE_FILE_FOR_BENCH, "a");
    if (f)
        std::fclose(f);
    FileWatch watch;
    ask_look(TEXTURE_FILE_FOR_BENCH, watch);
    std::vector<double> frame_us, cpu_us;
    for (int done = 0; done < frames; done += BLOCK) {
        const std::int64_t t0 = steady_ns();
        const double c0 = cpu_ns();
        for (int i = 0; i < BLOCK; ++i) {
            work(steps);
            take_answers(0);
            const char *why = nullptr;
            take_look(watch, &why);
            ask_look(TEXTURE_FILE_FOR_BENCH, watch);
        }
        frame_us.push_back(double(steady_ns() - t0) / BLOCK / 1e3);
        cpu_us.push_back((cpu_ns() - c0) / BLOCK / 1e3);
    }
    std::printf("%s\t%.2f\t%.2f\n", asking_asynchronously() ? "ring" : "plain", median(frame_us), median(cpu_us));
    std::remove(TEXTURE_FILE_FOR_BENCH);
    return 0;
}
