/*
 * Checks how the shell runs a line and how it writes output. A line is split into pieces at
 * semicolons; each piece is taken as an assignment, has its first word replaced by an alias, or is
 * looked up as a command, and a negative result ends the line. The fixture's test commands record
 * their words and print them in brackets, so a test can compare both what ran and what was shown.
 * The last two tests look at the output calls alone, while ExecArgv runs a single command without
 * any line handling.
 */
#include "libsh/libsh_ctx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libsh/envv.h"
#include "libsh_fixture.h"
#include "support/log_capture.h"

using shtest::calls;
using shtest::show_nul;

namespace {

const char *const k_not_found_tail = "]\r\nType `help` to learn how to use prompt\r\n";

// The message for a missing command, with the name between the brackets; an empty name gives [].
std::string not_found(const std::string &name) { return "command not found: [" + name + k_not_found_tail; }

class LineTest : public shtest::ShellTest {};
class WriteTest : public shtest::ShellTest {};

}  // namespace

TEST_F(LineTest, SplitsAtSemicolonsOutsideQuotesAndStopsAtNegativeResults)
{
    struct Case {
        const char *line;
        std::string want;  // NULs shown as <0>
        int rc;
    };
    // A # makes a comment only at the start of a piece, and only up to the next semicolon: in the
    // sixth row tcmd y still runs, while in the seventh # and note are ordinary words. The rows
    // with tfail and nosuch show the line ending at the first negative result, which is also the
    // result of the line.
    const Case cases[] = {
        {"tcmd a; tcmd b", "[a]\r\n<0>[b]\r\n<0>", 0},
        {"tcmd \"a b\"  c\td", "[a b|c|d]\r\n<0>", 0},
        {"echo 'a;b'", "a;b\r\n<0>", 0},
        // Without quotes the empty last piece runs as the empty command;
        // with quotes it is dropped.
        {"tcmd x;", "[x]\r\n<0>" + not_found("") + "<0>", -12},
        {"echo 'x';", "x\r\n<0>", 0},
        {"# note; tcmd y", "[y]\r\n<0>", 0},
        {"tcmd y # note", "[y|#|note]\r\n<0>", 0},
        {"tcmd; # last", "[]\r\n<0>", 0},
        {"tfail; tcmd z", "<0>", -3},
        {"nosuch; tcmd z", not_found("nosuch") + "<0>", -12},
        {"tcmd 1; exit; tcmd 2", "[1]\r\n<0><0><0>", 0},
    };
    for (const Case &c : cases) {
        // The exit row sets the flag, which would stop the commands of a row placed after it.
        ctx_.exit_flag = 0;
        int rc = 0;
        std::string out = show_nul(run_out(c.line, &rc));
        EXPECT_EQ(out, c.want) << c.line;
        EXPECT_EQ(rc, c.rc) << c.line;
    }
}

TEST_F(LineTest, UnbalancedQuotesAndOverlongLinesRunNothing)
{
    LogCapture cap;
    EXPECT_EQ(run("tcmd 'a;b"), -1);
    EXPECT_TRUE(cap.contains("syntax error"));
    // 4095 bytes still fit, so this line is run and fails only as an unknown command. The next one
    // has 5 + 4091 = 4096 bytes and is refused before anything runs.
    EXPECT_EQ(run(std::string(4095, 'x')), -12);
    // Drops the message of the unknown command, so that the check below sees the refused line
    // alone.
    output();
    EXPECT_EQ(run("tcmd " + std::string(4091, 'x')), -1);
    EXPECT_TRUE(cap.contains("need_size="));
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(calls().empty());
}

TEST_F(LineTest, BlankLineRepeatsThePreviousLineUnlessItFailed)
{
    EXPECT_EQ(show_nul(run_out("  ")), "<0>");  // nothing to repeat yet
    EXPECT_EQ(show_nul(run_out(" tcmd a ; tcmd b ")), "[a]\r\n<0>[b]\r\n<0>");
    // The line is kept without its outer blanks but otherwise as typed, and all its pieces are
    // repeated.
    EXPECT_STREQ(ctx_.last_line, "tcmd a ; tcmd b");
    EXPECT_EQ(show_nul(run_out(" \t ")), "[a]\r\n<0>[b]\r\n<0>");

    EXPECT_EQ(run("nosuch"), -12);
    output();
    EXPECT_EQ(show_nul(run_out(" ")), "<0>");

    // Gives the shell a line to repeat again; otherwise the empty answer below could still come
    // from nosuch instead of the open quote.
    run("tcmd c");
    output();
    LogCapture cap;
    EXPECT_EQ(run("tcmd 'c"), -1);
    EXPECT_EQ(show_nul(run_out(" ")), "<0>");
}

TEST_F(LineTest, FirstWordIsReplacedOnceByItsAlias)
{
    run("alias tt='tcmd -v' loop=loop2 loop2=tcmd");
    output();
    EXPECT_EQ(show_nul(run_out("tt q")), "[-v|q]\r\n<0>");
    // loop becomes loop2 and stops there, although loop2 is an alias too. This also keeps aliases
    // that name each other from running in circles.
    EXPECT_EQ(show_nul(run_out("loop x")), not_found("loop2") + "<0>");
    // Only the first word of a piece is looked up.
    EXPECT_EQ(show_nul(run_out("tcmd tt")), "[tt]\r\n<0>");
}

TEST_F(LineTest, AssignmentPiecesGoToThePrivateEnvironmentSilently)
{
    EXPECT_EQ(run("KX_A=1"), 0);
    // The value reaches to the end of the piece, so tcmd is part of it and not a command run with
    // KX_B set.
    EXPECT_EQ(run("KX_B=1 tcmd; KX_C=x y"), 0);
    // Not even the NUL that follows a command's output is written.
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(calls().empty());
    EXPECT_STREQ(envv_get("KX_A"), "1");
    EXPECT_STREQ(envv_get("KX_B"), "1 tcmd");
    EXPECT_STREQ(envv_get("KX_C"), "x y");
    EXPECT_EQ(getenv("KX_A"), nullptr);
}

TEST_F(LineTest, BuiltinRowsWinOverTheProgramTable)
{
    // Static, because the shell keeps using this table: libsh_cmd_find gives back a pointer into
    // it.
    static const libsh_cmd clash[] = {
        {"pwd", shtest::cmd_record, nullptr, "program pwd"},
        {"tcmd", shtest::cmd_record, nullptr, "Test command"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    libsh_set_app_cmds(clash);
    EXPECT_EQ(libsh_cmd_func("pwd"), libsh_cmd_pwd);
    EXPECT_EQ(libsh_cmd_find("tcmd"), &clash[1]);
    // Names must match in full and in case; a shortened or capital form finds nothing.
    EXPECT_EQ(libsh_cmd_find("tcm"), nullptr);
    EXPECT_EQ(libsh_cmd_find("PWD"), nullptr);
    run("pwd");
    EXPECT_TRUE(calls().empty());
}

TEST_F(LineTest, OptionStateIsResetBeforeEveryCommand)
{
    testing::internal::CaptureStderr();
    run("pwd -x");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("invalid option -- x"), std::string::npos) << err;
    output();
    // Had the option scan gone on from where pwd -x left it, -h would be missed and the directory
    // printed.
    EXPECT_EQ(show_nul(run_out("pwd -h")), "pwd\r\nPrint working directory\r\n\t-h Display this help\r\n<0>");
}

TEST(ExecArgv, RunsOneCommandWithoutAliasesOrAssignments)
{
    // Without the fixture the test sets the command table and empties the record itself, and
    // undoes the setup at its end.
    libsh_set_app_cmds(shtest::k_test_cmds);
    shtest::calls().clear();
    shtest::Argv tcmd{"tcmd", "a b"};
    shtest::Argv alias{"s"};
    shtest::Argv assign{"X=1"};
    testing::internal::CaptureStdout();
    EXPECT_EQ(libsh_exec_argv(tcmd.argc(), tcmd.argv()), 0);
    // s is a default alias for show, yet here it is just an unknown command.
    EXPECT_EQ(libsh_exec_argv(alias.argc(), alias.argv()), -12);
    EXPECT_EQ(libsh_exec_argv(assign.argc(), assign.argv()), -12);
    std::string out = testing::internal::GetCapturedStdout();
    // No end-of-output mark in direct command mode.
    EXPECT_EQ(show_nul(out), "[a b]\r\n" + not_found("s") + not_found("X=1"));
    ASSERT_EQ(shtest::calls().size(), 1u);
    libsh_exit();
    libsh_set_app_cmds(nullptr);
}

TEST_F(WriteTest, OutputGetsCrLfAndLosesOnlyTheBlanksAtItsVeryEnd)
{
    struct Case {
        const char *text;
        const char *want;
    };
    // Each \n gains a \r, even after a \r that is already there. Blanks go only where nothing
    // follows them, so the one after b stays because a line end comes next. The result counts the
    // bytes after this change: a\nb \n has 5 and gives 7.
    const Case cases[] = {
        {"a\nb \n", "a\r\nb \r\n"},
        {"ab  ", "ab"},
        {"a \t\v\f", "a"},
        {"x\t\n", "x\t\r\n"},
        {"a\r\n", "a\r\r\n"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(libsh_write(&nc_, c.text), (int)strlen(c.want)) << c.text;
        EXPECT_EQ(output(), c.want) << c.text;
    }
    EXPECT_EQ(libsh_write_end(&nc_), 1);
    EXPECT_EQ(output(), std::string(1, '\0'));
}

TEST_F(WriteTest, PrintfIsCutAt8191Bytes)
{
    std::string big(9000, 'x');
    EXPECT_EQ(libsh_printf(&nc_, "%s", big.c_str()), 8191);
    std::string out;
    // One read may bring only a part, so parts are joined until all 8191 bytes are there. An empty
    // read ends the loop, which would otherwise never finish on short output.
    while (out.size() < 8191) {
        std::string more = output();
        if (more.empty())
            break;
        out += more;
    }
    EXPECT_EQ(out, std::string(8191, 'x'));
}
