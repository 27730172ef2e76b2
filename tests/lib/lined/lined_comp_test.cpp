/*
 * Drives the editor's Tab completion through a terminal run and compares the screen and the
 * accepted line with what is expected. The completing() helper packs words, help texts and a hint
 * into a setup step, which fills the globals and registers complete_last_word; that callback then
 * answers from them. Tests type keys, wait for the screen to settle into a state, and read
 * result(), where an accepted line has an "L" in front. The last test fills a completion record
 * directly, without a terminal.
 */
#include "lined/lined_comp.h"

#include <strings.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/lined/pty_screen.h"

namespace {

// The callback is handed nothing but the line and the record, so its data has to be global.
// g_helps is either empty or as long as g_words, because it is read by the same index.
std::vector<std::string> g_words, g_helps;
std::string g_hint;

// Offers the words that begin with the line's last word.
void complete_last_word(const char *line, lined_completions *lc)
{
    // After "show " the last word is empty, its length is 0, and every word matches.
    const char *blank = strrchr(line, ' ');
    const char *word = blank ? blank + 1 : line;
    for (size_t i = 0; i < g_words.size(); i++)
        if (strncasecmp(g_words[i].c_str(), word, strlen(word)) == 0)
            lined_completion_add_color(lc, g_words[i].c_str(), 0x84, g_helps.empty() ? nullptr : g_helps[i].c_str(),
                                       i % 2 ? 8 : 7);
    if (!g_hint.empty())
        lined_hints_set_color(lc, g_hint.c_str(), 0x86);
}

PtyOptions completing(std::vector<std::string> words, std::vector<std::string> helps = {}, std::string hint = "")
{
    PtyOptions opt;
    // Captures copies, as the setup step runs after this function has returned.
    opt.setup = [=] {
        g_words = words;
        g_helps = helps;
        g_hint = hint;
        lined_completion_register(complete_last_word);
    };
    return opt;
}

TEST(LinedComplete, TabCompletesAUniquePrefixAndABlank)
{
    PtyRun run(completing({"show", "set", "split", "sort"}));
    run.type("x sh\t");
    // The prompt takes 2 columns and "x show " with its blank 7, which puts the cursor at column
    // 9. The blank shows in the cursor's column and not in the row's text.
    ASSERT_TRUE(run.wait_for([](const Screen &sc) { return sc.row(0) == "> x show" && sc.cursor_col() == 9; }));
    run.type("i\r");
    EXPECT_EQ(run.result(), "Lx show i");
    run.type("sh\033[D\t\r");  // the cursor is not at the end: nothing
    EXPECT_EQ(run.result(), "Lsh");
}

TEST(LinedComplete, SeveralCandidatesAreListedUnderTheLine)
{
    PtyRun run(completing({"show", "set", "split", "sort"}));
    run.type("s\t");
    // The four words share no more than the "s" already typed, so the line stays as it is. Columns
    // are the longest word plus 4: "split" gives 9.
    ASSERT_TRUE(run.wait_text("> s\nshow     set      split    sort\n> s"));
    run.type("\r");
    EXPECT_EQ(run.result(), "Ls");
    // The common part takes the first candidate's case; no blank follows.
    PtyRun mixed(completing({"Show", "showall"}));
    mixed.type("sh\t");
    ASSERT_TRUE(mixed.wait_text("Show       showall\n> Show"));
    mixed.type("\r");
    EXPECT_EQ(mixed.result(), "LShow");
    // Alt-= lists even a single candidate and leaves the line alone.
    PtyRun single(completing({"show"}));
    single.type("sh\033=");
    ASSERT_TRUE(single.wait_text("> sh\nshow\n> sh"));
    single.type("\r");
    EXPECT_EQ(single.result(), "Lsh");
}

TEST(LinedComplete, WordsFillRowsByTheLongestWord)
{
    std::vector<std::string> words;
    // Cuts the leading 1 off 101 to 112, which leaves two-digit numbers and words of equal width.
    for (int i = 1; i <= 12; i++)
        words.push_back("w" + std::to_string(100 + i).substr(1));
    PtyRun run(completing(words));
    run.type("w\t");
    // Width 3 + 4 on 80 columns: (80 - 1 - 3) / 7 + 1 = 11 words a row.
    ASSERT_TRUE(run.wait_text(
        "w01    w02    w03    w04    w05    w06    w07    w08    w09    w10    w11\nw12\n> w"));
}

TEST(LinedComplete, HelpTextsAndHintAreShownInTheirColours)
{
    PtyRun run(completing({"info", "memory"}, {"Show info", "Show memory"}, "a variable name"));
    run.type("show \t");
    ASSERT_TRUE(run.wait_text("Please input: a variable name\ninfo      Show info\nmemory    Show memory\n> show"));
    // The colours given by the callback reach the terminal as codes: 0x84 as 93, 7 as 36, and the
    // hint's 0x86 as 95.
    EXPECT_NE(run.output().find("\033[m\033[93minfo\033[m      \033[m\033[36mShow info\033[m"), std::string::npos);
    EXPECT_NE(run.output().find("\033[m\033[95ma variable name\033[m"), std::string::npos);
    run.type("\r");
    EXPECT_EQ(run.result(), "Lshow");
    // Without candidates and without a hint nothing is printed.
    PtyRun none(completing({}));
    none.type("q\t");
    // Nothing is expected to appear, so there is no text to wait for.
    none.settle();
    EXPECT_EQ(none.screen().cursor_row(), 0);
    EXPECT_EQ(none.screen().row(1), "");
    none.type("\r");
    EXPECT_EQ(none.result(), "Lq");
}

TEST(LinedComplete, RecordHoldsAtMost1024CutCandidates)
{
    auto lc = std::make_unique<lined_completions>();
    lc->count = 0;
    std::string long_word(100, 'w'), long_help(300, 'h'), long_hint(200, 'i');
    lined_completion_add(lc.get(), long_word.c_str(), long_help.c_str());
    lined_completion_add_color(lc.get(), "plain", 0x86, nullptr, 7);
    lined_completion_add(lc.get(), nullptr, "ignored");
    lined_completion_add(nullptr, "ignored", nullptr);
    // The null word and the null record were both ignored, so two entries remain.
    EXPECT_EQ(lc->count, 2);
    EXPECT_EQ(std::string(lc->word[0]), long_word.substr(0, 63));
    EXPECT_EQ(std::string(lc->help[0]), long_help.substr(0, 255));
    EXPECT_STREQ(lc->help[1], "");
    EXPECT_EQ(lc->word_color[1], 0x86u);
    for (int i = 0; i < 1100; i++)
        lined_completion_add(lc.get(), "x", nullptr);
    // Of the 1100 further words, 1022 fit behind the first two; the rest are dropped without harm
    // to the count.
    EXPECT_EQ(lc->count, 1024);
    lined_hints_set(lc.get(), long_hint.c_str());
    EXPECT_EQ(std::string(lc->hint), long_hint.substr(0, 127));

    // Each call returns the setting that was in force before it, so the pair also leaves paging on
    // again.
    EXPECT_EQ(lined_paging_set(0), 1);  // on from the start
    EXPECT_EQ(lined_paging_set(1), 0);
}

}  // namespace
