// Reads, checks and decodes BMP files for textures; needs no display.
//
// Allegro's BMP reader trusts its input: huge or negative sizes, a pixel offset
// past the end and run-length streams that step outside the image make it
// crash, abort, stall or write outside the bitmap. bmp_problem() lets through
// only what the reader handles, and the reader is then given exactly the bytes
// that were checked.
#include "bmpfile.h"

#include <cstdio>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::int64_t FILE_HEADER_SIZE = 14;
constexpr std::int64_t INFO_HEADER_SIZE = 40;  // Windows BITMAPINFOHEADER
constexpr std::int64_t CORE_HEADER_SIZE = 12;  // OS/2 BITMAPCOREHEADER
constexpr std::uint32_t BI_RGB_ = 0, BI_RLE8_ = 1, BI_RLE4_ = 2;
constexpr int MAX_PALETTE = 256;  // entries in Allegro's PALETTE

static_assert(BMP_MAX_FILE_SIZE >= FILE_HEADER_SIZE + INFO_HEADER_SIZE + 4 * MAX_PALETTE +
                                        BMP_MAX_SIDE * BMP_MAX_SIDE * 4,
              "the largest acceptable image fits in the largest file read");

std::uint32_t u16(const unsigned char *p) { return p[0] | (p[1] << 8); }
std::uint32_t u32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::int32_t s32(const unsigned char *p) { return static_cast<std::int32_t>(u32(p)); }

// Walks a run-length stream as Allegro's reader does (bottom row first) and
// tells whether every pixel it writes lies inside the image and it ends with
// an end-of-bitmap marker inside the file.
const char *rle_problem(const unsigned char *p, const unsigned char *end, std::int64_t width,
                        std::int64_t height, bool four_bit)
{
    std::int64_t x = 0, y = height - 1;  // y counts rows from the top, as stored in memory
    while (end - p >= 2) {
        const int count = p[0], code = p[1];
        p += 2;
        if (count > 0) {  // a run of count pixels
            if (y < 0 || x + count > width)
                return "its run-length data runs outside the image";
            x += count;
            continue;
        }
        switch (code) {
        case 0:  // end of line
            x = 0;
            --y;
            break;
        case 1:  // end of bitmap
            return nullptr;
        case 2:  // move right and up
            if (end - p < 2)
                return "its run-length data is cut short";
            x += p[0];
            y -= p[1];
            p += 2;
            if (x > width || y < 0)
                return "its run-length data moves outside the image";
            break;
        default: {  // code literal pixels, padded to a 16-bit boundary
            const std::int64_t data = four_bit ? (code + 1) / 2 : code;
            const std::int64_t padded = data + (data & 1);
            if (y < 0 || x + code > width)
                return "its run-length data runs outside the image";
            if (end - p < padded)
                return "its run-length data is cut short";
            x += code;
            p += padded;
        }
        }
    }
    return "its run-length data has no end-of-bitmap marker";
}

// Memory-backed packfile, so the reader decodes the very bytes that were checked.
struct MemoryFile {
    const unsigned char *bytes;
    std::size_t size, pos;
};

int mem_fclose(void *) { return 0; }
int mem_getc(void *f)
{
    MemoryFile *m = static_cast<MemoryFile *>(f);
    return m->pos < m->size ? m->bytes[m->pos++] : EOF;
}
int mem_ungetc(int c, void *f)
{
    MemoryFile *m = static_cast<MemoryFile *>(f);
    if (m->pos == 0)
        return EOF;
    --m->pos;
    return c;
}
long mem_fread(void *out, long n, void *f)
{
    MemoryFile *m = static_cast<MemoryFile *>(f);
    if (n <= 0)
        return 0;
    std::size_t take = m->size - m->pos;
    if (static_cast<std::size_t>(n) < take)
        take = static_cast<std::size_t>(n);
    std::memcpy(out, m->bytes + m->pos, take);
    m->pos += take;
    return static_cast<long>(take);
}
int mem_putc(int, void *) { return EOF; }
long mem_fwrite(const void *, long, void *) { return 0; }
int mem_fseek(void *f, int offset)
{
    MemoryFile *m = static_cast<MemoryFile *>(f);
    if (offset < 0 || static_cast<std::size_t>(offset) > m->size - m->pos)
        return -1;
    m->pos += static_cast<std::size_t>(offset);
    return 0;
}
int mem_feof(void *f)
{
    MemoryFile *m = static_cast<MemoryFile *>(f);
    return m->pos >= m->size;
}
int mem_ferror(void *) { return 0; }

const PACKFILE_VTABLE memory_vtable = {mem_fclose, mem_getc,   mem_ungetc, mem_fread, mem_putc,
                                       mem_fwrite, mem_fseek, mem_feof,   mem_ferror};

}  // namespace

const char *bmp_problem(const unsigned char *b, std::size_t size)
{
    const std::int64_t n = static_cast<std::int64_t>(size);
    if (n < FILE_HEADER_SIZE + 4)
        return "it is too short for a BMP file";
    if (b[0] != 'B' || b[1] != 'M')
        return "it is not a BMP file";
    const std::int64_t offset = u32(b + 10);
    const std::int64_t header = u32(b + 14);

    std::int64_t width, height, planes, bits, compression, entry;
    if (header == INFO_HEADER_SIZE) {
        if (n < FILE_HEADER_SIZE + INFO_HEADER_SIZE)
            return "its header is cut short";
        width = s32(b + 18);
        height = s32(b + 22);
        planes = u16(b + 26);
        bits = u16(b + 28);
        compression = u32(b + 30);
        entry = 4;
    } else if (header == CORE_HEADER_SIZE) {
        if (n < FILE_HEADER_SIZE + CORE_HEADER_SIZE)
            return "its header is cut short";
        width = u16(b + 18);
        height = u16(b + 20);
        planes = u16(b + 22);
        bits = u16(b + 24);
        compression = BI_RGB_;
        entry = 3;
    } else {
        return "its header is of a kind Allegro does not read";
    }

    if (planes != 1)
        return "it does not have exactly one plane";
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return "its bits per pixel are not 1, 4, 8, 24 or 32";
    if (compression != BI_RGB_ && compression != BI_RLE8_ && compression != BI_RLE4_)
        return "its compression is of a kind Allegro does not read";
    if ((compression == BI_RLE8_ && bits != 8) || (compression == BI_RLE4_ && bits != 4))
        return "its compression does not match its bits per pixel";
    if (width <= 0 || height == 0)
        return "it has no pixels";
    if (height < 0)
        return "it is stored top-down, which Allegro does not read";
    if (width > BMP_MAX_SIDE || height > BMP_MAX_SIDE)
        return "it is wider or taller than 16384 pixels";

    // Allegro takes the palette to fill the gap between the headers and the pixels.
    const std::int64_t headers_end = FILE_HEADER_SIZE + header;
    if (offset < headers_end || offset > n)
        return "its pixel offset lies outside the file";
    const std::int64_t colours = (offset - headers_end) / entry;
    const std::int64_t most = bits <= 8 ? (std::int64_t(1) << bits) : MAX_PALETTE;
    if (colours > most || colours > MAX_PALETTE)
        return "its palette has more colours than its pixels can name";
    if (bits <= 8 && colours == 0)
        return "it has pixels that name colours but no palette";

    if (compression == BI_RGB_) {
        const std::int64_t row = (width * bits + 31) / 32 * 4;
        if (row * height > n - offset)
            return "its pixel data is cut short";
        return nullptr;
    }
    return rle_problem(b + offset, b + n, width, height, compression == BI_RLE4_);
}

BITMAP *bmp_decode(const unsigned char *bytes, std::size_t size)
{
    MemoryFile memory = {bytes, size, 0};
    PACKFILE *f = pack_fopen_vtable(&memory_vtable, &memory);
    if (!f)
        return nullptr;
    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    BITMAP *image = load_bmp_pf(f, palette);  // converts to the current depth with the file's palette
    pack_fclose(f);
    return image;
}

BITMAP *texture_image(const unsigned char *bytes, std::size_t size, int side, const char **why)
{
    if ((*why = bmp_problem(bytes, size)))
        return nullptr;
    BITMAP *image = bmp_decode(bytes, size);
    if (!image) {
        *why = "Allegro cannot decode it";
        return nullptr;
    }
    BITMAP *scaled = create_bitmap(side, side);
    if (!scaled) {
        destroy_bitmap(image);
        *why = "there is no memory for the scaled image";
        return nullptr;
    }
    if (bitmap_color_depth(image) != bitmap_color_depth(scaled)) {
        // stretch_blit() needs one colour depth on both sides; blit() converts.
        BITMAP *same = create_bitmap(image->w, image->h);
        if (same)
            blit(image, same, 0, 0, 0, 0, image->w, image->h);
        destroy_bitmap(image);
        image = same;
        if (!image) {
            destroy_bitmap(scaled);
            *why = "there is no memory for the converted image";
            return nullptr;
        }
    }
    stretch_blit(image, scaled, 0, 0, image->w, image->h, 0, 0, side, side);
    destroy_bitmap(image);
    return scaled;
}
