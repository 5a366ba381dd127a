// libFuzzer target: any bytes through the BMP check alone, at full speed: the
// head check, then the full check with its run-length walk, with the walk's
// writes held inside the image. (The walk in pieces, as a file is read, is
// compared with the whole walk by fuzz_texture.)
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bmpfile.h"

namespace {

// Checks that what a walk writes stays inside the image.
struct Bounds final : RleSink {
    long width = 0, height = 0;
    void put(long y, long x, int count, const unsigned char *, int) override
    {
        if (y < 0 || y >= height || x < 0 || count <= 0 || x + count > width)
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    BmpLayout layout;
    const std::size_t head = size < BMP_HEAD_SIZE ? size : BMP_HEAD_SIZE;
    const char *problem = bmp_check_head(data, head, size, &layout);
    if (problem || layout.coding == BmpLayout::plain) {
        BmpLayout again;
        const char *full = bmp_check(data, size, &again);
        if (full != problem && (!full || !problem || std::strcmp(full, problem) != 0))
            std::abort();  // an uncompressed file is checked by its head alone
        return 0;
    }
    Bounds inside;
    inside.width = layout.width;
    inside.height = layout.height;
    bmp_walk_rle(data + layout.pixels_at, data + size, layout.width, layout.height, layout.coding == BmpLayout::rle4,
                 &inside);
    return 0;
}
