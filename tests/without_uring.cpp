// Runs a program as a container whose seccomp profile refuses io_uring would:
// io_uring_setup fails with EPERM, every other call is let through. With
// --refuse-enter, as a profile that lets the ring be set up but refuses
// io_uring_enter (with EPERM) would: the ring is made, and never answers.
// usage: without_uring [--refuse-enter] PROGRAM [ARGUMENT...]
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const bool refuse_enter = argc > 1 && std::strcmp(argv[1], "--refuse-enter") == 0;
    const int first = refuse_enter ? 2 : 1;
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--refuse-enter] PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    sock_filter refuse_io_uring[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refuse_enter ? unsigned(__NR_io_uring_enter) : unsigned(__NR_io_uring_setup), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof refuse_io_uring / sizeof refuse_io_uring[0]),
                       refuse_io_uring};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("without_uring: cannot install the seccomp filter");
        return 2;
    }
    execvp(argv[first], argv + first);
    std::perror("without_uring: cannot start the program");
    return 127;
}
