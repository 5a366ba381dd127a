// The guard: a small process of its own that gives the cube's output its mode
// back, under the same rule as the program, when the program dies without
// doing it (a crash, kill -9).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "cube.h"
#include "xswitch.h"

namespace {

// One message down the pipe: the output as the program has it now.
struct Message {
    int switched = 0;  // 1: switched as `what` says; 0: nothing of the program's to give back
    OutputSwitch what;
};
static_assert(sizeof(Message) <= PIPE_BUF, "a message goes down the pipe in one piece");

int to_guard = -1;  // the pipe's end the program writes, -1 with no guard

int leave_quietly(Display *) { _exit(0); }

// The program's standard streams are not the guard's: a pipeline waits for
// every writer of its pipe, and a terminal's signals are not for it. Its
// line, if it has one to say, goes to a terminal or a file, never a pipe.
void leave_the_programs_streams()
{
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0)
        _exit(0);
    dup2(nothing, STDIN_FILENO);
    dup2(nothing, STDOUT_FILENO);
    struct stat st{};
    if (fstat(STDERR_FILENO, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode)))
        dup2(nothing, STDERR_FILENO);
    close(nothing);
}

// Every descriptor but the standard ones and the pipe's (moved to 3) is closed:
// the X connection the program looked at the display with among them.
int keep_only(int from_program)
{
    if (from_program != 3) {
        dup2(from_program, 3);
        close(from_program);
    }
    if (close_range(4, ~0U, 0) != 0)
        for (int fd = 4; fd < 1024; ++fd)
            close(fd);
    return 3;
}

[[noreturn]] void guard(int from_program)
{
    prctl(PR_SET_NAME, "cube-guard");
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    XSetIOErrorHandler(leave_quietly);
    Message last;
    for (;;) {
        Message m;
        const ssize_t n = read(from_program, &m, sizeof m);
        if (n == static_cast<ssize_t>(sizeof m))
            last = m;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // closed: the program has gone, however it went
    }
    if (last.switched)
        if (Display *display = XOpenDisplay(nullptr)) {
            watch_errors_on(display);
            give_back_on(display, last.what);
            XCloseDisplay(display);
        }
    _exit(0);
}

}  // namespace

void start_the_guard()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t middle = fork();
    if (middle < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (middle == 0) {
        // A session of its own, out of reach of what is sent to the
        // program's process group; its child is the guard, which the
        // system adopts at once, so the program has no child to wait for.
        setsid();
        if (fork() != 0)
            _exit(0);
        close(fds[1]);
        leave_the_programs_streams();
        guard(keep_only(fds[0]));
    }
    close(fds[0]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    to_guard = fds[1];
}

void tell_the_guard(const OutputSwitch *now)
{
    if (to_guard < 0)
        return;
    Message m;
    m.switched = now != nullptr;
    if (now)
        m.what = *now;
    ssize_t written = 0;
    do
        written = write(to_guard, &m, sizeof m);
    while (written < 0 && errno == EINTR);
}
