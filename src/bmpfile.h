// Is it a sound BMP file? Checks of the headers, palette, pixel extent and
// run-length streams, before anything decodes them; needs no display.
#pragma once

#include <cstddef>
#include <cstdint>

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

// A run-length stream walked as Allegro's reader walks it, in pieces of any
// size as they are read: it keeps its place (and a code split between pieces)
// from one piece to the next, and hands each stretch of pixels it writes to
// the sink: row y (0 = top), first column x, count, then either the literal
// bytes or the repeated byte (two pixels in RLE4). A run may reach into the
// row's padding, as an uncompressed row of the same width is padded to 32
// bits: it is cut at the row's end, and nothing past the end is handed on.
struct RleSink {
    virtual void put(long y, long x, int count, const unsigned char *literal, int repeated) = 0;
    virtual ~RleSink() = default;
};
class RleWalk {
public:
    RleWalk(long width, long height, bool four_bit);
    // Walks the next n bytes of the stream. Why it is unsound, or nullptr.
    const char *feed(const unsigned char *bytes, std::size_t n, RleSink *sink);
    // The end-of-bitmap marker was met: nothing after it counts.
    bool ended() const { return ended_; }
    // The stream is over: why it is unsound (cut short, no end marker), or nullptr.
    const char *finish();
    // A run reached into its row's padding and was cut at the row's end.
    // (Allegro's own reader would write it past the end.)
    bool cut() const { return cut_; }

private:
    std::size_t size_of(const unsigned char *code) const;  // bytes, from its first two
    // Walks the code at p, of which `have` bytes (at least two) are there: its
    // size, or 0 when it needs more bytes or is refused (then problem_ says why).
    std::size_t walk(const unsigned char *p, std::size_t have, RleSink *sink);
    // Hands on a stretch of count pixels at the walk's place, cut at the row's end.
    void put(RleSink *sink, int count, const unsigned char *literal, int repeated);

    long width_;
    std::int64_t padded_;  // the row's width padded to 32 bits, in pixels
    bool four_bit_;
    std::int64_t x_ = 0, y_;  // y counts rows from the top; the stream starts at the bottom
    bool ended_ = false, cut_ = false;
    const char *problem_ = nullptr;
    unsigned char code_[2 + 256];  // a code split between pieces: the longest is a literal of 255
    std::size_t held_ = 0;
};

// The same walk over a stream held whole.
const char *bmp_walk_rle(const unsigned char *stream, const unsigned char *end, long width, long height,
                         bool four_bit, RleSink *sink);
