// The real routines drawing with real OpenGL on a (virtual) X display; every
// expected colour comes from the blending equation and the cube's geometry.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>  // before the X headers that AllegroGL pulls in

#include <allegro.h>
#include <alleggl.h>

#include "bmp_writer.h"
#include "cube.h"
#include "filewatch.h"
#include "x_window.h"

using bmp::Rgb;

// Memory running short for a while: the library's bitmaps of the sizes this
// says cannot be had. Calls from the program and from the library alike come
// here first.
bool (*bitmap_fails)(int w, int h) = nullptr;

extern "C" BITMAP *create_bitmap_ex(int depth, int w, int h)
{
    using Create = BITMAP *(*)(int, int, int);
    static const auto library = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "create_bitmap_ex"));
    return bitmap_fails && bitmap_fails(w, h) ? nullptr : library(depth, w, h);
}

namespace {

constexpr int TOLERANCE = 3;  // 8-bit rounding, twice

// One pass of the frame loop.
void pass()
{
    camera();
    oggetto();
    rotazione();
    setup_textures();
}

void write_texture(const bmp::Bytes &bytes) { bmp::save_by_rename(TEXTURE_FILE, bytes); }

// Passes for as long as a refusal waits before it is said, and a little.
void passes_until_a_refusal_is_said()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(REFUSAL_WAIT_NS) + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until)
        pass();
}

// The display's own picture of the window, as the X server holds it after the flip.
Display *x_display = nullptr;
Window cube_window = 0;

// The shown frame, addressed like a screenshot: (0, 0) is the top-left pixel.
struct Frame {
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels.empty() ? Rgb{0, 0, 0} : pixels[y * WINDOW_WIDTH + x]; }
};

Frame read_front()
{
    glFinish();
    Frame f{xwin::read(x_display, cube_window, 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT)};
    if (f.pixels.empty())
        ADD_FAILURE() << "cannot read the window";
    return f;
}

// Runs the loop until the next frame is drawn at `angle` with the texture made
// from the current file, draws and shows it, reads it back, finishes the pass.
// A file renamed into place just now shows once it is read twice: a few passes
// come first, whatever the angle.
Frame frame_at(int angle)
{
    constexpr int PASSES_TO_SHOW = 6;
    for (int passes = 0; passes < PASSES_TO_SHOW || rquad != angle; ++passes)
        pass();
    camera();
    oggetto();
    Frame f = read_front();
    rotazione();
    setup_textures();
    return f;
}

::testing::AssertionResult near_colour(Rgb got, Rgb want, int tolerance = TOLERANCE)
{
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(got.r) << "," << int(got.g) << "," << int(got.b)
                                         << ") want (" << int(want.r) << "," << int(want.g) << ","
                                         << int(want.b) << ")";
}

int live_textures(GLuint up_to)
{
    int n = 0;
    for (GLuint name = 1; name <= up_to; ++name)
        n += glIsTexture(name) == GL_TRUE;
    return n;
}

// --- A ray caster for the cube, from its geometry alone ------------------------
// Eye at the origin looking down -z, frustum +-1 at distance 1, cube of side 2
// centred at (0, 0, -3) and turned by `angle` degrees about +y.

struct Hit {
    bool side;    // on one of the four upright faces
    double s, t;  // where on the texture, seen from outside: s rightwards, t upwards
    double edge;  // distance to the face's nearest edge, in cube units
};

std::vector<Hit> cast(int px, int py_from_top, int angle)
{
    const double nx = (px + 0.5) / (WINDOW_WIDTH / 2.0) - 1.0;
    const double ny = 1.0 - (py_from_top + 0.5) / (WINDOW_HEIGHT / 2.0);
    const double a = -angle * M_PI / 180.0;  // into the cube's own coordinates
    auto turn = [a](double x, double z, double &ox, double &oz) {
        ox = x * std::cos(a) + z * std::sin(a);
        oz = -x * std::sin(a) + z * std::cos(a);
    };
    double ox, oz, dx, dz;
    turn(0, 3, ox, oz);  // the eye, relative to the cube's centre
    turn(nx, -1, dx, dz);
    const double o[3] = {ox, 0, oz}, d[3] = {dx, ny, dz};

    std::vector<Hit> hits;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2) {
            if (d[axis] == 0)
                continue;
            const double k = (sign - o[axis]) / d[axis];
            if (k <= 0)
                continue;
            const double p[3] = {o[0] + k * d[0], o[1] + k * d[1], o[2] + k * d[2]};
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            if (std::fabs(p[u]) > 1 || std::fabs(p[v]) > 1)
                continue;
            Hit h{axis != 1, 0, 0, std::min(1 - std::fabs(p[u]), 1 - std::fabs(p[v]))};
            const double x = p[0], y = p[1], z = p[2];
            // Right-hand direction of each upright face seen from outside: up x outward normal.
            if (axis == 2)
                h.s = sign > 0 ? (x + 1) / 2 : (1 - x) / 2;
            else if (axis == 0)
                h.s = sign > 0 ? (1 - z) / 2 : (z + 1) / 2;
            h.t = (y + 1) / 2;
            hits.push_back(h);
        }
    return hits;
}

// A 4x4 grid of distinct colours; block (column, row) counted from the top left.
Rgb grid_colour(int column, int row)
{
    const int i = row * 4 + column;
    return {std::uint8_t(40 + 13 * i), std::uint8_t(230 - 11 * i), std::uint8_t((i * 97) % 200 + 30)};
}

bmp::Bytes grid_texture()
{
    return bmp::make(bmp::Kind::Rgb24, TEXTURE_SIDE, TEXTURE_SIDE,
                     [](int x, int y) { return grid_colour(x * 4 / TEXTURE_SIDE, y * 4 / TEXTURE_SIDE); });
}

bool near_block_edge(double c) { return std::fabs(c * 4 - std::round(c * 4)) < 0.08; }

}  // namespace

// --- The first pass, in order: these tests must run before any other pass -------

TEST(FirstPass, StartUpLeavesTheFixedRenderState)
{
    ASSERT_EQ(rquad, 0);
    ASSERT_EQ(tex, 0u);
    GLint viewport[4], blend_src, blend_dst, shade, hint;
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], WINDOW_WIDTH);
    EXPECT_EQ(viewport[3], WINDOW_HEIGHT);
    GLboolean doublebuffer;
    glGetBooleanv(GL_DOUBLEBUFFER, &doublebuffer);
    EXPECT_TRUE(doublebuffer);
    GLint depth_bits;
    glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
    EXPECT_GE(depth_bits, 16) << "a Z buffer was asked for";

    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_BLEND_SRC, &blend_src);
    glGetIntegerv(GL_BLEND_DST, &blend_dst);
    EXPECT_EQ(blend_src, GL_SRC_ALPHA);
    EXPECT_EQ(blend_dst, GL_ONE);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    EXPECT_EQ(shade, GL_SMOOTH);

    GLfloat colour[4], diffuse[4], position[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(colour[i], i < 3 ? 1.0f : 0.5f);
        EXPECT_FLOAT_EQ(diffuse[i], 1.0f);
        EXPECT_FLOAT_EQ(position[i], i < 3 ? 1.0f : 0.0f) << "the light is fixed in eye space";
    }

    // Until the first texture rebuild: nicest perspective, dithering, no texturing.
    glGetIntegerv(GL_PERSPECTIVE_CORRECTION_HINT, &hint);
    EXPECT_EQ(hint, GL_NICEST);
    EXPECT_TRUE(glIsEnabled(GL_DITHER));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

TEST(FirstPass, FirstFrameIsUntexturedLitAndStretchedFourToThree)
{
    ASSERT_EQ(rquad, 0);
    ASSERT_EQ(tex, 0u);  // the red picture is in place, but not taken until this frame is drawn
    camera();
    oggetto();
    const Frame f = read_front();

    // Lit grey: global ambient 0.2 + diffuse (0,0,1).(1,1,1)/sqrt(3); each face
    // adds half of it; every ray through the cube crosses two faces.
    const double lit = 0.2 + 1.0 / std::sqrt(3.0);
    const std::uint8_t two_faces = static_cast<std::uint8_t>(std::lround(2 * 0.5 * lit * 255));  // ~198
    const Rgb grey{two_faces, two_faces, two_faces};
    for (auto [x, y] : {std::pair{320, 240}, {170, 130}, {470, 350}, {200, 240}, {320, 125}, {250, 200}})
        EXPECT_TRUE(near_colour(f.at(x, y), grey)) << "at " << x << "," << y;
    for (auto [x, y] : {std::pair{150, 240}, {490, 240}, {320, 110}, {320, 370}, {5, 5}, {635, 475}})
        EXPECT_TRUE(near_colour(f.at(x, y), {0, 0, 0})) << "outside, at " << x << "," << y;

    // The near face, a square, covers half the width and half the height: 320 x 240.
    int width = 0, height = 0;
    for (int x = 0; x < WINDOW_WIDTH; ++x)
        width += f.at(x, 240).r > 100;
    for (int y = 0; y < WINDOW_HEIGHT; ++y)
        height += f.at(320, y).r > 100;
    EXPECT_NEAR(width, 320, 2);
    EXPECT_NEAR(height, 240, 2);

    rotazione();
    setup_textures();
    EXPECT_EQ(rquad, 1);
}

TEST(FirstPass, TextureRebuildSwitchesToDecalTexturing)
{
    ASSERT_EQ(rquad, 1) << "runs right after the first pass";
    GLint hint, mode;
    glGetIntegerv(GL_PERSPECTIVE_CORRECTION_HINT, &hint);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(hint, GL_FASTEST);
    EXPECT_EQ(mode, GL_DECAL);
    EXPECT_FALSE(glIsEnabled(GL_DITHER));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // Start-up asked for a look at the file, and the first pass read it within
    // its budget: frame 2 wears it. On a busy machine the kernel's workers may
    // not have answered within that budget; then a later frame does, and the
    // frame after it wears it. Two faces of a colour at half opacity add up to
    // the colour.
    int frame = 2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (; tex == 0 && std::chrono::steady_clock::now() < until; ++frame) {
        camera();
        oggetto();
        rotazione();
        setup_textures();
    }
    ASSERT_NE(tex, 0u) << "no texture of the file within 2 s of frames";
    if (frame > 2)
        std::printf("the file was read by frame %d, not 1: the machine is busy\n", frame - 1);
    camera();
    oggetto();
    const Frame next = read_front();
    EXPECT_TRUE(near_colour(next.at(320, 240), {255, 0, 0})) << "frame " << frame << " shows the picture";
}

// --- Textured frames ------------------------------------------------------------

// Decal texturing keeps alpha 0.5: two faces of colour C add up to C itself.
TEST(Textured, UniformTextureShowsItsOwnColourInsideTheSilhouette)
{
    const Rgb colour{200, 100, 40};
    write_texture(bmp::uniform(16, 16, colour));
    for (int angle : {5, 45, 130, 270}) {
        const Frame f = frame_at(angle);
        for (auto [x, y] : {std::pair{320, 240}, {280, 200}, {360, 280}, {300, 170}, {340, 310}})
            EXPECT_TRUE(near_colour(f.at(x, y), colour)) << "angle " << angle << " at " << x << "," << y;
        EXPECT_TRUE(near_colour(f.at(20, 240), {0, 0, 0})) << "angle " << angle;
        EXPECT_TRUE(near_colour(f.at(320, 20), {0, 0, 0})) << "angle " << angle;
    }
}

// Every probe adds half of each face's texel, as the ray caster finds them; a
// mirrored, upside-down or wrongly turned picture misses most probes.
TEST(Textured, SideFacesShowTheTextureUnmirroredAndUpright)
{
    write_texture(grid_texture());
    for (int angle : {0, 20, 65, 100, 200, 333}) {
        const Frame f = frame_at(angle);
        int probed = 0;
        for (int y = 150; y < 330; y += 9)
            for (int x = 100; x < 540; x += 11) {
                const std::vector<Hit> hits = cast(x, y, angle);
                bool usable = true;
                int r = 0, g = 0, b = 0;
                for (const Hit &h : hits) {
                    usable = usable && h.side && h.edge > 0.03 && !near_block_edge(h.s) && !near_block_edge(h.t);
                    const Rgb c = grid_colour(std::min(3, int(h.s * 4)), std::min(3, int((1 - h.t) * 4)));
                    r += c.r;
                    g += c.g;
                    b += c.b;
                }
                if (!usable || hits.empty())
                    continue;
                ++probed;
                const Rgb want{std::uint8_t(r / 2), std::uint8_t(g / 2), std::uint8_t(b / 2)};
                EXPECT_TRUE(near_colour(f.at(x, y), want)) << "angle " << angle << " at " << x << "," << y;
            }
        EXPECT_GT(probed, 100) << "angle " << angle;
    }
}

// At 30 degrees the cube reaches further right than left: its nearest face has
// moved right. Turned the other way the silhouette would be mirrored.
TEST(Textured, GrowingAngleTurnsTheNearFaceToTheRight)
{
    write_texture(bmp::uniform(4, 4, {255, 255, 255}));
    const Frame f = frame_at(30);
    // Silhouette at 30 degrees: x from -0.406 to +0.519 of the half width.
    EXPECT_GT(f.at(320 + int(0.49 * 320), 240).r, 200);
    EXPECT_EQ(f.at(320 - int(0.45 * 320), 240).r, 0);
}

// --- Changing, missing and broken files -------------------------------------------

TEST(Textured, BadOrMissingFileKeepsTheLastTextureAndSaysSoOnce)
{
    const Rgb first{30, 160, 220}, second{240, 200, 20};
    write_texture(bmp::uniform(8, 8, first));
    EXPECT_TRUE(near_colour(frame_at(10).at(320, 240), first));
    const GLuint kept = tex;

    ::testing::internal::CaptureStderr();
    std::remove(TEXTURE_FILE);
    passes_until_a_refusal_is_said();
    EXPECT_EQ(tex, kept);
    EXPECT_TRUE(near_colour(frame_at(30).at(320, 240), first));
    bmp::Bytes broken = bmp::uniform(8, 8, second);
    bmp::set32(broken, 22, 0x80000000u);  // height -2^31
    write_texture(broken);
    passes_until_a_refusal_is_said();
    EXPECT_TRUE(near_colour(frame_at(60).at(320, 240), first));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tex, kept);

    // One line for the missing file, one for the broken one: not one per frame.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_NE(said.find("texture0001.bmp: No such file or directory"), std::string::npos) << said;

    write_texture(bmp::uniform(8, 8, second));
    EXPECT_TRUE(near_colour(frame_at(90).at(320, 240), second)) << "a fixed file shows at once";
}

// Memory that runs short is no verdict on the file: once there is memory
// again, the same file shows, without being changed. Where it runs short: the
// strips that tell which pixels to pick, or the texture's own bitmap.
TEST(Textured, AFileRefusedForWantOfMemoryShowsOnceThereIsMemory)
{
    const struct {
        const char *where;
        bool (*fails)(int w, int h);
    } cases[] = {
        {"the picker's strips", [](int w, int h) { return w == 1 || h == 1; }},
        {"the texture's bitmap", [](int w, int h) { return w == TEXTURE_SIDE && h == TEXTURE_SIDE; }},
    };
    const Rgb before{30, 160, 220}, after{200, 60, 120};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        write_texture(bmp::uniform(8, 8, before));
        ASSERT_TRUE(near_colour(frame_at(10).at(320, 240), before));
        const GLuint kept = tex;

        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the look in flight sees the file before
        ::testing::internal::CaptureStderr();
        bitmap_fails = c.fails;
        bmp::Bytes next = bmp::uniform(8, 8, after);
        bmp::save(TEXTURE_FILE, next);
        const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        utimensat(AT_FDCWD, TEXTURE_FILE, long_ago, 0);  // settled at its first read
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // its change time too
        const Frame refused = frame_at(30);
        EXPECT_EQ(tex, kept) << "a texture with no memory for it";
        bitmap_fails = nullptr;
        for (int i = 0; i < 10; ++i)
            pass();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(near_colour(refused.at(320, 240), before));
        EXPECT_NE(tex, kept) << "the file was not tried again: " << said;
        EXPECT_TRUE(near_colour(frame_at(60).at(320, 240), after));
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << "its reason, then that it shows: " << said;
        EXPECT_NE(said.find("no memory"), std::string::npos) << said;
    }
}

// The same bytes keep the same texture object; one pixel byte changed shows,
// in a new one, once the file renamed into place just now is read twice.
TEST(Textured, UnchangedFileKeepsItsTextureAndOneChangedPixelByteShows)
{
    bmp::Bytes file = bmp::uniform(1, 1, {40, 80, 200});
    write_texture(file);
    EXPECT_TRUE(near_colour(frame_at(100).at(320, 240), {40, 80, 200}));
    const GLuint kept = tex;
    for (int i = 0; i < 20; ++i) {
        write_texture(file);  // rewritten, but byte for byte the same
        pass();
        ASSERT_EQ(tex, kept) << "an unchanged file made a new texture";
    }
    file[54] = 120;  // the blue byte of the only pixel
    write_texture(file);
    for (int passes = 0; tex == kept && passes < 6; ++passes)  // renamed into place just now: read twice
        pass();
    EXPECT_NE(tex, kept);
    camera();
    oggetto();
    EXPECT_TRUE(near_colour(read_front().at(320, 240), {40, 80, 120}));
    rotazione();
    setup_textures();
}

// Bytes the texture does not take (pixels between or beside the picked ones)
// can change as they like: the texture and its object stay.
TEST(Textured, BytesTheTextureDoesNotTakeChangeNothing)
{
    const Rgb colour{90, 200, 60};
    bmp::Bytes file = bmp::uniform(1024, 1024, colour);
    write_texture(file);
    EXPECT_TRUE(near_colour(frame_at(140).at(320, 240), colour));
    const GLuint kept = tex;
    constexpr std::size_t PIXELS_AT = 54, ROW = 1024 * 3;
    // The stretch from 1024 to 128 takes every eighth pixel and row, from the
    // first: pixel 1 of a row and row 1 from the top are never taken.
    for (std::size_t at : {PIXELS_AT + 3 * 1, PIXELS_AT + ROW * (1023 - 1) + 3 * 64, PIXELS_AT + ROW * 500 + 7}) {
        file[at] ^= 0xff;
        write_texture(file);
        pass();
        pass();
        ASSERT_EQ(tex, kept) << "a change at byte " << at << " made a new texture";
    }
}

// A file that takes many frames to read (a 68 MB run-length stream): meanwhile
// the cube keeps its texture, and the new picture shows once it is read.
TEST(Textured, ALongReadKeepsTheLastTextureUntilItIsDone)
{
    const Rgb before{30, 160, 220}, after{200, 40, 90};
    write_texture(bmp::uniform(8, 8, before));
    EXPECT_TRUE(near_colour(frame_at(160).at(320, 240), before));
    const GLuint kept = tex;
    write_texture(bmp::rle8_literals(16384, 4096, after));
    int frames = 0;
    for (; tex == kept && frames < 100000; ++frames) {
        camera();
        oggetto();
        if (frames % 50 == 0) {
            EXPECT_TRUE(near_colour(read_front().at(320, 240), before)) << "frame " << frames << " of the read";
        }
        rotazione();
        setup_textures();
    }
    EXPECT_GT(frames, 2) << "read in one frame or two: not a long read";
    EXPECT_NE(tex, kept);
    EXPECT_TRUE(near_colour(frame_at(200).at(320, 240), after, TOLERANCE + 4));  // a palette colour: 6 bits
}

// The same file changed in place while a long read of it goes on: what was
// read is of two versions, and is not shown; the file is read again.
TEST(Textured, AFileChangedInPlaceDuringItsReadShowsOnlyItsLastVersion)
{
    const Rgb before{30, 160, 220}, first{250, 30, 30}, last{30, 250, 30};
    write_texture(bmp::uniform(8, 8, before));
    EXPECT_TRUE(near_colour(frame_at(220).at(320, 240), before));
    const GLuint kept = tex;
    write_texture(bmp::rle8_literals(16384, 4096, first));
    pass();  // the head, with the first palette, is read
    ASSERT_EQ(tex, kept);
    const int fd = open(TEXTURE_FILE, O_WRONLY);
    const unsigned char entry[4] = {last.b, last.g, last.r, 0};
    ASSERT_EQ(pwrite(fd, entry, 4, 54), 4);  // palette entry 0, in place
    close(fd);
    for (int frames = 0; tex == kept && frames < 100000; ++frames)
        pass();
    ASSERT_NE(tex, kept);
    camera();  // the first frame with the new texture
    oggetto();
    EXPECT_TRUE(near_colour(read_front().at(320, 240), last, TOLERANCE + 4)) << "a mixed read was shown";
    rotazione();
    setup_textures();
}

TEST(Textured, ASupersededTextureIsReleased)
{
    GLuint highest = 0;
    for (int i = 0; i < 200; ++i) {
        write_texture(bmp::uniform(4, 4, {std::uint8_t(i), 50, 50}));
        pass();
        highest = std::max(highest, tex);
        ASSERT_LE(live_textures(highest + 8), 2) << "after " << i << " frames";
    }
    EXPECT_TRUE(glIsTexture(tex));
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    char dir[] = "/tmp/cube-render-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0)
        return 2;
    // The picture the first frames show, in place a while before start-up, as
    // a user's file is.
    write_texture(bmp::uniform(8, 8, {255, 0, 0}));
    std::this_thread::sleep_for(std::chrono::nanoseconds(RACY_MARGIN_NS) + std::chrono::milliseconds(30));
    setenv(WINDOW_VARIABLE, "1", 1);  // the routines' own 640x480 frame, not a full screen about it
    if (const char *failure = start_up()) {
        std::fprintf(stderr, "cannot %s: %s\n", failure, allegro_error);
        return 2;
    }
    x_display = XOpenDisplay(nullptr);
    cube_window = x_display ? xwin::find(x_display, WINDOW_WIDTH, WINDOW_HEIGHT) : 0;
    if (!cube_window) {
        std::fprintf(stderr, "no 640x480 window on the display\n");
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    std::remove(TEXTURE_FILE);
    rmdir(dir);
    return result;
}
