// Writes BMP files of every kind Allegro reads, from a picture given pixel by
// pixel, so tests and the fuzz corpus know exactly what each file shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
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

enum class Kind { Rgb1, Rgb4, Rgb8, Rgb24, Rgb32, Rle4, Rle8, Core1, Core4, Core8, Core24 };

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

inline Bytes make(Kind kind, int w, int h, const Picture &pic)
{
    int bits = 24;
    bool rle = kind == Kind::Rle4 || kind == Kind::Rle8;
    bool core = kind == Kind::Core1 || kind == Kind::Core4 || kind == Kind::Core8 ||
                kind == Kind::Core24;
    switch (kind) {
    case Kind::Rgb1: case Kind::Core1: bits = 1; break;
    case Kind::Rgb4: case Kind::Rle4: case Kind::Core4: bits = 4; break;
    case Kind::Rgb8: case Kind::Rle8: case Kind::Core8: bits = 8; break;
    case Kind::Rgb32: bits = 32; break;
    default: bits = 24;
    }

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
    for (int y = h - 1; y >= 0; --y) {  // bottom row first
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

    const std::uint32_t header = core ? 12 : 40;
    const std::uint32_t entry = core ? 3 : 4;
    const std::uint32_t offset = 14 + header + entry * static_cast<std::uint32_t>(palette.size());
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
        put32(out, static_cast<std::uint32_t>(h));
        put16(out, 1);
        put16(out, bits);
        put32(out, kind == Kind::Rle8 ? 1 : kind == Kind::Rle4 ? 2 : 0);
        put32(out, static_cast<std::uint32_t>(pixels.size()));
        put32(out, 2835);
        put32(out, 2835);
        put32(out, 0);
        put32(out, 0);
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

// Writes the bytes to path, replacing what was there (seen half-written meanwhile).
inline void save(const std::string &path, const Bytes &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Writes the bytes beside path, then renames them over it: never seen half-written.
inline void save_by_rename(const std::string &path, const Bytes &bytes)
{
    save(path + ".part", bytes);
    std::rename((path + ".part").c_str(), path.c_str());
}

}  // namespace bmp
