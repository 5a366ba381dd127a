// libFuzzer target: any bytes through the texture file's check, decode and
// stretch to 128x128, with Allegro's display-free SYSTEM_NONE driver.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <allegro.h>

#include "bmpfile.h"

namespace {

constexpr int SIDE = 128;
// Valid images beyond this many pixels only make runs slow (a tiny run-length
// file can describe 16384 x 16384); the unit tests cover the largest sides.
constexpr std::int64_t PIXEL_BUDGET = std::int64_t(1) << 22;

std::int64_t claimed_pixels(const std::uint8_t *b, std::size_t size)
{
    if (size < 26)
        return 0;
    auto u16 = [b](int at) { return std::int64_t(b[at] | b[at + 1] << 8); };
    auto s32 = [b](int at) {
        return std::int64_t(std::int32_t(std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 |
                                         std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24));
    };
    if (b[14] == 12)
        return u16(18) * u16(20);
    return s32(18) * s32(22);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        std::abort();
    set_color_depth(32);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *problem = bmp_problem(data, size);
    if (!problem && claimed_pixels(data, size) > PIXEL_BUDGET)
        return 0;
    const char *why = nullptr;
    BITMAP *image = texture_image(data, size, SIDE, &why);
    if (problem && image)
        std::abort();  // a rejected file must never make a texture
    if (image) {
        if (image->w != SIDE || image->h != SIDE || bitmap_color_depth(image) != 32)
            std::abort();
        destroy_bitmap(image);
    } else if (!why) {
        std::abort();  // every failure says why
    }
    return 0;
}
