// The awk applet from outside: its command row, options and program
// sources, messages and statuses, pipelines, and the runs that must end
// with an error instead of taking the program down.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <termios.h>

#include <string>
#include <vector>

#include "lib/lined/pty_screen.h"
#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

constexpr unsigned k_limit_s = 60;

ChildResult kxsh(std::vector<std::string> args, const std::string &input = "", const std::string &cwd = "")
{
    KxshRun run;
    run.args = std::move(args);
    run.input = input;
    run.cwd = cwd;
    run.time_limit_s = k_limit_s;
    return run_kxsh(run);
}

}  // namespace

TEST(KxshAwk, RunsDirectlyFromAStringAndInPipelines)
{
    ChildResult r = kxsh({"awk", "{s += $2} END {print s, NR}"}, "a 1\nb 2\nc 3.5\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "6.5 3\n");

    r = kxsh({"-e", "awk \"BEGIN { print 2 }\""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("2\n") + '\0');

    // In-process pipeline: the first stage's output is the second one's input.
    r = kxsh({"-e", "system3 'awk BEGIN{print(5)}|awk {print($1*2)}'"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_nul(r.out), "10\n");

    // The status is the program's exit code.
    EXPECT_EQ(kxsh({"awk", "BEGIN { exit 7 }"}).status, 7);
}

TEST(KxshAwk, HelpUsageAndOptions)
{
    ChildResult r = kxsh({"-e", "help"});
    EXPECT_NE(r.out.find("awk"), std::string::npos);
    EXPECT_NE(r.out.find("Pattern scanning and processing language"), std::string::npos);

    for (const char *h : {"-h", "--help"}) {
        r = kxsh({"awk", h});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("-F SEP"), std::string::npos) << r.err;
    }
    r = kxsh({"-e", "? awk"});
    EXPECT_NE((r.out + r.err).find("-v VAR=VAL"), std::string::npos);

    // -e is not an option of awk; -W is ignored with a warning; no program is a usage error.
    r = kxsh({"awk", "-e", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("-f FILE"), std::string::npos);
    r = kxsh({"awk", "-W", "foo", "BEGIN { print \"ran\" }"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_EQ(r.err, "awk: warning: option -W is ignored\n");
    EXPECT_EQ(kxsh({"awk"}).status, 1);
    EXPECT_EQ(kxsh({"awk", "-v", "novalue", "BEGIN{}"}).status, 1);

    r = kxsh({"awk", "-F", "\\t", "-v", "x=a\\tb", "{print $2, x}"}, "1\t2 3\n");
    EXPECT_EQ(r.out, "2 3 a\tb\n");
}

TEST(KxshAwk, ProgramFilesOperandsAndAssignments)
{
    TempDir dir;
    dir.write("lib.awk", "function twice(n) { return 2 * n }\n");
    dir.write("main.awk", "{ print FILENAME, twice($1), v }\n");
    dir.write("in", "3\n");
    dir.write("v=9", "4\n");
    ChildResult r = kxsh({"awk", "-f", "lib.awk", "-f", "main.awk", "in", "v=1", "in"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "in 6 \nin 6 1\n");

    // After -E an operand of the form VAR=VALUE is a file.
    dir.write("name.awk", "{ print FILENAME, $1, v }\n");
    r = kxsh({"awk", "-E", "name.awk", "v=9"}, "", dir.path());
    EXPECT_EQ(r.out, "v=9 4 \n");

    // "-" names the standard input, for operands and for -f.
    r = kxsh({"awk", "-f", "-", "in"}, "{ print \"from stdin\", $1 }\n", dir.path());
    EXPECT_EQ(r.out, "from stdin 3\n") << r.err;
    r = kxsh({"awk", "{ print FILENAME \":\" $0 }", "in", "-"}, "typed\n", dir.path());
    EXPECT_EQ(r.out, "in:3\n-:typed\n");

    r = kxsh({"awk", "-f", "missing.awk"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.awk"), std::string::npos);
}

TEST(KxshAwk, ErrorsNameTheSourceAndLine)
{
    TempDir dir;
    dir.write("bad.awk", "BEGIN {\n  x = 1\n  y = x +* 2\n}\n");
    ChildResult r = kxsh({"awk", "-f", "bad.awk"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "awk: bad.awk:3: Unexpected token\n");

    // A run-time error names the source that holds the failing statement.
    dir.write("lib.awk", "function bad(x) {\n  return x / 0\n}\n");
    dir.write("main.awk", "BEGIN {\n  print bad(1)\n}\n");
    r = kxsh({"awk", "-f", "lib.awk", "-f", "main.awk"}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "awk: lib.awk:2: Division by zero\n");

    r = kxsh({"awk", "BEGIN { print \"open"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "awk: cmd. line:1: Unexpected end of string\n");

    r = kxsh({"awk", "{ print }\n{ x = $1 / 0 }"}, "a\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a\n");
    EXPECT_EQ(r.err, "awk: cmd. line:2: Division by zero\n");
}

TEST(KxshAwk, RunawayProgramsEndWithAnError)
{
    // Each in its own kxsh with a time limit: none of them may crash it.
    ChildResult r = kxsh({"awk", "function f(n) { return f(n + 1) } BEGIN { f(1) }"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "awk: cmd. line:1: Recursion too deep\n");

    r = kxsh({"awk", "function f(n, a) { a[n] = n; return n > 0 ? f(n - 1) + 1 : 0 } BEGIN { print f(500) }"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "500\n");

    r = kxsh({"awk", "{ printf $0 \"\\n\", 1 }"}, "%2$s %n %s\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "%2$s %n 1\n");

    r = kxsh({"awk", "BEGIN { x = $100000000 }"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "awk: out of memory\n");

    // An expression from the data that the regex compiler would swell past
    // memory is refused like one that does not compile.
    r = kxsh({"awk", "$0 ~ $1"}, "ok\n^(((((p*)+)+)+)+)+\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.err, "awk: bad regex '^(((((p*)+)+)+)+)+': Regular expression too big\n");

    // So is one nested too deep for the compiler's stack.
    r = kxsh({"awk", "$0 ~ $1"}, std::string(100000, '(') + "a" + std::string(100000, ')') + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Regular expression too big"), std::string::npos);

    // So is one whose optional parts, repeated, would take it minutes.
    r = kxsh({"awk", "BEGIN { r = \"(a?){5000}\"; print (\"a\" ~ r) }"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "awk: bad regex '(a?){5000}': Regular expression too big\n");
    r = kxsh({"awk", "BEGIN { print (\"aa\" ~ /^(a?){2000}$/), (\"x\" ~ /x{32767}/) }"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 0\n");

    r = kxsh({"awk", "BEGIN { CONVFMT = \"%s%s%s\"; x = 0.5 \"\" }"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "awk: cmd. line:1: Invalid format specifier\n");
}

TEST(KxshAwk, CommandsAndOutputKeepTheirOrder)
{
    ChildResult r = kxsh({"awk", "BEGIN { print \"a\"; system(\"echo b\"); print \"c\"; print \"d\" | \"cat\"; "
                                 "close(\"cat\"); print \"e\"; \"echo f\" | getline x; print x }"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\nb\nc\nd\ne\nf\n");

    // Output to a pipe left open is complete when the program ends.
    r = kxsh({"awk", "{ print | \"sort -r\" } END { print \"end\" }"}, "1\n3\n2\n");
    EXPECT_EQ(r.out, "end\n3\n2\n1\n");
}

TEST(KxshAwk, TabCompletesTheCommandName)
{
    PtyOptions o;
    o.body = [](int) {
        freopen("/dev/null", "w", stderr);
        termios t;  // the terminal as a user's shell leaves it
        tcgetattr(0, &t);
        t.c_lflag |= ICANON | ECHO | ISIG;
        tcsetattr(0, TCSANOW, &t);
        execl(kxsh_path(), "kxsh", static_cast<char *>(nullptr));
        _exit(127);
    };
    PtyRun run(o);
    ASSERT_TRUE(run.wait_text("Type `help` to learn how to use prompt\n>"));
    run.type("aw\tBEGIN{print(6*7)}\r");
    ASSERT_TRUE(run.wait_text(">awk BEGIN{print(6*7)}\n42\n>")) << run.screen().text();

    // Lines typed at the terminal are records; output to the terminal shows
    // at once, before the input ends.
    run.type("awk {print(NR,toupper($0))}\r");
    run.settle();
    run.type("hello\r");
    ASSERT_TRUE(run.wait_text("hello\n1 HELLO\n")) << run.screen().text();
    run.type("\x04");
    ASSERT_TRUE(run.wait_text("1 HELLO\n>")) << run.screen().text();
    run.type("exit\r");
    EXPECT_TRUE(WIFEXITED(run.wait_child()));
}
