/*
 * Runs command lines in two ways. The system family ends in shell_run, which spawns /bin/sh with
 * reset signals and waits for it: os_system and os_system1 hand back the raw wait status, while
 * os_system_fmt and os_system_timeout decode it through run_decoded. The capture family goes to
 * os_popen_run, either as split words or through the shell, and gets both output texts as
 * allocations. os_system_output copies these into the caller's buffers and os_system_dbg logs
 * them, and both free them afterwards.
 */
#include "libpal/os/os_system.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/os/posix/os_popen.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

namespace {

// system() decoded into an exit code, or its negative result.
int run_decoded(const char *cmd)
{
    int ret = os_system1(cmd);
    // A negative result is no wait status, so it is passed on undecoded.
    if (ret < 0)
        return ret;
    return os_waitpid_status_2_eno(0, ret, cmd);
}

}  // namespace

int os_system(const char *cmd) { return os_system1(cmd); }

int os_spawnattr_fresh(posix_spawnattr_t *attr)
{
    int rc = posix_spawnattr_init(attr);
    // A failed init leaves nothing to destroy, so callers return without calling
    // posix_spawnattr_destroy.
    if (rc != 0)
        return rc;
    sigset_t def, none;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(attr, &def);
    posix_spawnattr_setsigmask(attr, &none);
    // posix_spawn ignores both sets unless these flags are on.
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    return 0;
}

namespace {

// system() with the signals of a fresh command: the shell starts with SIGPIPE
// at its default (the process ignores it for its sockets) and nothing blocked.
int shell_run(const char *cmd)
{
    posix_spawnattr_t attr;
    if (os_spawnattr_fresh(&attr) != 0)
        return -1;
    sigset_t def, ign, old_mask;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    // While the shell runs, ^C and ^\ are its business, as with system().
    struct sigaction ignore = {}, old_int, old_quit;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigemptyset(&ign);
    sigaddset(&ign, SIGCHLD);
    // With SIGCHLD held back in this thread, a handler run here cannot reap the shell before
    // waitpid does. The child does not inherit the block, as its attributes carry an empty mask.
    sigprocmask(SIG_BLOCK, &ign, &old_mask);
    sigset_t child_def = def;
    // An ignored signal stays ignored across exec, and the process ignores both by now. The child
    // gets the default back unless the caller had ignored the signal before.
    if (old_int.sa_handler != SIG_IGN)
        sigaddset(&child_def, SIGINT);
    if (old_quit.sa_handler != SIG_IGN)
        sigaddset(&child_def, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &child_def);

    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(cmd), nullptr};
    pid_t pid;
    int status = -1;
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
    if (rc == 0) {
        // A signal may interrupt the wait, which then starts again; another error gives up with
        // -1.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    } else {
        // posix_spawn returns its error number; errno must hold it for the log line in os_system1.
        errno = rc;
    }
    // The restoring calls below may change errno, so it is kept across them.
    int eno = errno;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    posix_spawnattr_destroy(&attr);
    errno = eno;
    return status;
}

}  // namespace

int os_system1(const char *cmd)
{
    // Without a command, system(nullptr) only tells whether a shell is available.
    int ret = cmd ? shell_run(cmd) : system(nullptr);
    if (ret == -1)
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "system [%s] error: ", cmd != nullptr ? cmd : "");
    return ret;
}

int os_system_fmt(const char *fmt, ...)
{
    char cmd[OS_SYSTEM_CMD_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int len = str_vsprintf_s(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    // A truncated command must not run: 8191 characters still fit with the terminator, 8192 do
    // not.
    if (len < 0 || static_cast<size_t>(len) >= sizeof cmd) {
        errno = ERANGE;
        return -1;
    }
    return run_decoded(cmd);
}

int os_system_timeout(const char *cmd, int timeout_ms)
{
    (void)timeout_ms;
    return run_decoded(cmd);
}

int os_system_capture(const char *cmd, int unused, char **out, char **err)
{
    (void)unused;
    return os_popen_run(cmd, OS_POPEN_ARGV, out, err);
}

int os_system_capture_sh(const char *cmd, int unused, char **out, char **err)
{
    (void)unused;
    return os_popen_run(cmd, OS_POPEN_SHELL, out, err);
}

int os_system_output_alloc(const char *cmd, int unused, char **out, char **err)
{
    return os_system_capture(cmd, unused, out, err);
}

int os_system_output(const char *cmd, int unused, char *out, size_t *size, char *err)
{
    char *out_text = nullptr;
    char *err_text = nullptr;
    int ret = os_system_capture(cmd, unused, &out_text, &err_text);
    // *size is the room on entry and the used bytes on return: output "ok" gives 3, no output
    // gives 1.
    if (out != nullptr && size != nullptr && *size > 0) {
        str_safecopy(out, *size, out_text != nullptr ? out_text : "");
        *size = strlen(out) + 1;
    }
    if (err != nullptr) {
        str_safecopy(err, OS_SYSTEM_ERR_SIZE, err_text != nullptr ? err_text : "");
        str_trim(err);
    }
    os_free(out_text);
    os_free(err_text);
    return ret;
}

int os_system_dbg(const char *cmd)
{
    char *out = nullptr;
    char *err = nullptr;
    int ret = os_system_capture(cmd, 0, &out, &err);
    LOG2(LOG2_DBG, "pal", "cmd=[%s] ret=%d\n", cmd != nullptr ? cmd : "", ret);
    if (out != nullptr)
        LOG2(LOG2_DBG, "pal", "info=[%s]\n", out);
    if (err != nullptr)
        LOG2(LOG2_DBG, "pal", "err=[%s]\n", err);
    os_free(out);
    os_free(err);
    return ret;
}
