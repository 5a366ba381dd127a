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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace proc {

// Starts a program (found on PATH) with these arguments and these
// NAME=VALUE settings added to the environment, its output to `log`.
inline pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &environment = {},
                   const std::string &log = "/dev/null")
{
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes it with it
        setpgid(0, 0);                     // its own children are stopped with it
        for (const std::string &e : environment)
            putenv(const_cast<char *>(e.c_str()));
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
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
