/*
 * Runs a command in a forked child, with one pipe for its data and one for its standard error, and
 * collects what it writes. os_popen_imp makes the pipes, forks and returns a record; the readers
 * drain its descriptors through read_block; os_perrno_get reaps the child and keeps the decoded
 * code in the record; os_pclose releases everything. os_popen_run_len shows the order to follow:
 * start, read both pipes to their end, wait, close. Waiting before reading could stall, because a
 * child blocked on a full pipe does not exit.
 */
#include "libpal/os/posix/os_popen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_proc.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_cmdline.h"

namespace {

constexpr size_t k_block = 4096;
constexpr int k_reap_ms = 1000;

void close_fd(int fd)
{
    if (fd >= 0)
        close(fd);
}

// A pipe whose ends are both above the standard descriptors and close on
// exec, so that the child's dup2 onto 0-2 never clobbers another end and no
// other fork inherits them.
int make_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    for (int i = 0; i < 2; i++) {
        // With descriptor 0 closed in the parent, pipe2 may return 0 and 3; the 0 is then copied
        // to the lowest free number from 3 up, here 4, and closed.
        if (fds[i] > 2)
            continue;
        int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        int saved = errno;
        close(fds[i]);
        fds[i] = moved;
        if (moved < 0) {
            close_fd(fds[1 - i]);
            errno = saved;
            return -1;
        }
    }
    return 0;
}

// Highest descriptor number + 1 that the child may hold, for kernels without
// close_range.
int fd_limit(void)
{
    struct rlimit rl;
    // The cap keeps the closing loop in child_exec finite and the value within an int when the
    // limit is unlimited or huge.
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 1048576)
        return 1048576;
    return static_cast<int>(rl.rlim_cur);
}

// Runs in the forked child: only async-signal-safe calls.
[[noreturn]] void child_exec(int shell, const char *cmd, char **argv, int data_fd, int std_fd, int err_fd,
                             int limit)
{
    // dup2 leaves close-on-exec off on the copy, so these two survive the exec while the pipe ends
    // they came from do not. The remaining standard descriptor is the one inherited from the
    // parent.
    if (dup2(data_fd, std_fd) < 0 || dup2(err_fd, 2) < 0)
        _exit(errno);
    // The command starts as any command does: SIGPIPE (ignored here for the
    // sockets) back to its default, nothing blocked.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < limit; fd++)
            close(fd);
    }
    if (shell)
        execl("/bin/sh", "sh", "-c", cmd, static_cast<char *>(nullptr));
    else
        execvp(argv[0], argv);
    // Reached only when the exec failed. _exit rather than exit, because fork copied the parent's
    // unflushed stdio buffers and exit would write them a second time.
    _exit(errno);
}

// The command split into words: one block of the pointers followed by the
// texts.
char **split_argv(const char *cmd)
{
    int nargs = 0;
    size_t nchars = 0;
    // The first pass, without output pointers, only measures; the second fills the block. Both
    // parts share one allocation, so a single os_free releases them.
    str_cmdline_parse(cmd, nullptr, nullptr, &nargs, &nchars);
    // The texts begin right behind the pointers: if 3 are counted, that is 24 bytes in with 8-byte
    // pointers.
    size_t ptrs = static_cast<size_t>(nargs) * sizeof(char *);
    auto *block = static_cast<char **>(os_zalloc(ptrs + nchars));
    if (block == nullptr)
        return nullptr;
    str_cmdline_parse(cmd, block, reinterpret_cast<char *>(block) + ptrs, &nargs, &nchars);
    return block;
}

// Appends what one read gives: 1 for more to come, 0 at end of file, -1 on an
// error (logged) or when memory is short.
int read_block(int fd, str_buf *sb)
{
    char buf[k_block];
    ssize_t n;
    do
        n = read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "read fd=%d error: ", fd);
        return -1;
    }
    if (n == 0)
        return 0;
    return str_buf_add(sb, buf, static_cast<size_t>(n)) == 0 ? 1 : -1;
}

// Ends the life of sb either way, by detaching its text for the caller or by freeing it, so sb
// must not be used afterwards.
void hand_over(str_buf *sb, char **out)
{
    if (out != nullptr)
        *out = str_buf_detach(sb);
    else
        str_buf_free(sb);
}

}  // namespace

os_popen_ctx *os_popen_imp(int shell, const char *cmd, const char *mode)
{
    if (cmd == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w') || mode[1] != '\0') {
        errno = EINVAL;
        return nullptr;
    }
    bool reading = mode[0] == 'r';
    auto *ctx = static_cast<os_popen_ctx *>(os_zalloc(sizeof(os_popen_ctx)));
    // Split before the fork, because the child may not allocate memory.
    char **argv = shell ? nullptr : split_argv(cmd);
    if (ctx == nullptr || (ctx->cmd = os_strdup(cmd)) == nullptr || (!shell && argv == nullptr)) {
        if (ctx != nullptr)
            os_free(ctx->cmd);
        os_free(ctx);
        os_free(argv);
        errno = ENOMEM;
        return nullptr;
    }
    int data[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Also worked out ahead of the fork, which leaves the child with a plain number to loop to.
    int limit = fd_limit();
    if (make_pipe(data) != 0 || make_pipe(err) != 0) {
        int saved = errno;
        close_fd(data[0]);
        close_fd(data[1]);
        os_free(ctx->cmd);
        os_free(ctx);
        os_free(argv);
        errno = saved;
        return nullptr;
    }
    // For "r" the parent keeps the read end data[0] and the child gets data[1] as descriptor 1;
    // for "w" the parent keeps data[1] and the child gets data[0] as descriptor 0.
    int keep = reading ? data[0] : data[1];
    int give = reading ? data[1] : data[0];
    pid_t pid = fork();
    if (pid == 0)
        child_exec(shell, cmd, argv, give, reading ? 1 : 0, err[1], limit);
    // Holds fork's errno, which the closes and frees below may change.
    int saved = errno;
    // The parent must drop its copies of the child's ends: while it held a write end itself, its
    // reads would never see the end of the data.
    close(give);
    close(err[1]);
    os_free(argv);
    if (pid < 0) {
        close(keep);
        close(err[0]);
        os_free(ctx->cmd);
        os_free(ctx);
        errno = saved;
        return nullptr;
    }
    ctx->pid = pid;
    ctx->fd = keep;
    ctx->err_fd = err[0];
    return ctx;
}

os_popen_ctx *os_popen(const char *cmd, const char *mode) { return os_popen_imp(1, cmd, mode); }

os_popen_ctx *os_popen_argv(const char *cmd, const char *mode) { return os_popen_imp(0, cmd, mode); }

char *os_fd_read_all(int fd)
{
    str_buf *sb = str_buf_new();
    if (sb == nullptr)
        return nullptr;
    int ret;
    while ((ret = read_block(fd, sb)) > 0)
        ;
    // A text cut short by an error is thrown away, so the caller gets either everything up to the
    // end or none.
    if (ret < 0) {
        int saved = errno;
        str_buf_free(sb);
        errno = saved;
        return nullptr;
    }
    return str_buf_detach(sb);
}

char *os_popen_read_out(os_popen_ctx *ctx) { return os_fd_read_all(ctx->fd); }

char *os_popen_read_err(os_popen_ctx *ctx) { return os_fd_read_all(ctx->err_fd); }

int os_popen_read_both(os_popen_ctx *ctx, char **out, char **err)
{
    return os_popen_read_both_len(ctx, out, nullptr, err, nullptr);
}

int os_popen_read_both_len(os_popen_ctx *ctx, char **out, size_t *out_len, char **err, size_t *err_len)
{
    // Cleared before anything can fail, so after -1 the caller finds null texts and zero counts.
    if (out != nullptr)
        *out = nullptr;
    if (err != nullptr)
        *err = nullptr;
    if (out_len != nullptr)
        *out_len = 0;
    if (err_len != nullptr)
        *err_len = 0;
    str_buf *sb[2] = {str_buf_new(), str_buf_new()};
    struct pollfd pfd[2] = {{ctx->fd, POLLIN, 0}, {ctx->err_fd, POLLIN, 0}};
    int ret = (sb[0] != nullptr && sb[1] != nullptr) ? 0 : -1;
    while (ret == 0 && (pfd[0].fd >= 0 || pfd[1].fd >= 0)) {
        if (poll(pfd, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "poll pid=%d error: ", ctx->pid);
            ret = -1;
            break;
        }
        for (int i = 0; i < 2 && ret == 0; i++) {
            // poll reports a hang-up even though only POLLIN was asked for. The read that follows
            // returns what is left in the pipe, or 0, which retires this descriptor.
            if (pfd[i].fd < 0 || pfd[i].revents == 0)
                continue;
            int got = read_block(pfd[i].fd, sb[i]);
            if (got < 0)
                ret = -1;
            else if (got == 0)
                pfd[i].fd = -1;  // a negative fd is skipped by poll
        }
    }
    if (ret != 0) {
        str_buf_free(sb[0]);
        str_buf_free(sb[1]);
        return -1;
    }
    // Taken before hand_over, which gives the buffers away.
    if (out_len != nullptr)
        *out_len = sb[0]->len;
    if (err_len != nullptr)
        *err_len = sb[1]->len;
    hand_over(sb[0], out);
    hand_over(sb[1], err);
    return 0;
}

int os_perrno_get(os_popen_ctx *ctx)
{
    int status = 0;
    pid_t ret;
    do
        ret = waitpid(ctx->pid, &status, WNOHANG);
    while (ret < 0 && errno == EINTR);
    if (ret < 0) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "waitpid pid=%d error: ", ctx->pid);
        return -1;
    }
    // waitpid gives 0 while the child runs, and a successful command may also yield 0, so callers
    // tell the two apart by done and not by this result.
    if (ret != ctx->pid)
        return 0;
    ctx->code = os_waitpid_status_2_eno(ctx->pid, status, ctx->cmd);
    ctx->done = 1;
    return ctx->code;
}

int os_perrno_wait(os_popen_ctx *ctx, int timeout_ms)
{
    // A reaped child cannot be waited for again, so the stored code answers later calls.
    if (ctx->done)
        return ctx->code;
    for (int i = 0; i < timeout_ms; i++) {
        // A negative result counts as a wait error only while done is unset; with done set it is
        // the decoded code itself.
        if (os_perrno_get(ctx) < 0 && !ctx->done)
            return -1;
        if (ctx->done)
            return ctx->code;
        os_sleep_ms(1);
    }
    LOG2(LOG2_ERR, "pal", "waitpid pid=%d timeout_ms=%u...", ctx->pid, static_cast<unsigned>(timeout_ms));
    return -1;
}

int os_pclose(os_popen_ctx *ctx)
{
    // Closing comes before the wait because it helps the child finish: one reading its input sees
    // the end, and one still writing gets SIGPIPE or EPIPE.
    close_fd(ctx->fd);
    close_fd(ctx->err_fd);
    ctx->fd = ctx->err_fd = -1;
    // The code is dropped and the record freed below even on a time-out, so a caller that wants
    // the code has to call os_perrno_wait first.
    os_perrno_wait(ctx, k_reap_ms);
    os_free(ctx->cmd);
    os_free(ctx);
    return 0;
}

int os_popen_run(const char *cmd, int mode, char **out, char **err)
{
    return os_popen_run_len(cmd, mode, out, nullptr, err, nullptr);
}

int os_popen_run_len(const char *cmd, int mode, char **out, size_t *out_len, char **err, size_t *err_len)
{
    os_popen_ctx *ctx = mode == OS_POPEN_SHELL ? os_popen(cmd, "r") : os_popen_argv(cmd, "r");
    if (ctx == nullptr)
        return -1;
    size_t n_out = 0, n_err = 0;
    int read_ret = os_popen_read_both_len(ctx, out, &n_out, err, &n_err);
    if (out_len)
        *out_len = n_out;
    if (err_len)
        *err_len = n_err;
    // The limit starts once both pipes have ended, so the command itself may run much longer than
    // 1000 ms. On a time-out the result is -1 although out and err may already hold texts, which
    // the caller still frees.
    int ret = os_perrno_wait(ctx, k_reap_ms);
    os_pclose(ctx);
    return read_ret < 0 ? -1 : ret;
}
