// libFuzzer target: any bytes through the whole texture path: the check, the
// picking and the decode at texture size, with Allegro's display-free
// SYSTEM_NONE driver. The bytes handed over in pieces must give the same
// outcome and the same picked pixels as handed over whole; for kinds the
// library reads itself, small enough to decode in full, the texture must be
// the one the full decode and stretch give, texel for texel.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro.h>

#include "bmpdecode.h"
#include "bmpfile.h"
#include "full_decode.h"

namespace {

constexpr int SIDE = 128;
// Full decodes beyond this many pixels only make runs slow (a tiny run-length
// file can describe 16384 x 16384); the unit tests cover the largest sides.
constexpr std::int64_t PIXEL_BUDGET = std::int64_t(1) << 22;

// Whether a run of a run-length stream reaches into its row's padding: the
// walk cuts it, but Allegro's own reader would write past the row's end, so
// there is no full decode to compare with.
bool runs_into_padding(const std::uint8_t *data, std::size_t size, const BmpLayout &l)
{
    if (l.coding == BmpLayout::plain)
        return false;
    RleWalk walk(l.width, l.height, l.coding == BmpLayout::rle4);
    walk.feed(data + l.pixels_at, size - l.pixels_at, nullptr);
    return walk.cut();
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
    BmpLayout layout;
    const char *problem = bmp_check(data, size, &layout);
    TexturePicker whole(SIDE), pieces(SIDE);
    const char *why = pick_from_memory(whole, data, size);
    // Handed over in pieces, as from a file: the same outcome and the same
    // picked pixels, wherever the pieces split a header, a pixel or a run.
    const std::size_t piece = 1 + (size ? data[size - 1] % 97 : 0);
    const char *pieces_why = pick_from_memory(pieces, data, size, piece);
    if (pieces_why != why && (!why || !pieces_why || std::strcmp(why, pieces_why) != 0))
        std::abort();
    if (!why && !(whole.digest() == pieces.digest() && whole.picked().pixels == pieces.picked().pixels))
        std::abort();
    BITMAP *image = why ? nullptr : texture_of(whole.picked(), &why);
    if (problem && image)
        std::abort();  // a rejected file must never make a texture
    if (!image) {
        if (!why)
            std::abort();  // every failure says why
        return 0;
    }
    if (image->w != SIDE || image->h != SIDE || bitmap_color_depth(image) != 32)
        std::abort();
    if (layout.library_reads && std::int64_t(layout.width) * layout.height <= PIXEL_BUDGET &&
        !runs_into_padding(data, size, layout)) {
        BITMAP *reference = full_decode_texture(data, size, SIDE);
        if (!reference || first_difference(image, reference) != -1)
            std::abort();  // not the texture the full decode gives
        destroy_bitmap(reference);
    }
    destroy_bitmap(image);
    return 0;
}
