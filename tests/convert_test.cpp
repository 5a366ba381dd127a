// Files that ImageMagick writes, as users make them: BMP files of every kind
// it writes, and pictures of other formats put in a BMP file's place.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <allegro.h>
#include <gtest/gtest.h>

#include "bmp_writer.h"
#include "bmpdecode.h"
#include "bmpfile.h"
#include "full_decode.h"

using bmp::Bytes;
using bmp::Kind;
using bmp::Rgb;

namespace {

struct BitmapDeleter {
    void operator()(BITMAP *b) const { if (b) destroy_bitmap(b); }
};
using Image = std::unique_ptr<BITMAP, BitmapDeleter>;

// Writes the picture as a PPM file, for convert to read.
void write_ppm(const std::string &path, int w, int h, const bmp::Picture &pic)
{
    std::ofstream ppm(path, std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = pic(x, y);
            ppm.put(char(c.r)).put(char(c.g)).put(char(c.b));
        }
}

}  // namespace

// Files as ImageMagick's convert writes them by default and on request: version
// 5 headers, bit fields with alpha, 5-6-5 and 5-5-5 pixels, palettes. Each shows
// the picture it was made from, the same texture as a plain 24-bit file of it.
TEST(TextureImage, FilesWrittenByImageMagickShowTheirPicture)
{
    char dir[] = "/tmp/cube-convert-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir;
    // Four quadrants and a black band, in colours every kind holds exactly.
    const int w = 200, h = 150;
    const bmp::Picture pic = [](int x, int y) {
        if (y >= 70 && y < 80)
            return Rgb{0, 0, 0};
        const bool left = x < 100, top = y < 75;
        return top ? (left ? Rgb{255, 0, 0} : Rgb{0, 255, 0}) : (left ? Rgb{0, 0, 255} : Rgb{255, 255, 255});
    };
    write_ppm(folder + "/picture.ppm", w, h, pic);
    const Bytes plain = bmp::make(Kind::Rgb24, w, h, pic);
    const char *why = nullptr;
    Image reference(texture_image(plain.data(), plain.size(), 128, &why));
    ASSERT_TRUE(reference) << why;

    const struct {
        const char *what, *options, *format;
    } forms[] = {
        {"default (version 5 header)", "", "BMP"},
        {"with alpha (32-bit bit fields)", "-alpha on", "BMP"},
        {"5-6-5", "-define bmp:subtype=RGB565", "BMP"},
        {"5-5-5", "-define bmp:subtype=RGB555", "BMP"},
        {"a palette of 16 colours", "-colors 16", "BMP"},
        {"40-byte header", "", "BMP3"},
        {"OS/2 header", "", "BMP2"},
    };
    for (const auto &[what, options, format] : forms) {
        SCOPED_TRACE(what);
        const std::string out = folder + "/texture.bmp";
        ASSERT_EQ(std::system(("convert '" + folder + "/picture.ppm' " + options + " " + format + ":'" + out + "'").c_str()), 0);
        const Bytes file = bmp::load(out);
        Image texture(texture_image(file.data(), file.size(), 128, &why));
        ASSERT_TRUE(texture) << why;
        EXPECT_EQ(first_difference(texture.get(), reference.get()), -1);
    }
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

// Run-length files as Debian's ImageMagick writes them: it encodes each row
// padded to 32 bits, so on a width that is not a multiple of four the row's
// last run reaches past its end. Each shows its picture, the same texture as a
// plain 24-bit file, its right edge included. (This convert writes run-length
// files at 8 bits only, whatever the palette.)
TEST(TextureImage, RunLengthFilesOfAnyWidthFromImageMagickShowTheirPicture)
{
    char dir[] = "/tmp/cube-convert-rle-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir;
    for (int w : {255, 256, 267, 3}) {
        SCOPED_TRACE("width " + std::to_string(w));
        const int h = 40;
        const bmp::Picture pic = [w](int x, int y) {
            if (x >= w - 2)
                return Rgb{255, 255, 0};  // the last two columns, next to the padding
            return y < 20 ? (x < w / 2 ? Rgb{255, 0, 0} : Rgb{0, 255, 0}) : Rgb{0, 0, 255};
        };
        write_ppm(folder + "/picture.ppm", w, h, pic);
        const std::string out = folder + "/texture.bmp";
        ASSERT_EQ(std::system(("convert '" + folder + "/picture.ppm' -colors 200 -compress RLE BMP3:'" + out + "'").c_str()), 0);
        const Bytes file = bmp::load(out);
        ASSERT_EQ(bmp::get32(file, 30), 1u) << "convert wrote no RLE8 file";
        const Bytes plain = bmp::make(Kind::Rgb24, w, h, pic);
        const char *why = nullptr;
        Image reference(texture_image(plain.data(), plain.size(), 128, &why));
        ASSERT_TRUE(reference) << why;
        Image texture(texture_image(file.data(), file.size(), 128, &why));
        ASSERT_TRUE(texture) << why;
        EXPECT_EQ(why, nullptr);
        EXPECT_EQ(first_difference(texture.get(), reference.get()), -1);
    }
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

// Pictures of other formats, as ImageMagick writes them, copied to the
// texture's name: refused with the format named and a way to make a BMP file.
TEST(BmpBadFiles, PicturesOfOtherFormatsAreNamedWithAWayToConvertThem)
{
    char dir[] = "/tmp/cube-formats-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir;
    const struct {
        const char *format, *name, *extension;
    } formats[] = {{"PNG", "PNG", "png"},   {"JPEG", "JPEG", "jpg"},  {"GIF", "GIF", "gif"},
                   {"TIFF", "TIFF", "tif"}, {"WEBP", "WebP", "webp"}};
    for (const auto &[format, name, extension] : formats) {
        SCOPED_TRACE(format);
        const std::string out = folder + "/picture";
        ASSERT_EQ(std::system(("convert -size 40x30 gradient:red-blue " + std::string(format) + ":'" + out + "'").c_str()), 0);
        const Bytes file = bmp::load(out);
        const char *why = bmp_problem(file.data(), file.size());
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(std::string("it is a ") + name + " picture, not a BMP file"), std::string::npos)
            << why;
        EXPECT_NE(std::string(why).find(std::string("convert in.") + extension + " new.bmp && mv new.bmp texture0001.bmp"),
                  std::string::npos)
            << why;
    }
    const Bytes png = bmp::load(folder + "/picture");
    for (std::size_t cut : {std::size_t(7), std::size_t(2)}) {  // too short to tell: no guess
        const char *why = bmp_problem(png.data(), cut);
        ASSERT_NE(why, nullptr);
        EXPECT_EQ(std::string(why).find("PNG"), std::string::npos) << why;
    }
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}
