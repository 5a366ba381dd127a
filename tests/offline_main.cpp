// Runs the display-free tests with Allegro's SYSTEM_NONE driver: memory bitmaps only.
#include <cerrno>
#include <cstdlib>

#include <allegro.h>
#include <gtest/gtest.h>

#include "cube.h"
#ifndef _WIN32
#include "own_mounts.h"
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
    mounts_of_our_own();
#endif
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 2;
    set_color_depth(COLOR_DEPTH);
    return RUN_ALL_TESTS();
}
