// The program at a terminal: the prompt edits lines, recalls and searches
// them, completes command names and redraws a long line after a resize.
#include <gtest/gtest.h>

#include <string>

#include "lib/lined/pty_screen.h"
#include "support/kxsh_run.h"

namespace {

const std::string kCtrlA = "\x01", kCtrlE = "\x05", kCtrlR = "\x12", kCtrlW = "\x17";

PtyOptions kxsh_at_terminal(int cols = 80)
{
    PtyOptions o;
    o.cols = cols;
    o.body = [](int) {
        freopen("/dev/null", "w", stderr);  // the banner
        execl(kxsh_path(), "kxsh", nullptr);
        _exit(127);
    };
    return o;
}

}  // namespace

TEST(KxshTty, PromptEditsRecallsAndCompletes)
{
    PtyRun run(kxsh_at_terminal());
    ASSERT_TRUE(run.wait_text("Type `help` to learn how to use prompt\n>"));

    // Home, End, word deletion and arrows edit the line before it runs.
    run.type("cho b c" + kCtrlW + kCtrlA + "e" + kCtrlE + "\033[D\033[Da\r");
    ASSERT_TRUE(run.wait_text("\nab\n>")) << run.screen().text();

    run.type("\033[A");  // Up recalls the line
    ASSERT_TRUE(run.wait_text(">echo ab")) << run.screen().text();
    run.type("\x15");  // ^U empties it again

    run.type("he\tx");  // the only command beginning with he, and a blank
    ASSERT_TRUE(run.wait_text(">help x")) << run.screen().text();
    run.type("\x15" "e\t\t");  // several: they are listed
    ASSERT_TRUE(run.wait_text("echo")) << run.screen().text();
    ASSERT_TRUE(run.wait_text("exit")) << run.screen().text();

    run.type("\x15" + kCtrlR);  // search the history for "ab"
    ASSERT_TRUE(run.wait_text("Input Patterns <F1> help:"));
    run.type("ab\r\r");
    ASSERT_TRUE(run.wait_text(">echo ab")) << run.screen().text();
    run.type("\x15" "exit\r");
    int status = run.wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(KxshTty, LongLineIsRedrawnAfterAResize)
{
    PtyRun run(kxsh_at_terminal(40));
    ASSERT_TRUE(run.wait_text(">"));
    std::string words = "echo";
    for (int i = 0; i < 12; i++)
        words += " word" + std::to_string(i);
    run.type(words);
    ASSERT_TRUE(run.wait_text("word11")) << run.screen().text();
    run.resize(24, 30);
    run.settle();
    // The edited line reads whole across the rows of the narrower screen.
    const Screen &sc = run.screen();
    int first = -1;
    for (int r = 0; r < 24 && first < 0; r++)
        if (sc.row(r).rfind(">echo word0", 0) == 0)
            first = r;
    ASSERT_GE(first, 0) << sc.text();
    std::string joined;
    for (int r = first; r < 24 && !sc.row(r).empty(); r++)
        joined += sc.row(r) + std::string(30 - sc.row(r).size(), ' ');
    joined.erase(joined.find_last_not_of(' ') + 1);
    EXPECT_EQ(joined, ">" + words) << sc.text();
    run.type("\r");
    ASSERT_TRUE(run.wait_text("word10 word11\n>")) << run.screen().text();
    run.type("exit\r");
    EXPECT_TRUE(WIFEXITED(run.wait_child()));
}

TEST(KxshTty, CtrlCEndsTheProgramWithStatusOne)
{
    PtyRun run(kxsh_at_terminal());
    ASSERT_TRUE(run.wait_text(">"));
    run.type("echo x\x03");
    int status = run.wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
