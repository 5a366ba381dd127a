// Texture: rebuilds the cube's texture from the BMP file, once per frame.
#include <cstdio>
#include <string>

#include <allegro.h>
#include <alleggl.h>

#include "bmpfile.h"
#include "cube.h"
#include "filewatch.h"

namespace {

// What the program remembers of the file between frames: no copy of its
// bytes, only what tells whether new bytes need decoding.
struct TextureFile {
    FileWatch watch;                    // has the file changed since its last read?
    Digest shown;                       // the bytes tex was made from
    bool refused = false;               // the last bytes read made no texture:
    Digest refused_bytes;               //   which bytes those were
    const char *refused_why = nullptr;  //   and why
    const char *outcome = nullptr;      // why the last bytes read were refused, or nullptr
    std::string reported;               // the last reason said on standard error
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

// The scaled image of the file's bytes, or nullptr when there is nothing new
// to upload: the file is unchanged, its bytes are those of the current texture
// (kept) or those of the last refused file (refused again, without decoding).
// *digest receives the digest of the bytes an image was made from.
BITMAP *new_image(Digest *digest, const char **why)
{
    TexturePicker picker(TEXTURE_SIDE);  // what it keeps goes when the frame is done
    switch (read_if_changed(TEXTURE_FILE, BMP_MAX_FILE_SIZE, file.watch, picker, digest, why)) {
    case FileRead::unchanged:
        *why = file.outcome;
        return nullptr;
    case FileRead::failed:
        return nullptr;
    case FileRead::bytes:
        break;
    }
    file.outcome = nullptr;
    if (tex && *digest == file.shown)
        return nullptr;
    if (file.refused && *digest == file.refused_bytes) {
        *why = file.outcome = file.refused_why;
        return nullptr;
    }
    BITMAP *image = picker.finish(why);
    if (!image) {
        file.refused = true;
        file.refused_bytes = *digest;
        file.refused_why = file.outcome = *why;
    }
    return image;
}

}  // namespace

void setup_textures()
{
    const char *why = nullptr;
    Digest digest;
    BITMAP *image = new_image(&digest, &why);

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
            file.shown = digest;
        } else {
            why = "OpenGL cannot make a texture of it";
            file.watch.read = false;  // try again next frame
        }
    }
    report(why);
}
