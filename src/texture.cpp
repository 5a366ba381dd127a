// Texture: rebuilds the cube's texture from the BMP file, once per frame.
#include <cstdio>
#include <string>

#include <allegro.h>
#include <alleggl.h>

#include "bmpdecode.h"
#include "bmppick.h"
#include "cube.h"
#include "fileread.h"
#include "filewatch.h"

namespace {

// What the program remembers of the file between frames: no copy of its
// bytes, only what tells whether it needs reading and whether what it read
// is new.
struct TextureFile {
    FileWatch watch;                     // has the file changed since its last complete read?
    FileReading reading;                 // a read under way, which may go on over several frames
    TexturePicker picker{TEXTURE_SIDE};  // what it takes of the bytes
    Digest shown;                        // what tex was made of
    bool refused = false;                // the last picked pixels made no texture:
    Digest refused_pixels;               //   which those were
    const char *refused_why = nullptr;   //   and why
    const char *outcome = nullptr;       // why the last file read was refused, or nullptr
    std::string reported;                // the last reason said on standard error
    bool missing = false;                // this frame's look found no file by the name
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
    const char *sample = file.missing ? installed_sample() : nullptr;
    std::fprintf(stderr, "translucent-cube: %s: %s; %s%s%s%s\n", TEXTURE_FILE, why,
                 tex ? "keeping the last texture" : "the cube stays untextured",
                 sample ? " (a sample to copy here lies in " : "", sample ? sample : "", sample ? ")" : "");
}

// Takes this frame's share of reading the file: the look asked at the end of
// the last frame, and if the file may have changed, a read, which goes on in
// the next frames if the file system is slow or the read takes longer than
// this frame's budget. Nothing here waits on the file system beyond that
// budget. True when a read has just come to its end, the file still as it was
// when opened. *news is false while there is nothing new to say: a look not
// yet answered, a read under way.
bool read_some(const char **why, bool *news)
{
    file.missing = false;
    *news = true;
    if (!file.reading.under_way()) {
        take_answers(0);
        switch (take_look(file.watch, why)) {
        case Look::pending:  // not yet answered: the cube keeps its texture
            *news = false;
            return false;
        case Look::unchanged:
            *why = file.outcome;
            return false;
        case Look::missing:
            file.missing = true;
            return false;
        case Look::failed:
            return false;
        case Look::changed:
            break;
        }
        start_reading(TEXTURE_FILE, BMP_MAX_FILE_SIZE, file.reading);
    }
    switch (read_slices(file.reading, file.picker, TEXTURE_READ_BUDGET_NS, why)) {
    case Slices::more:     // meanwhile the cube keeps its texture
    case Slices::changed:  // changed in place while it was read: read it again
        *news = false;
        return false;
    case Slices::failed:
        return false;
    case Slices::done:
        break;
    }
    remember_read(file.watch, file.reading.opened, file.reading.started);
    return true;
}

// The texture of the file just read, or nullptr when there is nothing new to
// upload: the picked pixels are those of the current texture (kept) or those
// that last made none (refused again, without decoding).
BITMAP *new_image(Digest *digest, const char **why, bool *news)
{
    if (!read_some(why, news))
        return nullptr;
    if ((*why = file.outcome = file.picker.outcome()))
        return nullptr;
    *digest = file.picker.digest();
    if (tex && *digest == file.shown)
        return nullptr;
    if (file.refused && *digest == file.refused_pixels) {
        *why = file.outcome = file.refused_why;
        return nullptr;
    }
    BITMAP *image = texture_of(file.picker.picked(), why);
    if (!image) {
        file.refused = true;
        file.refused_pixels = *digest;
        file.refused_why = file.outcome = *why;
    }
    return image;
}

}  // namespace

void setup_textures()
{
    const char *why = nullptr;
    bool news = true;
    Digest digest;
    BITMAP *image = new_image(&digest, &why, &news);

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
    if (news)
        report(why);
    // The look the next frame acts on; it stays in flight, and no other is
    // asked, for as long as the file system takes to answer it.
    if (!file.reading.under_way())
        ask_look(TEXTURE_FILE, file.watch);
}
