// Texture: rebuilds the cube's texture from the BMP file, once per frame.
#include <cstdio>
#include <string>
#include <vector>

#include <allegro.h>
#include <alleggl.h>

#include "bmpfile.h"
#include "cube.h"

// Says once, on standard error, why the file cannot be used; quiet again once
// it can, so a file that stays bad is not reported every frame.
static void report(const char *why)
{
    static std::string reported;
    if (!why) {
        reported.clear();
        return;
    }
    if (reported == why)
        return;
    reported = why;
    std::fprintf(stderr, "translucent-cube: %s: %s; %s\n", TEXTURE_FILE, why,
                 tex ? "keeping the last texture" : "the cube stays untextured");
}

void setup_textures()
{
    static std::vector<unsigned char> bytes;  // the file, read anew every frame

    const char *why = nullptr;
    BITMAP *image = nullptr;
    if (read_file(TEXTURE_FILE, bytes, &why))
        image = texture_image(bytes.data(), bytes.size(), TEXTURE_SIDE, &why);

    glDisable(GL_DITHER);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);  // colour from the texture, alpha 0.5 kept
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);

    if (image) {
        const GLuint made = allegro_gl_make_texture(image);
        destroy_bitmap(image);
        if (made) {
            // Only the newest texture is ever drawn: release the one it replaces.
            const GLuint old = tex;
            tex = made;
            if (old)
                glDeleteTextures(1, &old);
        } else {
            why = "OpenGL cannot make a texture of it";
        }
    }
    report(why);
}
