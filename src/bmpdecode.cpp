// Decodes a checked BMP file at texture size: finds the source pixels that the
// stretch to side x side would pick, gathers only those into a small plain BMP
// in memory and hands that to Allegro's reader; needs no display.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "bmpfile.h"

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

// --- Which source pixels the stretch picks ----------------------------------------

// The source columns (or rows) that stretching n pixels to side picks, one per
// texel, asked of the library itself: a strip whose pixels hold their own
// number, stretched. Empty when there is no memory for the strip.
std::vector<long> picks(long n, int side, bool columns)
{
    std::vector<long> chosen;
    BITMAP *strip = columns ? create_bitmap_ex(32, static_cast<int>(n), 1) : create_bitmap_ex(32, 1, static_cast<int>(n));
    BITMAP *out = columns ? create_bitmap_ex(32, side, 1) : create_bitmap_ex(32, 1, side);
    if (strip && out) {
        for (long i = 0; i < n; ++i)
            (columns ? reinterpret_cast<std::uint32_t *>(strip->line[0])[i]
                     : reinterpret_cast<std::uint32_t *>(strip->line[i])[0]) = static_cast<std::uint32_t>(i);
        if (columns)
            stretch_blit(strip, out, 0, 0, static_cast<int>(n), 1, 0, 0, side, 1);
        else
            stretch_blit(strip, out, 0, 0, 1, static_cast<int>(n), 0, 0, 1, side);
        for (int i = 0; i < side; ++i) {
            const std::uint32_t v = columns ? reinterpret_cast<std::uint32_t *>(out->line[0])[i]
                                            : reinterpret_cast<std::uint32_t *>(out->line[i])[0];
            chosen.push_back(static_cast<long>(v));
        }
    }
    if (strip)
        destroy_bitmap(strip);
    if (out)
        destroy_bitmap(out);
    return chosen;
}

// --- Gathering the picked pixels ----------------------------------------------------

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

// One texel: a palette index, or blue, green, red.
struct Texel {
    std::uint8_t b, g, r;
};

// The pixel at column x of a stored row of a plain (uncompressed) file.
Texel plain_pixel(const BmpLayout &l, const unsigned char *row, long x, const Channel ch[3])
{
    switch (l.bits) {
    case 1: return {static_cast<std::uint8_t>((row[x / 8] >> (7 - x % 8)) & 1), 0, 0};
    case 4: return {static_cast<std::uint8_t>((row[x / 2] >> (x % 2 ? 0 : 4)) & 15), 0, 0};
    case 8: return {row[x], 0, 0};
    case 24: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    default: {
        const unsigned char *p = row + x * (l.bits / 8);
        const std::uint32_t v = l.bits == 16 ? (p[0] | p[1] << 8)
                                             : (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
        auto get = [v, ch](int i) {
            return widen((v >> ch[i].shift) & ((std::uint64_t(1) << ch[i].bits) - 1), ch[i].bits);
        };
        return {get(2), get(1), get(0)};
    }
    }
}

// Collects, from a run-length stream, the palette indices of the picked pixels.
// Pixels the stream never writes keep index 0, as in the library's reader.
class RlePicker : public RleSink {
public:
    RlePicker(long width, long height, const std::vector<long> &cols, const std::vector<long> &rows, bool four)
        : cols_(cols), four_(four), slot_of_row_(static_cast<std::size_t>(height), -1),
          first_pick_(static_cast<std::size_t>(width) + 1)
    {
        int slots = 0;
        for (long r : rows)
            if (slot_of_row_[r] < 0)
                slot_of_row_[r] = slots++;
        indices_.assign(static_cast<std::size_t>(slots) * cols.size(), 0);
        std::size_t j = 0;
        for (long x = 0; x <= width; ++x) {
            while (j < cols.size() && cols[j] < x)
                ++j;
            first_pick_[x] = static_cast<int>(j);
        }
    }

    void put(long y, long x, int count, const unsigned char *literal, int repeated) override
    {
        const int slot = slot_of_row_[y];
        if (slot < 0)
            return;
        unsigned char *out = &indices_[static_cast<std::size_t>(slot) * cols_.size()];
        for (std::size_t j = first_pick_[x]; j < cols_.size() && cols_[j] < x + count; ++j) {
            const long k = cols_[j] - x;  // the pixel's place in this stretch
            int index;
            if (!four_)
                index = literal ? literal[k] : repeated;
            else if (literal)
                index = (literal[k / 2] >> (k % 2 ? 0 : 4)) & 15;
            else
                index = (repeated >> (k % 2 ? 0 : 4)) & 15;
            out[j] = static_cast<unsigned char>(index);
        }
    }

    int index(long row, std::size_t j) const { return indices_[slot_of_row_[row] * cols_.size() + j]; }

private:
    const std::vector<long> &cols_;
    bool four_;
    std::vector<int> slot_of_row_;  // per source row: its place in indices_, or -1 if not picked
    std::vector<int> first_pick_;   // per source column: the first texel column picking it or one right of it
    Bytes indices_;
};

void put16(Bytes &b, std::uint32_t v)
{
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}
void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// A plain BMP of the picked pixels, the texture's size: 40-byte header,
// bottom-up rows, no compression; 8-bit with the source's own palette, or
// 24-bit. Texel (j, i) is source pixel (cols[j], rows[i]), row 0 the top.
Bytes small_bmp(const unsigned char *bytes, std::size_t size, const BmpLayout &l, const std::vector<long> &cols,
                const std::vector<long> &rows)
{
    const bool paletted = l.bits <= 8;
    const int w = static_cast<int>(cols.size()), h = static_cast<int>(rows.size());
    const std::uint32_t row_size = (paletted ? w : 3 * w + 3) / 4 * 4;
    const std::uint32_t offset = 14 + 40 + (paletted ? 4 * l.palette_entries : 0);
    Bytes out;
    out.reserve(offset + row_size * h);
    out.push_back('B');
    out.push_back('M');
    put32(out, offset + row_size * h);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, w);
    put32(out, h);
    put16(out, 1);
    put16(out, paletted ? 8 : 24);
    put32(out, 0);  // no compression
    put32(out, row_size * h);
    put32(out, 2835);  // 72 dots per inch
    put32(out, 2835);
    put32(out, paletted ? l.palette_entries : 0);
    put32(out, 0);
    for (int i = 0; i < l.palette_entries; ++i) {
        const unsigned char *e = bytes + l.palette_at + i * l.entry_size;
        out.insert(out.end(), {e[0], e[1], e[2], 0});
    }

    Channel ch[3] = {};
    if (l.bits == 16 || l.bits == 32)
        for (int i = 0; i < 3; ++i)
            ch[i] = channel_of(l.masks[i]);
    std::optional<RlePicker> rle;
    if (l.coding != BmpLayout::plain) {
        rle.emplace(l.width, l.height, cols, rows, l.coding == BmpLayout::rle4);
        bmp_walk_rle(bytes + l.pixels_at, bytes + size, l.width, l.height, l.coding == BmpLayout::rle4, &*rle);
    }

    for (int i = h - 1; i >= 0; --i) {  // bottom row first
        const long source_row = rows[i];
        const long stored = l.top_down ? source_row : l.height - 1 - source_row;
        const unsigned char *row = bytes + l.pixels_at + stored * l.row_size;
        const std::size_t start = out.size();
        for (int j = 0; j < w; ++j) {
            if (rle) {
                out.push_back(static_cast<unsigned char>(rle->index(source_row, j)));
                continue;
            }
            const Texel t = plain_pixel(l, row, cols[j], ch);
            out.push_back(t.b);
            if (!paletted)
                out.insert(out.end(), {t.g, t.r});
        }
        out.resize(start + row_size, 0);
    }
    return out;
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

BITMAP *texture_image(const unsigned char *bytes, std::size_t size, int side, const char **why)
{
    BmpLayout layout;
    if ((*why = bmp_check(bytes, size, &layout)))
        return nullptr;
    const std::vector<long> cols = picks(layout.width, side, true), rows = picks(layout.height, side, false);
    if (cols.empty() || rows.empty()) {
        *why = "there is no memory for the texture";
        return nullptr;
    }
    const Bytes small = small_bmp(bytes, size, layout, cols, rows);
    BITMAP *image = bmp_decode(small.data(), small.size());
    if (!image) {
        *why = "Allegro cannot decode it";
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
