/*
 * Detaches the process through fork, setsid and a second fork, then puts /dev/null on descriptors
 * 0 to 2.
 */
#include "libpal/os/posix/os_daemon.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "libpal/env/log2_entry.h"

namespace {

// Forks; the calling process ends with status 0, the child goes on.
int fork_and_leave(void)
{
    pid_t pid = fork();
    if (pid < 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "can't fork\n");
        return -1;
    }
    // _exit skips the exit handlers and stream buffers that the child also inherited.
    if (pid > 0)
        _exit(0);
    return 0;
}

}  // namespace

int os_daemonize(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "can't get file limit\n");
    // Buffered output is written once, here, not again by each process.
    fflush(nullptr);
    if (fork_and_leave() < 0)
        return -1;
    // Works because a freshly forked child leads no process group.
    setsid();
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    // Set before the second fork: the child inherits it, and the session leader's end can raise
    // SIGHUP.
    if (sigaction(SIGHUP, &sa, nullptr) < 0)
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "can't ignore SIGHUP\n");
    if (fork_and_leave() < 0)
        return -1;
    close(0);
    close(1);
    close(2);
    // open takes the lowest free number, which is 0 after the closes.
    if (open("/dev/null", O_RDWR) < 0)
        LOG2(LOG2_DBG, "pal", "open /dev/null fail\n");
    if (dup2(0, 1) < 0)
        LOG2(LOG2_DBG, "pal", "dup(0)fail\n");
    if (dup2(0, 2) < 0)
        LOG2(LOG2_DBG, "pal", "dup(0)fail\n");
    return 0;
}
