// The program at a terminal: the prompt edits lines, recalls and searches
// them, completes command names and redraws a long line after a resize.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include <string>
#include <vector>

#include "lib/lined/pty_screen.h"
#include "support/kxsh_run.h"
#include "support/temp_dir.h"

namespace {

const std::string kCtrlA = "\x01", kCtrlE = "\x05", kCtrlR = "\x12", kCtrlW = "\x17";

// kxsh with these arguments at a terminal of cols columns; setup runs in the
// child first.
PtyOptions kxsh_at_terminal(int cols = 80, std::vector<std::string> args = {},
                            std::function<void()> setup = {})
{
    PtyOptions o;
    o.cols = cols;
    o.body = [args, setup](int) {
        freopen("/dev/null", "w", stderr);  // the banner
        if (setup)
            setup();
        std::vector<char *> argv{const_cast<char *>("kxsh")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kxsh_path(), argv.data());
        _exit(127);
    };
    return o;
}

// The terminal as a user's shell leaves it: canonical input with echo.
void cooked_terminal(void)
{
    termios t;
    tcgetattr(0, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    tcsetattr(0, TCSANOW, &t);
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

TEST(KxshTty, CtrlCEndsTheLineAndThenTheProgramWithStatusOne)
{
    PtyRun run(kxsh_at_terminal());
    ASSERT_TRUE(run.wait_text(">"));
    run.type("echo x\x03");
    int status = run.wait_child();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The calling shell's prompt comes on a row of its own.
    const Screen &sc = run.screen();
    EXPECT_EQ(sc.cursor_col(), 0) << sc.text();
    ASSERT_GT(sc.cursor_row(), 0);
    EXPECT_EQ(sc.row(sc.cursor_row() - 1), ">echo x") << sc.text();
}

TEST(KxshTty, OutputWithoutALineEndStaysVisible)
{
    PtyRun run(kxsh_at_terminal());
    ASSERT_TRUE(run.wait_text(">"));
    run.type("echo -n hello\r");
    ASSERT_TRUE(run.wait_text(">echo -n hello\nhello\n>")) << run.screen().text();
    // Output that ends its line changes nothing: the prompt follows at once.
    run.type("echo bye\r");
    ASSERT_TRUE(run.wait_text("\nbye\n>")) << run.screen().text();
    run.type("exit\r");
    EXPECT_TRUE(WIFEXITED(run.wait_child()));
}

TEST(KxshTty, StopAndCrashSignalsGiveTheTerminalBack)
{
    struct Case {
        int signo;
        int status;
    };
    for (const Case c : {Case{SIGTERM, 0}, Case{SIGINT, 0}, Case{SIGSEGV, 254}}) {
        SCOPED_TRACE(strsignal(c.signo));
        PtyRun run(kxsh_at_terminal(80, {}, cooked_terminal));
        ASSERT_TRUE(run.wait_text(">"));
        run.settle();  // the editor waits for a key in raw mode
        kill(run.pid(), c.signo);
        int status = run.wait_child();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        termios t;
        ASSERT_TRUE(run.slave_attrs(&t));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
    }
}

TEST(KxshTty, StartedCommandsInheritOnlyTheStandardDescriptors)
{
    // ^L runs "clear" through the system shell; this one lists its own
    // descriptors (ls adds 3, the directory it reads) while a log file is open.
    TempDir dir;
    dir.write("clear", "#!/bin/sh\nexec ls /proc/self/fd > \"$FD_LIST\"\n");
    chmod(dir.file("clear").c_str(), 0755);
    std::string list = dir.file("fds"), path = dir.path() + ":" + getenv("PATH");
    PtyRun run(kxsh_at_terminal(80, {"-o", dir.file("run.log")}, [&] {
        setenv("PATH", path.c_str(), 1);
        setenv("FD_LIST", list.c_str(), 1);
        close_range(3, ~0U, 0);  // kxsh starts with 0-2 only
    }));
    ASSERT_TRUE(run.wait_text(">"));
    run.type("\x0c");
    ASSERT_TRUE(run.wait_for([&](const Screen &) { return !read_file(list).empty(); }));
    EXPECT_EQ(read_file(list), "0\n1\n2\n3\n");
    run.type("exit\r");
    EXPECT_TRUE(WIFEXITED(run.wait_child()));
}
