// Test files shared by the unit tests, the fuzz corpus and the soak: good files
// of every kind Allegro reads, and malformed ones of every class it mishandles.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bmp_writer.h"

namespace bmp_cases {

using bmp::Bytes;
using bmp::Kind;
using bmp::Rgb;

// Sixteen clearly different colours.
inline const Rgb COLOURS[16] = {{0, 0, 0},       {255, 255, 255}, {200, 30, 30},  {30, 200, 30},
                         {30, 30, 200},   {220, 220, 40},  {40, 220, 220}, {220, 40, 220},
                         {120, 60, 10},   {10, 120, 60},   {60, 10, 120},  {250, 140, 0},
                         {0, 140, 250},   {140, 250, 0},   {90, 90, 90},   {170, 170, 170}};

// How many distinct colours a test picture of this kind may use: the palette's capacity for 1, 4
// and 8 bits, whatever the header version or row order. test_picture picks its formula from the
// result, and the decoding test uses it to decide whether palette rounding has to be tolerated.
inline int colours_of(Kind k)
{
    switch (k) {
    case Kind::Rgb1: case Kind::Core1: return 2;
    case Kind::Rgb4: case Kind::Rle4: case Kind::Core4: return 16;
    case Kind::Rgb8: case Kind::Rle8: case Kind::Core8: case Kind::V5Rgb8: case Kind::TopDown8: return 256;
    case Kind::TopDown1: return 2;
    // Kinds without a palette land here, the 16-bit ones too, so callers should only compare this
    // with 256, not take it as an exact count. A new paletted kind needs a case above: left here
    // it would get the true-colour picture, and bmp::make throws once that has more colours than
    // the palette holds.
    default: return 1 << 24;
    }
}

// A picture with runs on its left half and no two equal neighbours on its right,
// so run-length files use both encoded runs and literal (absolute) runs; its
// colours are ones the kind holds exactly.
inline bmp::Picture test_picture(Kind k, int w)
{
    const int n = colours_of(k);
    // The picture is returned as a function and outlives this call, so everything is captured by
    // value.
    return [n, w, k](int x, int y) {
        if (n > 256)
            return bmp::representable(
                k, Rgb{std::uint8_t(x * 37 + y), std::uint8_t(y * 53 + x), std::uint8_t((x ^ y) * 11)});
        // At width 13 the top row's left half (x 0 to 5) gives 0 0 0 1 1 1, two runs of three, and
        // the rest gives 6, 7, 8 up to 12. Consecutive numbers still differ after the modulo
        // below, even with two colours. The y terms make successive rows differ.
        const int i = x < w / 2 ? (x / 3 + y * 5) : (x + 2 * y);
        // All three channels depend only on i modulo 256, so however large the picture is it never
        // needs more than 256 palette entries; blue alone already tells the 256 apart.
        if (n == 256)
            return Rgb{std::uint8_t(i * 29 % 256), std::uint8_t(i * 7 % 256), std::uint8_t(i % 256)};
        return COLOURS[i % n];
    };
}

// The kinds Allegro's own reader takes.
inline const Kind LIBRARY_KINDS[] = {Kind::Rgb1, Kind::Rgb4,  Kind::Rgb8,  Kind::Rgb24, Kind::Rgb32, Kind::Rle4,
                                     Kind::Rle8, Kind::Core1, Kind::Core4, Kind::Core8, Kind::Core24};
// The kinds common tools write that only this program reads, each with the
// plain kind that holds the same picture.
inline const std::pair<Kind, Kind> NEW_KINDS[] = {
    {Kind::Rgb16, Kind::Rgb24},        {Kind::Fields16, Kind::Rgb24},  {Kind::Fields32, Kind::Rgb24},
    {Kind::V4Rgb24, Kind::Rgb24},      {Kind::V5Rgb24, Kind::Rgb24},   {Kind::V5Rgb8, Kind::Rgb8},
    {Kind::V5Fields32, Kind::Rgb24},   {Kind::TopDown1, Kind::Rgb1},   {Kind::TopDown8, Kind::Rgb8},
    {Kind::TopDown24, Kind::Rgb24},    {Kind::TopDownFields16, Kind::Rgb24},
};

// A 102-byte file: 54 bytes of headers, then four rows of 12 bytes that need no padding. Cutting
// 48 bytes therefore removes exactly the pixels.
inline Bytes base24() { return bmp::uniform(4, 4, {10, 20, 30}); }
inline Bytes base8() { return bmp::make(Kind::Rgb8, 4, 4, [](int x, int) { return COLOURS[x]; }); }
// Its three masks follow the 40-byte header, red at 54, green at 58 and blue at 62, so the pixels
// start at 66. The mask cases below patch those offsets.
inline Bytes base_fields16() { return bmp::make(Kind::Fields16, 4, 4, [](int x, int) { return COLOURS[x]; }); }
inline Bytes base_rle8() { return bmp::make(Kind::Rle8, 8, 2, [](int x, int) { return COLOURS[x / 4]; }); }

// A run-length file of the given width and height whose pixel stream is `stream`.
inline Bytes rle8_with(int w, int h, Bytes stream)
{
    // Palette entry i is COLOURS[i] for the first two entries.
    Bytes b = bmp::make(Kind::Rle8, w, h, [](int x, int) { return COLOURS[x % 2]; });
    // This is 1078, where the stream begins, because bmp::make always fills an Rle8 palette up to
    // 256 entries.
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    // Drops the stream bmp::make encoded and keeps the headers and palette. The size fields in the
    // headers still describe the dropped stream.
    b.resize(offset);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}
// The 4-bit counterpart: the palette has 16 entries, so the stream starts at 118, and each pixel
// byte holds two indices, the high half first. Entry 1 is white only from width 2 up; at width 1
// the picture shows one colour and the other entries are black filler.
inline Bytes rle4_with(int w, int h, Bytes stream)
{
    Bytes b = bmp::make(Kind::Rle4, w, h, [](int x, int) { return COLOURS[x % 2]; });
    b.resize(14 + 40 + 16 * 4);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// These helpers take the file by value, so a base file can be patched inside an expression. Values
// are stored low byte first, and the offset is not checked against the file's size.
inline Bytes with32(Bytes b, std::size_t at, std::uint32_t v) { bmp::set32(b, at, v); return b; }
inline Bytes with16(Bytes b, std::size_t at, std::uint32_t v) { bmp::set16(b, at, v); return b; }
// Removes the last n bytes; n must not exceed the size, or the unsigned subtraction wraps round.
inline Bytes cut(Bytes b, std::size_t n) { b.resize(b.size() - n); return b; }

// The same file with its palette of `entries` taken out: pixels right after the headers.
inline Bytes without_palette(Bytes b, std::size_t entries)
{
    // Works only for files with a 40-byte header and four-byte palette entries, since the palette
    // must start at 54.
    b.erase(b.begin() + 54, b.begin() + 54 + static_cast<std::ptrdiff_t>(4 * entries));
    bmp::set32(b, 10, 54);
    // Keeps the size field true, so the absent palette is the only thing wrong: base8 shrinks from
    // 1094 to 70 bytes.
    bmp::set32(b, 2, static_cast<std::uint32_t>(b.size()));
    return b;
}

struct BadCase {
    const char *what;
    Bytes file;
};

inline std::vector<BadCase> bad_cases()
{
    // Patched offsets: 10 pixel offset, 14 header size, 18 width, 22 height, 26 planes, 28 bits,
    // 30 compression. In streams, a non-zero count precedes its colour; 0 0 ends a row, 0 1 the
    // image, 0 2 moves by the next two bytes, and 0 with 3 or more starts a literal. Runs may
    // reach into a row's padding, so at width 3 a run of 4 is accepted elsewhere, while 5 must be
    // rejected here.
    return {
        {"empty file", {}},
        {"one byte", {'B'}},
        {"wrong magic", with16(base24(), 0, 0x4d42 ^ 0x0101)},
        {"header cut short", cut(base24(), base24().size() - 30)},
        {"file header only", cut(base24(), base24().size() - 14)},
        {"108-byte header over a 40-byte one", with32(base24(), 14, 108)},
        {"124-byte header over a 40-byte one", with32(base24(), 14, 124)},
        {"64-byte header", with32(base24(), 14, 64)},
        {"124-byte header cut short", cut(bmp::make(Kind::V5Rgb24, 1, 1, [](int, int) { return COLOURS[2]; }), 80)},
        {"zero header size", with32(base24(), 14, 0)},
        {"two planes", with16(base24(), 26, 2)},
        {"zero planes", with16(base24(), 26, 0)},
        {"2 bits", with16(base24(), 28, 2)},
        {"0 bits", with16(base24(), 28, 0)},
        {"bit fields on 24 bits", with32(base24(), 30, 3)},
        {"bit fields on 8 bits", with32(base8(), 30, 3)},
        {"bit fields, masks overlap", with32(base_fields16(), 58, 0x0fe0)},
        {"bit fields, mask with a gap", with32(base_fields16(), 54, 0xd800)},
        {"bit fields, mask outside 16 bits", with32(base_fields16(), 62, 0x1001f)},
        {"bit fields, empty mask", with32(base_fields16(), 58, 0)},
        {"bit fields, masks cut short", cut(with32(base_fields16(), 10, 54), base_fields16().size() - 60)},
        {"bit fields, pixels inside the masks", with32(base_fields16(), 10, 54)},
        {"jpeg inside", with32(base24(), 30, 4)},
        {"unknown compression", with32(base24(), 30, 0x7fffffff)},
        {"RLE8 on 24 bits", with32(base24(), 30, 1)},
        {"RLE4 on 8 bits", with32(base8(), 30, 2)},
        {"RLE8 on 4 bits", with32(bmp::make(Kind::Rle4, 2, 2, [](int, int) { return COLOURS[2]; }), 30, 1)},
        {"zero width", with32(base24(), 18, 0)},
        {"negative width", with32(base24(), 18, static_cast<std::uint32_t>(-4))},
        {"width 2^30", with32(base24(), 18, 1u << 30)},
        {"width 16385", with32(base24(), 18, 16385)},
        {"zero height", with32(base24(), 22, 0)},
        {"RLE8 stored top-down", with32(base_rle8(), 22, static_cast<std::uint32_t>(-2))},
        {"height -2^31", with32(base24(), 22, 0x80000000u)},
        {"height 16385", with32(base24(), 22, 16385)},
        {"height 2^31-1", with32(base24(), 22, 0x7fffffffu)},
        {"core header zero width", with16(bmp::make(Kind::Core24, 3, 3, [](int, int) { return COLOURS[3]; }), 18, 0)},
        {"core header width 65535", with16(bmp::make(Kind::Core24, 3, 3, [](int, int) { return COLOURS[3]; }), 18, 65535)},
        {"pixel offset past the end", with32(base24(), 10, 0x7ffffff0u)},
        {"pixel offset just past the end", with32(base24(), 10, static_cast<std::uint32_t>(base24().size() + 1))},
        {"pixel offset inside the header", with32(base24(), 10, 40)},
        {"palette of 257 colours", [] {
             Bytes b = base8();
             // A 257th entry goes in front, and the offset moves with the pixels to 1082, so the
             // file is consistent apart from having more colours than 8 bits can index.
             b.insert(b.begin() + 54, 4, 0);
             bmp::set32(b, 10, 54 + 257 * 4);
             return b;
         }()},
        {"palette of 3 colours on 1 bit", [] {
             Bytes b = bmp::make(Kind::Rgb1, 8, 1, [](int x, int) { return COLOURS[x & 1]; });
             b.insert(b.begin() + 54, 4, 0);
             bmp::set32(b, 10, 54 + 3 * 4);
             return b;
         }()},
        {"palette on 24 bits, 1000 colours", [] {
             Bytes b = base24();
             // 4000 bytes make 1000 four-byte entries, placed where a 24-bit file normally has its
             // pixels.
             b.insert(b.begin() + 54, 4000, 0);
             bmp::set32(b, 10, 54 + 4000);
             return b;
         }()},
        {"8 bits, no palette", without_palette(base8(), 256)},
        {"4 bits, no palette", without_palette(bmp::make(Kind::Rgb4, 4, 4, [](int x, int) { return COLOURS[x]; }), 16)},
        {"1 bit, no palette", without_palette(bmp::make(Kind::Rgb1, 4, 4, [](int x, int) { return COLOURS[x & 1]; }), 2)},
        {"pixel data one byte short", cut(base24(), 1)},
        {"pixel data missing", cut(base24(), 48)},
        {"8-bit pixel data short", cut(base8(), 1)},
        {"RLE8 no end marker", cut(base_rle8(), 2)},
        {"RLE8 stream empty", rle8_with(4, 2, {})},
        {"RLE8 run past the right edge", rle8_with(4, 2, {5, 1, 0, 1})},
        {"RLE8 runs add up past the edge", rle8_with(4, 2, {3, 1, 2, 1, 0, 1})},
        {"RLE8 literal past the right edge", rle8_with(4, 2, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1})},
        {"RLE8 literal cut short", rle8_with(4, 2, {0, 4, 1, 2})},
        {"RLE8 rows past the top", rle8_with(4, 2, {4, 1, 0, 0, 4, 1, 0, 0, 4, 1, 0, 1})},
        {"RLE8 delta past the right edge", rle8_with(4, 2, {0, 2, 5, 0, 0, 1})},
        {"RLE8 delta past the top", rle8_with(4, 2, {0, 2, 0, 2, 0, 1})},
        {"RLE8 delta past the top by 255", rle8_with(4, 2, {0, 2, 0, 255, 1, 1, 0, 1})},
        {"RLE8 delta cut short", rle8_with(4, 2, {0, 2, 1})},
        {"RLE8 odd tail byte only", rle8_with(4, 2, {4, 1, 0})},
        {"RLE8 run past the row's padding", rle8_with(3, 2, {5, 1, 0, 1})},
        {"RLE8 literal past the row's padding", rle8_with(5, 2, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1})},
        {"RLE8 a run after one into the padding", rle8_with(3, 2, {4, 1, 1, 1, 0, 1})},
        {"RLE8 run into the padding past the top", rle8_with(3, 1, {3, 1, 0, 0, 4, 1, 0, 1})},
        {"RLE4 run past the row's padding", rle4_with(3, 1, {9, 0x11, 0, 1})},
        {"RLE4 literal past the row's padding", rle4_with(3, 1, {0, 9, 0x12, 0x34, 0x56, 0x78, 0x90, 0, 0, 1})},
        {"RLE4 literal cut short", rle4_with(8, 1, {0, 8, 0x12, 0x34})},
        {"RLE4 no end marker", rle4_with(2, 1, {2, 0x11, 0, 0})},
    };
}

struct NamedFile {
    std::string name;
    Bytes file;
};

// Good files of every kind, at sizes that matter: 1x1, odd widths, thin strips.
inline std::vector<NamedFile> good_files()
{
    // At width 13 a 1-bit row ends in a partly filled byte and a 24-bit row is 39 bytes, padded to
    // 40.
    const std::pair<int, int> sizes[] = {{1, 1}, {13, 7}, {2, 64}, {64, 3}, {31, 33}};
    std::vector<NamedFile> files;
    std::vector<Kind> kinds(std::begin(LIBRARY_KINDS), std::end(LIBRARY_KINDS));
    // Only the first of each pair is new; the second is a plain kind already in the list.
    for (const auto &pair : NEW_KINDS)
        kinds.push_back(pair.first);
    // 22 kinds at five sizes give 110 files, each with its own name, such as rgb1-13x7.
    for (Kind kind : kinds)
        for (auto [w, h] : sizes)
            files.push_back({std::string(bmp::name(kind)) + "-" + std::to_string(w) + "x" + std::to_string(h),
                             bmp::make(kind, w, h, test_picture(kind, w))});
    return files;
}

}  // namespace bmp_cases
