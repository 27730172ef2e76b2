/*
 * Tests two ways to run a pipeline: libsh_system3 runs the stages inside the process as commands
 * from the shell's tables, joined by the kx streams, and libsh_system2 turns the text into a
 * command line for the system's shell. The t_ applets add their names to g_ran, which shows what
 * stages ran and in what order. SystemTest installs their table and two counting hooks, and its
 * sys3 returns the result with both captured texts. Cases that print on the process's own streams
 * run in a child.
 */
#include "libsh/libsh_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libpal/env/malloc.h"
#include "libpal/os/os_file_flag.h"
#include "libpal/vfile/kxfile.h"
#include "libpal/vfile/kxopen.h"
#include "libsh/envv.h"
#include "libsh_fixture.h"
#include "support/child_run.h"
#include "support/log_capture.h"

using shtest::show_nul;


namespace {

// Small applets of the tests' own: they read kx_stdin and write kx_stdout
// and kx_stderr as the real applets do.
std::string read_stdin()
{
    std::string s;
    char buf[512];
    size_t n;
    // A short read is not the end, only a read of nothing is, so the input is taken whole, NUL
    // bytes included.
    while ((n = kxfile_read(buf, 1, sizeof buf, kx_stdin)) > 0)
        s.append(buf, n);
    return s;
}

// Writes by length and not as a C string, so NUL bytes go out too.
void put(kxfile *f, const std::string &s) { kxfile_write(s.data(), 1, s.size(), f); }

std::vector<std::string> g_ran;  // applet names in run order

int t_cat(libsh_ctx *, int, char **argv)
{
    g_ran.push_back(argv[0]);
    put(kx_stdout, read_stdin());
    return 0;
}

int t_sort(libsh_ctx *, int, char **argv)
{
    g_ran.push_back(argv[0]);
    std::string in = read_stdin();
    std::vector<std::string> lines;
    // The last line may lack its newline: in "b\na" the second search finds none and end becomes
    // 3, the size. Both lines then get a newline on output, giving "a\nb\n".
    for (size_t at = 0, end; at < in.size(); at = end + 1) {
        end = in.find('\n', at);
        if (end == std::string::npos)
            end = in.size();
        lines.push_back(in.substr(at, end - at));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string &l : lines)
        put(kx_stdout, l + "\n");
    return 0;
}

// Writes to kx_stderr on success too, so a test can tell which stage's error text is handed back.
int t_upper(libsh_ctx *, int, char **argv)
{
    g_ran.push_back(argv[0]);
    std::string s = read_stdin();
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    put(kx_stdout, s);
    put(kx_stderr, "upper err\n");
    return 0;
}

// Writes its arguments with NUL bytes between them.
int t_nul(libsh_ctx *, int argc, char **argv)
{
    g_ran.push_back(argv[0]);
    for (int i = 1; i < argc; i++)
        put(kx_stdout, std::string(argv[i]) + std::string(1, '\0'));
    return 0;
}

// Output on both streams, then status 3.
int t_fail(libsh_ctx *, int, char **argv)
{
    g_ran.push_back(argv[0]);
    put(kx_stdout, "partial\n");
    put(kx_stderr, "failed\n");
    return 3;
}

// Reads one line and leaves the rest.
int t_head1(libsh_ctx *, int, char **argv)
{
    g_ran.push_back(argv[0]);
    int c;
    while ((c = kxfile_getc(kx_stdin)) != EOF && c != '\n')
        kxfile_putc(c, kx_stdout);
    return 0;
}

// The row of null pointers ends the table. tcmd is the fixture's recorder: it prints through the
// context instead of kx_stdout and leaves no name in g_ran.
const libsh_cmd k_applets[] = {
    {"cat", t_cat, nullptr, "Test cat"},         {"sort", t_sort, nullptr, "Test sort"},
    {"upper", t_upper, nullptr, "Test upper"},   {"nul", t_nul, nullptr, "Test NUL writer"},
    {"fail", t_fail, nullptr, "Test failure"},   {"head1", t_head1, nullptr, "Test head"},
    {"tcmd", shtest::cmd_record, nullptr, "Test command"},
    {nullptr, nullptr, nullptr, nullptr},
};

int g_pre, g_post;
void count_pre(void) { g_pre++; }
void count_post(void) { g_post++; }
int g_exit_hooks;
void count_exit(void) { g_exit_hooks++; }

class SystemTest : public shtest::ShellTest {
protected:
    static void SetUpTestSuite()
    {
        // Once for the suite, as the kx streams are shared by the whole process.
        ASSERT_EQ(os_vfd_init(), 0);
        ASSERT_EQ(kxfile_init(), 0);
    }
    void SetUp() override
    {
        ShellTest::SetUp();
        // Must follow the base SetUp, which installs the fixture's own table and would replace
        // this one.
        libsh_set_app_cmds(k_applets);
        libsh_set_system_hooks(count_pre, count_post);
        g_pre = g_post = 0;
        g_ran.clear();
    }
    void TearDown() override
    {
        libsh_set_system_hooks(nullptr, nullptr);
        ShellTest::TearDown();
    }

    // has_out and has_err tell whether a text was returned at all, which an empty string could not
    // show.
    struct Run {
        int rc;
        std::string out, err;
        bool has_out, has_err;
    };
    Run sys3(const char *text, const char *input = nullptr)
    {
        // The start values are wrong on purpose, so a null or a length seen afterwards was set by
        // the call. The call has to replace both pointers on every path, because they go to
        // os_free below.
        char *out = (char *)"x", *err = (char *)"x";
        size_t out_len = 99, err_len = 99;
        Run r{};
        r.rc = libsh_system3(&ctx_, text, input, &out, &err, &out_len, &err_len);
        r.has_out = out != nullptr;
        r.has_err = err != nullptr;
        if (out)
            r.out.assign(out, out_len);
        if (err)
            r.err.assign(err, err_len);
        // The caller owns both texts; for a stream without text this passes null.
        os_free(out);
        os_free(err);
        return r;
    }
};

}  // namespace

TEST_F(SystemTest, StagesPassTextOnAndTheLastOneIsCaptured)
{
    Run r = sys3("sort", "b\na");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "a\nb\n");
    EXPECT_FALSE(r.has_err);

    g_ran.clear();
    // upper turns the input into "B X\nA Y\n", and sort then puts the A line first.
    r = sys3(" cat | upper |sort ", "b x\na y\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "A Y\nB X\n");
    EXPECT_FALSE(r.has_err);  // the error text is the last stage's only
    EXPECT_EQ(g_ran, (std::vector<std::string>{"cat", "upper", "sort"}));
    // The hooks run once per pipeline and not per stage: one run of one stage and one of three
    // make 2.
    EXPECT_EQ(g_pre, 2);
    EXPECT_EQ(g_post, 2);

    // Drops the marks of the earlier runs, so that the two NULs checked below are this pipeline's
    // own.
    output();
    r = sys3("cat|upper", "ab");
    EXPECT_EQ(r.out, "AB");
    EXPECT_EQ(r.err, "upper err\n");
    EXPECT_EQ(output(), std::string("\0\0", 2));  // each stage's end-of-output mark
}

TEST_F(SystemTest, NulBytesPassThroughEveryStage)
{
    Run r = sys3("nul a b | cat | cat");
    EXPECT_EQ(r.rc, 0);
    // The length 4 is needed, since a plain literal would end at the first NUL.
    EXPECT_EQ(r.out, std::string("a\0b\0", 4));
}

TEST_F(SystemTest, AFailingStageStopsThePipelineWithItsTexts)
{
    Run r = sys3("cat | fail | cat", "in");
    // The result and both texts come from the failing stage although a cat follows it. That cat
    // never starts, and the post hook still runs.
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.out, "partial\n");
    EXPECT_EQ(r.err, "failed\n");
    EXPECT_EQ(g_ran, (std::vector<std::string>{"cat", "fail"}));
    EXPECT_EQ(g_post, 1);
}

TEST_F(SystemTest, StagesThatAreNoCommandsGiveNoTexts)
{
    LogCapture cap;
    // Aliases and assignments are no command names here.
    const char *texts[] = {"nosuch | cat", "cat | nosuch", "cat || cat", "cat |", "q", "X=1 | cat"};
    for (const char *text : texts) {
        Run r = sys3(text, "in");
        EXPECT_EQ(r.rc, -1) << text;
        // Where the unknown name comes second, no text of the cat before it is returned either.
        EXPECT_FALSE(r.has_out || r.has_err) << text;
    }
    EXPECT_TRUE(cap.contains("func=[nosuch] not imp!"));
    // The empty name comes from "||" and from a '|' at the end.
    EXPECT_TRUE(cap.contains("func=[] not imp!"));
    // Six texts, so the hooks run in pairs even when a stage is no command.
    EXPECT_EQ(g_pre, 6);
    EXPECT_EQ(g_post, 6);
    EXPECT_EQ(envv_get("X"), nullptr);

    cap.clear();
    EXPECT_EQ(sys3("cat 'x|y", "in").rc, -1);
    EXPECT_TRUE(cap.contains("synatx error"));
    EXPECT_EQ(g_pre, 6);  // no hooks without a split
}

TEST_F(SystemTest, BuiltinsPrintThroughTheContext)
{
    Run r = sys3("echo hi");
    EXPECT_EQ(r.rc, 0);
    // echo writes to the context's channel and not to kx_stdout, so nothing is captured and its
    // text arrives at the socket.
    EXPECT_FALSE(r.has_out || r.has_err);
    EXPECT_EQ(show_nul(output()), "hi\r\n<0>");

    r = sys3("tcmd 'a|b' \"c|d\" | cat");
    EXPECT_EQ(r.rc, 0);
    // A quoted '|' does not split the text: tcmd is called once, with three words.
    EXPECT_EQ(shtest::calls(), (std::vector<std::vector<std::string>>{{"tcmd", "a|b", "c|d"}}));
}

TEST_F(SystemTest, PipelinesDoNotNestAndExitWaitsForTheLoop)
{
    LogCapture cap;
    Run r = sys3("cat | system3 cat | cat", "in");
    EXPECT_EQ(r.rc, -1);  // system3 refused: a negative stage result
    EXPECT_TRUE(cap.contains("inside a pipeline"));
    // The refused inner call runs no hook of its own, and the flag is 0 again once the outer run
    // is over.
    EXPECT_EQ(g_pre, 1);
    EXPECT_EQ(g_libsh.system_running, 0);

    g_exit_hooks = 0;
    libsh_set_exit_hook(count_exit);
    r = sys3("exit | cat", "x");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ctx_.exit_flag, 1);
    // In a pipeline exit only raises the flag; the hook is installed but has not run when the call
    // returns.
    EXPECT_EQ(g_exit_hooks, 0);
    // The streams are back: the next pipeline reads its own input.
    EXPECT_EQ(sys3("cat", "again").out, "again");
}

TEST_F(SystemTest, UnreadInputIsDroppedAfterTheRun)
{
    Run r = sys3("head1", "first\nsecond\n");
    EXPECT_EQ(r.out, "first");
    EXPECT_EQ(kxfile_eof(kx_stdin), 0);
    EXPECT_EQ(kx_stdin->rpos, kx_stdin->rend);  // nothing of "second" is left
    // Run without input, so anything cat printed would be left over from the run before.
    EXPECT_EQ(sys3("cat").out, "");
    EXPECT_EQ(kxfile_eof(kx_stdin), 0);
}

TEST_F(SystemTest, WithoutAContextBuiltinsPrintOnStandardOutput)
{
    ChildResult c = run_in_child([] {
        char *out = nullptr, *err = nullptr;
        int rc = libsh_system3(nullptr, "echo hi", "low", &out, &err);
        // Both pointers are null after echo, so the next call may overwrite them without a free.
        printf("|%p|%p|%d\n", (void *)out, (void *)err, rc);
        rc = libsh_system3(nullptr, "upper", "low", &out, &err);
        printf("|%s|%s|%d\n", out, err, rc);
        os_free(out);
        os_free(err);
        return 0;
    });
    EXPECT_EQ(c.status, 0) << c.err;
    const std::string nul(1, '\0');  // after every stage
    // glibc prints a null pointer as "(nil)".
    EXPECT_EQ(c.out, "hi\r\n" + nul + "|(nil)|(nil)|0\n" + nul + "|LOW|upper err\n|0\n");
}

TEST_F(SystemTest, System2RunsShellCommandStagesAsKxsh)
{
    struct Case {
        const char *text;
        const char *cmd;
        int rc;
    };
    // Commands the shell knows, from the table (cat, sort) or built in (echo), get "kxsh " in
    // front; wc and uname stay as they are. A blank follows every word, which explains the one at
    // the end.
    const Case cases[] = {
        {"cat -l | sort x", "kxsh cat -l |kxsh sort x ", 0},
        {"cat | wc", "kxsh cat |wc ", 0},
        {"uname -a", "uname -a ", 0},
        {"echo 'a|b'", "kxsh echo 'a|b' ", 0},
        {"  ", " ", 0},
        {"echo 'a", "", -1},
    };
    char buf[LIBSH_LINE_SIZE];
    for (const Case &c : cases) {
        EXPECT_EQ(libsh_system2_cmd(c.text, buf, sizeof buf), c.rc) << c.text;
        EXPECT_STREQ(buf, c.cmd) << c.text;
    }
    LogCapture cap;
    // 5 + 4090 = 4095 characters, and "kxsh " makes 4100. A command that does not fit is not cut
    // short: the buffer is left empty.
    std::string big = "echo " + std::string(4090, 'x');
    EXPECT_EQ(libsh_system2_cmd(big.c_str(), buf, sizeof buf), -1);  // with "kxsh " it is too long
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(libsh_system2(big.c_str(), nullptr, nullptr), -1);
}

TEST_F(SystemTest, System2CapturesBothStreamsWithTheirBytes)
{
    // Left unset, as the call must write both, with null for a stream that gave no text.
    char *out, *err;
    size_t out_len, err_len;
    int rc = libsh_system2("printf 'a\\000b'; echo e >&2; exit 3", &out, &err, &out_len, &err_len);
    EXPECT_EQ(rc, 3);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, out_len), std::string("a\0b", 3));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err, err_len), "e\n");
    os_free(out);
    os_free(err);
    EXPECT_EQ(libsh_system2("true", &out, &err), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, nullptr);
}

TEST_F(SystemTest, CommandsWriteTheCapturedTextsToTheProcessStreams)
{
    const std::string usage2 = "system2 \"cmd|cmd2|cmd3\"\r\nExecute a shell command\r\n-h: Display this help\r\n<0>";
    const std::string usage3 =
        "system2 \"cmd|cmd2|cmd3\"\r\nExecute a quick shell command\r\n-h: Display this help\r\n<0>";
    int rc = 0;
    EXPECT_EQ(show_nul(run_out("system2 -h", &rc)), usage2);
    EXPECT_EQ(rc, 0);
    // Without a command the usage is printed as for -h, but the result is 1 instead of 0.
    EXPECT_EQ(show_nul(run_out("system3", &rc)), usage3);
    EXPECT_EQ(rc, 1);

    ChildResult c = run_in_child([this] {
        LogCapture quiet;
        int r1 = run("system3 'nul a b|cat' ignored");
        int r2 = run("system3 fail");
        int r3 = run("system2 'printf x; exit 2'");
        fflush(stdout);
        printf("|%d %d %d", r1, r2, r3);
        return 0;
    });
    // The texts are written with their NULs, the extra word changes nothing, and the results are
    // the stages' own 0, 3 and 2.
    EXPECT_EQ(c.out, std::string("a\0b\0", 4) + "partial\nx|0 3 2");
    EXPECT_EQ(c.err, "failed\n");
}
