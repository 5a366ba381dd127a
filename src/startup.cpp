// Start-up: Allegro, AllegroGL, the OpenGL display, the keyboard, fixed render state.
#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <allegro.h>
#include <alleggl.h>
#ifdef ALLEGRO_WITH_XWINDOWS
#include <xalleg.h>
#endif
#ifdef ALLEGRO_WINDOWS
#include <winalleg.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "cube.h"

volatile int close_requested = 0;
volatile int end_key_pressed = 0;

static void on_close_button()
{
    close_requested = 1;
}

static bool ctrl_and_alt_down()
{
    return (key_shifts & KB_CTRL_FLAG) && (key_shifts & KB_ALT_FLAG);
}

bool quit_keys_down()
{
    return key[KEY_END] && ctrl_and_alt_down();
}

// Every key the library sees, pressed or released (0x80), from its input
// thread: a press of Escape or Ctrl+Alt+End is kept for the frame loop, which
// samples the keys' state only once a frame, so that a press and its release
// within one frame are not lost.
static void on_key(int scancode)
{
    if (scancode == KEY_ESC || (scancode == KEY_END && ctrl_and_alt_down()))
        end_key_pressed = 1;
}

static int install_the_keyboard()
{
    if (install_keyboard() != 0)
        return -1;
    keyboard_lowlevel_callback = on_key;
    return 0;
}

bool asked_for(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && std::strcmp(value, "1") == 0;
}

// Display settings: suggested, so the library may fall back (a window when
// full screen is refused). A window when one is asked for, or when full
// screen would show nothing.
static void choose_display_settings(bool window)
{
    const int mode = window ? AGL_WINDOWED : AGL_FULLSCREEN;
    allegro_gl_clear_settings();
    allegro_gl_set(AGL_COLOR_DEPTH, COLOR_DEPTH);
    allegro_gl_set(AGL_Z_DEPTH, Z_DEPTH);
    allegro_gl_set(mode, TRUE);
    allegro_gl_set(AGL_DOUBLEBUFFER, 1);
    allegro_gl_set(AGL_SUGGEST, AGL_COLOR_DEPTH | AGL_Z_DEPTH | AGL_DOUBLEBUFFER | mode);
    allegro_gl_set(AGL_RENDERMETHOD, 1);
}

// The OpenGL state that holds for the whole run. The display set-up has left
// the modelview matrix at identity, so the light's direction is in eye space.
static void set_fixed_state()
{
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glColor4f(1.0f, 1.0f, 1.0f, 0.5f);  // white at half opacity: every fragment's alpha
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);   // additive, weighted by source alpha
    glShadeModel(GL_SMOOTH);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);  // every face is drawn and blended, hidden or not
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);

    const GLfloat diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};   // opaque white
    const GLfloat position[4] = {1.0f, 1.0f, 1.0f, 0.0f};  // w = 0: shines from (1, 1, 1)
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
}

// Allegro's layout of a 24- and 32-bit pixel, as AllegroGL hands bitmaps to
// OpenGL: red in the first byte, then green, blue and alpha. AllegroGL's X11
// driver sets it as on a little-endian machine whatever the machine, so on a
// big-endian one (s390x) every texture would come out with its colours in
// the wrong bytes; there it is set here, once the display is open.
static void opengl_byte_order()
{
#ifdef ALLEGRO_BIG_ENDIAN
    _rgb_r_shift_24 = 16, _rgb_g_shift_24 = 8, _rgb_b_shift_24 = 0;
    _rgb_r_shift_32 = 24, _rgb_g_shift_32 = 16, _rgb_b_shift_32 = 8, _rgb_a_shift_32 = 0;
#endif
}

// Blocks of this size or more come straight from the system and go straight
// back when freed, so the pixels of a large texture file do not stay resident
// once its frame is done. The smaller blocks a frame uses are kept for the
// next one rather than handed back and faulted in again.
constexpr int RETURNED_BLOCK = 1 << 20;  // bytes
constexpr int KEPT_FREE = 4 << 20;       // bytes of freed small blocks kept

// A standard stream that whoever started the program closed (`<&-`, `>&-`,
// `2>&-`) is opened on /dev/null before any other descriptor is made: else
// the next one, the guard's pipe or the X connection, would take its number,
// and the frame-rate line or a line on standard error would be written into
// it, or the guard would read an end at once.
static void standard_streams_open()
{
#ifndef ALLEGRO_WINDOWS
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = open("/dev/null", O_RDWR);  // the lowest free number: fd
            if (null > fd) {
                dup2(null, fd);
                close(null);
            }
        }
#endif
}

const char *start_up()
{
    standard_streams_open();
#ifdef M_MMAP_THRESHOLD  // GNU's C library
    mallopt(M_MMAP_THRESHOLD, RETURNED_BLOCK);
    mallopt(M_TRIM_THRESHOLD, KEPT_FREE);
#endif
    bool window = asked_for(WINDOW_VARIABLE);
#ifdef ALLEGRO_WITH_XWINDOWS
    // On X the program makes full screen itself, from a window: AllegroGL's
    // own (a VidMode switch, which Xorg clones onto every monitor, and grabs
    // of the keyboard and pointer) is never asked.
    const XDisplayFacts x = look_at_x_display();
    if (x.failure) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, x.failure);
        return "open the X display";
    }
    const bool full_screen = !window;
    window = true;
    // The guard that gives the monitor back if the program dies: forked
    // now, while the program is still one thread.
    if (full_screen && !x.xwayland)
        start_the_guard();
#endif
    const int started = allegro_init();
#ifdef ALLEGRO_WITH_XWINDOWS
    end_x_look();  // the library's connection is open now, if it could be
#endif
    if (started != 0)
        return "start Allegro";
    end_start_up_on_signals();  // its handlers are set now: ours take their place
    if (install_allegro_gl() != 0)
        return "start AllegroGL";

#ifdef ALLEGRO_WITH_XWINDOWS
    // The window's class, by which a desktop matches it to its menu entry.
    xwin_set_window_name(WINDOW_CLASS, WINDOW_CLASS);
    use_the_programs_icon();
#endif
#ifdef ALLEGRO_WITH_XWINDOWS
    // The keyboard before the window: a key pressed as the window appears is
    // then seen, not read and dropped while no keyboard driver listens. Allegro
    // allows it on X, where every window's keys come through its one event
    // loop; on Windows the keyboard binds to the window, so it comes after.
    if (install_the_keyboard() != 0)
        return "install the keyboard";
#endif
    three_finger_flag = FALSE;  // Ctrl+Alt+End ends the frame loop instead (quit_keys_down)
    choose_display_settings(window);
    set_color_depth(COLOR_DEPTH);
    set_window_title(WINDOW_TITLE);  // kept for the window the display opens
    if (set_gfx_mode(GFX_OPENGL, WINDOW_WIDTH, WINDOW_HEIGHT, 0, 0) != 0)
        return "open the 640x480 OpenGL display";
    opengl_byte_order();
#ifdef ALLEGRO_WITH_XWINDOWS
    own_the_window(_xwin.window);
    if (full_screen) {
        const OutputPlace place = full_screen_output(x.xwayland);
        if (place.width > 0)
            cover_the_output(_xwin.window, place, x.xwayland || window_manager_runs());
    }
#endif

#ifndef ALLEGRO_WITH_XWINDOWS
    if (install_the_keyboard() != 0)
        return "install the keyboard";
#endif
    if (install_timer() != 0)
        return "install the timer";
    set_close_button_callback(on_close_button);
#ifdef ALLEGRO_WINDOWS
    // The window's system menu was made while its class still had no close
    // button, so it has no Close item, and a close request would be ignored.
    // Now that the class has one, let the menu be made anew.
    GetSystemMenu(win_get_window(), TRUE);
#endif

    set_fixed_state();
#ifdef ALLEGRO_WITH_XWINDOWS
    // Allegro learns that a key is down only from its press, and lets go of
    // every key when the window loses the focus. As the window is made its
    // focus can come and go, so a press then can be lost while the key is
    // still held: the key-state array is brought up to date once, from the
    // keyboard itself, for Escape.
    if (escape_down_in_the_window())
        key[KEY_ESC] = 1;
#endif
    installed_sample();  // found now, so that no frame looks for it
    ask_first_look();
    return nullptr;
}
