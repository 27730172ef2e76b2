/*
 * Checks the commands env, unset and source, and the line reader behind source. The tests run
 * shell lines through the fixture, write files to be sourced into a temporary directory, and then
 * compare the output, the result and the recorded commands. Variables are checked in the private
 * table too, since the commands work on that and not on the process environment. The line reader
 * is also tested alone, on streams in memory.
 */
#include "libsh/libsh_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "libsh/envv.h"
#include "libsh_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using shtest::calls;
using shtest::show_nul;

namespace {

using Words = std::vector<std::vector<std::string>>;

class EnvCmdTest : public shtest::ShellTest {
protected:
    // Gives back the full path, ready to be put into a source line.
    std::string file(const std::string &name, const std::string &text) { return dir_.write(name, text); }
    TempDir dir_;
};

// The env lines of the entries with one of the names, in order.
std::vector<std::string> env_lines(const std::string &out, const std::vector<std::string> &names)
{
    std::vector<std::string> got;
    size_t at = 0, end;
    // Takes complete lines only, so the NUL after the last \r\n is never part of one.
    while ((end = out.find("\r\n", at)) != std::string::npos) {
        std::string line = out.substr(at, end - at);
        // The = belongs to the comparison: KXA must not match an entry whose name merely begins
        // with KXA.
        for (const std::string &n : names)
            if (line.rfind(n + "=", 0) == 0)
                got.push_back(line);
        at = end + 2;
    }
    return got;
}

}  // namespace

TEST_F(EnvCmdTest, EnvListsEntriesOnceInTheOrderOfFirstAssignment)
{
    // The later assignments replace KXA where it stands, so it stays before KXB with the value 2.
    run("KXA=1; KXB=x y; KXA=2; KXA=2");
    output();
    std::string out = run_out("env");
    EXPECT_EQ(env_lines(out, {"KXA", "KXB"}), (std::vector<std::string>{"KXA=2", "KXB=x y"}));
    EXPECT_NE(out.find("PATH="), std::string::npos);  // the process environment comes first
    EXPECT_LT(out.find("PATH="), out.find("KXA="));
    EXPECT_EQ(getenv("KXA"), nullptr);  // never the process's own
}

TEST_F(EnvCmdTest, UnsetRemovesNamesAndSaysNothingAboutMissingOnes)
{
    // The names removed below lie on both sides of KXB, so the table has to close a gap and
    // shorten its end.
    run("KXA=1; KXB=2; KXC=3");
    int rc = 1;
    EXPECT_EQ(show_nul(run_out("unset KXA NOPE KXC", &rc)), "<0>");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(env_lines(run_out("env"), {"KXA", "KXB", "KXC"}), (std::vector<std::string>{"KXB=2"}));
    // The closing null must move down with the entries, as users of envv read up to it.
    EXPECT_EQ(envv[envv_count()], nullptr);

    EXPECT_EQ(show_nul(run_out("unset; KXB=9", &rc)), "unsetenv: Too few arguments\r\n<0>");
    EXPECT_EQ(rc, -1);  // and the rest of the line does not run
    EXPECT_STREQ(envv_get("KXB"), "2");
    EXPECT_EQ(show_nul(run_out("unset -h KXB")), "unset [var ...]\r\nCancel environment variable\r\n"
                                                 "\t-h Display this help\r\n<0>");
    EXPECT_STREQ(envv_get("KXB"), "2");
}

TEST_F(EnvCmdTest, SourceRunsEveryLineAndBlankLinesRepeatTheLineBefore)
{
    // The first two blank lines have nothing to repeat; the one after tcmd 1 runs it a second
    // time. tfail does not stop the file, and the \r before the last line end counts as a blank,
    // so the word is end and not end\r.
    std::string a = file("a", "\n  \ntcmd 1\n\ntfail\ntcmd 2 # end\r\n");
    std::string b = file("b", "tcmd b");  // no line end
    int rc = 1;
    run_out("source " + a + " " + b, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(calls(), (Words{{"tcmd", "1"}, {"tcmd", "1"}, {"tcmd", "2", "#", "end"}, {"tcmd", "b"}}));
    EXPECT_STREQ(ctx_.last_line, "tcmd b");  // a blank prompt line repeats it
}

TEST_F(EnvCmdTest, QuitInASourcedFileEndsTheFileAndTheLoop)
{
    std::string f = file("q", "tcmd 1\nquit\ntcmd 2\n");
    std::string g = file("g", "tcmd 3\n");
    int rc = 1;
    // The flag set by quit outlasts the file: neither the second file nor the rest of the line
    // runs.
    run_out("source " + f + " " + g + "; tcmd 4", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ctx_.exit_flag, 1);
    EXPECT_EQ(calls(), (Words{{"tcmd", "1"}}));
}

TEST_F(EnvCmdTest, SourceFailuresGiveTheirMessages)
{
    std::string good = file("good", "tcmd ok\n");
    struct Case {
        std::string line;
        std::string out;  // without the final NUL
        int rc;
    };
    const std::string usage = "source [opt] [file]...\r\nExec commands from file\r\n-h: Display this help\r\n";
    // A directory can be opened but not read, so it gives the read message. Asking for help
    // succeeds with 0, while naming no file shows the same text with result 1.
    const Case cases[] = {
        {"source " + dir_.file("nosuch") + " " + good,
         "open:[" + dir_.file("nosuch") + "] error:No such file or directory\r\n", -1},
        {"source " + dir_.path(), "read:[" + dir_.path() + "] error:Is a directory\r\n", -1},
        {"source", usage, 1},
        {"source -h " + good, usage, 0},
    };
    for (const Case &c : cases) {
        int rc = 0;
        std::string out = run_out(c.line, &rc);
        // pop_back on an empty string is undefined, so the test stops here first.
        ASSERT_FALSE(out.empty());
        out.pop_back();
        EXPECT_EQ(out, c.out) << c.line;
        EXPECT_EQ(rc, c.rc) << c.line;
    }
    EXPECT_TRUE(calls().empty());  // the later file is never read
}

TEST_F(EnvCmdTest, LongLinesAreSkippedWholeAndNulBytesEndALine)
{
    // 4095 bytes run once; one more and none of the line runs.
    std::string fits = "tcmd " + std::string(4090, 'x');
    // 5 + 4091 bytes are already one too many. The tail after the semicolon shows that the rest of
    // a long line is not taken for a line of its own.
    std::string over = "tcmd " + std::string(4091, 'y') + " ;tcmd tail";
    // The length 2 keeps the NUL in the file. It ends that line early, so tcmd gets a and the b is
    // dropped.
    std::string f = file("long", fits + "\n" + over + "\ntcmd a" + std::string("\0b", 2) + "\ntcmd c\n");
    LogCapture cap;
    std::string out = run_out("source " + f);
    EXPECT_EQ(calls(), (Words{{"tcmd", std::string(4090, 'x')}, {"tcmd", "a"}, {"tcmd", "c"}}));
    EXPECT_NE(out.find("source: [" + f + "] line 2 too long\r\n"), std::string::npos);
    EXPECT_TRUE(cap.contains("line 2 longer than 4095 bytes"));
}

TEST_F(EnvCmdTest, SourceOfItselfStopsAtTheNestingLimit)
{
    // The path is needed before the file exists, because the file's own text names it.
    std::string f = dir_.file("self");
    file("self", "tcmd in\nsource " + f + "\n");
    int rc = 0;
    std::string out = run_out("source " + f, &rc);
    EXPECT_EQ(rc, 0);  // the results of the file's lines do not count
    // Each level runs tcmd once before it sources the file again, so the number of calls is the
    // number of levels that were let in.
    EXPECT_EQ(calls().size(), (size_t)LIBSH_SOURCE_DEPTH_MAX);
    EXPECT_NE(out.find("source: [" + f + "] nested deeper than 32 files\r\n"), std::string::npos);
    // Every level must take its step back on return, or later source commands would reach the
    // limit too early.
    EXPECT_EQ(g_libsh.source_depth, 0);
}

TEST(SourceReadLine, ReadsWholeLines)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;  // "!" marks a line that was too long
    };
    // 4095 bytes fit and 4096 do not. A long line is reported once and read to its end, so z
    // follows as the next line and 9000 bytes without a line end give a single mark.
    const Case cases[] = {
        {"", {}},
        {"a\nb", {"a", "b"}},
        {"\n\n", {"", ""}},
        {std::string(4095, 'x') + "\n", {std::string(4095, 'x')}},
        {std::string(4096, 'x') + "\nz\n", {"!", "z"}},
        {std::string(9000, 'x'), {"!"}},
        {std::string("a\0b\nc", 5), {"a", "c"}},
    };
    for (const Case &c : cases) {
        FILE *f = fmemopen(const_cast<char *>(c.text.data()), c.text.size(), "r");
        // fmemopen may refuse a buffer of size zero, so the empty text is read from /dev/null.
        if (c.text.empty())
            f = fopen("/dev/null", "r");
        ASSERT_NE(f, nullptr);
        std::vector<std::string> got;
        char buf[LIBSH_LINE_SIZE];
        bool too_long;
        int n;
        // An empty line gives 0 and must not end the loop; only a negative result means the end of
        // the file.
        while ((n = libsh_source_read_line(f, buf, &too_long)) >= 0) {
            // The length stops at a NUL like strlen does: a\0b gives 1, not 3.
            EXPECT_EQ((size_t)n, strlen(buf));
            got.push_back(too_long ? "!" : buf);
        }
        fclose(f);
        EXPECT_EQ(got, c.lines) << c.text.substr(0, 20);
    }
}
