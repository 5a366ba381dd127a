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
// number, stretched. They lie inside the image and never step back. Empty when
// there is no memory for the strip (or the library broke either rule).
std::vector<long> picks(long n, int side, bool columns)
{
    // Pixel i of a strip, along its length: (i, 0) of a row, (0, i) of a column.
    auto make = [columns](long length) {
        const int l = static_cast<int>(length);
        return columns ? create_bitmap_ex(32, l, 1) : create_bitmap_ex(32, 1, l);
    };
    auto at = [columns](BITMAP *b, long i) -> std::uint32_t & {
        return reinterpret_cast<std::uint32_t *>(b->line[columns ? 0 : i])[columns ? i : 0];
    };
    std::vector<long> chosen;
    BITMAP *strip = make(n), *out = make(side);
    if (strip && out) {
        for (long i = 0; i < n; ++i)
            at(strip, i) = static_cast<std::uint32_t>(i);
        stretch_blit(strip, out, 0, 0, strip->w, strip->h, 0, 0, out->w, out->h);
        for (int i = 0; i < side; ++i) {
            const long v = static_cast<long>(at(out, i));
            if (v >= n || (!chosen.empty() && v < chosen.back())) {  // the picking below relies on both
                chosen.clear();
                break;
            }
            chosen.push_back(v);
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

// Pixel k of a run of 4-bit pixels packed two to a byte, the first in the high half.
int nibble(const unsigned char *bytes, long k) { return (bytes[k / 2] >> (k % 2 ? 0 : 4)) & 15; }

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

// Collects, from a run-length stream, the palette indices of the picked pixels.
// Pixels the stream never writes keep index 0, as in the library's reader.
class RlePicker final : public RleSink {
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
            const unsigned char both = static_cast<unsigned char>(repeated);  // an RLE4 run repeats two pixels
            const int index = !four_ ? (literal ? literal[k] : repeated)
                                     : (literal ? nibble(literal, k) : nibble(&both, k % 2));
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

// --- The picker ---------------------------------------------------------------------

void TexturePicker::begin(std::size_t size)
{
    size_ = size;
    holding_ = size <= hold_whole_ && size > 0;
    if (holding_)
        held_.reserve(size);
    else
        head_.reserve(size < BMP_HEAD_SIZE ? size : BMP_HEAD_SIZE);
    if (size == 0)
        parse();
}

void TexturePicker::take(const unsigned char *bytes, std::size_t n)
{
    if (!holding_) {
        gather(bytes, n);
        return;
    }
    if (n > size_ - held_.size())
        n = size_ - held_.size();  // never more than begin() announced
    held_.insert(held_.end(), bytes, bytes + n);
}

void TexturePicker::gather(const unsigned char *bytes, std::size_t n)
{
    if (n > size_ - seen_)
        n = size_ - seen_;  // never more than begin() announced
    const std::size_t head_size = size_ < BMP_HEAD_SIZE ? size_ : BMP_HEAD_SIZE;
    while (n > 0 && !parsed_) {  // the head first: it tells what to keep of the rest
        const std::size_t k = head_size - head_.size() < n ? head_size - head_.size() : n;
        head_.insert(head_.end(), bytes, bytes + k);
        bytes += k, n -= k, seen_ += k;
        if (head_.size() == head_size) {
            parse();
            pass_on(head_.data(), 0, head_.size());
        }
    }
    if (n > 0) {
        pass_on(bytes, seen_, n);
        seen_ += n;
    }
}

// The file's layout, from its head, and the bytes each texel will take.
void TexturePicker::parse()
{
    parsed_ = true;
    if ((problem_ = bmp_check_head(head_.data(), head_.size(), size_, &layout_)))
        return;
    const BmpLayout &l = layout_;
    cols_ = picks(l.width, side_, true);
    rows_ = picks(l.height, side_, false);
    if (cols_.empty() || rows_.empty()) {
        problem_ = "there is no memory for the texture";
        return;
    }
    if (l.coding != BmpLayout::plain)
        return;
    pixel_bytes_ = l.bits >= 8 ? static_cast<std::size_t>(l.bits / 8) : 1;
    for (long x : cols_)
        offsets_.push_back(l.bits >= 8 ? static_cast<std::size_t>(x) * pixel_bytes_
                                       : static_cast<std::size_t>(l.bits == 4 ? x / 2 : x / 8));
    side_by_side_ = l.bits >= 8;
    for (std::size_t j = 1; j < offsets_.size(); ++j)
        side_by_side_ = side_by_side_ && offsets_[j] == offsets_[j - 1] + pixel_bytes_;
    // Each source row that texel rows take, once, in file order: stored rows
    // from the first (the picks only ever step forward).
    slot_of_.assign(static_cast<std::size_t>(side_), 0);
    for (int k = 0; k < side_; ++k) {
        const int i = l.top_down ? k : side_ - 1 - k;  // texel row, 0 = top
        const long stored = l.top_down ? rows_[i] : l.height - 1 - rows_[i];
        const std::size_t at = l.pixels_at + static_cast<std::size_t>(stored) * l.row_size;
        if (wanted_.empty() || wanted_.back().at != at)
            wanted_.push_back({at, wanted_.size() * side_ * pixel_bytes_});
        slot_of_[i] = wanted_.back().slot;
    }
    picked_.assign(wanted_.size() * side_ * pixel_bytes_, 0);
}

// Keeps what the texture needs of the file's bytes [at, at + n).
void TexturePicker::pass_on(const unsigned char *bytes, std::size_t at, std::size_t n)
{
    if (problem_)
        return;
    const std::size_t end = at + n;
    if (layout_.coding != BmpLayout::plain) {
        if (end > layout_.pixels_at) {
            const std::size_t from = at > layout_.pixels_at ? at : layout_.pixels_at;
            stream_.insert(stream_.end(), bytes + (from - at), bytes + n);
        }
        return;
    }
    const std::size_t first = offsets_.front(), last = offsets_.back() + pixel_bytes_;
    for (; next_ < wanted_.size(); ++next_) {
        const Wanted &w = wanted_[next_];
        if (w.at + first >= end)
            return;  // this row's pixels are still to come
        unsigned char *out = &picked_[w.slot];
        if (w.at + first >= at && w.at + last <= end) {  // the whole row is in this piece
            const unsigned char *row = bytes + (w.at - at);
            if (side_by_side_) {  // the picks are the row's pixels in order (a side-wide image)
                std::memcpy(out, row + first, last - first);
                continue;
            }
            switch (pixel_bytes_) {  // fixed sizes, so each copy is a move or two
            case 1: for (std::size_t off : offsets_) *out++ = row[off]; break;
            case 2: for (std::size_t off : offsets_) std::memcpy(out, row + off, 2), out += 2; break;
            case 3: for (std::size_t off : offsets_) std::memcpy(out, row + off, 3), out += 3; break;
            default: for (std::size_t off : offsets_) std::memcpy(out, row + off, 4), out += 4;
            }
            continue;
        }
        // The row straddles pieces: take the bytes of it that are here.
        for (std::size_t off : offsets_) {
            for (std::size_t b = 0; b < pixel_bytes_; ++b, ++out) {
                const std::size_t pos = w.at + off + b;
                if (pos >= at && pos < end)
                    *out = bytes[pos - at];
            }
        }
        if (w.at + last > end)
            return;  // the rest of it comes with the next piece
    }
}

BITMAP *TexturePicker::finish(const char **why)
{
    if (holding_) {
        holding_ = false;
        head_.reserve(size_ < BMP_HEAD_SIZE ? size_ : BMP_HEAD_SIZE);
        gather(held_.data(), held_.size());
    }
    if (!parsed_ || seen_ != size_) {
        *why = "it shrank while it was read";
        return nullptr;
    }
    if ((*why = problem_))
        return nullptr;
    const BmpLayout &l = layout_;
    std::optional<RlePicker> rle;
    if (l.coding != BmpLayout::plain) {
        rle.emplace(l.width, l.height, cols_, rows_, l.coding == BmpLayout::rle4);
        if ((*why = bmp_walk_rle(stream_.data(), stream_.data() + stream_.size(), l.width, l.height,
                                 l.coding == BmpLayout::rle4, &*rle)))
            return nullptr;
    }

    Bytes small;
    std::uint32_t row_size;
    unsigned char *pixels = small_bmp_head(small, head_.data(), l, side_, side_, &row_size);
    Channel ch[3] = {};
    if (l.bits == 16 || l.bits == 32)
        for (int c = 0; c < 3; ++c)
            ch[c] = channel_of(l.masks[c]);
    for (int i = side_ - 1; i >= 0; --i, pixels += row_size) {  // bottom row first
        unsigned char *out = pixels;
        const unsigned char *p = rle ? nullptr : &picked_[slot_of_[i]];
        if (rle) {
            for (int j = 0; j < side_; ++j)
                *out++ = static_cast<unsigned char>(rle->index(rows_[i], j));
        } else if (l.bits == 8 || l.bits == 24) {  // picked as the small file stores them
            std::memcpy(out, p, static_cast<std::size_t>(side_) * pixel_bytes_);
        } else if (l.bits < 8) {
            for (int j = 0; j < side_; ++j) {
                const long x = cols_[j];
                *out++ = static_cast<unsigned char>(l.bits == 1 ? (p[j] >> (7 - x % 8)) & 1
                                                                : nibble(&p[j], x % 2));
            }
        } else {
            for (int j = 0; j < side_; ++j, p += pixel_bytes_) {
                const std::uint32_t v = l.bits == 16 ? (p[0] | p[1] << 8)
                                                     : (p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
                for (int c = 2; c >= 0; --c)  // blue, green, red
                    *out++ = widen((v >> ch[c].shift) & ((std::uint64_t(1) << ch[c].bits) - 1), ch[c].bits);
            }
        }
    }
    return decode_small(small, why);
}

BITMAP *texture_image(const unsigned char *bytes, std::size_t size, int side, const char **why)
{
    TexturePicker picker(side);
    picker.begin(size);
    picker.take(bytes, size);
    return picker.finish(why);
}
