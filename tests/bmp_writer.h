// Writes BMP files of every kind Allegro reads, from a picture given pixel by
// pixel, so tests and the fuzz corpus know exactly what each file shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace bmp {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator<(const Rgb &o) const { return pack() < o.pack(); }
    bool operator==(const Rgb &o) const { return pack() == o.pack(); }
    std::uint32_t pack() const { return (r << 16) | (g << 8) | b; }
};

// Colour of pixel (x, y), y counted from the top row.
using Picture = std::function<Rgb(int x, int y)>;

// The kinds Allegro's reader takes itself, then those only this program reads:
// 16-bit and bit-field pixels, version 4 and 5 headers, top-down rows.
enum class Kind {
    Rgb1, Rgb4, Rgb8, Rgb24, Rgb32, Rle4, Rle8, Core1, Core4, Core8, Core24,
    Rgb16, Fields16, Fields32, V4Rgb24, V5Rgb24, V5Rgb8, V5Fields32, TopDown1, TopDown8, TopDown24, TopDownFields16,
};

inline const char *name(Kind k)
{
    switch (k) {
    case Kind::Rgb1: return "rgb1";
    case Kind::Rgb4: return "rgb4";
    case Kind::Rgb8: return "rgb8";
    case Kind::Rgb24: return "rgb24";
    case Kind::Rgb32: return "rgb32";
    case Kind::Rle4: return "rle4";
    case Kind::Rle8: return "rle8";
    case Kind::Core1: return "core1";
    case Kind::Core4: return "core4";
    case Kind::Core8: return "core8";
    case Kind::Core24: return "core24";
    case Kind::Rgb16: return "rgb16-555";
    case Kind::Fields16: return "fields16-565";
    case Kind::Fields32: return "fields32-rgba";
    case Kind::V4Rgb24: return "v4-rgb24";
    case Kind::V5Rgb24: return "v5-rgb24";
    case Kind::V5Rgb8: return "v5-rgb8";
    case Kind::V5Fields32: return "v5-fields32-argb";
    case Kind::TopDown1: return "topdown-rgb1";
    case Kind::TopDown8: return "topdown-rgb8";
    case Kind::TopDown24: return "topdown-rgb24";
    case Kind::TopDownFields16: return "topdown-fields16-565";
    }
    return "?";
}

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes &b, std::uint32_t v)
{
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}
inline void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
inline void set32(Bytes &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 0xff;
}
inline std::uint32_t get32(const Bytes &b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
inline void set16(Bytes &b, std::size_t at, std::uint32_t v)
{
    b[at] = v & 0xff;
    b[at + 1] = (v >> 8) & 0xff;
}

// Run-length encodes one row of palette indices, bottom-up order is the caller's.
inline void rle_row(Bytes &out, const std::vector<int> &row, bool four)
{
    std::size_t i = 0;
    while (i < row.size()) {
        std::size_t run = 1;
        while (i + run < row.size() && row[i + run] == row[i] && run < 255)
            ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(run));
            out.push_back(four ? static_cast<std::uint8_t>(row[i] << 4 | row[i]) : row[i]);
            i += run;
            continue;
        }
        // Literals until two equal neighbours start a run.
        std::size_t n = 1;
        while (i + n < row.size() && n < 255 &&
               !(i + n + 1 < row.size() && row[i + n] == row[i + n + 1]))
            ++n;
        if (n < 3) {  // too short for absolute mode: single-pixel runs
            for (std::size_t k = 0; k < n; ++k) {
                out.push_back(1);
                out.push_back(four ? static_cast<std::uint8_t>(row[i + k] << 4) : row[i + k]);
            }
        } else {
            out.push_back(0);
            out.push_back(static_cast<std::uint8_t>(n));
            std::size_t bytes = 0;
            if (four) {
                for (std::size_t k = 0; k < n; k += 2, ++bytes)
                    out.push_back(static_cast<std::uint8_t>(row[i + k] << 4 |
                                                            (k + 1 < n ? row[i + k + 1] : 0)));
            } else {
                for (std::size_t k = 0; k < n; ++k, ++bytes)
                    out.push_back(static_cast<std::uint8_t>(row[i + k]));
            }
            if (bytes & 1)
                out.push_back(0);
        }
        i += n;
    }
}

// Red, green and blue masks of a kind with 16- or 32-bit pixels (and alpha).
struct Masks {
    std::uint32_t r, g, b, a;
};
inline Masks masks_of(Kind k)
{
    switch (k) {
    case Kind::Rgb16: return {0x7c00, 0x03e0, 0x001f, 0};
    case Kind::Fields16: case Kind::TopDownFields16: return {0xf800, 0x07e0, 0x001f, 0};
    case Kind::Fields32: return {0xff000000, 0x00ff0000, 0x0000ff00, 0x000000ff};  // R, G, B, A from the top
    case Kind::V5Fields32: return {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};  // as ImageMagick writes
    default: return {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
    }
}

// What a channel of `bits` bits reads back as, widened to 8 bits by repeating its top bits.
inline std::uint8_t through_bits(std::uint8_t v, int bits)
{
    const std::uint32_t q = v >> (8 - bits);
    std::uint32_t out = 0;
    for (int shift = 8 - bits; shift > -bits; shift -= bits)
        out |= shift >= 0 ? q << shift : q >> -shift;
    return static_cast<std::uint8_t>(out);
}

inline int bit_count(std::uint32_t m)
{
    int n = 0;
    for (; m; m &= m - 1)
        ++n;
    return n;
}
inline int low_bit(std::uint32_t m)
{
    int n = 0;
    while (m && !(m & 1))
        m >>= 1, ++n;
    return n;
}

// The colour a file of this kind can hold nearest to c (16-bit kinds keep 5 or 6 bits a channel).
inline Rgb representable(Kind k, Rgb c)
{
    if (k != Kind::Rgb16 && k != Kind::Fields16 && k != Kind::TopDownFields16)
        return c;
    const Masks m = masks_of(k);
    return {through_bits(c.r, bit_count(m.r)), through_bits(c.g, bit_count(m.g)), through_bits(c.b, bit_count(m.b))};
}

inline Bytes make(Kind kind, int w, int h, const Picture &pic)
{
    int bits = 24;
    bool rle = kind == Kind::Rle4 || kind == Kind::Rle8;
    bool core = kind == Kind::Core1 || kind == Kind::Core4 || kind == Kind::Core8 ||
                kind == Kind::Core24;
    bool top_down = kind == Kind::TopDown1 || kind == Kind::TopDown8 || kind == Kind::TopDown24 ||
                    kind == Kind::TopDownFields16;
    bool fields = kind == Kind::Fields16 || kind == Kind::Fields32 || kind == Kind::V5Fields32 ||
                  kind == Kind::TopDownFields16;
    std::uint32_t header = core ? 12 : 40;
    if (kind == Kind::V4Rgb24)
        header = 108;
    if (kind == Kind::V5Rgb24 || kind == Kind::V5Rgb8 || kind == Kind::V5Fields32)
        header = 124;
    switch (kind) {
    case Kind::Rgb1: case Kind::Core1: case Kind::TopDown1: bits = 1; break;
    case Kind::Rgb4: case Kind::Rle4: case Kind::Core4: bits = 4; break;
    case Kind::Rgb8: case Kind::Rle8: case Kind::Core8: case Kind::V5Rgb8: case Kind::TopDown8: bits = 8; break;
    case Kind::Rgb16: case Kind::Fields16: case Kind::TopDownFields16: bits = 16; break;
    case Kind::Rgb32: case Kind::Fields32: case Kind::V5Fields32: bits = 32; break;
    default: bits = 24;
    }
    const Masks masks = masks_of(kind);
    auto pack = [&](Rgb c) {
        auto part = [](std::uint8_t v, std::uint32_t m) {
            return m ? (std::uint32_t(v) >> (8 - bit_count(m))) << low_bit(m) : 0u;
        };
        return part(c.r, masks.r) | part(c.g, masks.g) | part(c.b, masks.b) | part(0xff, masks.a);
    };

    std::vector<Rgb> palette;
    std::map<Rgb, int> index;
    if (bits <= 8) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Rgb c = pic(x, y);
                if (!index.count(c)) {
                    index[c] = static_cast<int>(palette.size());
                    palette.push_back(c);
                }
            }
        if (palette.size() > (1u << bits))
            throw std::runtime_error("picture has too many colours for its kind");
        if (kind == Kind::Rgb8 || kind == Kind::Rle8)
            palette.resize(256, Rgb{0, 0, 0});  // a full table, as most writers do
        else
            palette.resize(std::size_t(1) << bits, Rgb{0, 0, 0});
    }

    Bytes pixels;
    for (int stored = 0; stored < h; ++stored) {  // bottom row first, unless top-down
        const int y = top_down ? stored : h - 1 - stored;
        if (rle) {
            std::vector<int> row;
            for (int x = 0; x < w; ++x)
                row.push_back(index[pic(x, y)]);
            rle_row(pixels, row, bits == 4);
            pixels.push_back(0);  // end of line
            pixels.push_back(0);
            continue;
        }
        Bytes row;
        if (bits <= 8) {
            int acc = 0, used = 0;
            for (int x = 0; x < w; ++x) {
                acc = acc << bits | index[pic(x, y)];
                used += bits;
                if (used == 8) {
                    row.push_back(static_cast<std::uint8_t>(acc));
                    acc = used = 0;
                }
            }
            if (used)
                row.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
        } else if (bits == 16 || fields) {
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = pack(pic(x, y));
                for (int i = 0; i < bits / 8; ++i)
                    row.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            }
        } else {
            for (int x = 0; x < w; ++x) {
                Rgb c = pic(x, y);
                row.push_back(c.b);
                row.push_back(c.g);
                row.push_back(c.r);
                if (bits == 32)
                    row.push_back(0);
            }
        }
        while (row.size() % 4)
            row.push_back(0);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    if (rle) {
        pixels.push_back(0);  // end of bitmap
        pixels.push_back(1);
    }

    const std::uint32_t entry = core ? 3 : 4;
    const std::uint32_t mask_bytes = fields && header == 40 ? 12 : 0;  // masks after a 40-byte header
    const std::uint32_t offset = 14 + header + mask_bytes + entry * static_cast<std::uint32_t>(palette.size());
    Bytes out;
    out.push_back('B');
    out.push_back('M');
    put32(out, offset + static_cast<std::uint32_t>(pixels.size()));
    put32(out, 0);
    put32(out, offset);
    put32(out, header);
    if (core) {
        put16(out, w);
        put16(out, h);
        put16(out, 1);
        put16(out, bits);
    } else {
        put32(out, static_cast<std::uint32_t>(w));
        put32(out, static_cast<std::uint32_t>(top_down ? -h : h));
        put16(out, 1);
        put16(out, bits);
        put32(out, kind == Kind::Rle8 ? 1 : kind == Kind::Rle4 ? 2 : fields ? 3 : 0);
        put32(out, static_cast<std::uint32_t>(pixels.size()));
        put32(out, 2835);
        put32(out, 2835);
        put32(out, 0);
        put32(out, 0);
        if (header > 40 || fields) {  // the masks, inside a larger header or right after this one
            put32(out, masks.r);
            put32(out, masks.g);
            put32(out, masks.b);
        }
        if (header > 40) {
            put32(out, masks.a);
            put32(out, 0x73524742);  // colour space "sRGB"
            for (int i = 0; i < 12; ++i)  // end points and gammas: unused for sRGB
                put32(out, 0);
            if (header == 124)
                for (std::uint32_t v : {4u /* intent: perceptual */, 0u, 0u, 0u})  // no profile
                    put32(out, v);
        }
    }
    for (const Rgb &c : palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        if (!core)
            out.push_back(0);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// A 24-bit picture of one colour.
inline Bytes uniform(int w, int h, Rgb c)
{
    return make(Kind::Rgb24, w, h, [c](int, int) { return c; });
}

// An 8-bit run-length file as long as its pixels allow: every row written as
// literal runs of 255 pixels (and the rest), all of palette entry 0, whose
// colour is c. 16384 x 16384 makes 272 MB of stream to walk.
inline Bytes rle8_literals(int w, int h, Rgb c)
{
    Bytes out = {'B', 'M'};
    put32(out, 0);  // file size, below
    put32(out, 0);
    put32(out, 14 + 40 + 4);
    put32(out, 40);
    put32(out, w);
    put32(out, h);
    put16(out, 1);
    put16(out, 8);
    put32(out, 1);  // RLE8
    put32(out, 0);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 1);
    put32(out, 0);
    out.insert(out.end(), {c.b, c.g, c.r, 0});
    std::size_t row = 0;
    for (int left = w; left > 0; left -= 255) {
        const int n = left < 255 ? left : 255;
        row += 2 + n + (n & 1);
    }
    out.reserve(out.size() + (row + 2) * h + 2);
    for (int y = 0; y < h; ++y) {
        for (int left = w; left > 0; left -= 255) {
            const int n = left < 255 ? left : 255;
            if (n < 3) {  // too short for a literal: runs of one
                for (int i = 0; i < n; ++i)
                    out.insert(out.end(), {1, 0});
                continue;
            }
            out.insert(out.end(), {0, std::uint8_t(n)});
            out.insert(out.end(), static_cast<std::size_t>(n + (n & 1)), 0);
        }
        out.insert(out.end(), {0, 0});  // end of line
    }
    out.insert(out.end(), {0, 1});  // end of bitmap
    set32(out, 2, static_cast<std::uint32_t>(out.size()));
    return out;
}

// The whole file at path; empty if it cannot be read.
inline Bytes load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bytes to path, replacing what was there (seen half-written meanwhile).
inline void save(const std::string &path, const Bytes &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Writes the bytes beside path, then renames them over it: never seen half-written.
inline void save_by_rename(const std::string &path, const Bytes &bytes)
{
    save(path + ".part", bytes);
    std::error_code ignored;  // a rename that replaces, on every platform
    std::filesystem::rename(path + ".part", path, ignored);
}

}  // namespace bmp
