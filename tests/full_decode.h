// The texture the plain way: the whole image decoded by Allegro's own reader,
// then stretched by the library. The tests and the fuzz target hold the
// program's decoding at texture size to it, pixel for pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include <allegro.h>

#include "bmpdecode.h"

// side x side at Allegro's current depth, or nullptr if the reader fails.
// Only for bytes that passed bmp_check() as a kind the library reads.
inline BITMAP *full_decode_texture(const unsigned char *bytes, std::size_t size, int side)
{
    BITMAP *image = bmp_decode(bytes, size);
    if (!image)
        return nullptr;
    if (bitmap_color_depth(image) != get_color_depth()) {
        BITMAP *same = create_bitmap(image->w, image->h);
        blit(image, same, 0, 0, 0, 0, image->w, image->h);
        destroy_bitmap(image);
        image = same;
    }
    BITMAP *scaled = create_bitmap(side, side);
    stretch_blit(image, scaled, 0, 0, image->w, image->h, 0, 0, side, side);
    destroy_bitmap(image);
    return scaled;
}

// The first texel (x + side * y) where two textures' colours differ, or -1.
inline long first_difference(BITMAP *a, BITMAP *b)
{
    const int depth = bitmap_color_depth(a);
    for (int y = 0; y < a->h; ++y)
        for (int x = 0; x < a->w; ++x) {
            const int p = getpixel(a, x, y), q = getpixel(b, x, y);
            if (getr_depth(depth, p) != getr_depth(depth, q) || getg_depth(depth, p) != getg_depth(depth, q) ||
                getb_depth(depth, p) != getb_depth(depth, q))
                return x + long(a->w) * y;
        }
    return -1;
}
