// Ending from outside on Windows: Ctrl-C, Ctrl-Break and the console window's
// close button end the frame loop, as the signals do elsewhere, and the
// program then ends as Windows ends such a console program.
#include <cstdlib>

#include <allegro.h>
#include <winalleg.h>

#include "cube.h"
#include "files.h"

volatile std::sig_atomic_t end_signal = 0;

namespace {

// Windows ends the process once the handler returns from a closing console,
// and in any case after 5 s: the frame loop ends and the libraries restore the
// display meanwhile.
constexpr DWORD CLOSE_GRACE_MS = 4000;

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        end_signal = SIGINT;
        return TRUE;
    case CTRL_BREAK_EVENT:
        end_signal = SIGBREAK;
        return TRUE;
    case CTRL_CLOSE_EVENT:  // (logoff and shutdown reach services only)
        end_signal = SIGTERM;
        Sleep(CLOSE_GRACE_MS);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

// After Ctrl-C, Ctrl-Break or a closed console: the display is given back,
// then the program ends at once, as Windows ends a console program, so that
// scripts can tell it from Escape. The libraries' other exit handlers are not
// waited for (taking the keyboard away waits on the library's input thread).
static void end_as_windows_would()
{
    if (!end_signal)
        return;
    set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);  // the desktop's own mode back, the window gone
    cancel_file_requests();               // the other exit handlers, which would, are not run
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void hold_ending_signals()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);  // from the start: one during start-up ends it after
    std::atexit(end_as_windows_would);              // before the libraries': so it runs after them
}

void end_start_up_on_signals() {}  // the console's handler is there from the start

void take_ending_signals()
{
    std::atexit(end_as_windows_would);  // after the libraries': so it runs before them
}
