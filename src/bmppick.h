// Which bytes of a BMP file the texture takes, and the pixels it picks from
// them; needs no display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bmpfile.h"
#include "digest.h"
#include "fileread.h"

// What a texture is made of: the file's headers and palette, and the one
// source pixel each texel takes, the very one stretching the whole image to
// side x side would pick.
struct Picked {
    BmpLayout layout;
    std::vector<unsigned char> head;    // the file's bytes before its pixel data: headers, masks, palette
    int side = 0;                       // texels, both ways
    int pixel_bytes = 1;                // per picked pixel: a palette index (1), or its bytes as stored (2, 3, 4)
    std::vector<long> cols;             // the source column each texel column takes
    std::vector<unsigned char> pixels;  // side x side picked pixels, the top texel row first
};

// The source columns (or rows, 0 = top) that stretching n pixels to side
// picks, one per texel, asked of Allegro's own stretch. They lie inside the
// image and never step back. Empty when there is no memory to ask.
std::vector<long> stretch_picks(long n, int side, bool columns);

// Takes a BMP file's bytes as they are read and says which it wants next: the
// head (headers, masks, palette); then, of an uncompressed file, in each
// picked source row only the bytes from its first picked pixel to its last;
// of a run-length file, its stream in order, up to the end-of-bitmap marker,
// walked and picked from as it passes. Spans a few bytes apart are asked for
// in one stretch, the bytes between them skipped. It holds the head, the picked pixels
// and a small fixed state, never the file or the stream: what it keeps does
// not grow with the file or the image. Picking from a piece costs in
// proportion to the bytes in it.
class TexturePicker : public ByteTaker {
public:
    explicit TexturePicker(int side) : side_(side) {}
    // A new file of size bytes: what was picked before is forgotten.
    void begin(std::uint64_t size) override;
    ByteRange wanted() override;
    ByteRange wanted_after(const ByteRange &range) override;
    void take(const unsigned char *bytes, std::size_t n) override;
    // Once it wants no more: nullptr when the bytes make a texture (picked()
    // says of what), or why they make none.
    const char *outcome() const;
    // Whether that outcome is memory running short, not a verdict on the bytes.
    bool short_of_memory() const { return short_of_memory_; }
    const Picked &picked() const { return picked_; }
    // Of the head and the picked pixels: the same digest, the same texture.
    Digest digest() const;

private:
    struct RowPicker final : RleSink {  // the picked pixels of a run-length stream, as it is walked
        TexturePicker *picker;
        long cached_y = -1;
        int cached_slot = -1;
        void put(long y, long x, int count, const unsigned char *literal, int repeated) override;
    };
    enum class Phase { head, rows, stream, done };

    void parse();
    std::size_t slot_of_span(std::size_t span) const;
    std::uint64_t span_at(std::size_t span) const;
    // The end of the stretch of spans read together from span's, at `at` in it.
    std::uint64_t stretch_end(std::size_t span, std::uint64_t at) const;
    void take_row(const unsigned char *bytes, std::size_t n);
    void emit(std::size_t j, const unsigned char *stored);
    void take_stream(const unsigned char *bytes, std::size_t n);
    void end(const char *problem);
    int slot_of_row(long y) const;
    unsigned char *slot_pixel(std::size_t slot, std::size_t j);

    int side_;
    std::uint64_t size_ = 0;
    Phase phase_ = Phase::done;
    const char *problem_ = nullptr;
    bool short_of_memory_ = false;
    std::vector<unsigned char> head_;
    std::size_t head_size_ = 0;  // bytes of head wanted: BMP_HEAD_SIZE, or all of a shorter file
    Picked picked_;
    std::vector<long> slot_rows_;  // the distinct picked source rows, top first: one slot each
    std::vector<int> slot_of_;     // per texel row: its source row's slot
    std::vector<unsigned char> slots_;  // per slot, its side picked pixels

    // An uncompressed file: one span per slot, in file order.
    std::vector<std::size_t> offsets_;  // per texel column: its pixel's first byte in a span
    std::size_t span_ = 0;              // the span being taken
    std::size_t span_size_ = 0;         // bytes from the first picked pixel of a row to the last
    std::size_t span_pos_ = 0;          // bytes of the span taken so far
    std::uint64_t next_at_ = 0;         // where the next bytes handed over lie in the file
    std::uint64_t stretch_end_ = 0;     // the end of the stretch of spans asked for last
    std::size_t column_ = 0, byte_ = 0; // the texel column, and its pixel's byte, that comes next
    int stored_bytes_ = 1;              // bytes a stored pixel spans (1 for 1 and 4 bits)
    bool consecutive_ = false;          // the picks are a row's pixels side by side (an image side wide)
    unsigned char raw_[4] = {};         // the stored bytes of the pixel being taken
    unsigned char *span_pixels_ = nullptr;  // where the current span's picked pixels go

    // A run-length file.
    std::optional<RleWalk> walk_;
    RowPicker row_picker_;
    std::uint64_t stream_pos_ = 0;  // the next stream byte's place in the file
};
