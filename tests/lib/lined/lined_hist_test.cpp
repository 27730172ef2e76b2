/*
 * Tests the editor's line history: what is recorded, how keys walk through it, how patterns filter
 * it, and how the search and clear dialogs behave. Most tests run the editor in a terminal, often
 * with a history file loaded by the setup step, and judge by the screen and by the returned line,
 * which has "L" in front. The pattern test calls the history functions directly in the test
 * process, so it clears that shared state before and after.
 */
#include "lined/lined_hist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/lined/pty_screen.h"
#include "support/temp_dir.h"

namespace {

const std::string kCtrlP = "\x10", kCtrlN = "\x0e", kCtrlR = "\x12";

// A history file's text: each line ended by a newline.
std::string lines_text(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    return text;
}

std::string dump(const char *patterns, int numbered = 1)
{
    char *text = nullptr;
    size_t size = 0;
    // The stream's buffer and size are final after fclose, which is why the text is copied
    // afterwards. The buffer must be freed here.
    FILE *f = open_memstream(&text, &size);
    // The dump takes a writable string, so it gets a copy and not the caller's constant.
    std::string pat = patterns ? patterns : "";
    lined_history_dump(f, numbered, patterns ? pat.data() : nullptr, 0, 0);
    fclose(f);
    std::string out(text, size);
    free(text);
    return out;
}

TEST(LinedHistory, AcceptedLinesAreRecordedOnceAndNotTheWordHistory)
{
    PtyRun run;
    // The second A repeats the line before it and is not recorded, nor are the empty line and
    // "history". The last A follows B and counts as new, which leaves A, B, A.
    for (const char *line : {"A", "A", "", "history", "B", "A"}) {
        run.type(std::string(line) + "\r");
        EXPECT_EQ(run.result(), std::string("L") + line);
    }
    run.type("\033OQ");  // F2
    ASSERT_TRUE(run.wait_text("   1  A\n   2  B\n   3  A\n>"));
    run.type("x\r");
    EXPECT_EQ(run.result(), "Lx");
}

TEST(LinedHistory, StepsBackThroughTheLast256LinesAtMost)
{
    TempDir dir;
    std::vector<std::string> lines;
    for (int i = 0; i < 300; i++)
        lines.push_back("line" + std::to_string(i));
    write_file(dir.file("h"), lines_text(lines));
    PtyOptions opt;
    std::string path = dir.file("h");
    opt.setup = [path] { lined_history_load(path.c_str()); };
    PtyRun run(opt);

    run.type("\033<\r");  // Alt-<
    // Of 300 lines the last 256 can be reached, and 300 - 256 = 44 is the oldest. Accepting it
    // adds a line, so the window moves on by one each time.
    EXPECT_EQ(run.result(), "Lline44");
    std::string keys;
    for (int i = 0; i < 300; i++)
        keys += kCtrlP;
    // 300 steps are more than the 256 lines held; the surplus ones stay on the oldest line.
    run.type(keys + "\r");  // 301 lines now, so the oldest held is line45
    EXPECT_EQ(run.result(), "Lline45");
    run.type("\033[5~" + kCtrlN + kCtrlN + "\r");  // PgUp (302 lines: line46), two on
    EXPECT_EQ(run.result(), "Lline48");
}

TEST(LinedHistory, TheTypedLineComesBackAfterWalkingTheHistory)
{
    PtyRun run;
    run.type("old\r");
    EXPECT_EQ(run.result(), "Lold");
    run.type("abc" + kCtrlP + kCtrlN + "\r");
    EXPECT_EQ(run.result(), "Labc");
    // Backspace does not renew the saved input; typing does.
    run.type("abc" + kCtrlP + "\x7f" + kCtrlN + "\r");
    EXPECT_EQ(run.result(), "Labc");
    // Ctrl-P recalls "abc", and typing "!" makes "abc!" the saved input. One step further back and
    // two forward end at that input again.
    run.type("abc" + kCtrlP + "!" + kCtrlP + kCtrlN + kCtrlN + "\r");
    EXPECT_EQ(run.result(), "Labc!");
    run.type("xyz" + kCtrlP + "\033>\r");  // Alt-> back to the input
    EXPECT_EQ(run.result(), "Lxyz");
}

TEST(LinedHistory, PatternsIncludeAndExcludeWithoutRegardToCase)
{
    TempDir dir;
    write_file(dir.file("h"), lines_text({"select a from t", "SELECT b from t order by b", "ls", "insert sel", "", "Order By"}));
    // The history is shared by the whole process, so lines left by other code would upset the
    // count and the numbers.
    lined_history_clear();
    ASSERT_EQ(lined_history_load(dir.file("h").c_str()), 0);
    EXPECT_EQ(lined_history_count(), 5u);  // the empty line is skipped

    struct Case {
        const char *patterns;
        const char *want;
    } cases[] = {
        {"sel -\"order by\"", "   1  select a from t\n   2  insert sel\n"},
        {"\"from t\" -a", "   1  SELECT b from t order by b\n"},
        {"  ", "   1  select a from t\n   2  SELECT b from t order by b\n   3  ls\n   4  insert sel\n   5  Order By\n"},
        {"ORDER", "   1  SELECT b from t order by b\n   2  Order By\n"},
        {"nothing", ""},
        {"ls \"unclosed", "   1  ls\n"},
    };
    // The words of a pattern must all match, and a leading minus excludes. The numbers count the
    // matches, not the entries: "insert sel" is the fourth entry but is listed as 2 in the first
    // case. A pattern of blanks lists everything.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.patterns);
        EXPECT_EQ(dump(c.patterns), c.want);
    }
    std::string pat = "sel";
    EXPECT_EQ(lined_history_dump(stdout, 1, pat.data(), 3, 0), 4);  // entry index 3, plus 1

    ASSERT_EQ(lined_history_save(dir.file("out").c_str()), 0);
    std::ifstream saved(dir.file("out"));
    std::string all((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "select a from t\nSELECT b from t order by b\nls\ninsert sel\nOrder By\n");
    EXPECT_EQ(lined_history_load(dir.file("missing").c_str()), -1);
    EXPECT_EQ(lined_history_load(nullptr), -1);
    EXPECT_EQ(lined_history_save(nullptr), -1);
    EXPECT_EQ(lined_history_save(dir.file("no/such/dir").c_str()), -1);
    lined_history_clear();
}

PtyOptions with_history(const std::string &path)
{
    PtyOptions opt;
    opt.setup = [path] { lined_history_load(path.c_str()); };
    return opt;
}

TEST(LinedHistory, SearchPicksAMatchByItsNumber)
{
    TempDir dir;
    write_file(dir.file("h"), lines_text({"select a from t", "select b order by b", "ls -l", "SELECT c"}));
    PtyRun run(with_history(dir.file("h")));
    run.type("typed" + kCtrlR);
    ASSERT_TRUE(run.wait_text("Input Patterns <F1> help:"));
    run.type("\033OP");  // F1 in the search edit: the search help
    ASSERT_TRUE(run.wait_text("         and excluding \"order by\" or 'limit'"));
    run.type("sel -\"order by\"\r");
    // The pattern drops "select b order by b", so number 2 means the second match, "SELECT c", and
    // not the second line of the history.
    ASSERT_TRUE(run.wait_text("   1  select a from t\n   2  SELECT c\nInput history id:"));
    run.type("2\r");
    ASSERT_TRUE(run.wait_text("> SELECT c"));
    run.type("\r");
    EXPECT_EQ(run.result(), "LSELECT c");
    run.type("\x19\r");  // the patterns went to the cut buffer
    EXPECT_EQ(run.result(), "Lsel -\"order by\"");

    // One match: Enter at once takes it. F4 starts from the typed line.
    run.type("ls\033OS\r\r\r");
    // The first Enter takes "ls" as the pattern, the second takes the single match without a
    // number, and the third accepts the line.
    EXPECT_EQ(run.result(), "Lls -l");
}

TEST(LinedHistory, CtrlSSearchesLikeCtrlR)
{
    PtyRun run;  // the terminal's flow control is on, as usual
    run.type("abc\r");
    EXPECT_EQ(run.result(), "Labc");
    // Ctrl-S would stop the output if the terminal handled it, so it is sent after the editor has
    // begun to read keys again.
    ASSERT_TRUE(run.wait_key_read());
    run.type("\x13");
    EXPECT_TRUE(run.wait_text("Input Patterns <F1> help:", 2000)) << run.screen().text();
}

TEST(LinedHistory, BadIdOrNoMatchRestoresTheTypedLine)
{
    TempDir dir;
    write_file(dir.file("h"), lines_text({"one", "two"}));
    PtyRun run(with_history(dir.file("h")));
    // The pattern "o" matches both lines, so the valid numbers are 1 and 2. The ids tried lie
    // below, above and outside the numbers.
    for (const char *id : {"0", "3", "x"}) {
        SCOPED_TRACE(id);
        run.type("typed" + kCtrlR + "o\r" + id + "\r");
        ASSERT_TRUE(run.wait_text(std::string("Invalid history id: ") + id + "\n> typed"));
        run.type("\r");
        EXPECT_EQ(run.result(), "Ltyped");
    }
    // Three Enters: one for the pattern, one for the empty id, one to accept the restored line.
    // Without a match no id is asked for, so two are enough below.
    run.type("typed" + kCtrlR + "o\r\r\r");  // an empty id chooses nothing
    EXPECT_EQ(run.result(), "Ltyped");
    run.type("typed" + kCtrlR + "zzz\r\r");
    EXPECT_EQ(run.result(), "Ltyped");
    run.type("typed" + kCtrlR + "\x07\r");  // ^G in the pattern edit
    EXPECT_EQ(run.result(), "Ltyped");
}

TEST(LinedHistory, ClearingNeedsALowerCaseY)
{
    TempDir dir;
    write_file(dir.file("h"), lines_text({"kept"}));
    PtyRun run(with_history(dir.file("h")));
    run.type("\033OR");  // F3
    ASSERT_TRUE(run.wait_text("!!! Confirm to clear history [y]:"));
    // An upper-case Y does not confirm, and Ctrl-P must still find the loaded line.
    run.type("Y" + kCtrlP + "\r");
    EXPECT_EQ(run.result(), "Lkept");
    run.type("\033ORy");
    ASSERT_TRUE(run.wait_text("History are cleared!"));
    run.type(kCtrlP + "\r");
    // After the clearing Ctrl-P has nothing to fetch, and the line stays empty.
    EXPECT_EQ(run.result(), "L");
}

}  // namespace
