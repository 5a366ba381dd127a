// Texture: rebuilds the cube's texture from the BMP file, once per frame.
#include <cstdio>
#include <string>
#include <vector>

#include <allegro.h>
#include <alleggl.h>

#include "bmpfile.h"
#include "cube.h"

namespace {

// The file is read every frame; what it held the last times decides the work.
struct TextureFile {
    std::vector<unsigned char> bytes;    // this frame's read
    std::vector<unsigned char> shown;    // the bytes tex was made from
    std::vector<unsigned char> refused;  // the last bytes that made no texture
    const char *refused_why = nullptr;   // and why
    std::string reported;                // the last reason said on standard error
};
TextureFile file;

// Says once, on standard error, why the file cannot be used; quiet again once
// it can, so a file that stays bad is not reported every frame.
void report(const char *why)
{
    if (!why) {
        file.reported.clear();
        return;
    }
    if (file.reported == why)
        return;
    file.reported = why;
    std::fprintf(stderr, "translucent-cube: %s: %s; %s\n", TEXTURE_FILE, why,
                 tex ? "keeping the last texture" : "the cube stays untextured");
}

// The scaled image of this frame's bytes, or nullptr when there is nothing new
// to upload: the bytes are those of the current texture (kept) or of the last
// refused file (refused again, without decoding).
BITMAP *new_image(const char **why)
{
    bool same = false;
    const std::vector<unsigned char> &known = tex ? file.shown : file.refused;
    if (!read_file_unless(TEXTURE_FILE, known, file.bytes, &same, why))
        return nullptr;
    if (same && tex)
        return nullptr;
    if (file.refused_why && (same || file.bytes == file.refused)) {
        *why = file.refused_why;
        return nullptr;
    }
    BITMAP *image = texture_image(file.bytes.data(), file.bytes.size(), TEXTURE_SIDE, why);
    if (!image) {
        file.refused.swap(file.bytes);  // this frame's read is not needed any more
        file.refused_why = *why;
    }
    return image;
}

}  // namespace

void setup_textures()
{
    const char *why = nullptr;
    BITMAP *image = new_image(&why);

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
            file.shown.swap(file.bytes);
        } else {
            why = "OpenGL cannot make a texture of it";
        }
    }
    report(why);
}
