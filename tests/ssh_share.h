// A real network share for one test: an sshd of the test's own on 127.0.0.1,
// with its own host key and configuration in a temporary folder, and a folder
// mounted from it with sshfs as sshfs mounts (names cached by the kernel, no
// attribute cache). Its sessions can be stopped, as a server that stops
// answering, and let go. Root only; everything it starts is stopped by its id.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "own_mounts.h"
#include "processes.h"

namespace ssh_share {

constexpr const char *SSHD = "/usr/sbin/sshd";
constexpr const char *SSHFS = "/usr/bin/sshfs";

// Why no sshfs share can be had here, or nullptr if one can.
inline const char *unavailable()
{
    if (geteuid() != 0)
        return "an sshd of the test's own needs root";
    if (access(SSHD, X_OK) != 0 || access(SSHFS, X_OK) != 0 || access("/usr/bin/ssh-keygen", X_OK) != 0)
        return "openssh-server, openssh-client or sshfs is not installed";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "there is no usable /dev/fuse";
    return nullptr;
}

// A port on 127.0.0.1 that nothing listens on now.
inline int free_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// The processes whose parent is `parent`.
inline std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> found;
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t p; in >> p;)
        found.push_back(p);
    return found;
}

class Share {
public:
    Share()
    {
        mkdir("/run/sshd", 0755);  // sshd's privilege separation wants it
        const std::string keys = "ssh-keygen -q -t ed25519 -N '' -f '" + folders_.base + "/host_key' && ssh-keygen -q -t ed25519 -N '' -f '" +
                                 folders_.base + "/client_key' && cp '" + folders_.base + "/client_key.pub' '" + folders_.base + "/authorized_keys'";
        if (std::system(keys.c_str()) != 0) {
            why_ = "cannot make the keys";
            return;
        }
        const int port = free_port();
        std::ofstream config(folders_.base + "/sshd_config");
        config << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << folders_.base << "/host_key\n"
               << "AuthorizedKeysFile " << folders_.base << "/authorized_keys\nPidFile " << folders_.base << "/sshd.pid\n"
               << "PermitRootLogin prohibit-password\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
               << "UsePAM no\nStrictModes no\nSubsystem sftp internal-sftp\n";
        config.close();
        sshd_ = proc::start({SSHD, "-D", "-e", "-f", folders_.base + "/sshd_config", "-E", folders_.base + "/sshd.log"});
        // Names kept by the kernel for FUSE's default second, attributes not at all.
        const std::string options = "IdentityFile=" + folders_.base + "/client_key" +
                                    ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR,"
                                    "dir_cache=no,attr_timeout=0,entry_timeout=1";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && !mounted_) {
            if (!proc::running(sshfs_)) {  // sshd may not listen yet
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                sshfs_ = proc::start({SSHFS, "-f", "-p", std::to_string(port), "-o", options, "root@127.0.0.1:" + folders_.source, folders_.mount});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            mounted_ = mounted_over(folders_.mount, folders_.source);
        }
        if (!mounted_)
            why_ = "sshfs did not mount from the test's own sshd";
        proc::holders()[this] = [this] { let_go(); };
    }
    ~Share()
    {
        proc::holders().erase(this);
        let_go();
        umount2(folders_.mount.c_str(), MNT_DETACH);
        proc::stop(sshfs_);
        proc::stop(sshd_);
        folders_.remove();
    }
    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;
    const char *why_not() const { return why_; }  // nullptr once mounted
    std::string source() const { return folders_.source; }
    std::string mount() const { return folders_.mount; }

    // The sshd's session processes stop, as a server that no longer answers.
    void stop_sessions() { signal_sessions(SIGSTOP); }
    void let_go() { signal_sessions(SIGCONT); }

private:
    void signal_sessions(int signal_number)
    {
        if (sshd_ <= 0)
            return;
        for (pid_t session : children_of(sshd_)) {
            for (pid_t child : children_of(session))
                kill(child, signal_number);
            kill(session, signal_number);
        }
    }
    ShareFolders folders_{"sshfs"};
    pid_t sshd_ = -1, sshfs_ = -1;
    bool mounted_ = false;
    const char *why_ = nullptr;
};

}  // namespace ssh_share
