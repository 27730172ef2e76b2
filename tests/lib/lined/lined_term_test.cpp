/*
 * Checks the terminal layer from inside a child on a pseudo-terminal: how key bytes decode, which
 * escape sequences colours and cursor moves print, and how size and cursor queries answer. In both
 * tests a body replaces the harness's line loop and sends findings with report() through a pipe,
 * which the parent takes in order with run.result(). What the child prints travels separately
 * through the terminal, so a result in hand doesn't mean the matching output has been read.
 */
#include "lined/lined_term.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/lined/pty_screen.h"

namespace {

void report(int fd, const std::string &text)
{
    std::string line = text + "\n";
    if (write(fd, line.data(), line.size()) < 0)
        _exit(2);
}

// The number keeps unprintable keys readable, and the suffix shows the escape flag: 'a' gives
// "97", while the same code with the flag set gives "97 esc".
std::string key_text(lined_key key, int from_escape) { return std::to_string(key) + (from_escape ? " esc" : ""); }

TEST(LinedTerm, KeyPressesDecodeIntoKeyCodes)
{
    PtyOptions opt;
    opt.body = [](int fd) {
        for (;;) {
            int esc;
            lined_key key = lined_key_read(&esc);
            if (lined_input_end())
                return;
            report(fd, key_text(key, esc));
        }
    };
    opt.setup = [] { signal(SIGHUP, SIG_IGN); };
    PtyRun run(opt);

    // A row lists all the reports its bytes cause. "\033[15~" gives '1' with the flag and a plain
    // '~', the 5 being swallowed. Byte 0xc3 arrives as a negative char, 195 - 256 = -61.
    struct Case {
        const char *bytes;
        std::vector<std::string> keys;
    } cases[] = {
        {"\033[A", {key_text(LINED_KEY_UP, 1)}},
        {"\033OA", {key_text(LINED_KEY_CTRL_UP, 1)}},
        {"\033\033[A", {key_text(LINED_KEY_ALT_UP, 1)}},
        {"\033[1;5C", {key_text(LINED_KEY_CTRL_RIGHT, 1)}},
        {"\033[1;3D", {key_text(LINED_KEY_ALT_LEFT, 1)}},
        {"\033[[A", {key_text(LINED_KEY_F1, 1)}},
        {"\033OS", {key_text(LINED_KEY_F4, 1)}},
        {"\033[H", {key_text(LINED_KEY_HOME, 1)}},
        {"\033[F", {key_text(LINED_KEY_END, 1)}},
        {"\033[6~", {key_text(LINED_KEY_PGDN, 1)}},
        {"\033\033[H", {key_text(LINED_KEY_ALT_HOME, 1)}},
        {"\033\033[3~", {key_text(LINED_KEY_ALT_DEL, 1)}},
        {"\033\033OA", {key_text(LINED_KEY_CTRL_UP, 1)}},
        {"\033b", {key_text(lined_key_alt('b'), 1)}},
        {"\033\033b", {key_text(lined_key_alt('b'), 1)}},
        {"\033\x7f", {key_text(LINED_KEY_ALT_BACKSPACE, 1)}},
        {"\x7f", {key_text(LINED_KEY_BACKSPACE, 0)}},
        {"a", {key_text('a', 0)}},
        {"\xc3", {key_text(-61, 0)}},
        {"\033[15~", {key_text('1', 1), key_text('~', 0)}},
        {"\033[7~", {key_text(lined_key_csi('7'), 1), key_text('~', 0)}},
        {"\033[1;2A", {key_text(0, 1), key_text('A', 0)}},
    };
    // One child serves all rows, so a surplus report would be taken for the next row's answer.
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        run.type(c.bytes);
        for (const std::string &want : c.keys)
            EXPECT_EQ(run.result(), want);
    }
}

TEST(LinedTerm, ColoursCursorAndScreenSize)
{
    PtyOptions opt;
    opt.rows = 30;
    opt.cols = 100;
    opt.body = [](int fd) {
        int rows, cols;
        lined_screen_get(&rows, &cols);
        report(fd, std::to_string(rows) + "x" + std::to_string(cols));
        winsize none = {};
        ioctl(1, TIOCSWINSZ, &none);
        lined_screen_get(&rows, &cols);
        report(fd, std::to_string(rows) + "x" + std::to_string(cols));

        lined_color_set(0x83);
        lined_color_set(0x18201);  // black on bright red, underlined
        lined_color_set(0);
        lined_cursor_move(2, -3);
        lined_cursor_move(0, 0);
        fputs("|", stdout);
        fflush(stdout);

        // Redirected standard output gets no colours.
        int p[2];
        if (pipe(p) < 0)
            _exit(2);
        // Buffered bytes go wherever descriptor 1 points when they are flushed, so stdout is
        // flushed before each switch.
        fflush(stdout);
        int saved = dup(1);
        dup2(p[1], 1);
        lined_color_set(0x83);
        fflush(stdout);
        dup2(saved, 1);
        // With the dup2 above, this drops the last write end, so read() returns 0 on the empty
        // pipe instead of blocking.
        close(p[1]);
        char buf[64];
        report(fd, std::to_string(read(p[0], buf, sizeof buf)));

        for (int i = 0; i < 2; i++) {
            int row = -1, col = -1;
            int rc = lined_cursor_get(&row, &col);
            report(fd, std::to_string(rc) + " " + std::to_string(row) + "," + std::to_string(col));
        }
    };
    PtyRun run(opt);
    EXPECT_EQ(run.result(), "30x100");
    EXPECT_EQ(run.result(), "24x160");
    EXPECT_EQ(run.result(), "0");
    ASSERT_TRUE(run.wait_for([&](const Screen &) { return run.output().find('|') != std::string::npos; }));
    EXPECT_EQ(run.output().substr(0, run.output().find('|') + 1),
              "\033[m\033[92m\033[m\033[30m\033[101m\033[4m\033[m\033[3D\033[2B|");

    // The cursor report is read up to its 'R'; a report without a column fails.
    ASSERT_TRUE(run.wait_text("|"));
    // The Screen model answers no queries, so the test types the reply itself. Reported positions
    // count from 1, hence 5;7 becomes 4,6.
    ASSERT_TRUE(run.wait_for([&](const Screen &) { return run.output().find("\033[6n") != std::string::npos; }));
    run.type("\033[5;7R");
    EXPECT_EQ(run.result(), "0 4,6");
    run.type("\033[5R");
    EXPECT_EQ(run.result(), "-1 -1,-1");
}

}  // namespace
