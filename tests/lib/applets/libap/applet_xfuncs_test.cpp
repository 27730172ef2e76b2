/*
 * Checks the wrappers that report a failed system or library call under the applet's name and then
 * either end the applet or hand the failure back. Fatal calls run inside run_body, which returns
 * the exit status, and the text in g_std.err is compared whole. Warning forms are called directly,
 * with cur_applet_name set first. Other tests cover opening, moving descriptors, environment
 * changes, UUID bits and oversized expressions, and one runs a failing applet from a shell line to
 * show that the next command still runs.
 */
#include "applets/libap/applet_xfuncs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "applet_body.h"
#include "applets/libap/applet_read.h"
#include "applets/libap/applet_xsys.h"
#include "libpal/os/os_dir3.h"
#include "libsh/libsh.h"
#include "libsh/libsh_ctx.h"
#include "std_capture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

class XFuncs : public StdCapture {};

TEST_F(XFuncs, MemoryWrappersKeepTheirEdgeCases)
{
    EXPECT_EQ(run_body("t", [] {
                  // malloc may return null for size 0, which must not be taken for exhausted
                  // memory and end the applet.
                  xmalloc(0);
                  void *p = xmalloc(10);
                  EXPECT_EQ(xrealloc(p, 0), nullptr);
                  EXPECT_EQ(xstrdup(nullptr), nullptr);
                  EXPECT_STREQ(xstrndup("abcdef", 3), "abc");
                  EXPECT_STREQ(xstrndup("ab", 5), "ab");
                  EXPECT_STREQ(xasprintf("%d-%s", 7, "x"), "7-x");
                  char *z = static_cast<char *>(xzalloc(8));
                  EXPECT_EQ(std::string(z, 8), std::string(8, '\0'));
              }),
              0);
    EXPECT_EQ(g_std.err, "");
}

TEST_F(XFuncs, VectorGrowsEveryStepAndEndsInZeroes)
{
    run_body("t", [] {
        // The element size sits above the low byte and the growth shift in it: 4 * 256 + 2 = 1026
        // means 4-byte elements added 1 << 2 at a time.
        const uint32_t size_shift = sizeof(int) * 256 + 2;  // steps of 4
        int *v = nullptr;
        for (uint32_t i = 0; i < 10; i++) {
            // Called before each write with the index about to be used, and the result is stored
            // back because the block can move. At i = 3, the last index of a step of 4, v[4] must
            // already exist and be zero.
            v = static_cast<int *>(vector_grow_die(v, size_shift, i));
            v[i] = int(i) + 1;
            EXPECT_EQ(v[i + 1], 0) << i;  // one zeroed element past the last
        }
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(v[i], i + 1);
    });
}

TEST_F(XFuncs, FailuresReportAndEndTheApplet)
{
    TempDir dir;
    std::string missing = dir.file("missing");
    std::string enoent = strerror(ENOENT);
    // An open directory is a valid descriptor but no terminal, so the window size requests below
    // fail with ENOTTY.
    int dir_fd = open(dir.path().c_str(), O_RDONLY);
    regex_t re;
    char errbuf[128];
    // The wording of regex errors belongs to the C library, so the expected text is taken from
    // regerror for the same bad pattern.
    regerror(regcomp(&re, "a[", 0), &re, errbuf, sizeof errbuf);
    struct Case {
        const char *what;
        std::function<void()> body;
        std::string want;
        int status;
    };
    // want is the complete error output, so a message printed twice fails as well as a wrong one.
    // The applet name "t" at its start comes from run_body.
    const Case cases[] = {
        {"xopen", [&] { xopen(missing.c_str(), 0); }, "t: can't open '" + missing + "': " + enoent + "\n", 1},
        {"xfopen", [&] { xfopen(missing.c_str(), "r"); }, "t: can't open '" + missing + "': " + enoent + "\n", 1},
        {"xchdir says it once", [&] { xchdir(missing.c_str()); },
         "t: can't change directory to '" + missing + "': " + enoent + "\n", 1},
        {"xstat", [&] {
             struct stat st;
             xstat(missing.c_str(), &st);
         },
         "t: can't stat '" + missing + "': " + enoent + "\n", 1},
        {"xregcomp", [&] { xregcomp(&re, "a[", 0); }, std::string("t: bad regex 'a[': ") + errbuf + "\n", 1},
        {"xwrite", [] { xwrite(77, "x", 1); }, std::string("t: write error: ") + strerror(EBADF) + "\n", 1},
        {"xclose", [] { xclose(77); }, std::string("t: close failed: ") + strerror(EBADF) + "\n", 1},
        {"xread", [&] {
             // The file holds three bytes and four are asked for; a partial read counts as fatal
             // although read itself reports no error.
             std::string three = dir.file("three");
             FILE *f = fopen(three.c_str(), "w");
             fputs("abc", f);
             fclose(f);
             char buf[4];
             xread(xopen(three.c_str(), 0), buf, 4);
         },
         "t: short read\n", 1},
        {"stored status", [&] {
             // A status stored before the failure replaces the default 1. The next case expects 1
             // again, so the 2 must not carry over into another run.
             applet_exit_status = 2;
             xopendir(missing.c_str());
         },
         "t: can't open '" + missing + "': " + enoent + "\n", 2},
        {"xrename", [&] { xrename(missing.c_str(), "b"); },
         "t: can't move '" + missing + "' to 'b': " + enoent + "\n", 1},
        {"applet_ioctl_die", [&] {
             // This form has no text of its own and prints the request number in hex; the next
             // case passes a format and arguments instead.
             winsize ws;
             applet_ioctl_die(dir_fd, TIOCGWINSZ, &ws);
         },
         "t: ioctl 0x5413 failed: " + std::string(strerror(ENOTTY)) + "\n", 1},
        {"applet_ioctl_perror_die", [&] {
             winsize ws;
             applet_ioctl_perror_die(dir_fd, TIOCGWINSZ, &ws, "size of %s", "it");
         },
         "t: size of it: " + std::string(strerror(ENOTTY)) + "\n", 1},
    };
    for (const Case &c : cases) {
        g_std = {};
        EXPECT_EQ(run_body("t", c.body), c.status) << c.what;
        EXPECT_EQ(g_std.err, c.want) << c.what;
    }
    close(dir_fd);
}

TEST_F(XFuncs, WarnFormsReportAndHandTheFailureBack)
{
    TempDir dir;
    std::string missing = dir.file("missing");
    // These forms return to the caller, so no run_body is needed, but the name shown before each
    // message has to be set by hand.
    cur_applet_name = "w";
    EXPECT_LT(fd_open_warn(missing.c_str(), 0), 0);
    EXPECT_EQ(dir_open_warn(missing.c_str()), nullptr);
    EXPECT_NE(dir_change_warn(missing.c_str()), 0);
    EXPECT_NE(path_rename_warn(missing.c_str(), "x"), 0);
    std::string enoent = strerror(ENOENT);
    EXPECT_EQ(g_std.err, "w: can't open '" + missing + "': " + enoent + "\nw: can't open '" + missing + "': " + enoent +
                             "\nw: can't change directory to '" + missing + "': " + enoent + "\nw: can't move '" +
                             missing + "' to 'x': " + enoent + "\n");
}

TEST_F(XFuncs, OpenCreatesWithTheModeLessTheMask)
{
    TempDir dir;
    std::string path = dir.file("f");
    mode_t old = umask(022);
    int fd = xopen3(path.c_str(), 21, 0751);
    // The mask belongs to the whole process and is put back before the ASSERT, which would leave
    // the function on failure.
    umask(old);
    ASSERT_GE(fd, 0);
    xwrite_text(fd, "hello");
    xclose(fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u & ~022u);
    fd = xopen(path.c_str(), 21);  // truncates
    xwrite(fd, "x", 0);
    xwrite(-5, "x", 0);  // nothing to write never fails
    xclose(fd);
    EXPECT_EQ(read_file(path), "");
    fd = xopen(path.c_str(), 13);  // appends
    xwrite_text(fd, "a");
    xclose(fd);
    fd = xopen(path.c_str(), 13);
    xwrite_text(fd, "b");
    // The second open starts on a file that already holds "a"; position 2 after one written byte
    // shows that it went to the end.
    EXPECT_EQ(xlseek(fd, 0, SEEK_CUR), 2);
    xclose(fd);
    EXPECT_EQ(read_file(path), "ab");
}

TEST_F(XFuncs, MovingOntoAStandardDescriptorOnlyLogs)
{
    TempDir dir;
    std::string path = dir.file("f");
    int fd = xopen(path.c_str(), 21);
    LogCapture cap;
    // The move does not replace descriptor 2: it logs, closes the source descriptor and leaves the
    // standard object in its place. Moving a descriptor onto itself does nothing and logs nothing.
    xfd_move(fd, 2);
    EXPECT_TRUE(cap.contains("no imp!!"));
    EXPECT_EQ(os_vfd_get(fd), nullptr);
    EXPECT_EQ(os_vfd_get(2), os_vfd_std(2));
    cap.clear();
    xfd_move(2, 2);
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(XFuncs, UnsetenvTakesTheNameBeforeTheEqualsSign)
{
    std::string long_name(150, 'N');
    setenv("KX_UNSET_A", "1", 1);
    setenv(long_name.c_str(), "1", 1);
    // The C unsetenv refuses a name that contains an equals sign, so the wrapper has to cut the
    // text there first; the 150-character name checks that the cut copes with long names. The
    // results are read after run_body has returned, so the changes must outlive the run.
    run_body("t", [&] {
        applet_unsetenv("KX_UNSET_A=whatever");
        applet_unsetenv((long_name + "=x").c_str());
        xsetenv("KX_UNSET_B", "2");
    });
    EXPECT_EQ(getenv("KX_UNSET_A"), nullptr);
    EXPECT_EQ(getenv(long_name.c_str()), nullptr);
    EXPECT_STREQ(getenv("KX_UNSET_B"), "2");
    unsetenv("KX_UNSET_B");
}

TEST_F(XFuncs, DescriptorFlagsAndTerminalNames)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Both status calls return the flags as they were before the change. That is why O_NONBLOCK is
    // absent from this result and present in the one from switching it off.
    int before = fd_status_bit_on(fds[0]);
    EXPECT_FALSE(before & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fd_status_bit_off(fds[0]) & O_NONBLOCK);
    EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(fd_cloexec_on(fds[1]), 0);
    EXPECT_TRUE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC);
    // A pipe end is no terminal, so there is no name to return.
    EXPECT_EQ(tty_name_alloc(fds[0]), nullptr);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(XFuncs, RandomUuidsCarryVersionAndVariant)
{
    uint8_t a[16] = {}, b[16] = {};
    uuid_random_fill(a);
    uuid_random_fill(b);
    for (const uint8_t *u : {a, b}) {
        // In a random UUID the high half of byte 6 is the version, 4, and the top two bits of byte
        // 8 are binary 10, so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(u[6] >> 4, 4);
        EXPECT_EQ(u[8] >> 6, 2);
    }
    EXPECT_NE(memcmp(a, b, 16), 0);
}

// The shell runs applets of its command table; one that dies hands its
// status back and the line goes on.
std::vector<std::string> g_ran;

// The failing open ends the applet with the stored status 3, so the return of 0 is not reached; a
// result of 0 would mean that the open came back.
int dying_main(int, char **)
{
    applet_exit_status = 3;
    xopen("/nonexistent/kx", 0);
    return 0;
}

// Adapts the applet to the shell's command signature. The entry is added after run_applet returns,
// which proves that the failure ended the applet and not the shell.
int cmd_dying(libsh_ctx *, int argc, char **argv)
{
    int rc = run_applet(dying_main, "dier", argc, argv);
    g_ran.push_back("dier=" + std::to_string(rc));
    return rc;
}

int cmd_after(libsh_ctx *, int, char **)
{
    g_ran.push_back("after");
    return 0;
}

const libsh_cmd k_cmds[] = {
    {"dier", cmd_dying, nullptr, "dies"},
    {"after", cmd_after, nullptr, "runs after"},
    {nullptr, nullptr, nullptr, nullptr},
};

TEST_F(XFuncs, AnAppletThatDiesReturnsItsStatusToTheShell)
{
    // The command table is set before the shell starts and taken away after it exits. The line
    // yields 0 because its last command, "after", succeeds; the 3 from "dier" is only visible in
    // g_ran.
    libsh_set_app_cmds(k_cmds);
    libsh_init(nullptr);
    g_ran.clear();
    EXPECT_EQ(libsh_exec_line(nullptr, "dier; after"), 0);
    libsh_exit();
    libsh_set_app_cmds(nullptr);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"dier=3", "after"}));
    EXPECT_EQ(g_std.err, std::string("dier: can't open '/nonexistent/kx': ") + strerror(ENOENT) + "\n");
}

TEST_F(XFuncs, ExtendedExpressionsTooLargeToCompileAreRefused)
{
    EXPECT_EQ(run_body("t", [] {
                  // In extended syntax this is 40 repetitions stacked on one another, which must
                  // come back as an error text instead of being compiled.
                  std::string stacked = "x" + std::string(40, '+');
                  regex_t re;
                  char *err = regcomp_or_errmsg(&re, stacked.c_str(), REG_EXTENDED);
                  ASSERT_NE(err, nullptr);
                  EXPECT_STREQ(err, "Regular expression too big");
                  // In a basic expression the same text is literal.
                  ASSERT_EQ(regcomp_or_errmsg(&re, stacked.c_str(), 0), nullptr);
                  // Only a successful compile leaves something to free, so the refused one above
                  // has no regfree.
                  regfree(&re);
              }),
              0);
}

}  // namespace
