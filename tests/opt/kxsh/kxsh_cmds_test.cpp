// The program from outside: pipelines, the private environment, source,
// show, set, quit and call. The call functions that end or crash the
// program run only here, each in its own kxsh under a time limit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>

#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

// Seconds one kxsh may run; it lies above the longest sleep a test here starts, the ten seconds in
// the thread_except case.
constexpr unsigned k_limit_s = 30;

ChildResult kxsh(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string &cwd = "")
{
    KxshRun run;
    run.args = std::move(args);
    run.env = std::move(env);
    run.cwd = cwd;
    run.time_limit_s = k_limit_s;
    return run_kxsh(run);
}

// Builds the string by count and character, because a literal "\0" would end at its first NUL and
// compare as empty.
std::string nul(int n = 1) { return std::string((size_t)n, '\0'); }

// The first line a command prints.
std::string first_line_of(const char *cmd)
{
    // Stays empty when popen fails or the command prints nothing, which the caller must check.
    // fgets keeps the newline, so the result can be compared with whole output.
    std::string out;
    FILE *p = popen(cmd, "r");
    if (!p)
        return out;
    char buf[4096];
    if (fgets(buf, sizeof buf, p))
        out = buf;
    pclose(p);
    return out;
}

size_t count(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    // Steps on by one character, not by the length of the piece, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

}  // namespace

TEST(KxshCmds, PipelinesRunInProcessAndThroughTheSystemShell)
{
    ChildResult r = kxsh({"-e", "system3 'echo x'"});
    EXPECT_EQ(r.status, 0);
    // The NULs are part of what is checked: under -e this system3 run ends in two, the system2 run
    // below in one.
    EXPECT_EQ(r.out, "x\r\n" + nul(2));

    std::string uname = first_line_of("uname -a");
    ASSERT_FALSE(uname.empty());
    r = kxsh({"-e", "system2 'uname -a'"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, uname + nul());

    // A stage that names a shell command runs as kxsh from the search path.
    std::string bin = kxsh_path();
    std::string path = "PATH=" + bin.substr(0, bin.rfind('/')) + ":" + getenv("PATH");
    // The bar inside the quotes is text and the one outside separates the stages, so cat receives
    // "hi a|b" whole.
    r = kxsh({"system2", "echo 'hi a|b' | cat"}, {path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hi a|b\r\n");

    // exit in a stage ends the program once the streams are back.
    r = kxsh({"-e", "system3 exit;echo no"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, nul(3));
    r = kxsh({"system2", "/bin/sh -c 'exit 7'"});
    EXPECT_EQ(r.status, 7);
}

TEST(KxshCmds, PrivateEnvironmentAndSource)
{
    // KXT is set twice to the same value and KXU to two different ones: a repeated assignment must
    // leave one row, holding the later value. The newline before each name in the searches ties it
    // to the start of a row.
    ChildResult r = kxsh({"-e", "KXT=1;KXT=1;KXU=2;KXU=3;env"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "\nKXT="), 1u) << r.out;
    EXPECT_NE(r.out.find("\nKXT=1\r\nKXU=3\r\n"), std::string::npos) << r.out;

    EXPECT_EQ(kxsh({"unset", "A", "NOPE"}).status, 0);
    r = kxsh({"unset"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "unsetenv: Too few arguments\r\n");

    TempDir dir;
    // The blank line after "echo one" runs that command again, hence "one" twice in the output;
    // the blank first line has nothing to repeat. quit ends the whole program, so neither "two"
    // nor "after" appears.
    dir.write("f", "\necho one\n\nquit\necho two\n");
    r = kxsh({"-e", "source f;echo after"}, {}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "one\r\n" + nul() + "one\r\n" + nul(4));
}

TEST(KxshCmds, ShowSetAndQuit)
{
    ChildResult r = kxsh({"-e", "show"});
    EXPECT_EQ(r.out,
              "Show the status of the program\r\n"
              "show info -- View program running global info\r\n"
              "show memory -- View program memory stats\r\n"
              "show llog -- show last log\r\n"
              "show dvar -- View program Dynamic variable\r\n" +
                  nul());

    // "show info" and its short form "si" must print the same report, so each fixed piece is
    // counted twice. The level changes between them, which tells the two reports apart.
    r = kxsh({"-e", "set log.level info;show info;set log.level dbg;si"});
    EXPECT_EQ(r.status, 0);
    std::string endian = std::endian::native == std::endian::big ? "big" : "little";
    // The piece stops at the opening quote of start_time, because the time itself differs from run
    // to run.
    EXPECT_EQ(count(r.out, "ver=1.0.2.0\r\nver_date=2025-7-12\r\nstart_time='"), 2u) << r.out;
    EXPECT_EQ(count(r.out, "cpu_endian=" + endian + "\r\n"), 2u) << r.out;
    size_t info = r.out.find("log_level=info\r\n"), dbg = r.out.find("log_level=dbg\r\n");
    // Both positions are checked before they are compared: a missing "dbg" would be npos, and info
    // < npos would still hold.
    EXPECT_NE(info, std::string::npos);
    EXPECT_NE(dbg, std::string::npos);
    EXPECT_LT(info, dbg);

    r = kxsh({"set", "nosuch", "1"});
    EXPECT_EQ(r.status, 244);
    EXPECT_EQ(r.out, "error: The set variable 'nosuch' does not exist\r\n");

    TempDir dir;
    r = kxsh({"-e", "pwd; quit; pwd"}, {}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir.path() + "\r\n" + nul(3));
}

TEST(KxshCmds, CallFunctionsEndAndCrashTheProgram)
{
    ChildResult r = kxsh({"call"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out,
              "call application commands\r\n"
              "call kill -- Execute exit() to exit the process\r\n"
              "call null -- null memory access exception\r\n"
              "call thread_except -- Thread exception handling test\r\n"
              "call stack_over -- Test thread stack exceeded limit\r\n"
              "call tlog -- Test All log level output\r\n");

    r = kxsh({"-e", "call kill;echo no"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, nul());

    // "before" must arrive complete although the next command crashes the program. The runs in
    // this test that look for text on stderr are the ones that set KX_SH_DBG.
    r = kxsh({"-e", "echo before;call null;echo no"}, {"KX_SH_DBG=1"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "before\r\n" + nul(2));
    EXPECT_NE(r.err.find("signo=11 [Segmentation fault]"), std::string::npos) << r.err;

    // The crashing thread ends the program while its caller waits.
    r = kxsh({"-e", "call thread_except;system2 '/bin/sleep 10'"}, {"KX_SH_DBG=1"});
    EXPECT_EQ(r.status, 254);
    EXPECT_NE(r.err.find("panic_thread(): ==>"), std::string::npos) << r.err;

    // The sleep gives the thread time to write its closing message before the program ends. The
    // sizes are 256 KiB of stack and 216 KiB used, which leaves 40 KiB, so this run must survive.
    r = kxsh({"-l", "dbg", "-e", "call stack_over;system2 '/bin/sleep 1';echo alive"}, {"KX_SH_DBG=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("stack_size=262144 n_size=221184"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stack_over_thread(): <=="), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("alive\r\n"), std::string::npos);
}

TEST(KxshCmds, BadInputGetsItsMessageAndTheShellGoesOn)
{
    TempDir dir;
    // The explicit length carries the string past its embedded NUL. The literal is split after
    // \x7f because the E would otherwise be read as another hex digit.
    dir.write("bin", std::string("\x7f" "ELF\0\1\2\n\xff\xfe echo\n", 15));
    dir.write("self", "source self\n");
    dir.write("huge", std::string(5 << 20, 'x'));
    struct Case {
        const char *cmd;
        std::string out;  // a piece of the output before "alive"
    };
    const Case cases[] = {
        {"source nosuch", "open:[nosuch] error:No such file or directory\r\n"},
        {"source bin", "command not found: [\x7f" "ELF]"},
        {"source self", "source: [self] nested deeper than 32 files\r\n"},
        {"source huge", "source: [huge] line 1 too long\r\n"},
        {"set log.level loud", "error: invalid param [loud]\r\n"},
        {"system3 'echo a||echo b'", "a\r\n"},
        {"system3 'unset|echo b'", "unsetenv: Too few arguments\r\n"},
        {"system3 \"echo 'a\"", ""},
        {"system2 \"echo 'a\"", ""},
    };
    for (const Case &c : cases) {
        ChildResult r = kxsh({"-e", std::string(c.cmd) + ";echo alive"}, {}, dir.path());
        EXPECT_EQ(r.status, 0) << c.cmd;
        // If "alive" is missing, this is npos and the substr below takes the whole output, so the
        // later checks still run. An empty piece is found at 0, so those rows test only that the
        // shell goes on.
        size_t alive = r.out.find("alive\r\n");
        EXPECT_NE(alive, std::string::npos) << c.cmd << "\n" << r.out;
        EXPECT_NE(r.out.substr(0, alive).find(c.out), std::string::npos) << c.cmd << "\n" << r.out;
        EXPECT_EQ(r.out.find("b\r\n"), std::string::npos) << c.cmd;  // the failed stage stopped it
    }
}
