// Reads, checks and decodes BMP files for textures; needs no display.
#pragma once

#include <cstddef>
#include <cstdint>

#include <allegro.h>

// Largest side the checks let through, in pixels.
constexpr long BMP_MAX_SIDE = 16384;

// Largest file worth reading: any image the checks accept fits in it, with room
// to spare for data past the pixels.
constexpr long long BMP_MAX_FILE_SIZE = (1LL << 30) + (1LL << 20);  // bytes, 1 GiB + 1 MiB

// Where a checked file keeps its pixels, and how they are coded.
struct BmpLayout {
    long width = 0, height = 0;  // pixels; height is positive, top_down tells the row order
    bool top_down = false;       // first stored row is the top one (otherwise the bottom one)
    int bits = 0;                // per pixel: 1, 4, 8, 16, 24 or 32
    enum Coding { plain, rle8, rle4 } coding = plain;
    std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue bits of a 16- or 32-bit pixel
    std::size_t palette_at = 0;          // first palette entry
    int palette_entries = 0;             // 1 to 2^bits for 1, 4 and 8 bits, else ignored
    int entry_size = 4;                  // bytes per palette entry: 4, or 3 in OS/2 files
    std::size_t pixels_at = 0;           // first byte of the pixel data
    std::size_t row_size = 0;            // bytes per stored row, padding included (plain coding)
    bool library_reads = false;          // a kind Allegro's own reader takes as it stands
};

// Why these bytes make no texture, or nullptr when they are a sound BMP file of
// a kind the program reads; then *layout says where its pixels are.
const char *bmp_check(const unsigned char *bytes, std::size_t size, BmpLayout *layout);
const char *bmp_problem(const unsigned char *bytes, std::size_t size);

// Walks a checked run-length stream as Allegro's reader does and hands each
// stretch of pixels it writes to `put`: row y (0 = top), first column x, count,
// then either the literal bytes or the repeated byte (two pixels in RLE4).
// Returns why the stream is unsound, or nullptr.
struct RleSink {
    virtual void put(long y, long x, int count, const unsigned char *literal, int repeated) = 0;
    virtual ~RleSink() = default;
};
const char *bmp_walk_rle(const unsigned char *stream, const unsigned char *end, long width, long height,
                         bool four_bit, RleSink *sink);

// Decodes bytes of a kind Allegro reads itself (library_reads), in full, with
// Allegro's BMP reader, converted to Allegro's current colour depth. nullptr
// when the reader fails.
BITMAP *bmp_decode(const unsigned char *bytes, std::size_t size);

// Checks the bytes and makes from them the side x side bitmap, at Allegro's
// current colour depth, that stretching the whole image would give, decoding
// only the pixels that stretch picks. nullptr, with *why set, when they make
// no image.
BITMAP *texture_image(const unsigned char *bytes, std::size_t size, int side, const char **why);
