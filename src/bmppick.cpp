// Which bytes the texture takes: the stretch's picks, asked of Allegro, and
// the picked pixels gathered from the bytes as they come.
#include "bmppick.h"

#include <algorithm>
#include <cstring>

#include <allegro.h>

namespace {

// Spans of picked rows this close are read together, the bytes between them
// skipped: the system reads whole pages, and a read costs more than a page.
constexpr std::uint64_t SPAN_GAP = 4096;  // bytes

// Pixel k of a run of 4-bit pixels packed two to a byte, the first in the high half.
int nibble(const unsigned char *bytes, long k) { return (bytes[k / 2] >> (k % 2 ? 0 : 4)) & 15; }

// Where pixel x starts in a stored row of bits-per-pixel pixels (the byte
// holding it, for 1 and 4 bits).
std::size_t byte_of(long x, int bits)
{
    return bits >= 8 ? static_cast<std::size_t>(x) * (bits / 8) : static_cast<std::size_t>(bits == 4 ? x / 2 : x / 8);
}

// The picked pixels of a whole span of pixels `bytes` bytes each, side by side into out.
template <std::size_t bytes>
void gather(unsigned char *out, const unsigned char *span, const std::vector<std::size_t> &offsets)
{
    for (std::size_t off : offsets) {
        std::memcpy(out, span + off, bytes);
        out += bytes;
    }
}

}  // namespace

std::vector<long> stretch_picks(long n, int side, bool columns)
{
    // Pixel i of a strip, along its length: (i, 0) of a row, (0, i) of a column;
    // each holds its own number, and the stretched strip tells which it took.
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

// --- The head: what the rest of the file is, and which of it to take -------------

void TexturePicker::begin(std::uint64_t size)
{
    size_ = size;
    problem_ = nullptr;
    short_of_memory_ = false;
    head_.clear();
    head_size_ = size < BMP_HEAD_SIZE ? static_cast<std::size_t>(size) : BMP_HEAD_SIZE;
    head_.reserve(BMP_HEAD_SIZE);
    walk_.reset();
    phase_ = Phase::head;
    if (head_size_ == 0)
        parse();
}

void TexturePicker::end(const char *problem)
{
    problem_ = problem;
    phase_ = Phase::done;
    if (problem)
        return;
    const std::size_t row = static_cast<std::size_t>(side_) * picked_.pixel_bytes;  // bytes
    picked_.pixels.resize(row * side_);
    for (int i = 0; i < side_; ++i)
        std::memcpy(&picked_.pixels[i * row], &slots_[slot_of_[i] * row], row);
}

void TexturePicker::parse()
{
    BmpLayout &l = picked_.layout;
    if (const char *problem = bmp_check_head(head_.data(), head_.size(), static_cast<std::size_t>(size_), &l))
        return end(problem);
    picked_.side = side_;
    picked_.head.assign(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(l.pixels_at));
    picked_.cols = stretch_picks(l.width, side_, true);
    const std::vector<long> rows = stretch_picks(l.height, side_, false);  // the source row (0 = top) of each texel row
    if (picked_.cols.empty() || rows.empty()) {
        short_of_memory_ = true;
        return end("there is no memory for the texture");
    }
    slot_rows_.clear();
    slot_of_.clear();
    for (long r : rows) {  // the picks never step back: equal rows are neighbours
        if (slot_rows_.empty() || slot_rows_.back() != r)
            slot_rows_.push_back(r);
        slot_of_.push_back(static_cast<int>(slot_rows_.size()) - 1);
    }
    picked_.pixel_bytes = l.bits <= 8 ? 1 : l.bits / 8;
    slots_.assign(slot_rows_.size() * side_ * picked_.pixel_bytes, 0);  // pixels a stream never writes: index 0

    if (l.coding != BmpLayout::plain) {
        walk_.emplace(l.width, l.height, l.coding == BmpLayout::rle4);
        row_picker_ = RowPicker();
        row_picker_.picker = this;
        stream_pos_ = l.pixels_at;
        phase_ = Phase::stream;
        return;
    }
    stored_bytes_ = l.bits >= 8 ? l.bits / 8 : 1;
    const std::size_t first = byte_of(picked_.cols.front(), l.bits);
    span_size_ = byte_of(picked_.cols.back(), l.bits) + stored_bytes_ - first;
    offsets_.clear();
    consecutive_ = l.bits >= 8;
    for (long x : picked_.cols) {
        offsets_.push_back(byte_of(x, l.bits) - first);
        consecutive_ = consecutive_ && offsets_.back() == (offsets_.size() - 1) * stored_bytes_;
    }
    span_ = span_pos_ = column_ = byte_ = 0;
    stretch_end_ = 0;
    phase_ = Phase::rows;
}

// --- What it wants, and taking it -----------------------------------------------

ByteRange TexturePicker::wanted()
{
    for (;;) {
        switch (phase_) {
        case Phase::head:
            return {head_.size(), head_size_ - head_.size()};
        case Phase::rows: {
            if (span_ == slot_rows_.size()) {
                end(nullptr);
                continue;
            }
            const std::uint64_t at = span_at(span_) + span_pos_;
            if (at < head_.size()) {  // already here, in the head
                const std::uint64_t stop = std::min<std::uint64_t>(head_.size(), at + span_size_ - span_pos_);
                take_row(head_.data() + at, static_cast<std::size_t>(stop - at));
                continue;
            }
            // The spans that follow closely come in the same stretch: the gaps
            // between them are skipped, never picked from. Worked out once a stretch.
            if (stretch_end_ <= at)
                stretch_end_ = stretch_end(span_, at);
            next_at_ = at;
            return {at, stretch_end_ - at};
        }
        case Phase::stream:
            if (stream_pos_ < head_.size()) {
                take_stream(head_.data() + stream_pos_, static_cast<std::size_t>(head_.size() - stream_pos_));
                continue;
            }
            if (walk_->ended() || stream_pos_ == size_) {
                end(walk_->finish());
                continue;
            }
            return {stream_pos_, size_ - stream_pos_};
        case Phase::done:
            return {};
        }
    }
}

void TexturePicker::take(const unsigned char *bytes, std::size_t n)
{
    switch (phase_) {
    case Phase::head:
        n = std::min(n, head_size_ - head_.size());
        head_.insert(head_.end(), bytes, bytes + n);
        if (head_.size() == head_size_)
            parse();
        return;
    case Phase::rows:
        while (n > 0 && phase_ == Phase::rows && span_ < slot_rows_.size()) {
            const std::uint64_t at = span_at(span_) + span_pos_;
            if (next_at_ < at) {  // a gap between spans
                const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(n, at - next_at_));
                bytes += skip, n -= skip, next_at_ += skip;
                continue;
            }
            const std::size_t k = std::min(n, span_size_ - span_pos_);
            take_row(bytes, k);
            bytes += k, n -= k, next_at_ += k;
        }
        return;
    case Phase::stream:
        take_stream(bytes, static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - stream_pos_)));
        return;
    case Phase::done:
        return;
    }
}

// --- An uncompressed file: the span of each picked row ---------------------------

// The slot whose row span k (in file order) holds: bottom-up files store the
// bottom row first.
std::size_t TexturePicker::slot_of_span(std::size_t k) const
{
    return picked_.layout.top_down ? k : slot_rows_.size() - 1 - k;
}

// Where span k (in file order) starts: the first picked pixel of its row.
std::uint64_t TexturePicker::stretch_end(std::size_t span, std::uint64_t at) const
{
    std::uint64_t end = span_at(span) + span_size_;
    for (std::size_t k = span + 1; k < slot_rows_.size(); ++k) {
        const std::uint64_t next = span_at(k);
        if (next - end > SPAN_GAP || next + span_size_ - at > READ_SLICE)
            break;
        end = next + span_size_;
    }
    return end;
}

ByteRange TexturePicker::wanted_after(const ByteRange &range)
{
    if (phase_ != Phase::rows)
        return {};  // the head decides what follows; a stream is walked as it comes
    const std::uint64_t end = range.at + range.size;
    for (std::size_t k = span_; k < slot_rows_.size(); ++k) {
        const std::uint64_t at = span_at(k);
        if (at >= end)
            return {at, stretch_end(k, at) - at};
    }
    return {};
}

std::uint64_t TexturePicker::span_at(std::size_t k) const
{
    const BmpLayout &l = picked_.layout;
    const long r = slot_rows_[slot_of_span(k)];
    const std::uint64_t stored = static_cast<std::uint64_t>(l.top_down ? r : l.height - 1 - r);
    return l.pixels_at + stored * l.row_size + byte_of(picked_.cols.front(), l.bits);
}

unsigned char *TexturePicker::slot_pixel(std::size_t slot, std::size_t j)
{
    return &slots_[(slot * side_ + j) * picked_.pixel_bytes];
}

// The next n bytes of the current span: each picked pixel whose bytes are
// complete goes to its slot. Steps only over the pixels these bytes finish.
void TexturePicker::take_row(const unsigned char *bytes, std::size_t n)
{
    const std::size_t from = span_pos_, to = span_pos_ + n;
    span_pixels_ = slot_pixel(slot_of_span(span_), 0);
    const std::size_t columns = offsets_.size(), stored = static_cast<std::size_t>(stored_bytes_);
    if (from == 0 && n == span_size_ && picked_.layout.bits >= 8) {  // the whole span at once
        if (consecutive_)  // the picks are the whole span, in order
            std::memcpy(span_pixels_, bytes, n);
        else
            switch (stored) {  // fixed sizes, so each copy is a move or two
            case 1: gather<1>(span_pixels_, bytes, offsets_); break;
            case 2: gather<2>(span_pixels_, bytes, offsets_); break;
            case 3: gather<3>(span_pixels_, bytes, offsets_); break;
            default: gather<4>(span_pixels_, bytes, offsets_);
            }
        column_ = columns;
    }
    while (column_ < columns) {
        const std::size_t off = offsets_[column_];
        if (byte_ == 0 && column_ > 0 && off == offsets_[column_ - 1]) {  // the same stored byte(s) again
            emit(column_++, raw_);
            continue;
        }
        if (byte_ == 0 && off + stored <= to) {  // the whole pixel is here
            emit(column_++, bytes + (off - from));
            continue;
        }
        if (off + byte_ >= to)
            break;
        raw_[byte_] = bytes[off + byte_ - from];  // a pixel split between pieces
        if (++byte_ == stored) {
            byte_ = 0;
            emit(column_++, raw_);
        }
    }
    span_pos_ = to;
    if (span_pos_ == span_size_) {
        ++span_;
        span_pos_ = column_ = byte_ = 0;
    }
}

// Texel column j of the current span's slot, from the pixel's stored bytes,
// which raw_ keeps for a next column that picks the same ones.
void TexturePicker::emit(std::size_t j, const unsigned char *stored)
{
    unsigned char *out = span_pixels_ + j * picked_.pixel_bytes;
    unsigned char pixel[4];
    switch (picked_.layout.bits) {  // fixed sizes, so each copy is a move or two
    case 1: raw_[0] = stored[0], *out = (stored[0] >> (7 - picked_.cols[j] % 8)) & 1; return;
    case 4: raw_[0] = stored[0], *out = static_cast<unsigned char>(nibble(stored, picked_.cols[j] % 2)); return;
    case 8: raw_[0] = *out = stored[0]; return;
    case 16: std::memcpy(pixel, stored, 2), std::memcpy(out, pixel, 2), std::memcpy(raw_, pixel, 2); return;
    case 24: std::memcpy(pixel, stored, 3), std::memcpy(out, pixel, 3), std::memcpy(raw_, pixel, 3); return;
    default: std::memcpy(pixel, stored, 4), std::memcpy(out, pixel, 4), std::memcpy(raw_, pixel, 4);
    }
}

// --- A run-length file: its stream, walked as it passes ---------------------------

void TexturePicker::take_stream(const unsigned char *bytes, std::size_t n)
{
    stream_pos_ += n;
    if (const char *problem = walk_->feed(bytes, n, &row_picker_))
        end(problem);
}

int TexturePicker::slot_of_row(long y) const
{
    const auto it = std::lower_bound(slot_rows_.begin(), slot_rows_.end(), y);
    return it != slot_rows_.end() && *it == y ? static_cast<int>(it - slot_rows_.begin()) : -1;
}

void TexturePicker::RowPicker::put(long y, long x, int count, const unsigned char *literal, int repeated)
{
    if (y != cached_y) {
        cached_y = y;
        cached_slot = picker->slot_of_row(y);
    }
    if (cached_slot < 0)
        return;
    const std::vector<long> &cols = picker->picked_.cols;
    const bool four = picker->picked_.layout.coding == BmpLayout::rle4;
    const unsigned char both = static_cast<unsigned char>(repeated);  // an RLE4 run repeats two pixels
    for (auto j = std::lower_bound(cols.begin(), cols.end(), x); j != cols.end() && *j < x + count; ++j) {
        const long k = *j - x;  // the pixel's place in this stretch
        const int index = !four ? (literal ? literal[k] : repeated) : (literal ? nibble(literal, k) : nibble(&both, k % 2));
        *picker->slot_pixel(static_cast<std::size_t>(cached_slot), static_cast<std::size_t>(j - cols.begin())) =
            static_cast<unsigned char>(index);
    }
}

// --- The outcome ---------------------------------------------------------------------

const char *TexturePicker::outcome() const
{
    if (phase_ != Phase::done)
        return "it was not read to its end";
    return problem_;
}

Digest TexturePicker::digest() const
{
    return digest_of(picked_.head.data(), picked_.head.size(), slots_.data(), slots_.size());
}
