// The helper processes a test starts (servers, compositors, clients beside the
// program): started in a process group of their own and ended with the test,
// and stopped by that group's id however the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace proc {

// What may hold a process the test started in a request it cannot leave (a
// share of the test's own that holds its calls), by who holds it: let go
// before the test waits for a process to end, so that a fault that leaves
// the program caught there fails the test in seconds, not at its time-out.
inline std::map<const void *, std::function<void()>> &holders()
{
    static std::map<const void *, std::function<void()>> all;
    return all;
}
inline void let_go_of_every_hold()
{
    for (auto &[who, let_go] : holders())
        let_go();
}

// How a process is started, beyond its arguments.
struct Options {
    std::vector<std::string> environment;  // NAME=VALUE added to the environment
    std::vector<std::string> unset;        // names taken out of it
    std::string folder;                    // where it starts, if not here
    std::string output = "/dev/null";      // its standard output
    std::string errors;                    // its standard error, if not with the output
    int keep_fd = -1;                      // a descriptor it inherits (-displayfd), closed here once it runs
    bool as_from_a_terminal = false;       // every signal at its default action and none blocked
    bool own_group = true;                 // a process group of its own, stopped with it
    std::vector<int> closed;               // standard streams it starts without (0, 1, 2)
};

// Starts a program (found on PATH, or a path) with these arguments. It dies
// with the test: a test that is killed takes it with it (SIGTERM, so that
// what it changed is given back), even one killed as it starts.
inline pid_t start(const std::vector<std::string> &args, const Options &o)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)  // the test ended before the line above
            _exit(127);
        if (o.own_group)
            setpgid(0, 0);
        if (o.as_from_a_terminal) {
            // As a terminal starts it (a background job of a non-interactive
            // shell ignores SIGINT, and a test's threads may block signals).
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
                signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
        }
        if (!o.folder.empty() && chdir(o.folder.c_str()) != 0)
            _exit(127);
        for (const std::string &e : o.environment)
            putenv(const_cast<char *>(e.c_str()));
        for (const std::string &name : o.unset)
            unsetenv(name.c_str());
        const int null = open("/dev/null", O_RDWR);
        const int out = open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = o.errors.empty() ? out : open(o.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : o.closed)
            close(fd);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (o.keep_fd >= 0)
        close(o.keep_fd);
    return pid;
}

// The same, with NAME=VALUE settings added to the environment and its output to `log`.
inline pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &environment = {},
                   const std::string &log = "/dev/null")
{
    Options o;
    o.environment = environment;
    o.output = log;
    return start(args, o);
}

// Starts an X server that takes the first free display itself and says which
// through -displayfd (`args` without it): its pid, and the display (":N") or
// "" if it said none.
inline std::pair<pid_t, std::string> start_x_server(std::vector<std::string> args, Options o = {})
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, ""};
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    args.insert(args.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    o.keep_fd = fds[1];
    const pid_t pid = start(args, o);
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(fds[0]);
    return {pid, display.empty() ? "" : ":" + display};
}

inline bool running(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

// Stops a process started above, and its group: SIGTERM (after SIGCONT, for
// one that was stopped), then SIGKILL if it has not ended within 3 s.
inline void stop(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGCONT);
    kill(-pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(-pid, SIGKILL);
    let_go_of_every_hold();
    waitpid(pid, nullptr, 0);
    pid = -1;
}

inline std::string text_of(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace proc
