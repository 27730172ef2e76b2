/*
 * Checks where the line editor puts text and cursor when a line wraps, the prompt is wide, the
 * window is resized or the help screen fills up. Each test runs the editor on an emulated screen,
 * types keys and waits for a screen state before it compares rows. The line returned at the end,
 * with "L" in front, shows that drawing did not alter the text. Input made of repeated digits lets
 * each row reveal which part of the line it shows.
 */
#include "lined/lined_draw.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/lined/pty_screen.h"

namespace {

// 0123456789 repeated, so that every position shows where it came from.
std::string digits(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += char('0' + i % 10);
    return s;
}

TEST(LinedDraw, TextEndingAtTheRowEndPutsTheCursorOnTheNextRow)
{
    PtyOptions opt;
    opt.cols = 20;
    PtyRun run(opt);
    // The prompt's 2 columns and 38 digits make 40, which is two rows of 20. Row 0 therefore holds
    // 18 digits, and the second row starts at digit 18.
    run.type(digits(38));  // prompt and text fill two rows exactly
    ASSERT_TRUE(run.wait_for([](const Screen &sc) { return sc.cursor_row() == 2 && sc.cursor_col() == 0; }));
    EXPECT_EQ(run.screen().row(0), "> " + digits(18));
    EXPECT_EQ(run.screen().row(1), digits(38).substr(18));

    run.type("\x7f");  // the last byte goes; the cursor stays on its row
    // 2 + 37 = 39 columns are in use, so the cursor stands on the last column of row 1.
    ASSERT_TRUE(run.wait_for([](const Screen &sc) { return sc.cursor_row() == 1 && sc.cursor_col() == 19; }));
    EXPECT_EQ(run.screen().row(1), digits(37).substr(18));
    EXPECT_EQ(run.screen().row(2), "");

    // Ctrl-A, one step right and Backspace remove the first "0". Row 0 then shows digits 1 to 18,
    // and row 1 starts at digit 19.
    run.type("\x01\033[C\x7f");  // delete at the start: the rows shift left by one
    ASSERT_TRUE(run.wait_for([](const Screen &sc) { return sc.row(1) == digits(37).substr(19); }));
    EXPECT_EQ(run.screen().row(0), "> " + digits(37).substr(1, 18));
    run.type("\r");
    EXPECT_EQ(run.result(), "L" + digits(37).substr(1));
}

TEST(LinedDraw, PromptAsWideAsTheScreenOrWiderKeepsEarlierOutput)
{
    struct Case {
        int cols;
        const char *prompt;
    } cases[] = {{10, "0123456789"}, {10, "abcdefghijklmnopqrstuvwxyz"}, {13, "Input history id: "}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prompt);
        PtyOptions opt;
        opt.cols = c.cols;
        opt.prompt = c.prompt;
        // Flushed at once, so that this line is on the screen before the prompt is drawn and takes
        // row 0.
        opt.setup = [] {
            printf("earlier\n");
            fflush(stdout);
        };
        PtyRun run(opt);
        run.type("xy");
        std::string shown = std::string(c.prompt) + "xy";
        ASSERT_TRUE(run.wait_for([&](const Screen &sc) {
            std::string joined;
            // Rows come without their trailing blanks, so each is padded to the full width before
            // joining. Otherwise a blank at a row's end, inside a wrapped prompt, would be lost
            // and the comparison would fail.
            for (int r = 1; r < 6; r++)
                joined += sc.row(r) + std::string(c.cols - sc.row(r).size(), ' ');
            return joined.rfind(shown, 0) == 0;
        })) << run.screen().text();
        EXPECT_EQ(run.screen().row(0), "earlier");
        run.type("\r");
        EXPECT_EQ(run.result(), "Lxy");
    }
}

TEST(LinedDraw, UpAndDownMoveBetweenTheRowsOfAWrappedLine)
{
    PtyOptions opt;
    // A prompt of 1 column leaves 79 digits on row 0 of the 80-column screen. Moving one row
    // changes the position by 80.
    opt.prompt = ">";
    PtyRun run(opt);
    std::string text = digits(100);
    run.type("old\r");
    EXPECT_EQ(run.result(), "Lold");

    // Up at position 90 goes to 10 on the row above.
    std::string keys = text;
    for (int i = 0; i < 10; i++)
        keys += "\033[D";
    // Ten steps left from 100 give 90, and one row up is 90 - 80 = 10, where the X goes in.
    run.type(keys + "\033[AX\r");
    std::string want = text;
    want.insert(10, "X");
    EXPECT_EQ(run.result(), "L" + want);

    // Down from 50 passes the end and stops on the last byte.
    keys = text + "\x01";
    for (int i = 0; i < 50; i++)
        keys += "\033[C";
    // 50 + 80 = 130 lies past the 100 bytes, so the cursor stops on byte 99 and the Y goes in
    // before it.
    run.type(keys + "\033[BY\r");
    want = text;
    want.insert(99, "Y");
    EXPECT_EQ(run.result(), "L" + want);

    // At the end of the text Up fetches history; Ctrl-Up moves a row up.
    run.type(text + "\033[1;5AZ\r");
    want = text;
    // Ctrl-Up moves from the end, 100, to 100 - 80 = 20.
    want.insert(20, "Z");
    EXPECT_EQ(run.result(), "L" + want);
    run.type(text + "\033[A\r");
    // Plain Up replaced the typed text with the line accepted just before, the one with the Z.
    EXPECT_EQ(run.result(), "L" + want);
}

TEST(LinedDraw, ResizeRedrawsTheWrappedLineAtOnce)
{
    PtyOptions opt;
    opt.cols = 40;
    PtyRun run(opt);
    std::string text = digits(50);
    run.type(text);
    // 2 + 50 = 52 columns: one full row of 40 and 12 more.
    ASSERT_TRUE(run.wait_for([](const Screen &sc) { return sc.cursor_row() == 1 && sc.cursor_col() == 12; }));
    run.resize(24, 30);
    // The same 52 columns at a width of 30 leave 22 on the second row. No key is typed in between,
    // so the redraw must come from the resize itself.
    ASSERT_TRUE(run.wait_for([](const Screen &sc) { return sc.cursor_row() == 1 && sc.cursor_col() == 22; }))
        << run.screen().text();
    EXPECT_EQ(run.screen().row(0), "> " + text.substr(0, 28));
    EXPECT_EQ(run.screen().row(1), text.substr(28));
    EXPECT_EQ(run.screen().row(2), "");
    run.type("\r");
    EXPECT_EQ(run.result(), "L" + text);
}

// The help rows printed between F1 and the redraw, pause prompts removed.
std::vector<std::string> help_rows(const std::string &out)
{
    size_t start = out.find(" \b\r\n");  // the terminal turns \n into \r\n
    std::string body = out.substr(start + 4);
    body.erase(body.find("\033[m\r> "));  // the redrawn prompt
    const std::string pause = "*** Press <Space> or <Enter> to continue . . .";
    // After an answer the pause text, 46 characters long, is wiped by stepping back, writing
    // blanks and stepping back again. Text and wiping are removed together, so the rows on both
    // sides join up as if there had been no pause.
    const std::string erase = std::string(46, '\b') + std::string(46, ' ') + std::string(46, '\b');
    for (size_t at; (at = body.find(pause + erase)) != std::string::npos;)
        body.erase(at, pause.size() + erase.size());
    std::vector<std::string> rows;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        // getline cuts at \n and leaves the \r that the terminal put before it.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

TEST(LinedDraw, HelpScreenHasSevenBoxedSectionsAndPausesWhenFull)
{
    PtyRun run;
    run.type("ab\033OP");
    const std::string pause = "*** Press <Space> or <Enter> to continue . . .";
    ASSERT_TRUE(run.wait_text(pause));
    // 23 rows below the prompt row, then the pause.
    EXPECT_EQ(run.screen().row(23), pause);
    EXPECT_EQ(run.screen().row(0), " Misc Commands");
    // Space at every pause; the long note rows count as two rows each.
    const std::string last = "       Ctrl/Alt-Up, Ctrl/Alt-Down will just move between lines.";
    int pauses = 0;
    // Counts the pauses in the whole output so far. The screen alone would not do, since an
    // answered pause is wiped from it.
    auto count = [&] {
        int n = 0;
        for (size_t at = 0; (at = run.output().find(pause, at)) != std::string::npos; at++)
            n++;
        return n;
    };
    while (run.output().find(last) == std::string::npos) {
        // Waits for a pause not yet answered, so that a key is never sent ahead of its prompt. The
        // answers alternate between Space and Enter to cover both.
        ASSERT_TRUE(run.wait_for([&](const Screen &) { return count() > pauses; }));
        pauses++;
        run.type(pauses % 2 ? " " : "\r");
        // Waits until either the next pause or the last row has come. Without this the loop
        // condition could be tested too early and the loop would wait for a fourth pause.
        run.wait_for([&](const Screen &) { return count() > pauses || run.output().find(last) != std::string::npos; });
    }
    // At 23 rows a screen the pauses fall after 23, 46 and 69 rows; the rest fits on the last
    // screen.
    EXPECT_EQ(pauses, 3);
    run.type("\r");
    EXPECT_EQ(run.result(), "Lab");

    std::vector<std::string> rows = help_rows(run.output());
    ASSERT_EQ(rows.size(), 77u) << ::testing::PrintToString(rows);
    const std::string border = " +-------------------------+--------------------------------------------------+";
    std::vector<std::string> titles;
    // Stops before the 6 note rows at the end: of 77 rows, 0 to 70 are checked as boxes. A row
    // there is a table row, a border, or else a title with a border under it.
    for (size_t i = 0; i + 6 < rows.size(); i++) {
        const std::string &r = rows[i];
        if (r.rfind(" | ", 0) == 0) {
            EXPECT_EQ(r.size(), r.find("Alt-\\") != std::string::npos ? 78u : 79u) << r;
            EXPECT_EQ(r.back(), '|');
        } else if (r != border) {
            titles.push_back(r);
            EXPECT_EQ(rows[i + 1], border);
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{" Misc Commands", " Move Commands", " Edit Commands",
                                                " Cut&Paste Commands", " Complete Commands", " History Commands",
                                                " Control Commands"}));
    EXPECT_EQ(rows[70], border);
    EXPECT_EQ(rows[71].rfind(" Note: If Alt-key doesn't work", 0), 0u);
    EXPECT_EQ(rows[76], "       Ctrl/Alt-Up, Ctrl/Alt-Down will just move between lines.");
    EXPECT_NE(run.output().find(" | Ctrl-W                  |  Cut to left till whitespace (not word).         |"),
              std::string::npos);
}

TEST(LinedDraw, AnswerOtherThanSpaceOrEnterStopsTheHelp)
{
    PtyRun run;
    run.type("\033OP");
    ASSERT_TRUE(run.wait_text("*** Press <Space> or <Enter> to continue . . ."));
    run.type("q");
    // The cursor's row holds the bare prompt again, so the editor is back at its empty line.
    ASSERT_TRUE(run.wait_for([](const Screen &sc) { return sc.row(sc.cursor_row()) == ">"; }));
    run.type("x\r");
    EXPECT_EQ(run.result(), "Lx");
    // The notes close the help text, so their absence proves that the rest was left out.
    EXPECT_EQ(run.output().find(" Note:"), std::string::npos);
}

}  // namespace
