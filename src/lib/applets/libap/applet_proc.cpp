/*
 * Starts programs with posix_spawnp, waits for them, and moves the applet itself into the
 * background. A failed start comes back as pid -1, which wait_pid_status also answers with -1, so
 * spawn_wait needs no test of its own. applet_detach redirects the virtual descriptors first, and
 * those of the operating system only in the forked child.
 */
#include "applets/libap/applet_proc.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/libap/applet_xsys.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/os/os_system.h"

// Lies above the largest exit code, 255, so the two cannot be confused: signal 9 gives 384 + 9 =
// 393.
constexpr int k_signal_status = 0x180;

pid_t proc_spawn(char **argv)
{
    streams_flush_all();
    posix_spawnattr_t attr;
    int rc = os_spawnattr_fresh(&attr);
    if (rc != 0) {
        // The spawn functions return their error instead of setting errno.
        errno = rc;
        return -1;
    }
    pid_t pid;
    rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

pid_t spawn_die(char **argv)
{
    pid_t pid = proc_spawn(argv);
    if (pid < 0)
        ap_simple_perror_msg_and_die(argv[0]);
    return pid;
}

int spawn_wait(char **argv) { return wait_pid_status(proc_spawn(argv)); }

pid_t waitpid_retry(pid_t pid, int *status, int options)
{
    for (;;) {
        pid_t r = waitpid(pid, status, options);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

pid_t child_reap_nohang(int *status) { return waitpid_retry(-1, status, WNOHANG); }

int wait_pid_status(pid_t pid)
{
    if (pid <= 0)
        return -1;
    int st;
    if (waitpid_retry(pid, &st, 0) < 0)
        return -1;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return k_signal_status + WTERMSIG(st);
    return 0;
}

void applet_detach(unsigned flags)
{
    if (flags & APPLET_DETACH_CHDIR)
        xchdir("/");
    int null_fd = os_vfd_open("/dev/null", OS_O_RDWR, 0);
    if (null_fd < 0)
        null_fd = xopen("/", OS_O_RDONLY);
    if (flags & APPLET_DETACH_NULL_IN)
        xdup2(null_fd, 0);
    if (flags & APPLET_DETACH_NULL_OUT) {
        xdup2(null_fd, 1);
        xdup2(null_fd, 2);
    }
    if (!(flags & APPLET_DETACH_NOFORK)) {
        streams_flush_all();
        if (xfork() != 0)
            exit_ok_now();
        applet_die_set_exit(1);
        setsid();
        // These are the operating system's own descriptors 0 to 2; they go to the null device
        // whatever the flags say.
        int os_null = open("/dev/null", O_RDWR);
        if (os_null >= 0) {
            for (int fd = 0; fd < 3; fd++)
                dup2(os_null, fd);
            if (os_null > 2)
                close(os_null);
        }
    }
    // A null_fd of 0 to 2 has filled a free standard descriptor and stays open.
    if (null_fd > 2) {
        os_vfd_close(null_fd);
        if (flags & APPLET_DETACH_CLOSE)
            for (int fd = null_fd - 1; fd > 2; fd--)
                os_vfd_close(fd);
    }
}

void applet_std_to_null(void) { applet_detach(APPLET_DETACH_NOFORK); }
