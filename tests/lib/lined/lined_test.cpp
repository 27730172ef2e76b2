/*
 * Runs the line editor in a child process, types keys at it and compares the line it returns, and
 * often the screen, with what those keys should give. Most tests rely on the harness's line loop
 * and read one report for each line; options switch to piped input, another TERM, a smaller buffer
 * or a body of the test's own. Reports come back in the order the lines were read, so each has to
 * be taken before a later one can be checked. Settings made in setup stay in that child and don't
 * reach other tests.
 */
#include "lined/lined.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "lib/lined/pty_screen.h"

namespace {

const std::string kLeft = "\033[D", kRight = "\033[C", kHome = "\033[H", kEnd = "\033[F";

struct EditCase {
    const char *name;
    std::string keys;  // typed before Enter
    const char *want;  // the line returned
    // Counts the terminator: with 4, "abcdef" stops at "abc". With 5, pasting "abc" after "ab"
    // would need 6 bytes, so the whole paste is refused.
    int size = 256;
};

TEST(LinedEdit, KeysEditTheLineAsShownOnScreen)
{
    // The first row builds "bc", then "abc" from Home, then "abcd" from End; two Lefts and ^B put
    // the cursor after the a, giving "aXbcd". Some literals are split because a hex escape takes
    // in all hex digits that follow: "\xa9" "b" written as one would be a single escape. The 0x1f
    // row cuts to "foo " and returns "foo", since one trailing blank is dropped.
    const EditCase cases[] = {
        {"home end and arrows", "bc" + kHome + "a" + kEnd + "d" + kLeft + kLeft + "\x02" "X", "aXbcd"},
        {"ctrl a e b f", "abc\x01" "\x06" "\x06" "\x02" "Y\x05!", "aYbc!"},
        {"forward and back word", "one two three\x01\033f\033fX\033[1;5DY\033[1;5D\033[1;5DZ", "Zone YtwoX three"},
        {"alt-b on a leading blank goes to 0", " abc\033bX", "X abc"},
        {"double escape left is alt-left", "ab cd\033\033[DX", "ab Xcd"},
        {"backspace and ctrl-h", "abcd\x7f\x08", "ab"},
        {"ctrl-d and delete under the cursor", "abcd\x01\x04\033[3~", "cd"},
        {"ctrl-d at the end of a line does nothing", "ab\x04", "ab"},
        {"ctrl-k cuts and ctrl-y pastes", "abc\x01\x0b\x19\x19", "abcabc"},
        {"empty cut keeps the cut text", "abc\x01\x0bxy\x0b\x19", "xyabc"},
        {"ctrl-u cuts to the start", "abcd" + kLeft + "\x15\x05\x19", "dabc"},
        {"ctrl-x cuts the whole line", "abc\x18z\x19", "zabc"},
        {"alt-backspace cuts the word left", "foo bar\033\x7fX", "foo X"},
        {"byte 0x1f cuts the word left", "foo bar\x1f", "foo"},
        {"ctrl-w cuts to the blank", "ls /usr/bin\x17X", "ls X"},
        {"alt-d cuts the word following", "foo bar\x01\033d\x05\x19", " barfoo"},
        {"alt-backslash on the second blank", "a   b" + kLeft + kLeft + kLeft + "\033\\X", "aXb"},
        {"alt-backslash on the b", "a   b" + kLeft + "\033\\X", "aXb"},
        {"ctrl-t at the end", "ab\x14", "ba"},
        {"ctrl-t on the b", "ab" + kLeft + "\x14X", "baX"},
        {"alt-u alt-l alt-c", "hello BIG world\x01\033u\033l\033c", "HELLO big World"},
        {"alt-l lowers the word", "ABC DEF\x01\033f\033l", "ABC def"},
        {"alt-r reverts the line", "abc\033rxy", "xy"},
        {"one trailing blank is dropped", "show ", "show"},
        {"only one trailing blank is dropped", "show  ", "show "},
        {"unknown sequence inserts its tilde", "a\033[15~b\033[7~", "a~b~"},
        {"bytes of utf-8 are ignored", "a\xc3\xa9" "b", "ab"},
        {"insertion stops at the size", "abcdef", "abc", 4},
        {"paste that does not fit is ignored", "abc\x01\x0b" "ab\x19", "ab", 5},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        PtyOptions opt;
        opt.size = c.size;
        // A new child for each case keeps cut text from one row out of the next.
        PtyRun run(opt);
        run.type(c.keys + "\r");
        EXPECT_EQ(run.result(), std::string("L") + c.want);
        std::string shown = std::string("> ") + c.want;
        // The last drawing shows prompt and line (trailing blanks trimmed).
        shown.erase(shown.find_last_not_of(' ') + 1);
        // The report can arrive before the last drawing has been read; the cursor reaching row 1
        // shows that Enter was handled.
        run.wait_for([&](const Screen &sc) { return sc.cursor_row() == 1; });
        EXPECT_EQ(run.screen().row(0), shown);
    }
}

TEST(LinedEdit, PlainLinesWhenInputIsNoTerminal)
{
    PtyOptions opt;
    opt.plain_stdin = true;
    PtyRun run(opt);
    run.type("first\r\n" + std::string(300, 'x') + "\nthird\n");
    // The child sees the end of its input only when this last write end is closed; that gives the
    // final N1.
    run.close_input();
    EXPECT_EQ(run.result(), "Lfirst");
    EXPECT_EQ(run.result(), "L" + std::string(255, 'x'));  // the rest of the long line is dropped
    EXPECT_EQ(run.result(), "Lthird");
    EXPECT_EQ(run.result(), "N1");
    // An empty output means something only after the child has had time to print; no prompt may
    // appear either.
    run.settle();
    EXPECT_EQ(run.output(), "");
}

TEST(LinedEdit, PlainLineWithANulByteKeepsTheNextLine)
{
    PtyOptions opt;
    opt.plain_stdin = true;
    PtyRun run(opt);
    // The explicit length carries the NUL byte along; built from the pointer alone, the string
    // would end after the x.
    run.type(std::string("x\0y\nsecond\nlast", 16));
    run.close_input();
    EXPECT_EQ(run.result(), "Lx");
    EXPECT_EQ(run.result(), "Lsecond");
    EXPECT_EQ(run.result(), "Llast");  // no line end before the end of input
    EXPECT_EQ(run.result(), "N1");
}

TEST(LinedEdit, PlainReadLeavesTheRestOfTheInputInTheDescriptor)
{
    PtyOptions opt;
    opt.plain_stdin = true;
    opt.body = [](int fd) {
        char line[64], rest[64] = "";
        lined_readline("> ", line, sizeof line);
        // Gets the second line only if lined_readline took no byte past the first line end;
        // reading ahead into a buffer would leave nothing here.
        ssize_t n = read(0, rest, sizeof rest - 1);  // as a command reading its input would
        std::string msg = std::string(line) + "|" + std::string(rest, n > 0 ? (size_t)n : 0) + "\n";
        if (write(fd, msg.data(), msg.size()) < 0)
            _exit(1);
    };
    PtyRun run(opt);
    run.type("cat\ndata for cat\n");
    run.close_input();
    EXPECT_EQ(run.result(), "cat|data for cat");
}

TEST(LinedEdit, PlainLinesForDumbTerminalsInAnyCase)
{
    for (const char *term : {"DuMb", "cons25", "EMACS"}) {
        SCOPED_TRACE(term);
        PtyOptions opt;
        opt.term = term;
        PtyRun run(opt);
        // Without editing, the bytes of the left arrow are kept in the line instead of moving the
        // cursor.
        run.type("ab\033[Dc\r\n");
        EXPECT_EQ(run.result(), "Lab\033[Dc");
        run.settle();
        EXPECT_EQ(run.output(), "");
    }
}

TEST(LinedEdit, CancelledLinesAreToldFromTheEndOfInput)
{
    PtyOptions opt;
    opt.setup = [] { signal(SIGHUP, SIG_IGN); };  // see the read fail, not the hangup signal
    PtyRun run(opt);
    run.type("\x04");
    EXPECT_EQ(run.result(), "N0");  // ^D on an empty line
    run.type("rm x\x07");
    EXPECT_EQ(run.result(), "N0");  // ^G drops the text
    run.type("ab\x04\r");           // ^D on a non-empty line does nothing
    EXPECT_EQ(run.result(), "Lab");
    run.hangup();
    EXPECT_EQ(run.result(), "N1");
}

TEST(LinedEdit, CtrlCEndsTheProgramWithStatusOne)
{
    PtyRun run;
    run.type("ab\x03");
    int status = run.wait_child();
    // A child killed by SIGINT would fail here: ^C has to lead to an ordinary exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(LinedEdit, CtrlZStopsAndTheLineComesBack)
{
    PtyRun run;
    run.type("ab");
    ASSERT_TRUE(run.wait_text("> ab")) << run.output();
    run.type("\x1a");
    // Without WUNTRACED waitpid reports only a child that has ended, and the stop would go unseen
    // until the time limit.
    int status = run.wait_child(WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status));
    // The search for the redrawn prompt starts here, so that the prompt drawn before the stop
    // isn't taken for it.
    size_t before = run.output().size();
    kill(run.pid(), SIGCONT);
    ASSERT_TRUE(run.wait_for([&](const Screen &) { return run.output().find("\r> ", before) != std::string::npos; }));
    run.type("c\r");
    EXPECT_EQ(run.result(), "Labc");
}

int g_winch_marks;
void mark_winch(int) { g_winch_marks++; }

TEST(LinedEdit, WindowHandlerIsOursOnlyWhileEditing)
{
    PtyOptions opt;
    opt.setup = [] {
        struct sigaction sa = {};
        sa.sa_handler = mark_winch;
        sigaction(SIGWINCH, &sa, nullptr);
    };
    // Runs after lined_readline has returned, when SIGWINCH must again point to mark_winch. The
    // answer is appended to the line's own report, hence "La restored".
    opt.after_line = [] {
        struct sigaction now;
        sigaction(SIGWINCH, nullptr, &now);
        return now.sa_handler == mark_winch ? " restored" : " replaced";
    };
    PtyRun run(opt);
    run.type("a\r");
    EXPECT_EQ(run.result(), "La restored");
}

TEST(LinedEdit, KeyboardDebugModeShowsBytesUntilCtrlC)
{
    PtyRun run;
    run.type("x\x1e" "a\x01\x03");
    ASSERT_TRUE(run.wait_text("Enter keyboard debug mode, <Ctrl-C> to exit debug"));
    // Each byte is shown in decimal, hex and as a character, with a blank for the unprintable 1.
    // ^C here only leaves the mode, and the x typed before it is still in the line.
    ASSERT_TRUE(run.wait_text(" 97 0x61 (a)\n  1 0x01 ( )\n> x"));
    run.type("y\r");
    EXPECT_EQ(run.result(), "Lxy");
}

TEST(LinedEdit, CtrlLClearsTheScreenAndRedrawsTheLine)
{
    PtyRun run;
    // Two finished lines come first so that the clearing shows: without it row 0 would still hold
    // "> one".
    run.type("one\rtwo\rab\x0c");
    ASSERT_TRUE(run.wait_for([](const Screen &sc) { return sc.row(0) == "> ab" && sc.row(1) == ""; }))
        << run.screen().text();
    EXPECT_EQ(run.screen().cursor_col(), 4);
    run.type("c\r");
    // Takes the reports of "one" and "two" out of the way.
    run.result();
    run.result();
    EXPECT_EQ(run.result(), "Labc");
}

TEST(LinedEdit, EditingCanStartFromTheGivenText)
{
    PtyOptions opt;
    opt.body = [](int fd) {
        char buf[16] = "pre";
        char *line = lined_readline_edit("> ", buf, sizeof buf);
        std::string msg = std::string(line ? line : "(none)") + "\n";
        if (write(fd, msg.data(), msg.size()) < 0)
            _exit(2);
    };
    PtyRun run(opt);
    ASSERT_TRUE(run.wait_text("> pre"));
    // Backspace removes the e of "pre", and "ix" makes "prix".
    run.type("\x7fix\r");
    EXPECT_EQ(run.result(), "prix");
}

TEST(LinedEdit, TextCopyAndDelimiters)
{
    char dst[4096] = "keep";
    // The two numbers are a start and an end that is not included: 1 to 4 gives "bcd". An empty
    // range (3, 3) or a reversed one (4, 2) leaves dst as it was, and 5000 bytes are cut to the
    // 4095 that fit dst with the terminator.
    lined_text_copy(dst, "abcdef", 3, 3);
    EXPECT_STREQ(dst, "keep");
    lined_text_copy(dst, "abcdef", 4, 2);
    EXPECT_STREQ(dst, "keep");
    lined_text_copy(dst, "abcdef", 1, 4);
    EXPECT_STREQ(dst, "bcd");
    std::string big(5000, 'z');
    lined_text_copy(dst, big.c_str(), 0, 5000);
    EXPECT_EQ(strlen(dst), 4095u);

    PtyOptions opt;
    opt.setup = [] { lined_delims_set(" /"); };
    PtyRun run(opt);
    // Alt-b stops after the slash; were '.' still a delimiter, X would land before the d.
    run.type("a.b/c.d\033bX\r");  // '.' is no delimiter any more
    EXPECT_EQ(run.result(), "La.b/Xc.d");
}

}  // namespace
