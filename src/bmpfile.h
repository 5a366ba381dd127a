// Reads, checks and decodes BMP files for textures; needs no display.
#pragma once

#include <cstddef>
#include <vector>

#include <allegro.h>

// Largest side the checks let through, in pixels.
constexpr long BMP_MAX_SIDE = 16384;

// Reads the whole file into bytes. Returns false, with *why set, when it cannot.
bool read_file(const char *name, std::vector<unsigned char> &bytes, const char **why);

// Reads the file as read_file() does, unless its bytes are exactly `known`:
// then *same is set and bytes is left empty, and nothing was copied.
bool read_file_unless(const char *name, const std::vector<unsigned char> &known,
                      std::vector<unsigned char> &bytes, bool *same, const char **why);

// Why Allegro's BMP reader must not be given these bytes, or nullptr when it
// reads them safely and correctly.
const char *bmp_problem(const unsigned char *bytes, std::size_t size);

// Decodes bytes that passed bmp_problem with Allegro's BMP reader, converted to
// Allegro's current colour depth. nullptr when the reader fails.
BITMAP *bmp_decode(const unsigned char *bytes, std::size_t size);

// Checks, decodes and stretches the bytes to a side x side bitmap at Allegro's
// current colour depth. nullptr, with *why set, when they make no image.
BITMAP *texture_image(const unsigned char *bytes, std::size_t size, int side, const char **why);
