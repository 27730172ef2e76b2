/*
 * Checks the process helpers against real processes and kernel answers rather than stubs. Tests
 * that need another process fork one, and the parent takes its result through waitpid, so no child
 * is left behind. The power commands are the exception: a recorder is installed as the command
 * runner and writes to a list shared by that test's cases. Failures are expected as -1, 0 or an
 * empty array, depending on the helper.
 */
#include "libpal/os/posix/os_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

TEST(OsProcSystem, WaitStatusDecodesToExitCodeOrSignal)
{
    struct Case {
        int status;
        int want;
        const char *log;  // none: nothing logged
    };
    // On Linux the exit code sits in the second byte, so 3 << 8 gives 3. The low seven bits hold a
    // killing signal and 0x80 marks a core dump, so SIGSEGV | 0x80 is still 11. A low byte of 0x7f
    // means stopped, with the signal in the byte above. 0xffff fits none of these and gives -1.
    const Case cases[] = {
        {3 << 8, 3, nullptr},
        {0, 0, nullptr},
        {SIGKILL, 9, "[job] pid=5 killed by the 9 signal"},
        {SIGSEGV | 0x80, 11, "[job] pid=5 killed by the 11 signal"},
        {(SIGSTOP << 8) | 0x7f, SIGSTOP, "[job] pid=5 stop by the 19 signal"},
        {0xffff, -1, "[job] pid=5 wait_ret status=0xffff"},
    };
    for (const Case &c : cases) {
        // A new capture for each case keeps an earlier case's line from failing the check that
        // nothing was logged.
        LogCapture cap;
        EXPECT_EQ(os_waitpid_status_2_eno(5, c.status, "job"), c.want) << c.status;
        if (c.log == nullptr)
            EXPECT_TRUE(cap.lines().empty()) << cap.text();
        else
            EXPECT_TRUE(cap.contains(c.log)) << cap.text();
    }
    LogCapture cap;
    // A null tag must come out as empty brackets.
    EXPECT_EQ(os_waitpid_status_2_eno(5, SIGTERM, nullptr), SIGTERM);
    EXPECT_TRUE(cap.contains("[] pid=5 killed by the 15 signal"));
}

TEST(OsProcSystem, CmdlineQuotesArgumentsWithBlanksAndQuotes)
{
    int go[2];
    // Closed on exec: the parent's read ends once the child runs the shell.
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The shell's sleep outlives the kill: it must not hold the test's output open.
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // The command after the sleep makes the shell stay as itself instead of turning into
        // sleep, so its own arguments remain readable. The arguments cover a blank, a quote with a
        // backslash, an empty string and a plain word.
        execl("/bin/sh", "sh", "-c", "sleep 30; exit 0", "a b", "c\"d\\e", "", "plain",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent's copy of the write end has to go first, or the read below would never see end of
    // file and would block.
    close(go[1]);
    char c;
    (void)read(go[0], &c, 1);
    close(go[0]);
    char buf[256];
    int ret = -1;
    EXPECT_EQ(ret = os_pid_cmdline(static_cast<uint32_t>(pid), buf, sizeof buf), 0);
    // Quotes and backslashes inside an argument gain a backslash, and the empty argument leaves no
    // trace between its neighbours.
    EXPECT_STREQ(buf, "sh -c \"sleep 30; exit 0\" \"a b\" \"c\\\"d\\\\e\" plain");
    // Eight bytes cannot hold the line: the call must fail, not hand back a cut one.
    char tiny[8];
    EXPECT_EQ(os_pid_cmdline(static_cast<uint32_t>(pid), tiny, sizeof tiny), -1);
    EXPECT_EQ(os_pid_kill(static_cast<uint32_t>(pid)), 1);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The waitpid above has reaped the child, so its /proc entry is gone; before that it would
    // still exist as a zombie.
    EXPECT_EQ(os_pid_cmdline(static_cast<uint32_t>(pid), buf, sizeof buf), -1);
}

TEST(OsProcSystem, PidofFindsOwnProgramAndGivesEmptyArrayForNone)
{
    char exe[OS_PID_EXE_SIZE];
    ASSERT_EQ(os_pid_exe(static_cast<uint32_t>(getpid()), exe), 0);
    // readlink writes no terminator, so the buffer starts zeroed and its last byte is held back.
    char want[OS_PID_EXE_SIZE] = {};
    ASSERT_GT(readlink("/proc/self/exe", want, sizeof want - 1), 0);
    EXPECT_STREQ(exe, want);

    uarr *mine = os_pidof(strrchr(exe, '/') + 1);
    ASSERT_NE(mine, nullptr);
    EXPECT_GE(uarr_find(mine, static_cast<uint32_t>(getpid())), 0);
    uarr_free(mine);

    // No match is an empty array, not null, and the caller still has to free it.
    uarr *none = os_pidof("kx_no_such_program_here");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0U);
    uarr_free(none);

    EXPECT_EQ(os_pid_exists(static_cast<uint32_t>(getpid())), 1);
    // 0x7ffffff0 lies above the highest pid Linux hands out, so it cannot hit a live process.
    EXPECT_EQ(os_pid_exists(0x7ffffff0), 0);
    EXPECT_EQ(os_pid_exe(0x7ffffff0, exe), -1);
}

// Pid 0 would signal the caller's whole process group: refused. Tried in a
// child that leads its own group, so a fault kills only the child.
TEST(OsProcSystem, KillRefusesGroupPid)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);
        // The exit code carries the verdict, since a failed expectation in the child would not
        // reach the parent's test result.
        _exit(os_pid_kill(0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::vector<std::string> g_ran;

int record_cmd(const char *cmd)
{
    // The list stores a copy of the text, so it does not depend on how long the caller's pointer
    // lives.
    g_ran.push_back(cmd);
    return 0;
}

TEST(OsProcSystem, ShutdownRunsPowerCommandByType)
{
    os_shutdown_runner(record_cmd);
    struct Case {
        int type;
        int ret;
        const char *cmd;  // none: nothing run
    };
    // Types outside 0 to 2 on either side must return 0 and run no command.
    const Case cases[] = {{0, 1, "halt"}, {1, 1, "poweroff"}, {2, 1, "reboot"}, {3, 0, nullptr}, {-1, 0, nullptr}};
    for (const Case &c : cases) {
        g_ran.clear();
        EXPECT_EQ(os_shutdown(c.type), c.ret) << c.type;
        if (c.cmd != nullptr) {
            ASSERT_EQ(g_ran.size(), 1U);
            EXPECT_EQ(g_ran[0], c.cmd);
        } else {
            EXPECT_TRUE(g_ran.empty());
        }
    }
    os_shutdown_runner(nullptr);
}

TEST(OsProcSystem, UserAndRootQueries)
{
    EXPECT_EQ(os_is_root(), geteuid() == 0 ? 1 : 0);
    EXPECT_EQ(os_proc_getpid(), getpid());
    EXPECT_EQ(os_user_uid("root"), 0);
    // 0 is root's uid, so a failed lookup has to be told apart from it by -1.
    EXPECT_EQ(os_user_uid("kx_no_such_user"), -1);
    EXPECT_EQ(os_user_uid(nullptr), -1);
}

}  // namespace
