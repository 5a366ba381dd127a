// Ending from outside: Ctrl-C, kill and a closed terminal end the start-up or
// the frame loop cleanly; a lost X display ends the process at once.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>

#include <X11/Xlib.h>

#include <allegro.h>

#include "cube.h"

volatile sig_atomic_t end_signal = 0;

namespace {

// The signals that ask the program to end. They are held until the libraries
// have installed their own handlers, and ours replace those; SIGQUIT is held
// for the whole start-up, so that none reaches the libraries' handlers.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : ENDING_SIGNALS)
        sigaddset(&set, s);
    return set;
}

// The ending signals and SIGQUIT that whoever started the program ignored
// (nohup ignores SIGHUP; a shell ignores SIGINT and SIGQUIT for a job it runs
// in the background): they stay ignored, as a program keeps them.
sigset_t ignored_at_start;

bool ignored(int number) { return sigismember(&ignored_at_start, number) == 1; }

void note_ignored_signals()
{
    sigemptyset(&ignored_at_start);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction now{};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            sigaddset(&ignored_at_start, s);
    }
}

// What start-up holds: the ending signals and SIGQUIT.
sigset_t held()
{
    sigset_t set = ending();
    sigaddset(&set, SIGQUIT);
    return set;
}

// Ends the process by the signal, as if nothing handled it.
void end_by(int number)
{
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
}

void on_ending_signal(int number)
{
    end_signal = number;
}

// During start-up, which may wait on the desktop for as long as it likes (a
// window manager that lets the user place the window): until the mode is
// switched, nothing of the display is changed that the X server does not undo
// when the program goes, so it ends at once. Once it is switched, nothing is
// left to wait for but the X server itself: start-up goes on to its end, the
// frame loop never starts, and the exit handlers give the mode back.
void on_start_up_signal(int number)
{
    end_signal = number;
    if (!output_switched())
        end_by(number);
}

// The last exit handler: after the libraries have restored the display, end
// by the signal that asked for it, so the shell sees that ending.
void end_by_the_signal()
{
    if (end_signal)
        end_by(end_signal);
}

// Our handler for each ending signal, in place of the libraries' own, but
// for those ignored at start: they are ignored again.
void handle_ending_signals(void (*handler)(int))
{
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    for (int s : ENDING_SIGNALS) {
        action.sa_handler = ignored(s) ? SIG_IGN : handler;
        sigaction(s, &action, nullptr);
    }
}

void unblock(const sigset_t &set)
{
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // one that came meanwhile is delivered now
}

// A crash ends the process at once, by the signal's own action (a core dump
// where the system keeps one): the library's handler would shut the display
// down inside the signal handler, and hung in the renderer's lock that the
// crashed code held. The guard gives the monitor back.
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
void let_crashes_crash()
{
    for (int s : CRASH_SIGNALS)
        signal(s, SIG_DFL);
}

// Nothing that needs the display can run once it is gone, the libraries' exit
// handlers included: they would wait for a lock the failed X call holds.
// Two connections can break at once, on two threads (the library's and the
// one that hears of the window's end): the first says it, the other waits
// for the end.
int on_lost_display(Display *)
{
    static std::atomic_flag said = ATOMIC_FLAG_INIT;
    if (said.test_and_set())
        for (;;)
            pause();
    static const char line[] = "translucent-cube: lost the connection to the X display\n";
    ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
    (void)ignored;
    _exit(1);
}

}  // namespace

void hold_ending_signals()
{
    note_ignored_signals();
    const sigset_t set = held();
    sigprocmask(SIG_BLOCK, &set, nullptr);  // threads started from now on inherit it
    std::atexit(end_by_the_signal);        // before the libraries': so it runs after them
    // A closed standard output (the frame rate piped into head -n 1) is no
    // reason to end, with the display switched: its writes fail instead.
    signal(SIGPIPE, SIG_IGN);
    XSetIOErrorHandler(on_lost_display);    // the display can go during start-up too
}

void end_start_up_on_signals()
{
    let_crashes_crash();
    handle_ending_signals(on_start_up_signal);
    unblock(ending());
}

void take_ending_signals()
{
    let_crashes_crash();  // again, in case a library set its own since
    handle_ending_signals(on_ending_signal);
    signal(SIGQUIT, ignored(SIGQUIT) ? SIG_IGN : SIG_DFL);  // Ctrl-\ quits with a core dump, as usual
    XSetIOErrorHandler(on_lost_display);  // again, in case a library set its own
    unblock(held());
}
