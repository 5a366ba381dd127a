// Reads, checks and decodes BMP files for textures; needs no display.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

#include <allegro.h>

#include "filewatch.h"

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

// The headers, masks and palette of any file the checks accept lie in its
// first BMP_HEAD_SIZE bytes. bmp_check_head checks them from those first
// bytes (head of them: all of a shorter file) and the file's size; what it
// cannot see is a run-length stream, for bmp_walk_rle.
constexpr std::size_t BMP_HEAD_SIZE = 2048;
const char *bmp_check_head(const unsigned char *bytes, std::size_t head, std::size_t size, BmpLayout *layout);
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

// Gathers from a BMP file's bytes, as they are read, only the pixels that
// stretching the whole image to side x side would pick, then makes that
// side x side bitmap, at Allegro's current colour depth, from them. What it
// keeps does not grow with the image's pixel count: the head of the file, one
// pixel per texel and, for a run-length file, its stream (a small file is held
// whole until finish()).
class TexturePicker : public ByteSink {
public:
    // Files of up to hold_whole bytes are held until finish().
    explicit TexturePicker(int side, std::size_t hold_whole = 256 * 1024) : side_(side), hold_whole_(hold_whole) {}
    void begin(std::size_t size) override;
    void take(const unsigned char *bytes, std::size_t n) override;
    // The texture, or nullptr with *why set when the bytes make none.
    BITMAP *finish(const char **why);

private:
    struct Wanted {
        std::size_t at;    // where a picked source row starts in the file
        std::size_t slot;  // where its picked pixels go in picked_
    };
    void gather(const unsigned char *bytes, std::size_t n);
    void parse();
    void pass_on(const unsigned char *bytes, std::size_t at, std::size_t n);

    int side_;
    std::size_t hold_whole_;
    std::size_t size_ = 0, seen_ = 0;
    // A small file is only held until finish(): a caller that finds its bytes
    // already known (by their digest) never pays for picking from them.
    bool holding_ = false;
    std::vector<unsigned char> held_;
    std::vector<unsigned char> head_;
    bool parsed_ = false;
    const char *problem_ = nullptr;
    BmpLayout layout_;
    std::vector<long> cols_, rows_;      // the source column and row each texel takes
    std::vector<Wanted> wanted_;         // the picked source rows, in file order
    std::vector<std::size_t> offsets_;   // where each texel column's pixel starts in a row
    std::vector<std::size_t> slot_of_;   // per texel row: its source row's place in picked_
    std::size_t next_ = 0;               // the first picked row not yet complete
    std::size_t pixel_bytes_ = 1;        // bytes a picked pixel spans
    bool side_by_side_ = false;          // the picked pixels of a row are all of it, in order
    std::vector<unsigned char> picked_;  // the picked pixels' bytes, a row of side pixels per source row
    std::vector<unsigned char> stream_;  // a run-length file's stream
};

// The same for bytes held whole: checks them and makes the texture.
BITMAP *texture_image(const unsigned char *bytes, std::size_t size, int side, const char **why);
