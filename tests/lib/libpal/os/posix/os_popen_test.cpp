/*
 * Starts real commands through the os_popen family and compares their texts, codes and side
 * effects. os_popen_run does a whole run in one call, while os_popen and os_popen_argv hand out a
 * context whose fd and pid the tests use until os_pclose. A command that exits gives its exit
 * status and one that is killed gives the bare signal number, so 9 can mean either. Empty output
 * comes back as a null pointer, not as an empty string.
 */
#include "libpal/os/posix/os_popen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "libpal/env/malloc.h"
#include "libpal/os/os_system.h"
#include "libpal/os/posix/os_system.h"
#include "support/child_run.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

std::string text_of(char *p)
{
    std::string s = p != nullptr ? p : "<none>";
    os_free(p);
    return s;
}

TEST(OsPopen, RunCapturesOutputErrorAndExitCode)
{
    struct Case {
        int mode;
        const char *cmd;
        const char *out;
        const char *err;
        int code;
    };
    // In the third case the shell kills itself, and the expected code is 9, not the 137 a shell
    // would report for such a child.
    const Case cases[] = {
        {OS_POPEN_SHELL, "echo hi; echo oops >&2; exit 3", "hi\n", "oops\n", 3},
        {OS_POPEN_SHELL, "/bin/true", "<none>", "<none>", 0},
        {OS_POPEN_SHELL, "kill -9 $$", "<none>", "<none>", 9},
        {OS_POPEN_ARGV, "/bin/sh -c \"echo a b; exit 5\"", "a b\n", "<none>", 5},
        // No shell: the bar reaches echo as an argument.
        {OS_POPEN_ARGV, "echo one | two", "one | two\n", "<none>", 0},
        // A program that is not found ends its child with ENOENT.
        {OS_POPEN_ARGV, "kx_no_such_program_here", "<none>", "<none>", 2},
    };
    for (const Case &c : cases) {
        // Both start as null for each case, so a text from the case before cannot pass for this
        // one's.
        char *out = nullptr;
        char *err = nullptr;
        EXPECT_EQ(os_popen_run(c.cmd, c.mode, &out, &err), c.code) << c.cmd;
        EXPECT_EQ(text_of(out), c.out) << c.cmd;
        EXPECT_EQ(text_of(err), c.err) << c.cmd;
    }
    // Without places for the texts they are dropped; the code still comes.
    EXPECT_EQ(os_popen_run("echo x; exit 4", OS_POPEN_SHELL, nullptr, nullptr), 4);

    // With the byte counts, NUL bytes are part of the texts.
    char *out = nullptr, *err = nullptr;
    // The counts start at a wrong value so that the right ones must have been written by the call.
    size_t out_len = 9, err_len = 9;
    EXPECT_EQ(os_popen_run_len("printf 'a\\0b'; printf '\\0' >&2", OS_POPEN_SHELL, &out, &out_len, &err, &err_len), 0);
    ASSERT_NE(out, nullptr);
    // The length has to be given on both sides; a plain C string would end after the a.
    EXPECT_EQ(std::string(out, out_len), std::string("a\0b", 3));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err, err_len), std::string(1, '\0'));
    os_free(out);
    os_free(err);
    // out_len still holds 3 from the run above, so 0 shows that the count is set even when no
    // place for the text is given.
    EXPECT_EQ(os_popen_run_len("true", OS_POPEN_SHELL, nullptr, &out_len, nullptr, nullptr), 0);
    EXPECT_EQ(out_len, 0u);
}

TEST(OsPopen, FullErrorPipeDoesNotBlockCapture)
{
    char *out = nullptr;
    char *err = nullptr;
    // 204800 bytes are more than the 65536 a Linux pipe holds by default. A reader that waited for
    // the end of standard output before reading the error pipe would hang here, with the command
    // stuck in its write.
    EXPECT_EQ(os_popen_run("head -c 204800 /dev/zero | tr '\\0' e >&2; exit 0", OS_POPEN_SHELL, &out, &err), 0);
    EXPECT_EQ(out, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(strlen(err), 204800U);
    EXPECT_EQ(std::string(err).find_first_not_of('e'), std::string::npos);
    os_free(err);
}

TEST(OsPopen, BadModeFailsWithEinvalAndStartsNothing)
{
    const char *modes[] = {"", "rw", "x", "r+", nullptr};
    for (const char *mode : modes) {
        // Cleared on each pass so that EINVAL must come from this call and not from the mode
        // before.
        errno = 0;
        EXPECT_EQ(os_popen("echo x", mode), nullptr) << (mode ? mode : "none");
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST(OsPopen, ChildSeesNoDescriptorAboveStandardOnes)
{
    TempDir dir;
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // dup2 refuses a number at or above the soft limit, and the highest one used below is 2000. If
    // the hard limit is lower, the limit stays and the dup2 check fails.
    if (rl.rlim_cur < 2048 && rl.rlim_max >= 2048) {
        rl.rlim_cur = 2048;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    int fd = open((dir.path() + "/held").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    const int high[] = {7, 300, 2000};
    for (int h : high)
        ASSERT_EQ(dup2(fd, h), h);
    char *out = nullptr;
    EXPECT_EQ(os_popen_run("for f in /proc/self/fd/*; do n=${f##*/}; [ $n -gt 2 ] && [ $n -ne 255 ] "
                           "&& readlink $f; done; exit 0",
                           OS_POPEN_SHELL, &out, nullptr),
              0);
    // The shell's own directory listing may show; the held file must not.
    std::string listed = text_of(out);
    EXPECT_EQ(listed.find("held"), std::string::npos) << listed;
    for (int h : high)
        close(h);
    close(fd);
}

TEST(OsPopen, WriteModeFeedsStandardInput)
{
    TempDir dir;
    std::string file = dir.path() + "/got";
    os_popen_ctx *ctx = os_popen(("cat > '" + file + "'").c_str(), "w");
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(write(ctx->fd, "data\n", 5), 5);
    EXPECT_EQ(os_pclose(ctx), 0);
    FILE *f = fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Zero-filled, so the five bytes read are followed by a NUL and can be compared as a string.
    char buf[16] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 5U);
    fclose(f);
    EXPECT_STREQ(buf, "data\n");
}

TEST(OsPopen, KilledSleepingChildDecodesToSignalAfterWaitTimesOut)
{
    LogCapture cap;
    os_popen_ctx *ctx = os_popen_argv("sleep 30", "r");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(os_perrno_get(ctx), 0);
    // Five milliseconds are far too short for sleep 30, so the wait must give up with -1 and leave
    // the child running.
    EXPECT_EQ(os_perrno_wait(ctx, 5), -1);
    EXPECT_TRUE(cap.contains("waitpid pid=" + std::to_string(ctx->pid) + " timeout_ms=5..."));
    EXPECT_EQ(os_pid_kill(static_cast<uint32_t>(ctx->pid)), 1);
    // The ten seconds are only an upper bound, since the child is already killed. The 9 is the
    // number of SIGKILL.
    EXPECT_EQ(os_perrno_wait(ctx, 10000), 9);
    EXPECT_EQ(ctx->done, 1);
    EXPECT_TRUE(cap.contains("[sleep 30] pid=" + std::to_string(ctx->pid) + " killed by the 9 signal"));
    EXPECT_EQ(os_pclose(ctx), 0);
}

TEST(OsPopen, ReadAllGivesNoneForEmptyAndForError)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    // Without this close the read below would wait for more data after "abc" and not come to an
    // end.
    close(fds[1]);
    EXPECT_EQ(text_of(os_fd_read_all(fds[0])), "abc");
    EXPECT_EQ(os_fd_read_all(fds[0]), nullptr);
    close(fds[0]);
    LogCapture cap;
    // Null stands for an error as well as for no data, so errno has to tell the two apart.
    EXPECT_EQ(os_fd_read_all(-1), nullptr);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(cap.contains("read fd=-1 error: "));
}

}  // namespace

// The process ignores SIGPIPE for its sockets; the commands it starts do not,
// so a writer whose reader has gone ends as it would anywhere else.
TEST(OsPopen, CommandsEndOnABrokenPipeThoughTheProcessIgnoresIt)
{
    ChildResult r = run_in_child([] {
        // An ignored signal stays ignored across fork and exec. Unless it is reset for the
        // command, the endless echo loops below would not be ended by SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        // A command that does hang is cut off after 20 seconds, when SIGALRM ends this child.
        alarm(20);
        char *out = nullptr, *err = nullptr;
        // A pipeline's status is that of its last command, so the 0 comes from head, not from the
        // killed loop.
        int rc = os_popen_run("while :; do echo x; done | head -1", OS_POPEN_SHELL, &out, &err);
        printf("run=%d [%s] [%s]\n", rc, out ? out : "", err ? err : "");
        os_free(out);
        os_free(err);
        printf("system=%d\n", os_system("while :; do echo x; done | head -1 >/dev/null"));
        os_popen_ctx *ctx = os_popen("while :; do echo x; done", "r");
        char b[4];
        // One successful read proves that the writer is running before its reader goes away.
        if (!ctx || read(ctx->fd, b, sizeof b) <= 0)
            return 2;
        // The pid is copied first, so the context is not used after os_pclose.
        int pid = ctx->pid;
        os_pclose(ctx);
        int st;
        // Polls for at most about 2 seconds (200 times 10 ms). waitpid gives 0 while the child
        // runs, and anything else ends the loop, including -1 when it was reaped already.
        for (int i = 0; i < 200 && waitpid(pid, &st, WNOHANG) == 0; i++)
            usleep(10000);
        // Signal 0 delivers nothing and only tests whether the process exists.
        printf("gone=%d\n", kill(pid, 0) != 0);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "run=0 [x\n] []\nsystem=0\ngone=1\n");
}
