// The texture the plain way: the whole image decoded by Allegro's own reader
// (or, for plain 32-bit files, by the tests' own), then stretched by the
// library. The tests and the fuzz target hold the program's decoding at
// texture size to it, pixel for pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include <allegro.h>

#include "bmpdecode.h"

namespace full_decode_detail {
inline std::uint32_t u32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
inline std::int32_t i32(const unsigned char *p) { return static_cast<std::int32_t>(u32(p)); }
}  // namespace full_decode_detail

// The whole image at Allegro's current depth, or nullptr if it cannot be read.
// Allegro's reader stores 32-bit pixels with 3-byte writes, which puts them
// in the wrong bytes on a big-endian machine; a plain 32-bit file (a 40-byte
// header, no masks, pixels right after it, as the tests and common tools
// write them) is decoded here instead, from the format alone: rows bottom
// first (top first for a negative height), each pixel blue, green, red and
// a byte unused. Every other file goes to Allegro's reader.
inline BITMAP *reference_decode(const unsigned char *bytes, std::size_t size)
{
    using namespace full_decode_detail;
    if (size < 54 || u32(bytes + 10) != 54 || u32(bytes + 14) != 40 || (bytes[28] | bytes[29] << 8) != 32 ||
        u32(bytes + 30) != 0)
        return bmp_decode(bytes, size);
    const std::int32_t w = i32(bytes + 18), h = i32(bytes + 22);
    const std::int64_t rows = h < 0 ? -std::int64_t(h) : h;
    if (w <= 0 || rows == 0 || rows > 65536 || w > 65536 || std::uint64_t(size - 54) < std::uint64_t(w) * rows * 4)
        return nullptr;
    BITMAP *image = create_bitmap(w, int(rows));
    if (!image)
        return nullptr;
    for (std::int64_t row = 0; row < rows; ++row) {
        const unsigned char *p = bytes + 54 + std::size_t(row) * std::size_t(w) * 4;
        const int y = int(h < 0 ? row : rows - 1 - row);
        for (int x = 0; x < w; ++x, p += 4)
            putpixel(image, x, y, makecol(p[2], p[1], p[0]));
    }
    return image;
}

// side x side at Allegro's current depth, or nullptr if the reader fails.
// Only for bytes that passed bmp_check() as a kind the library reads.
inline BITMAP *full_decode_texture(const unsigned char *bytes, std::size_t size, int side)
{
    BITMAP *image = reference_decode(bytes, size);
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
