// Saves frames of the turning cube, drawn by the program's own routines on the
// X display, as PPM pictures: one every STEP degrees of one full turn.
// usage: capture_frames TEXTURE OUTPUT_FOLDER [STEP]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <allegro.h>
#include <alleggl.h>

#include "cube.h"
#include "x_window.h"

namespace {

// One pass of the frame loop.
void pass()
{
    camera();
    oggetto();
    rotazione();
    setup_textures();
}

bool save_ppm(const std::string &path, const std::vector<bmp::Rgb> &pixels)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << WINDOW_WIDTH << " " << WINDOW_HEIGHT << "\n255\n";
    for (const bmp::Rgb &c : pixels)
        out.put(char(c.r)).put(char(c.g)).put(char(c.b));
    return bool(out);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TEXTURE OUTPUT_FOLDER [STEP]\n", argv[0]);
        return 2;
    }
    const int step = argc > 3 ? std::atoi(argv[3]) : 10;  // degrees between frames
    const bmp::Bytes texture = bmp::load(argv[1]);
    const std::string out = argv[2];
    char dir[] = "/tmp/cube-capture-XXXXXX";
    if (texture.empty() || step <= 0 || 360 % step != 0 || !mkdtemp(dir) || chdir(dir) != 0) {
        std::fprintf(stderr, "capture_frames: cannot read %s, or the step does not divide 360\n", argv[1]);
        return 2;
    }
    bmp::save(TEXTURE_FILE, texture);
    setenv(WINDOW_VARIABLE, "1", 1);  // the routines' own 640x480 frame, not a full screen about it
    if (const char *failure = start_up()) {
        std::fprintf(stderr, "capture_frames: cannot %s: %s\n", failure, allegro_error);
        return 1;
    }
    Display *display = XOpenDisplay(nullptr);
    const Window window = display ? xwin::find(display, WINDOW_WIDTH, WINDOW_HEIGHT) : 0;
    if (!window) {
        std::fprintf(stderr, "capture_frames: no 640x480 window on the display\n");
        return 1;
    }

    pass();  // the first frame is untextured: the texture shows from the next one on
    int saved = 0;
    for (int angle = 0; angle < 360; angle += step) {
        while (rquad != angle)
            pass();
        camera();
        oggetto();
        glFinish();
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%03d.ppm", angle);
        if (!save_ppm(out + name, xwin::read(display, window, 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT)))
            return 1;
        ++saved;
        rotazione();
        setup_textures();
    }
    std::remove(TEXTURE_FILE);
    rmdir(dir);
    std::printf("capture_frames: %d frames in %s\n", saved, out.c_str());
    return 0;
}
