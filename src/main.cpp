// Translucent cube: a textured cube turning one degree per frame, all six faces
// blended additively at half opacity, until Escape, the close button or a
// signal to end.
#include <cstdio>

#include <allegro.h>

#include "cube.h"

int main()
{
    // --- Start-up -------------------------------------------------------------
    hold_ending_signals();
    if (const char *failure = start_up()) {
        std::fprintf(stderr, "translucent-cube: cannot %s: %s\n", failure,
                     allegro_error[0] ? allegro_error : "the library gives no reason");
        return 1;
    }
    take_ending_signals();

    // --- Frame loop: nothing paces it; each pass is one frame -----------------
    while (!end_signal) {
        camera();
        oggetto();
        rotazione();
        setup_textures();
        count_frame();
        if (key[KEY_ESC] || end_key_pressed || close_requested || quit_keys_down())
            break;
#ifdef ALLEGRO_WITH_XWINDOWS
        if (window_lost()) {
            std::fprintf(stderr, "translucent-cube: another program destroyed its window\n");
            end_without_the_window();
        }
#endif
    }

    // --- End: the exit handlers give the output its mode back and close the
    // display; after a signal, the process then ends by it --------------------
    return 0;
}
END_OF_MAIN()
