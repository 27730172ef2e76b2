/*
 * Daemonizes a real process and checks the state it ends up in. The test forks a keeper, the
 * keeper forks the starter, and the starter calls os_daemonize; the surviving process sends a
 * DaemonReport through a pipe. The test then kills that process, which lets the keeper finish
 * reaping and pass on the starter's exit status.
 */
#include "libpal/os/posix/os_daemon.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// What the detached grandchild reports about itself.
struct DaemonReport {
    int rc;
    pid_t pid;
    pid_t sid;
    mode_t mask;
    bool stdio_on_null[3];
    bool sighup_ignored;
};

bool is_dev_null(int fd)
{
    struct stat st, null_st;
    return fstat(fd, &st) == 0 && stat("/dev/null", &null_st) == 0 && st.st_rdev == null_st.st_rdev &&
           S_ISCHR(st.st_mode);
}

void report_as_daemon(int out)
{
    umask(027);
    DaemonReport r = {};
    r.rc = os_daemonize();
    r.pid = getpid();
    r.sid = getsid(0);
    // The mask can be read only by setting it, so this returns the value that os_daemonize left.
    r.mask = umask(027);
    for (int fd = 0; fd < 3; fd++)
        r.stdio_on_null[fd] = is_dev_null(fd);
    struct sigaction sa;
    sigaction(SIGHUP, nullptr, &sa);
    r.sighup_ignored = sa.sa_handler == SIG_IGN;
    if (write(out, &r, sizeof(r)) != sizeof(r))
        _exit(1);
    alarm(30);  // ends by itself should the test never kill it
    pause();
    _exit(0);
}

// Runs in a forked child that reaps every process below it: 0 when the
// daemonizing child ended with status 0.
int keeper(int out)
{
    // Must come before the fork: the orphaned daemon is then handed to this process, and the wait
    // loop below can reap it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t starter = fork();
    if (starter == 0)
        report_as_daemon(out);
    int status = 0;
    waitpid(starter, &status, 0);
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2;
}

}  // namespace

TEST(Daemon, DetachesIntoANewSessionWithStdioOnDevNull)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t keeper_pid = fork();
    ASSERT_GE(keeper_pid, 0);
    if (keeper_pid == 0) {
        close(fds[0]);
        _exit(keeper(fds[1]));
    }
    close(fds[1]);

    DaemonReport r = {};
    struct pollfd pfd = {fds[0], POLLIN, 0};
    bool got = poll(&pfd, 1, 5000) == 1 && read(fds[0], &r, sizeof(r)) == sizeof(r);
    close(fds[0]);
    // The keeper ends once the daemon is gone. Without a report the daemon's pid is unknown, so
    // the keeper itself is killed; otherwise the waitpid below could block.
    if (got)
        kill(r.pid, SIGKILL);
    else
        kill(keeper_pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(keeper_pid, &status, 0), keeper_pid);
    ASSERT_TRUE(got) << "no report from the daemon";

    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.sid, getsid(0));
    // A process that is not the session leader cannot gain a controlling terminal by opening one.
    EXPECT_NE(r.sid, r.pid) << "the daemon must not lead its session";
    EXPECT_NE(r.pid, getpid());
    for (int fd = 0; fd < 3; fd++)
        EXPECT_TRUE(r.stdio_on_null[fd]) << fd;
    EXPECT_EQ(r.mask, 027u) << "the mask is kept";
    EXPECT_TRUE(r.sighup_ignored);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the caller ends with status 0";
}
