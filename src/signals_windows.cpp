// Ending from outside on Windows: Ctrl-C, Ctrl-Break and the console window's
// close button (or a logoff, a shutdown) end the frame loop, as the signals do
// elsewhere.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "cube.h"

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
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        end_signal = SIGTERM;
        Sleep(CLOSE_GRACE_MS);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void hold_ending_signals()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);  // from the start: one during start-up ends it after
}

void take_ending_signals() {}
