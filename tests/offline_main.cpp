// Runs the display-free tests with Allegro's SYSTEM_NONE driver: memory bitmaps only.
#include <cerrno>
#include <cstdlib>

#include <allegro.h>
#include <gtest/gtest.h>

#include "cube.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 2;
    set_color_depth(COLOR_DEPTH);
    return RUN_ALL_TESTS();
}
