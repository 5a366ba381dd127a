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
    const char *outcome = nullptr;       // why the last read of the file was refused, or nullptr
    bool first_look = false;             // start-up asked a look, for the first frame to wait for
    // What standard error was last told: a reason, and the file it was about
    // (its look; none for a missing file), or that the picture shows again.
    const char *said = nullptr;
    FileLook said_about;
};
TextureFile file;

// Says once, on standard error, why the file cannot be used: once a file, so
// that a file that stays bad is not reported every frame, and a new file's
// first verdict is always said.
void report(const char *why, const FileLook &about, bool missing)
{
    if (file.said && std::string(file.said) == why && file.said_about == about)
        return;
    file.said = why;
    file.said_about = about;
    const char *sample = missing ? installed_sample() : nullptr;
    std::fprintf(stderr, "translucent-cube: %s: %s; %s%s%s%s\n", TEXTURE_FILE, why,
                 tex ? "keeping the last texture" : "the cube stays untextured",
                 sample ? " (a sample to copy here lies in " : "", sample ? sample : "", sample ? ")" : "");
}

// A new picture shows: if a reason was said, one line says so, so that the
// last line on standard error is never a stale complaint.
void report_shown()
{
    if (file.said)
        std::fprintf(stderr, "translucent-cube: %s: its picture shows now\n", TEXTURE_FILE);
    file.said = nullptr;
}

// What a frame found out about the file: one small value, handed from step
// to step.
enum class News {
    none,     // nothing new: a look not yet answered, a read under way, a file still being written
    verdict,  // why says why the file cannot be used, or nullptr if it can
    shortage, // memory or OpenGL ran short for it: why says so; no verdict on the file
    read,     // a read came to its end, and what it took may be shown (or refused)
};
struct Finding {
    News news = News::none;
    const char *why = nullptr;
    bool missing = false;      // verdict: the look found no file by the name
    bool of_a_read = false;    // why is what the last read found: the file's outcome until it changes
    bool vouched = false;      // read: the file stands as read; else it shows, but a refusal is not said yet
    Digest digest;             // read: what the picked pixels are
    BITMAP *image = nullptr;   // a new texture's picture, to upload
};

Finding finding(News news, const char *why)
{
    Finding f;
    f.news = news;
    f.why = why;
    return f;
}

// Takes this frame's share of reading the file: the look asked at the end of
// the last frame, and if the file may have changed, a read, which goes on in
// the next frames if the file system is slow or the read takes longer than
// this frame's budget. Nothing here waits on the file system beyond that
// budget. A file written within a tick of its read says nothing until it has
// stood a tick as it is; what such a read took shows only once a second read
// took the same (not vouched then).
Finding read_some()
{
    const std::int64_t start = steady_ns();
    const char *why = nullptr;
    if (!file.reading.under_way()) {
        take_answers(0);
        // The look start-up asked is the first frame's own: it may wait for it
        // within its budget, as for what it asks itself.
        while (file.first_look && file.watch.asked.in_flight) {
            const std::int64_t left = TEXTURE_READ_BUDGET_NS - (steady_ns() - start);
            if (left <= 0)
                break;
            take_answers(left);
        }
        file.first_look = false;
        switch (take_look(file.watch, &why)) {
        case Look::pending:  // not yet answered: the cube keeps its texture
            return {};
        case Look::unchanged:
            return finding(News::verdict, file.outcome);
        case Look::missing: {
            Finding missing = finding(News::verdict, why);
            missing.missing = true;
            return missing;
        }
        case Look::failed:
            return finding(News::verdict, why);
        case Look::changed:
            break;
        }
        start_reading(TEXTURE_FILE, BMP_MAX_FILE_SIZE, file.reading);
    }
    const std::int64_t left = TEXTURE_READ_BUDGET_NS - (steady_ns() - start);
    switch (read_slices(file.reading, file.picker, left > 0 ? left : 0, &why)) {
    case Slices::more:     // meanwhile the cube keeps its texture
    case Slices::changed:  // changed in place while it was read: read it again
        return {};
    case Slices::failed:  // while it is being written, a failure is no verdict
        if (being_written(file.watch.asked.look, file_clock_now()))
            return {};
        // The file system's verdict: the file is not opened again until its
        // look changes or a while has passed, and that is said meanwhile.
        remember_failure(file.watch, file.watch.asked.look, steady_ns());
        {
            Finding failed = finding(News::verdict, why);
            failed.of_a_read = true;
            return failed;
        }
    case Slices::done:
        break;
    }
    Finding read;
    read.digest = file.picker.digest();
    const Trust trust = remember_read(file.watch, file.reading.opened, file.reading.started,
                                      file.reading.started_steady, read.digest);
    if (trust == Trust::unsure)
        return {};
    read.news = News::read;
    read.vouched = trust == Trust::vouched;
    return read;
}

// What a read that came to its end makes: the picture of a new texture, or
// nothing to upload (the picked pixels are those of the current texture, or
// they make no texture, and why).
Finding new_image(Finding found)
{
    if (found.news != News::read)
        return found;
    if (file.picker.short_of_memory())  // no verdict on the bytes
        return finding(News::shortage, file.picker.outcome());
    found.news = News::verdict;
    found.of_a_read = true;
    if ((found.why = file.picker.outcome())) {
        if (!found.vouched)  // a refusal is said once the file has stood a tick as it is
            found.news = News::none;
        return found;
    }
    if (tex && found.digest == file.shown) {
        report_shown();  // the picture shown stands again: a complaint said meanwhile is answered
        return found;
    }
    // Only memory running short makes no image of sound picked pixels.
    found.image = texture_of(file.picker.picked(), &found.why);
    if (!found.image)
        found.news = News::shortage;
    return found;
}

}  // namespace

void ask_first_look()
{
    ask_look(TEXTURE_FILE, file.watch);
    file.first_look = true;
}

void setup_textures()
{
    Finding found = new_image(read_some());

    glDisable(GL_DITHER);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);  // colour from the texture, alpha 0.5 kept
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);

    if (found.image) {
        const GLuint made = allegro_gl_make_texture(found.image);
        destroy_bitmap(found.image);
        if (made) {
            // Only the newest texture is ever drawn: release the one it replaces.
            const GLuint old = tex;
            tex = made;
            if (old)
                glDeleteTextures(1, &old);
            file.shown = found.digest;
            report_shown();
        } else {
            found = finding(News::shortage, "OpenGL cannot make a texture of it");
        }
    }
    // What a read found stands for the file until its look changes; running
    // short is no verdict on it, so the next look reads it again.
    if (found.of_a_read && found.news != News::shortage)
        file.outcome = found.why;
    if (found.news == News::shortage)
        file.watch.read = false;
    // A refusal waits until the name has kept its look a while: a writer at
    // work is no bad file. A picture does not wait, nor does running short.
    if (found.why && (found.news == News::shortage ||
                      (found.news == News::verdict && stood_for_a_refusal(file.watch, steady_ns()))))
        report(found.why, found.missing ? FileLook{} : file.watch.asked.look, found.missing);
    // The look the next frame acts on; it stays in flight, and no other is
    // asked, for as long as the file system takes to answer it.
    if (!file.reading.under_way())
        ask_look(TEXTURE_FILE, file.watch);
}
