// How the picked pixels become a texture: through Allegro's own BMP reader;
// needs no display.
#pragma once

#include <cstddef>
#include <limits>

#include <allegro.h>

#include "bmppick.h"

// Decodes bytes of a kind Allegro reads itself (library_reads), in full, with
// Allegro's BMP reader, converted to Allegro's current colour depth. nullptr
// when the reader fails.
BITMAP *bmp_decode(const unsigned char *bytes, std::size_t size);

// The side x side texture of the picked pixels, at Allegro's current colour
// depth: they are written as a small plain BMP (8-bit with the file's own
// palette, or 24-bit) that Allegro's reader decodes. nullptr, and *why, when
// that fails.
BITMAP *texture_of(const Picked &picked, const char **why);

// Hands the picker the bytes it wants of a file held in memory, at most `most`
// at a time. The picker's outcome: nullptr, or why the bytes make no texture.
const char *pick_from_memory(TexturePicker &picker, const unsigned char *bytes, std::size_t size,
                             std::size_t most = std::numeric_limits<std::size_t>::max());

// The texture of a file held in memory: picked, then made.
BITMAP *texture_image(const unsigned char *bytes, std::size_t size, int side, const char **why);
