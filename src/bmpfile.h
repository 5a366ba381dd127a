// Reads, checks and decodes BMP files for textures; needs no display.
#pragma once

#include <cstddef>

#include <allegro.h>

// Largest side the checks let through, in pixels.
constexpr long BMP_MAX_SIDE = 16384;

// Largest file worth reading: any image the checks accept fits in it, with room
// to spare for data past the pixels.
constexpr long long BMP_MAX_FILE_SIZE = (1LL << 30) + (1LL << 20);  // bytes, 1 GiB + 1 MiB

// Why Allegro's BMP reader must not be given these bytes, or nullptr when it
// reads them safely and correctly.
const char *bmp_problem(const unsigned char *bytes, std::size_t size);

// Decodes bytes that passed bmp_problem with Allegro's BMP reader, converted to
// Allegro's current colour depth. nullptr when the reader fails.
BITMAP *bmp_decode(const unsigned char *bytes, std::size_t size);

// Checks, decodes and stretches the bytes to a side x side bitmap at Allegro's
// current colour depth. nullptr, with *why set, when they make no image.
BITMAP *texture_image(const unsigned char *bytes, std::size_t size, int side, const char **why);
