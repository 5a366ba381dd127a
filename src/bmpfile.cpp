// Checks BMP bytes before anything decodes them: headers, palette, the extent
// of the pixel data and every step of a run-length stream; needs no display.
//
// Allegro's BMP reader trusts its input: huge or negative sizes, a pixel offset
// past the end and run-length streams that step outside the image make it
// crash, abort, stall or write outside the bitmap. Only what passes here is
// decoded, and only at texture size (bmppick.cpp picks the pixels).
#include "bmpfile.h"

#include <cstdint>
#include <cstring>

namespace {

// How to make a BMP file of a picture and put it in place whole, with
// ImageMagick: `magick` on Windows, whose `convert` is another program.
#ifdef _WIN32
#define MAKE_BMP(ext) "magick in." ext " new.bmp && move /y new.bmp texture0001.bmp"
#else
#define MAKE_BMP(ext) "convert in." ext " new.bmp && mv new.bmp texture0001.bmp"
#endif

constexpr std::int64_t FILE_HEADER_SIZE = 14;
constexpr std::int64_t CORE_HEADER_SIZE = 12;   // OS/2 BITMAPCOREHEADER
constexpr std::int64_t INFO_HEADER_SIZE = 40;   // Windows BITMAPINFOHEADER
constexpr std::int64_t V4_HEADER_SIZE = 108;    // BITMAPV4HEADER: masks, colour space
constexpr std::int64_t V5_HEADER_SIZE = 124;    // BITMAPV5HEADER: and a colour profile
constexpr std::int64_t MASKS_SIZE = 12;         // red, green and blue masks after a 40-byte header
constexpr std::uint32_t BI_RGB_ = 0, BI_RLE8_ = 1, BI_RLE4_ = 2, BI_BITFIELDS_ = 3;
constexpr int MAX_PALETTE = 256;  // entries in Allegro's PALETTE

static_assert(BMP_MAX_FILE_SIZE >= FILE_HEADER_SIZE + V5_HEADER_SIZE + 4 * MAX_PALETTE +
                                        BMP_MAX_SIDE * BMP_MAX_SIDE * 4,
              "the largest acceptable image fits in the largest file read");
static_assert(BMP_HEAD_SIZE >= FILE_HEADER_SIZE + V5_HEADER_SIZE + MASKS_SIZE + 4 * MAX_PALETTE + 3,
              "the head holds the largest headers, masks and palette");

std::uint32_t u16(const unsigned char *p) { return p[0] | (p[1] << 8); }
std::uint32_t u32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::int32_t s32(const unsigned char *p) { return static_cast<std::int32_t>(u32(p)); }

// A mask names one channel: one unbroken run of bits, inside the pixel.
bool sound_mask(std::uint32_t mask, int bits)
{
    if (mask == 0 || (bits < 32 && (mask >> bits) != 0))
        return false;
    while (!(mask & 1))
        mask >>= 1;
    return (mask & (mask + 1)) == 0;
}

const char *masks_problem(const std::uint32_t masks[3], int bits)
{
    for (int i = 0; i < 3; ++i)
        if (!sound_mask(masks[i], bits))
            return "its colour masks are not runs of bits inside the pixel";
    if ((masks[0] & masks[1]) || (masks[0] & masks[2]) || (masks[1] & masks[2]))
        return "its colour masks overlap";
    return nullptr;
}

// Pictures of other formats, told by their first bytes: the reason names the
// format and how to make a BMP file of it.
struct OtherFormat {
    const char *magic;
    std::size_t at, size;  // where the magic lies
    const char *why;
};
constexpr OtherFormat OTHER_FORMATS[] = {
    {"\x89PNG\r\n\x1a\n", 0, 8,
     "it is a PNG picture, not a BMP file (make one of it: " MAKE_BMP("png") ")"},
    {"\xff\xd8\xff", 0, 3, "it is a JPEG picture, not a BMP file (make one of it: " MAKE_BMP("jpg") ")"},
    {"GIF8", 0, 4, "it is a GIF picture, not a BMP file (make one of it: " MAKE_BMP("gif") ")"},
    {"II*\0", 0, 4, "it is a TIFF picture, not a BMP file (make one of it: " MAKE_BMP("tif") ")"},
    {"MM\0*", 0, 4, "it is a TIFF picture, not a BMP file (make one of it: " MAKE_BMP("tif") ")"},
    {"WEBP", 8, 4, "it is a WebP picture, not a BMP file (make one of it: " MAKE_BMP("webp") ")"},
};

const char *other_format(const unsigned char *b, std::size_t n)
{
    for (const OtherFormat &f : OTHER_FORMATS)
        if (n >= f.at + f.size && std::memcmp(b + f.at, f.magic, f.size) == 0 &&
            (f.at == 0 || std::memcmp(b, "RIFF", 4) == 0))
            return f.why;
    return nullptr;
}

}  // namespace

// A row of an uncompressed file of this width is padded to 32 bits; writers
// that encode that padded row (Debian's ImageMagick, for odd widths) let a
// row's last run reach into the padding.
static std::int64_t padded_width(long width, bool four_bit)
{
    const std::int64_t bits = static_cast<std::int64_t>(width) * (four_bit ? 4 : 8);
    return (bits + 31) / 32 * 32 / (four_bit ? 4 : 8);
}

RleWalk::RleWalk(long width, long height, bool four_bit)
    : width_(width), padded_(padded_width(width, four_bit)), four_bit_(four_bit), y_(height - 1)
{
}

const char *RleWalk::feed(const unsigned char *p, std::size_t n, RleSink *sink)
{
    if (held_ > 0) {  // a code split between pieces: gather the rest of it first
        if (held_ == 1) {
            code_[held_++] = *p++;
            --n;
        }
        while (!walk(code_, held_, sink)) {
            if (problem_ || n == 0)
                return problem_;  // refused, or the next piece brings more
            const std::size_t more = size_of(code_) - held_, k = more < n ? more : n;
            std::memcpy(code_ + held_, p, k);
            held_ += k, p += k, n -= k;
        }
        held_ = 0;
    }
    while (n >= 2 && !ended_) {  // whole codes straight from the piece
        const std::size_t size = walk(p, n, sink);
        if (!size)
            break;
        p += size, n -= size;
    }
    if (!problem_ && !ended_ && n > 0) {  // the start of a code the next piece finishes
        std::memcpy(code_, p, n);
        held_ = n;
    }
    return problem_;
}

std::size_t RleWalk::size_of(const unsigned char *p) const
{
    const int count = p[0], code = p[1];
    if (count > 0 || code == 0 || code == 1)
        return 2;
    if (code == 2)
        return 4;
    const std::size_t data = four_bit_ ? (code + 1) / 2 : code;  // literal pixels, padded to 16 bits
    return 2 + data + (data & 1);
}

std::size_t RleWalk::walk(const unsigned char *p, std::size_t have, RleSink *sink)
{
    const int count = p[0], code = p[1];
    if (count > 0) {  // a run of count pixels
        if (y_ < 0 || x_ + count > padded_) {
            problem_ = "its run-length data runs outside the image";
            return 0;
        }
        put(sink, count, nullptr, code);
        return 2;
    }
    switch (code) {
    case 0:  // end of line
        x_ = 0;
        --y_;
        return 2;
    case 1:  // end of bitmap
        ended_ = true;
        return 2;
    case 2:  // move right and up
        if (have < 4)
            return 0;
        x_ += p[2];
        y_ -= p[3];
        if (x_ > width_ || y_ < 0) {
            problem_ = "its run-length data moves outside the image";
            return 0;
        }
        return 4;
    default: {  // code literal pixels: refused on their count, before their data comes
        if (y_ < 0 || x_ + code > padded_) {
            problem_ = "its run-length data runs outside the image";
            return 0;
        }
        const std::size_t size = size_of(p);
        if (have < size)
            return 0;
        put(sink, code, p + 2, 0);
        return size;
    }
    }
}

void RleWalk::put(RleSink *sink, int count, const unsigned char *literal, int repeated)
{
    const std::int64_t inside = x_ + count <= width_ ? count : width_ - x_;  // cut at the row's end
    if (inside < count)
        cut_ = true;
    if (sink && inside > 0)
        sink->put(static_cast<long>(y_), static_cast<long>(x_), static_cast<int>(inside), literal, repeated);
    x_ += count;
}

const char *RleWalk::finish()
{
    if (problem_ || ended_)
        return problem_;
    if (held_ >= 2)  // a delta or literal whose bytes never came
        return problem_ = "its run-length data is cut short";
    return problem_ = "its run-length data has no end-of-bitmap marker";
}

const char *bmp_walk_rle(const unsigned char *stream, const unsigned char *end, long width, long height,
                         bool four_bit, RleSink *sink)
{
    RleWalk walk(width, height, four_bit);
    if (const char *problem = walk.feed(stream, static_cast<std::size_t>(end - stream), sink))
        return problem;
    return walk.finish();
}

const char *bmp_check_head(const unsigned char *b, std::size_t head, std::size_t size, BmpLayout *layout)
{
    const std::int64_t n = static_cast<std::int64_t>(size);  // every header field lies in the head
    if (const char *other = other_format(b, head))
        return other;
    if (n < FILE_HEADER_SIZE + 4)
        return "it is too short for a BMP file";
    if (b[0] != 'B' || b[1] != 'M')
        return "it is not a BMP file";
    const std::int64_t offset = u32(b + 10);
    const std::int64_t header = u32(b + 14);
    if (header != CORE_HEADER_SIZE && header != INFO_HEADER_SIZE && header != V4_HEADER_SIZE &&
        header != V5_HEADER_SIZE)
        return "its header is of an unknown kind";
    if (n < FILE_HEADER_SIZE + header)
        return "its header is cut short";

    std::int64_t width, height, planes, bits, compression, entry;
    if (header == CORE_HEADER_SIZE) {
        width = u16(b + 18);
        height = u16(b + 20);
        planes = u16(b + 22);
        bits = u16(b + 24);
        compression = BI_RGB_;
        entry = 3;
    } else {
        width = s32(b + 18);
        height = s32(b + 22);
        planes = u16(b + 26);
        bits = u16(b + 28);
        compression = u32(b + 30);
        entry = 4;
    }

    BmpLayout l;
    if (planes != 1)
        return "it does not have exactly one plane";
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "its bits per pixel are not 1, 4, 8, 16, 24 or 32";
    if (compression != BI_RGB_ && compression != BI_RLE8_ && compression != BI_RLE4_ &&
        compression != BI_BITFIELDS_)
        return "its compression is of a kind this program does not read";
    if ((compression == BI_RLE8_ && bits != 8) || (compression == BI_RLE4_ && bits != 4) ||
        (compression == BI_BITFIELDS_ && bits != 16 && bits != 32))
        return "its compression does not match its bits per pixel";
    if (width <= 0 || height == 0)
        return "it has no pixels";
    l.top_down = height < 0;
    if (l.top_down)
        height = -height;
    if (l.top_down && compression != BI_RGB_ && compression != BI_BITFIELDS_)
        return "it is stored top-down, which a run-length file cannot be";
    if (width > BMP_MAX_SIDE || height > BMP_MAX_SIDE)
        return "it is wider or taller than 16384 pixels";

    // Where the headers end, the colour masks included.
    std::int64_t headers_end = FILE_HEADER_SIZE + header;
    if (compression == BI_BITFIELDS_) {
        const std::int64_t at = FILE_HEADER_SIZE + INFO_HEADER_SIZE;
        if (header == INFO_HEADER_SIZE)
            headers_end += MASKS_SIZE;
        if (n < at + MASKS_SIZE)
            return "its colour masks are cut short";
        for (int i = 0; i < 3; ++i)
            l.masks[i] = u32(b + at + 4 * i);
    } else if (bits == 16) {
        l.masks[0] = 0x7c00, l.masks[1] = 0x03e0, l.masks[2] = 0x001f;  // 5-5-5
    } else if (bits == 32) {
        l.masks[0] = 0xff0000, l.masks[1] = 0x00ff00, l.masks[2] = 0x0000ff;
    }
    if (bits == 16 || bits == 32)
        if (const char *problem = masks_problem(l.masks, static_cast<int>(bits)))
            return problem;

    // The palette fills the gap between the headers and the pixels, as Allegro
    // reads it: every entry whose three colour bytes lie in the gap counts.
    if (offset < headers_end || offset > n)
        return "its pixel offset lies outside the file";
    const std::int64_t gap = offset - headers_end;
    const std::int64_t colours = entry == 4 ? (gap + 1) / 4 : gap / 3;
    const std::int64_t most = bits <= 8 ? (std::int64_t(1) << bits) : MAX_PALETTE;
    if (colours > most || offset > static_cast<std::int64_t>(head))
        return "its palette has more colours than its pixels can name";
    if (bits <= 8 && colours == 0)
        return "it has pixels that name colours but no palette";

    l.width = static_cast<long>(width);
    l.height = static_cast<long>(height);
    l.bits = static_cast<int>(bits);
    l.coding = compression == BI_RLE8_ ? BmpLayout::rle8 : compression == BI_RLE4_ ? BmpLayout::rle4 : BmpLayout::plain;
    l.palette_at = static_cast<std::size_t>(headers_end);
    l.palette_entries = bits <= 8 ? static_cast<int>(colours) : 0;
    l.entry_size = static_cast<int>(entry);
    l.pixels_at = static_cast<std::size_t>(offset);
    l.library_reads = (header == CORE_HEADER_SIZE || header == INFO_HEADER_SIZE) && !l.top_down && bits != 16 &&
                      compression != BI_BITFIELDS_;

    if (l.coding == BmpLayout::plain) {
        const std::int64_t row = (width * bits + 31) / 32 * 4;
        if (row * height > n - offset)
            return "its pixel data is cut short";
        l.row_size = static_cast<std::size_t>(row);
    }
    *layout = l;
    return nullptr;
}

const char *bmp_check(const unsigned char *bytes, std::size_t size, BmpLayout *layout)
{
    const std::size_t head = size < BMP_HEAD_SIZE ? size : BMP_HEAD_SIZE;
    if (const char *problem = bmp_check_head(bytes, head, size, layout))
        return problem;
    if (layout->coding == BmpLayout::plain)
        return nullptr;
    return bmp_walk_rle(bytes + layout->pixels_at, bytes + size, layout->width, layout->height,
                        layout->coding == BmpLayout::rle4, nullptr);
}

const char *bmp_problem(const unsigned char *bytes, std::size_t size)
{
    BmpLayout layout;
    return bmp_check(bytes, size, &layout);
}
