// How the picked pixels become a texture: a small plain BMP of them in memory,
// read by Allegro's own reader.
#include "bmpdecode.h"

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// --- The reader, fed from memory -------------------------------------------------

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

// --- The small plain file -----------------------------------------------------------

// A channel of `bits` bits widened to 8 by repeating its top bits (5 bits abcde
// become abcdeabc), as image libraries do.
std::uint8_t widen(std::uint32_t value, int bits)
{
    if (bits >= 8)
        return static_cast<std::uint8_t>(value >> (bits - 8));
    std::uint32_t out = 0;
    for (int shift = 8 - bits; shift > -bits; shift -= bits)
        out |= shift >= 0 ? value << shift : value >> -shift;
    return static_cast<std::uint8_t>(out);
}

struct Channel {
    int shift, bits;
};
Channel channel_of(std::uint32_t mask)
{
    Channel c{0, 0};
    while (!(mask & 1))
        mask >>= 1, ++c.shift;
    while (mask & 1)
        mask >>= 1, ++c.bits;
    return c;
}

unsigned char *put16(unsigned char *p, std::uint32_t v)
{
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
    return p + 2;
}
unsigned char *put32(unsigned char *p, std::uint32_t v) { return put16(put16(p, v & 0xffff), v >> 16); }

// The start of a plain BMP of w x h texels, the texture's size: a 40-byte
// header, bottom-up rows, no compression; 8-bit with the source's own palette,
// or 24-bit. Returns where the pixel rows go; row_size tells their length.
unsigned char *small_bmp_head(Bytes &out, const unsigned char *head, const BmpLayout &l, int w, int h,
                              std::uint32_t *row_size)
{
    const bool paletted = l.bits <= 8;
    *row_size = (paletted ? w + 3 : 3 * w + 3) / 4 * 4;
    const std::uint32_t offset = 14 + 40 + (paletted ? 4 * l.palette_entries : 0);
    out.assign(offset + *row_size * h, 0);
    unsigned char *p = out.data();
    *p++ = 'B';
    *p++ = 'M';
    p = put32(p, static_cast<std::uint32_t>(out.size()));
    p = put32(p, 0);
    p = put32(p, offset);
    p = put32(p, 40);
    p = put32(p, w);
    p = put32(p, h);
    p = put16(p, 1);
    p = put16(p, paletted ? 8 : 24);
    p = put32(p, 0);  // no compression
    p = put32(p, *row_size * h);
    p = put32(p, 2835);  // 72 dots per inch
    p = put32(p, 2835);
    p = put32(p, paletted ? l.palette_entries : 0);
    p = put32(p, 0);
    for (int i = 0; i < l.palette_entries; ++i, p += 4) {
        const unsigned char *e = head + l.palette_at + i * l.entry_size;
        p[0] = e[0], p[1] = e[1], p[2] = e[2], p[3] = 0;
    }
    return p;
}

// The texture from the small plain file: Allegro's reader, then its own colour
// conversion to the current depth if the reader did not make that already.
BITMAP *decode_small(const Bytes &small, const char **why)
{
    BITMAP *image = bmp_decode(small.data(), small.size());
    if (!image) {  // a sound small file: only memory can be short
        *why = "there is no memory for the texture";
        return nullptr;
    }
    if (bitmap_color_depth(image) != get_color_depth()) {
        BITMAP *same = create_bitmap(image->w, image->h);  // at the current depth; blit() converts
        if (same)
            blit(image, same, 0, 0, 0, 0, image->w, image->h);
        destroy_bitmap(image);
        image = same;
        if (!image)
            *why = "there is no memory for the converted image";
    }
    return image;
}

}  // namespace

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

BITMAP *texture_of(const Picked &picked, const char **why)
{
    const BmpLayout &l = picked.layout;
    const int side = picked.side;
    Bytes small;
    std::uint32_t row_size;
    unsigned char *rows = small_bmp_head(small, picked.head.data(), l, side, side, &row_size);
    Channel ch[3] = {};
    if (l.bits == 16 || l.bits == 32)
        for (int c = 0; c < 3; ++c)
            ch[c] = channel_of(l.masks[c]);
    const std::size_t picked_row = static_cast<std::size_t>(side) * picked.pixel_bytes;  // bytes
    for (int i = side - 1; i >= 0; --i, rows += row_size) {  // bottom row first
        const unsigned char *p = &picked.pixels[i * picked_row];
        unsigned char *out = rows;
        if (l.bits <= 8 || l.bits == 24) {  // palette indices and 24-bit pixels: as the small file stores them
            std::memcpy(out, p, picked_row);
            continue;
        }
        for (int j = 0; j < side; ++j, p += picked.pixel_bytes) {
            const std::uint32_t v = l.bits == 16 ? (p[0] | p[1] << 8)
                                                 : (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
            for (int c = 2; c >= 0; --c)  // blue, green, red
                *out++ = widen((v >> ch[c].shift) & ((std::uint64_t(1) << ch[c].bits) - 1), ch[c].bits);
        }
    }
    return decode_small(small, why);
}

const char *pick_from_memory(TexturePicker &picker, const unsigned char *bytes, std::size_t size,
                             std::size_t most)
{
    picker.begin(size);
    for (ByteRange w = picker.wanted(); w.size; w = picker.wanted()) {
        if (w.at >= size)
            return "it shrank while it was read";
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(w.size, size - w.at));
        picker.take(bytes + w.at, n < most ? n : most);
    }
    return picker.outcome();
}

BITMAP *texture_image(const unsigned char *bytes, std::size_t size, int side, const char **why)
{
    TexturePicker picker(side);
    if ((*why = pick_from_memory(picker, bytes, size)))
        return nullptr;
    return texture_of(picker.picked(), why);
}
