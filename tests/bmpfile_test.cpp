// The texture file's check, decoding and scaling, on files made here byte by byte.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include <allegro.h>
#include <gtest/gtest.h>

#include "bmp_cases.h"
#include "bmp_writer.h"
#include "bmpdecode.h"
#include "bmpfile.h"
#include "full_decode.h"

using bmp::Bytes;
using bmp::Kind;
using bmp::Rgb;
using namespace bmp_cases;

namespace {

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

}  // namespace

// --- Files Allegro reads correctly: accepted and decoded to their own pixels ---

TEST(BmpGoodFiles, EveryKindAndSizeDecodesToItsPixels)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {13, 7}, {2, 64}, {64, 3}, {31, 33}, {128, 128}};
    for (Kind kind : LIBRARY_KINDS)
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(std::string(bmp::name(kind)) + " " + std::to_string(w) + "x" + std::to_string(h));
            const bmp::Picture pic = test_picture(kind, w);
            const Bytes file = bmp::make(kind, w, h, pic);
            ASSERT_EQ(bmp_problem(file.data(), file.size()), nullptr);
            Image image(reference_decode(file.data(), file.size()));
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

namespace {

// The texture made from the file's picked pixels is the one the whole image
// (or the one of `decoded`, where the library cannot read the file as it
// stands), decoded and stretched by the library, gives.
void expect_the_full_decodes_texture(const Bytes &file, const Bytes &decoded)
{
    const char *why = nullptr;
    Image texture(texture_image(file.data(), file.size(), 128, &why));
    ASSERT_TRUE(texture) << why;
    Image reference(full_decode_texture(decoded.data(), decoded.size(), 128));
    ASSERT_TRUE(reference);
    EXPECT_EQ(first_difference(texture.get(), reference.get()), -1);
}
void expect_the_full_decodes_texture(const Bytes &file) { expect_the_full_decodes_texture(file, file); }

}  // namespace

// Runs that reach into their row's padding (to 32 bits: 4 pixels at 8 bits, 8
// at 4 bits), as writers that encode the padded row make them: cut at the
// row's end, the texture that of the same stream with the runs ending there.
TEST(BmpGoodFiles, RunsIntoTheRowsPaddingAreCutAtItsEnd)
{
    const struct {
        const char *what;
        Bytes padded, exact;
    } cases[] = {
        {"RLE8 run", rle8_with(3, 2, {4, 1, 0, 0, 3, 0, 0, 1}), rle8_with(3, 2, {3, 1, 0, 0, 3, 0, 0, 1})},
        {"RLE8 literal", rle8_with(3, 2, {0, 4, 1, 0, 1, 1, 0, 0, 2, 0, 0, 1}),
         rle8_with(3, 2, {0, 3, 1, 0, 1, 0, 0, 0, 2, 0, 0, 1})},
        {"RLE8 width 1, three over", rle8_with(1, 2, {4, 1, 0, 0, 4, 0, 0, 1}), rle8_with(1, 2, {1, 1, 0, 0, 1, 0, 0, 1})},
        {"RLE8 the top row", rle8_with(5, 2, {5, 0, 0, 0, 2, 1, 6, 0, 0, 1}), rle8_with(5, 2, {5, 0, 0, 0, 2, 1, 3, 0, 0, 1})},
        {"RLE4 run", rle4_with(3, 2, {8, 0x10, 0, 0, 3, 0x01, 0, 1}), rle4_with(3, 2, {3, 0x10, 0, 0, 3, 0x01, 0, 1})},
        {"RLE4 literal", rle4_with(5, 1, {0, 7, 0x10, 0x11, 0x01, 0x10, 0, 1}), rle4_with(5, 1, {0, 5, 0x10, 0x11, 0x00, 0, 0, 1})},
    };
    for (const auto &[what, padded, exact] : cases) {
        SCOPED_TRACE(what);
        ASSERT_EQ(bmp_problem(padded.data(), padded.size()), nullptr);
        expect_the_full_decodes_texture(padded, exact);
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

// --- Decoding at texture size: the very texture the full decode gives ----------

// Every kind the library reads, at sizes below, at and above the texture's side
// each way: the texture made from the picked pixels only is the one the whole
// image, decoded and stretched by the library, gives.
TEST(TextureImage, PickedPixelsGiveTheFullDecodesTexture)
{
    const std::pair<int, int> sizes[] = {{1, 1},    {127, 129}, {128, 128},  {3, 1000},
                                         {1000, 3}, {4000, 3000}, {16384, 1}};
    for (Kind kind : LIBRARY_KINDS)
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(std::string(bmp::name(kind)) + " " + std::to_string(w) + "x" + std::to_string(h));
            const Bytes file = bmp::make(kind, w, h, test_picture(kind, w));
            expect_the_full_decodes_texture(file);
        }
}

// Run-length streams that skip pixels: unwritten ones take palette entry 0, as
// the library leaves them, even where the texture picks them.
TEST(TextureImage, PickedPixelsOfSparseRunLengthStreamsMatchTheFullDecode)
{
    const std::pair<const char *, Bytes> cases[] = {
        {"delta over most of a wide image", rle8_with(300, 200, {0, 2, 200, 100, 5, 1, 0, 0, 3, 1, 0, 1})},
        {"one run, then the end", rle8_with(1000, 3, {255, 1, 0, 1})},
        {"literals then a delta to the top row", rle8_with(130, 130, {0, 3, 1, 0, 1, 0, 0, 2, 7, 129, 9, 1, 0, 1})},
        {"RLE4 odd runs", rle4_with(129, 5, {3, 0x01, 0, 5, 0x10, 0x10, 0x10, 0, 0, 1})},
    };
    for (const auto &[what, file] : cases) {
        SCOPED_TRACE(what);
        expect_the_full_decodes_texture(file);
    }
}

// The library counts every palette entry whose three colour bytes lie before
// the pixels, even when the pixel offset cuts its fourth byte off.
TEST(TextureImage, PaletteEntriesCountAsTheLibraryCountsThem)
{
    for (Kind kind : {Kind::Rgb4, Kind::Core4, Kind::Rgb8})
        for (int extra = 0; extra < 4; ++extra) {
            SCOPED_TRACE(std::string(bmp::name(kind)) + ", " + std::to_string(extra) + " more bytes before the pixels");
            // Indices 0..3 shown; the palette holds 3 entries, then `extra` bytes of a fourth.
            Bytes file = bmp::make(kind, 4, 1, [](int x, int) { return COLOURS[2 + x]; });
            const bool core = kind == Kind::Core4;
            const std::size_t entry = core ? 3 : 4, palette_at = core ? 26 : 54;
            const std::size_t entries = kind == Kind::Rgb8 ? 256 : 16;
            file.erase(file.begin() + palette_at + 3 * entry + extra, file.begin() + palette_at + entries * entry);
            bmp::set32(file, 10, static_cast<std::uint32_t>(palette_at + 3 * entry + extra));
            expect_the_full_decodes_texture(file);
        }
}

// The file arrives in pieces as it is read: a pixel, a header or a run may be
// split anywhere, and the texture is the same.
TEST(TextureImage, PiecesOfAnySizeGiveTheSameTexture)
{
    const Kind kinds[] = {Kind::Rgb1, Kind::Rgb4, Kind::Rgb24, Kind::Rle8, Kind::Rle4, Kind::Fields16, Kind::V5Fields32};
    for (Kind kind : kinds)
        for (auto [w, h] : {std::pair{131, 200}, std::pair{40, 30}})
            for (std::size_t piece : {1, 2, 3, 5, 64, 1000}) {
                SCOPED_TRACE(std::string(bmp::name(kind)) + " " + std::to_string(w) + "x" + std::to_string(h) +
                             ", pieces of " + std::to_string(piece));
                const Bytes file = bmp::make(kind, w, h, test_picture(kind, w));
                const char *why = nullptr;
                Image whole(texture_image(file.data(), file.size(), 128, &why));
                ASSERT_TRUE(whole) << why;
                TexturePicker picker(128);
                ASSERT_EQ(pick_from_memory(picker, file.data(), file.size(), piece), nullptr);
                Image pieces(texture_of(picker.picked(), &why));
                ASSERT_TRUE(pieces) << why;
                EXPECT_EQ(first_difference(pieces.get(), whole.get()), -1);
            }
}

// --- What the picker asks for: only the bytes the texture takes ------------------

namespace {

// Hands a picker a file's bytes as a reader would, at most `most` at a time,
// and records what it was handed.
struct Asked {
    std::vector<ByteRange> ranges;
    std::uint64_t bytes = 0;  // in all
    std::uint64_t end = 0;    // one past the last byte handed over
    int guessed = 0, missed = 0;  // what it said it would want next, and how often that was wrong
};
Asked ask(TexturePicker &picker, const Bytes &file, std::uint64_t most = ~std::uint64_t(0))
{
    Asked asked;
    picker.begin(file.size());
    for (ByteRange w = picker.wanted(); w.size; w = picker.wanted()) {
        EXPECT_GE(w.at, asked.end) << "asked for bytes it had already";
        EXPECT_LE(w.at + w.size, file.size());
        const std::uint64_t n = std::min(w.size, most);
        if (w.at != asked.end || asked.ranges.empty())
            asked.ranges.push_back({w.at, 0});
        asked.ranges.back().size += n;
        asked.bytes += n;
        asked.end = w.at + n;
        const ByteRange guess = n == w.size ? picker.wanted_after(w) : ByteRange{};
        picker.take(file.data() + w.at, static_cast<std::size_t>(n));
        if (guess.size) {
            ++asked.guessed;
            const ByteRange next = picker.wanted();
            asked.missed += next.at != guess.at || next.size != guess.size;
        }
    }
    return asked;
}

}  // namespace

// Of an uncompressed file: the head, then in each picked row the span from its
// first picked pixel to its last, in file order, nothing past the last. Spans
// a page apart or less come in one stretch, as all the rows of a small file do.
TEST(TexturePicker, AnUncompressedFileIsReadOnlyWhereThePixelsArePicked)
{
    struct Case {
        Kind kind;
        int w, h;
        std::size_t stretches;  // handed over, each after a gap
    };
    const Case cases[] = {
        {Kind::Rgb24, 4000, 3000, 1 + 128},       {Kind::Rgb8, 1024, 1024, 1 + 128},
        {Kind::Rgb1, 16384, 1000, 1 + 128},       {Kind::V5Fields32, 500, 2000, 1 + 128},
        {Kind::TopDown24, 1000, 700, 128},  // its first span starts in the head and goes on after it
        {Kind::Rgb24, 128, 128, 1},         // the head, then all the rows straight after it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(bmp::name(c.kind)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const Bytes file = bmp::make(c.kind, c.w, c.h, test_picture(c.kind, c.w));
        TexturePicker picker(128);
        const Asked asked = ask(picker, file);
        ASSERT_EQ(picker.outcome(), nullptr);
        EXPECT_EQ(asked.ranges.size(), c.stretches);
        EXPECT_EQ(asked.missed, 0) << "what it said it would want next, read ahead, was not what it wanted";
        if (c.stretches > 2) {
            EXPECT_GE(asked.guessed, 100) << "the stretches of rows are told ahead";
        }
        EXPECT_EQ(asked.ranges[0].at, 0u);
        EXPECT_GE(asked.ranges[0].size, BMP_HEAD_SIZE) << "the head first";
        if (c.w > 128 || c.h > 128) {
            EXPECT_LT(asked.end, file.size()) << "nothing past the last picked pixel";
            EXPECT_LT(asked.bytes * 5, file.size());
        }
    }
}

// Of a run-length file: its stream, in order, and no piece after the one
// holding its end marker.
TEST(TexturePicker, ARunLengthStreamIsWalkedUpToItsEndMarkerOnly)
{
    constexpr std::uint64_t PIECE = 4096;
    Bytes file = bmp::make(Kind::Rle8, 300, 200, test_picture(Kind::Rle8, 300));
    const std::size_t stream_end = file.size();
    ASSERT_GT(stream_end, 4 * BMP_HEAD_SIZE);
    file.resize(file.size() + 100000, 0xee);  // never read: past the end of bitmap
    TexturePicker picker(128);
    const Asked asked = ask(picker, file, PIECE);
    EXPECT_EQ(picker.outcome(), nullptr);
    EXPECT_GE(asked.end, stream_end);
    EXPECT_LT(asked.end, stream_end + PIECE);
    EXPECT_EQ(asked.ranges.size(), 1u) << "one stretch, in order";
}

// Same texture, same digest: bytes the texture does not take change nothing;
// any byte it takes changes the digest.
TEST(TexturePicker, TheDigestIsOfTheHeadAndThePickedPixelsOnly)
{
    const Bytes file = bmp::make(Kind::Rgb24, 1024, 1024, test_picture(Kind::Rgb24, 1024));
    TexturePicker picker(128);
    ASSERT_EQ(pick_from_memory(picker, file.data(), file.size()), nullptr);
    const Digest first = picker.digest();
    const std::vector<long> picked_cols = picker.picked().cols;
    const std::vector<long> picked_rows = stretch_picks(1024, 128, false);  // 0 = top
    const std::size_t row = 1024 * 3, pixels_at = 54;
    const auto digest_with = [&](std::size_t at) {
        Bytes other = file;
        other[at] ^= 0x40;
        TexturePicker p(128);
        EXPECT_EQ(pick_from_memory(p, other.data(), other.size()), nullptr);
        return p.digest();
    };
    // Column 1 is never picked (the picks step by 8 here); row 1 from the bottom neither.
    ASSERT_EQ(std::count(picked_cols.begin(), picked_cols.end(), 1), 0);
    ASSERT_EQ(std::count(picked_rows.begin(), picked_rows.end(), 1022), 0);
    EXPECT_TRUE(digest_with(pixels_at + 3 * 1) == first) << "an unpicked pixel of a picked row";
    EXPECT_TRUE(digest_with(pixels_at + row * 1 + 3 * picked_cols[5]) == first) << "a pixel of an unpicked row";
    const auto stored = [&](int texel_row) { return std::size_t(1023 - picked_rows[texel_row]); };
    EXPECT_FALSE(digest_with(pixels_at + row * stored(0) + 3 * picked_cols[0]) == first) << "the top-left texel";
    EXPECT_FALSE(digest_with(pixels_at + row * stored(127) + 3 * picked_cols[127] + 2) == first)
        << "the bottom-right texel";
    EXPECT_FALSE(digest_with(38) == first) << "a header byte";
}

// Kinds the library cannot read: the same picture in a plain file gives the
// same texture.
TEST(TextureImage, NewKindsShowTheSamePictureAsAPlainFile)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {127, 129}, {3, 1000}, {1000, 3}, {300, 200}};
    for (const auto &[kind, plain] : NEW_KINDS)
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(std::string(bmp::name(kind)) + " " + std::to_string(w) + "x" + std::to_string(h));
            const bmp::Picture pic = test_picture(kind, w);
            const Bytes file = bmp::make(kind, w, h, pic), same = bmp::make(plain, w, h, pic);
            ASSERT_EQ(bmp_problem(file.data(), file.size()), nullptr);
            const char *why = nullptr;
            Image texture(texture_image(file.data(), file.size(), 128, &why));
            ASSERT_TRUE(texture) << why;
            Image reference(texture_image(same.data(), same.size(), 128, &why));
            ASSERT_TRUE(reference) << why;
            EXPECT_EQ(first_difference(texture.get(), reference.get()), -1);
        }
}

// 16 bits a pixel: each channel widened by repeating its top bits.
TEST(TextureImage, SixteenBitChannelsWidenToEightBits)
{
    const std::pair<Kind, Rgb> cases[] = {
        {Kind::Rgb16, {0x84, 0x08, 0xff}},     // 5-5-5: 10000, 00001, 11111
        {Kind::Fields16, {0x84, 0x04, 0xff}},  // 5-6-5: 10000, 000001, 11111
    };
    for (const auto &[kind, colour] : cases) {
        SCOPED_TRACE(bmp::name(kind));
        const Bytes file = bmp::make(kind, 1, 1, [c = colour](int, int) { return c; });
        const char *why = nullptr;
        Image texture(texture_image(file.data(), file.size(), 128, &why));
        ASSERT_TRUE(texture) << why;
        EXPECT_TRUE(pixel(texture.get(), 64, 64) == colour);
    }
}
