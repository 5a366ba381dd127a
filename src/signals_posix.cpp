// Ending from outside: Ctrl-C, kill and a closed terminal end the frame loop
// cleanly; a lost X display ends the process at once.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <X11/Xlib.h>

#include "cube.h"

volatile sig_atomic_t end_signal = 0;

namespace {

// The signals that ask the program to end; SIGQUIT is held with them during
// start-up only, so that none reaches the handlers the libraries install.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t held()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : ENDING_SIGNALS)
        sigaddset(&set, s);
    sigaddset(&set, SIGQUIT);
    return set;
}

void on_ending_signal(int number)
{
    end_signal = number;
}

// The last exit handler: after the libraries have restored the display, end
// by the signal that asked for it, so the shell sees that ending.
void end_by_the_signal()
{
    const int number = end_signal;
    if (!number)
        return;
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
}

// Nothing that needs the display can run once it is gone, the libraries' exit
// handlers included: they would wait for a lock the failed X call holds.
int on_lost_display(Display *)
{
    static const char line[] = "translucent-cube: lost the connection to the X display\n";
    ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
    (void)ignored;
    _exit(1);
}

}  // namespace

void hold_ending_signals()
{
    const sigset_t set = held();
    sigprocmask(SIG_BLOCK, &set, nullptr);  // threads started from now on inherit it
    std::atexit(end_by_the_signal);        // before the libraries': so it runs after them
    XSetIOErrorHandler(on_lost_display);    // the display can go during start-up too
}

void take_ending_signals()
{
    struct sigaction action{};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (int s : ENDING_SIGNALS)
        sigaction(s, &action, nullptr);
    signal(SIGQUIT, SIG_DFL);  // Ctrl-\ quits with a core dump, as usual
    XSetIOErrorHandler(on_lost_display);  // again, in case a library set its own

    const sigset_t set = held();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // one that came meanwhile is delivered now
}
