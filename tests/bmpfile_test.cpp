// The texture file's check, decoding and scaling, on files made here byte by byte.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include <allegro.h>
#include <gtest/gtest.h>

#include "bmp_writer.h"
#include "bmpfile.h"

using bmp::Bytes;
using bmp::Kind;
using bmp::Rgb;

namespace {

// Sixteen clearly different colours.
const Rgb COLOURS[16] = {{0, 0, 0},       {255, 255, 255}, {200, 30, 30},  {30, 200, 30},
                         {30, 30, 200},   {220, 220, 40},  {40, 220, 220}, {220, 40, 220},
                         {120, 60, 10},   {10, 120, 60},   {60, 10, 120},  {250, 140, 0},
                         {0, 140, 250},   {140, 250, 0},   {90, 90, 90},   {170, 170, 170}};

int colours_of(Kind k)
{
    switch (k) {
    case Kind::Rgb1: case Kind::Core1: return 2;
    case Kind::Rgb4: case Kind::Rle4: case Kind::Core4: return 16;
    case Kind::Rgb8: case Kind::Rle8: case Kind::Core8: return 256;
    default: return 1 << 24;
    }
}

// A picture with runs on its left half and no two equal neighbours on its right,
// so run-length files use both encoded runs and literal (absolute) runs.
bmp::Picture test_picture(Kind k, int w)
{
    const int n = colours_of(k);
    return [n, w](int x, int y) {
        if (n > 256)
            return Rgb{std::uint8_t(x * 37 + y), std::uint8_t(y * 53 + x), std::uint8_t((x ^ y) * 11)};
        const int i = x < w / 2 ? (x / 3 + y * 5) : (x + 2 * y);
        if (n == 256)
            return Rgb{std::uint8_t(i * 29 % 256), std::uint8_t(i * 7 % 256), std::uint8_t(i % 256)};
        return COLOURS[i % n];
    };
}

// Allegro keeps palettes at 6 bits a channel, so paletted colours come back
// within 4 of what the file says; true-colour ones come back exact.
bool close_to(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}
constexpr int PALETTE_TOLERANCE = 4;

Rgb pixel(BITMAP *b, int x, int y)
{
    const int c = getpixel(b, x, y);
    return {std::uint8_t(getr_depth(bitmap_color_depth(b), c)), std::uint8_t(getg_depth(bitmap_color_depth(b), c)),
            std::uint8_t(getb_depth(bitmap_color_depth(b), c))};
}

struct BitmapDeleter {
    void operator()(BITMAP *b) const { if (b) destroy_bitmap(b); }
};
using Image = std::unique_ptr<BITMAP, BitmapDeleter>;

const Kind ALL_KINDS[] = {Kind::Rgb1, Kind::Rgb4,  Kind::Rgb8,  Kind::Rgb24, Kind::Rgb32, Kind::Rle4,
                          Kind::Rle8, Kind::Core1, Kind::Core4, Kind::Core8, Kind::Core24};

}  // namespace

// --- Files Allegro reads correctly: accepted and decoded to their own pixels ---

TEST(BmpGoodFiles, EveryKindAndSizeDecodesToItsPixels)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {13, 7}, {2, 64}, {64, 3}, {31, 33}};
    for (Kind kind : ALL_KINDS)
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(std::string(bmp::name(kind)) + " " + std::to_string(w) + "x" + std::to_string(h));
            const bmp::Picture pic = test_picture(kind, w);
            const Bytes file = bmp::make(kind, w, h, pic);
            ASSERT_EQ(bmp_problem(file.data(), file.size()), nullptr);
            Image image(bmp_decode(file.data(), file.size()));
            ASSERT_TRUE(image);
            ASSERT_EQ(image->w, w);
            ASSERT_EQ(image->h, h);
            EXPECT_EQ(bitmap_color_depth(image.get()), 32);
            const int tolerance = colours_of(kind) <= 256 ? PALETTE_TOLERANCE : 0;
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (!close_to(pixel(image.get(), x, y), pic(x, y), tolerance) && wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y;
        }
}

TEST(BmpGoodFiles, LargestAcceptedSideIsRead)
{
    const Bytes wide = bmp::uniform(16384, 1, {9, 99, 199});
    ASSERT_EQ(bmp_problem(wide.data(), wide.size()), nullptr);
    Image image(bmp_decode(wide.data(), wide.size()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->w, 16384);
    EXPECT_TRUE(pixel(image.get(), 16383, 0) == (Rgb{9, 99, 199}));
}

// --- Malformed files: each rejected before the reader sees it -------------------

namespace {

Bytes base24() { return bmp::uniform(4, 4, {10, 20, 30}); }
Bytes base8() { return bmp::make(Kind::Rgb8, 4, 4, [](int x, int) { return COLOURS[x]; }); }
Bytes base_rle8() { return bmp::make(Kind::Rle8, 8, 2, [](int x, int) { return COLOURS[x / 4]; }); }

// A run-length file of the given width and height whose pixel stream is `stream`.
Bytes rle8_with(int w, int h, Bytes stream)
{
    // Palette entry i is COLOURS[i] for the first two entries.
    Bytes b = bmp::make(Kind::Rle8, w, h, [](int x, int) { return COLOURS[x % 2]; });
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    b.resize(offset);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}
Bytes rle4_with(int w, int h, Bytes stream)
{
    Bytes b = bmp::make(Kind::Rle4, w, h, [](int x, int) { return COLOURS[x % 2]; });
    b.resize(14 + 40 + 16 * 4);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

Bytes with32(Bytes b, std::size_t at, std::uint32_t v) { bmp::set32(b, at, v); return b; }
Bytes with16(Bytes b, std::size_t at, std::uint32_t v) { bmp::set16(b, at, v); return b; }
Bytes cut(Bytes b, std::size_t n) { b.resize(b.size() - n); return b; }

struct BadCase {
    const char *what;
    Bytes file;
};

std::vector<BadCase> bad_cases()
{
    return {
        {"empty file", {}},
        {"one byte", {'B'}},
        {"wrong magic", with16(base24(), 0, 0x4d42 ^ 0x0101)},
        {"header cut short", cut(base24(), base24().size() - 30)},
        {"file header only", cut(base24(), base24().size() - 14)},
        {"108-byte header", with32(base24(), 14, 108)},
        {"124-byte header", with32(base24(), 14, 124)},
        {"zero header size", with32(base24(), 14, 0)},
        {"two planes", with16(base24(), 26, 2)},
        {"zero planes", with16(base24(), 26, 0)},
        {"16 bits", with16(base24(), 28, 16)},
        {"2 bits", with16(base24(), 28, 2)},
        {"0 bits", with16(base24(), 28, 0)},
        {"bitfields", with32(base24(), 30, 3)},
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
        {"height -2 (top-down)", with32(base24(), 22, static_cast<std::uint32_t>(-2))},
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
             b.insert(b.begin() + 54, 4000, 0);
             bmp::set32(b, 10, 54 + 4000);
             return b;
         }()},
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
        {"RLE4 run past the right edge", rle4_with(3, 1, {4, 0x11, 0, 1})},
        {"RLE4 literal past the right edge", rle4_with(3, 1, {0, 4, 0x12, 0x34, 0, 1})},
        {"RLE4 literal cut short", rle4_with(8, 1, {0, 8, 0x12, 0x34})},
        {"RLE4 no end marker", rle4_with(2, 1, {2, 0x11, 0, 0})},
    };
}

}  // namespace

TEST(BmpBadFiles, RejectedBeforeDecodingAndMakeNoImage)
{
    for (const BadCase &c : bad_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(bmp_problem(c.file.data(), c.file.size()), nullptr);
        const char *why = nullptr;
        Image image(texture_image(c.file.data(), c.file.size(), 128, &why));
        EXPECT_FALSE(image);
        EXPECT_NE(why, nullptr);
    }
}

// Streams that stay inside the image but use every escape, right up to the edges.
TEST(BmpGoodFiles, RunLengthEscapesThatStayInsideAreAccepted)
{
    const std::pair<const char *, Bytes> cases[] = {
        {"rows filled exactly, then end", rle8_with(4, 2, {4, 1, 0, 0, 4, 2, 0, 1})},
        {"end without a last end-of-line", rle8_with(4, 2, {4, 1, 0, 0, 4, 2, 0, 0, 0, 1})},
        {"delta to the last column", rle8_with(4, 2, {0, 2, 3, 1, 1, 3, 0, 1})},
        {"delta to the right edge, no write", rle8_with(4, 2, {0, 2, 4, 0, 0, 1})},
        {"literal of three, padded", rle8_with(4, 1, {0, 3, 1, 2, 3, 0, 0, 1})},
        {"end straight away", rle8_with(4, 2, {0, 1})},
        {"RLE4 odd literal, padded", rle4_with(3, 1, {0, 3, 0x12, 0x30, 0, 1})},
    };
    for (const auto &[what, file] : cases) {
        SCOPED_TRACE(what);
        ASSERT_EQ(bmp_problem(file.data(), file.size()), nullptr);
        Image image(bmp_decode(file.data(), file.size()));
        EXPECT_TRUE(image);
    }
}

// A delta leaves pixels unwritten: they take palette entry 0; the run lands where it points.
TEST(BmpGoodFiles, RunLengthDeltaPlacesTheNextRun)
{
    const Bytes file = rle8_with(4, 2, {0, 2, 2, 1, 2, 1, 0, 1});  // skip to (2, top row), two of colour 1
    Image image(bmp_decode(file.data(), file.size()));
    ASSERT_TRUE(image);
    EXPECT_TRUE(close_to(pixel(image.get(), 2, 0), COLOURS[1], PALETTE_TOLERANCE));
    EXPECT_TRUE(close_to(pixel(image.get(), 3, 0), COLOURS[1], PALETTE_TOLERANCE));
    EXPECT_TRUE(close_to(pixel(image.get(), 1, 0), COLOURS[0], PALETTE_TOLERANCE));
    EXPECT_TRUE(close_to(pixel(image.get(), 2, 1), COLOURS[0], PALETTE_TOLERANCE));
}

// --- Scaling: any size and shape becomes side x side, picture kept upright -----

TEST(TextureImage, AnySourceSizeIsStretchedToTheSide)
{
    // Left half red, right half blue; top half bright, bottom half dark.
    auto pic_of = [](int w, int h) {
        return [w, h](int x, int y) {
            const std::uint8_t v = y < h / 2 ? 250 : 60;
            return x < w / 2 ? Rgb{v, 0, 0} : Rgb{0, 0, v};
        };
    };
    const std::pair<int, int> sizes[] = {{2, 2}, {4, 300}, {300, 4}, {128, 128}, {1000, 17}, {130, 126}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Bytes file = bmp::make(Kind::Rgb24, w, h, pic_of(w, h));
        const char *why = nullptr;
        Image scaled(texture_image(file.data(), file.size(), 128, &why));
        ASSERT_TRUE(scaled) << why;
        EXPECT_EQ(scaled->w, 128);
        EXPECT_EQ(scaled->h, 128);
        EXPECT_TRUE(pixel(scaled.get(), 5, 5) == (Rgb{250, 0, 0}));
        EXPECT_TRUE(pixel(scaled.get(), 122, 5) == (Rgb{0, 0, 250}));
        EXPECT_TRUE(pixel(scaled.get(), 5, 122) == (Rgb{60, 0, 0}));
        EXPECT_TRUE(pixel(scaled.get(), 122, 122) == (Rgb{0, 0, 60}));
    }
}

TEST(TextureImage, PalettedFilesKeepTheirColoursWhenScaled)
{
    for (Kind kind : {Kind::Rgb1, Kind::Rgb4, Kind::Rle8, Kind::Core8}) {
        SCOPED_TRACE(bmp::name(kind));
        const Bytes file = bmp::make(kind, 2, 2, [](int x, int) { return COLOURS[x]; });
        const char *why = nullptr;
        Image scaled(texture_image(file.data(), file.size(), 128, &why));
        ASSERT_TRUE(scaled) << why;
        EXPECT_TRUE(close_to(pixel(scaled.get(), 10, 64), COLOURS[0], PALETTE_TOLERANCE));
        EXPECT_TRUE(close_to(pixel(scaled.get(), 100, 64), COLOURS[1], PALETTE_TOLERANCE));
    }
}

// --- Reading the file -----------------------------------------------------------

TEST(ReadFile, ReadsEveryByteAndNamesWhyItCannot)
{
    char dir[] = "/tmp/cube-read-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/file.bmp";
    Bytes content(200000);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 7);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(content.data()), content.size());

    std::vector<unsigned char> got;
    const char *why = nullptr;
    EXPECT_TRUE(read_file(path.c_str(), got, &why));
    EXPECT_EQ(got, content);

    EXPECT_FALSE(read_file((std::string(dir) + "/missing.bmp").c_str(), got, &why));
    EXPECT_STREQ(why, "No such file or directory");
    EXPECT_FALSE(read_file(dir, got, &why)) << "a directory is not a texture";

    std::remove(path.c_str());
    rmdir(dir);
}
