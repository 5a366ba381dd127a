// The installed program, started as a user would: in a folder holding the
// installed sample texture, on the display, until Escape.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>  // before the X headers

#include "program_runner.h"

using namespace runner;
using namespace std::chrono_literals;

namespace {
std::string sample_texture;
}

TEST(Installed, ShowsTheTexturedCubeWithTheSampleTexture)
{
    const bmp::Bytes texture = bmp::load(sample_texture);
    ASSERT_GT(texture.size(), 54u) << sample_texture;
    Program p(&texture);
    ASSERT_NE(p.window(), 0u) << p.errors();
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(p.colours_in_the_middle(), 12u) << "the picture is not textured";
    p.hold_escape();
    EXPECT_EQ(p.exit_status(), 0);
    EXPECT_EQ(p.errors(), "");
}

int main(int argc, char **argv)
{
    if (!runner::take_arguments(argc, argv, "INSTALLED_PROGRAM INSTALLED_TEXTURE"))
        return 2;
    sample_texture = argv[2];
    return RUN_ALL_TESTS();
}
