// The functions that end or crash the process (kill, null, thread_except,
// stack_over) run only in a child kxsh: see tests/opt/kxsh.
#include "libsh/libsh_call.h"

#include <gtest/gtest.h>

#include <string>

#include "libsh_fixture.h"
#include "support/log_capture.h"

using shtest::show_nul;

namespace {

class CallTest : public shtest::ShellTest {};

// Holds copies of the words, so they can be compared after the command has returned.
std::vector<std::string> g_seen;
int fvar_record(void *sh, int argc, char **argv)
{
    g_seen.assign(argv, argv + argc);
    EXPECT_NE(sh, nullptr);
    // 7 is neither success nor one of the shell's own error results seen here, so finding it in rc
    // shows that it was passed through.
    return 7;
}

}  // namespace

TEST_F(CallTest, CallAloneListsTheFunctionsAndFails)
{
    int rc = 0;
    EXPECT_EQ(show_nul(run_out("call; tcmd", &rc)),
              "call application commands\r\n"
              "call kill -- Execute exit() to exit the process\r\n"
              "call null -- null memory access exception\r\n"
              "call thread_except -- Thread exception handling test\r\n"
              "call stack_over -- Test thread stack exceeded limit\r\n"
              "call tlog -- Test All log level output\r\n<0>");
    // The negative result also ends the line, which is why tcmd is not recorded below.
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(shtest::calls().empty());
    EXPECT_EQ(show_nul(run_out("call nosuch", &rc)), "error: The call func 'nosuch' does not exist\r\n<0>");
    EXPECT_EQ(rc, -12);
}

TEST_F(CallTest, FunctionsGetTheWordsFromTheirNameOn)
{
    // Static, because the address of the row is handed to the shell and must not point into a
    // finished test.
    static fvar_def row{"trec", "Records its words", fvar_record};
    ASSERT_EQ(libsh_fvar_add(&row), 0);
    int rc = 0;
    run_out("call trec a 'b c'", &rc);
    EXPECT_EQ(rc, 7);
    // The word call itself is left out, the function's own name comes first, and 'b c' arrives as
    // one word without its quotes.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"trec", "a", "b c"}));
}

TEST_F(CallTest, TlogLogsEveryLevelAndTheProgramGoesOn)
{
    LogCapture cap(0, LOG2_INFO);
    // Starts at 1 so that the 0 expected below must have been set by the run.
    int rc = 1;
    EXPECT_EQ(show_nul(run_out("call tlog", &rc)), "<0><0>");
    EXPECT_EQ(rc, 0);
    std::string text;
    // Joining the texts checks their order and number at once; lines with other tags are ignored.
    for (const LogLine &l : cap.lines())
        if (l.tag == "mish")
            text += l.text;
    EXPECT_EQ(text, "log_info\nlog_notice\nlog_warn\nlog_error\nlog_crit2\n");
}
