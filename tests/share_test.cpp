// The real program with its texture on a share whose server stops answering:
// frames keep coming, a picture replaced meanwhile shows once it answers again,
// and every way of ending closes the window at once.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"
#include "share.h"

using bmp::Rgb;
using namespace runner;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const Rgb ORANGE{200, 100, 40}, TEAL{20, 160, 150};

class StalledShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *why = share::unavailable())
            GTEST_SKIP() << why;
        share_ = std::make_unique<share::Share>(5, 0);
        ASSERT_TRUE(share_->mounted()) << "the share did not mount";
        bmp::save_by_rename(share_->source() + "/" + TEXTURE, bmp::uniform(32, 32, ORANGE));
    }
    // The program, started in the share's mount, showing the share's picture.
    std::unique_ptr<Program> start()
    {
        auto p = std::make_unique<Program>(nullptr, std::vector<std::string>{}, true, Program::Environment{},
                                           share_->mount());
        Rgb seen;
        EXPECT_TRUE(p->centre_becomes(ORANGE, seen)) << describe(seen) << p->errors();
        return p;
    }
    std::unique_ptr<share::Share> share_;
};

}  // namespace

TEST_F(StalledShare, FramesKeepComingAndAPictureReplacedMeanwhileShowsOnceItAnswers)
{
    auto p = start();
    share_->hold();
    for (int second = 0; second < 3; ++second) {
        EXPECT_TRUE(p->frames_change(1s)) << "no new frame " << second << " s into the stall";
        std::this_thread::sleep_for(300ms);
    }
    bmp::save_by_rename(share_->source() + "/" + TEXTURE, bmp::uniform(32, 32, TEAL));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(p->frames_change(1s)) << "no new frame after the replacement";
    EXPECT_TRUE(near_colour(p->pixel(320, 240), ORANGE)) << "the last texture stays meanwhile";
    share_->let_go();
    Rgb seen;
    EXPECT_TRUE(p->centre_becomes(TEAL, seen, 3s)) << describe(seen);
    p->hold_escape();
    EXPECT_EQ(p->exit_status(), 0);
    EXPECT_EQ(p->errors(), "");
}

// The window goes at once however the program is ended; the process itself
// ends, with its usual status, once the share answers, as the kernel waits out
// a request that the share's server has taken.
TEST_F(StalledShare, EveryEndingClosesTheWindowAtOnce)
{
    const struct Ending {
        const char *how;
        std::function<void(Program &)> end;
        int status;
    } endings[] = {
        {"Escape", [](Program &p) { p.hold_escape(); }, 0},
        {"the close button", [](Program &p) { p.click_close_button(); }, 0},
        {"SIGINT", [](Program &p) { p.send(SIGINT); }, 128 + SIGINT},
        {"SIGTERM", [](Program &p) { p.send(SIGTERM); }, 128 + SIGTERM},
        {"SIGHUP", [](Program &p) { p.send(SIGHUP); }, 128 + SIGHUP},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.how);
        auto p = start();
        ASSERT_NE(p->window(), 0u);
        share_->hold();
        std::this_thread::sleep_for(300ms);  // a look is in flight, held by the share
        ASSERT_TRUE(p->frames_change(1s));
        const auto asked = Clock::now();
        e.end(*p);
        while (!p->window_gone() && Clock::now() - asked < 3s)
            std::this_thread::sleep_for(2ms);
        const auto gone = Clock::now();
        EXPECT_TRUE(p->window_gone()) << "the window stays while the share stalls";
        std::this_thread::sleep_for(500ms);
        const auto answers = Clock::now();
        share_->let_go();
        const int status = p->exit_status(5s);
        const auto reaped = Clock::now();
        EXPECT_EQ(status, e.status);
        using ms = std::chrono::milliseconds;
        std::printf("%-16s window gone after %4lld ms; ended %4lld ms after the share answered\n", e.how,
                    static_cast<long long>(std::chrono::duration_cast<ms>(gone - asked).count()),
                    static_cast<long long>(std::chrono::duration_cast<ms>(reaped - answers).count()));
        EXPECT_LT(gone - asked, 1s);
    }
}

int main(int argc, char **argv)
{
    if (!take_arguments(argc, argv, "PROGRAM FUSE_SHARE"))
        return 2;
    share::server = argv[2];
    return RUN_ALL_TESTS();
}
