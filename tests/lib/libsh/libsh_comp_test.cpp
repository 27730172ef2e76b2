/*
 * Checks the shell's completion: command names for the first word, a row's own callback for later
 * words, and the helper that offers words from a list. Results gather in the lined_completions
 * that the fixture owns, which is emptied before each new request. The callback under test stores
 * its arguments in g_seen, where the test reads them.
 */
#include "libsh/libsh_comp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libsh/libsh.h"

namespace {

// Fills the handler column; completion must not need to run a command.
int nothing(libsh_ctx *, int, char **) { return 0; }

std::vector<std::string> g_seen;  // what the row callback was handed
// Stores every slot of a->words, then the count, then the last character. Unused slots are stored
// as empty texts, so the count is at index 4 however many words were typed.
void record_args(libsh_complete_args *a)
{
    g_seen.clear();
    for (const char *w : a->words)
        g_seen.emplace_back(w);
    g_seen.push_back(std::to_string(a->count));
    g_seen.push_back(std::string(1, a->last));
}

// The order matters, since offers come in table order. Only xargs has a callback, and the row of
// nulls ends the table.
const libsh_cmd k_cmds[] = {
    {"split", nothing, nullptr, "Split a file into pieces"},
    {"sort", nothing, nullptr, "Sort lines of text files"},
    {"cat", nothing, nullptr, "Concatenate and display files"},
    {"sed", nothing, nullptr, "Stream editor"},
    {"xargs", nothing, record_args, "Has its own completion"},
    {nullptr, nullptr, nullptr, nullptr},
};

struct LibshComp : testing::Test {
    std::unique_ptr<lined_completions> lc = std::make_unique<lined_completions>();
    void SetUp() override
    {
        libsh_init(nullptr);
        libsh_set_app_cmds(k_cmds);
    }
    void TearDown() override { libsh_exit(); }
    std::vector<std::string> words() const
    {
        std::vector<std::string> w(lc->word, lc->word + lc->count);
        return w;
    }
    // Starts from an empty result, so that counts and indexes belong to this line alone.
    void complete(const char *line)
    {
        *lc = lined_completions{};
        libsh_completion_cb(line, lc.get());
    }
};

}  // namespace

TEST_F(LibshComp, FirstWordOffersCommandsOfBothTablesWithTheirHelp)
{
    // A capital S finds the lower-case names. The three program rows come first, then the five of
    // the shell, each group in its table's order.
    complete("S");
    EXPECT_EQ(words(), (std::vector<std::string>{"split", "sort", "sed", "show", "set", "source", "system2", "system3"}));
    EXPECT_STREQ(lc->help[1], "Sort lines of text files");
    EXPECT_EQ(lc->word_color[0], 0x84u);
    EXPECT_EQ(lc->help_color[0], 7u);
    EXPECT_EQ(lc->help_color[1], 8u);

    complete("");
    std::vector<std::string> all = words();
    // Five rows of k_cmds and 16 of the shell; a new built-in command changes the second number.
    ASSERT_EQ(all.size(), 5u + 16u);
    EXPECT_EQ(all[0], "split");
    EXPECT_EQ(all[5], "show");  // then the shell's own rows
    EXPECT_NE(std::find(all.begin(), all.end(), "help"), all.end());

    complete("cat fi");  // a row without completion: nothing
    EXPECT_EQ(lc->count, 0);
    complete("nosuch x");
    EXPECT_EQ(lc->count, 0);
}

TEST_F(LibshComp, RowCallbackGetsTheFirstFourWords)
{
    // Runs of blanks and tabs separate words. Those after the fourth are dropped, yet the last
    // character is that of the whole line, here the blank after e.
    complete("xargs  a\tb c d e ");
    EXPECT_EQ(g_seen, (std::vector<std::string>{"xargs", "a", "b", "c", "4", " "}));
    std::string longword(300, 'w');
    complete(("xargs " + longword).c_str());
    // A word slot holds 255 characters and the rest spills into the next one: 300 = 255 + 45, so
    // with xargs the count is 3.
    EXPECT_EQ(g_seen[1], std::string(255, 'w'));
    EXPECT_EQ(g_seen[2], std::string(45, 'w'));
    EXPECT_EQ(g_seen[4], "3");
    EXPECT_EQ(g_seen[5], "w");
}

TEST_F(LibshComp, WordListsMatchTheirPrefix)
{
    const char *names[] = {"info", "memory", "llog", "dvar", nullptr};
    const char *helps[] = {"a", "b", "c", "d", nullptr};
    // An empty prefix takes every name. Without help texts the words get the plain color.
    libsh_complete_add_words(lc.get(), "", names, nullptr);
    EXPECT_EQ(words(), (std::vector<std::string>{"info", "memory", "llog", "dvar"}));
    EXPECT_EQ(lc->word_color[3], LIBSH_COMP_COLOR_PLAIN);

    *lc = lined_completions{};
    libsh_complete_add_words(lc.get(), "I", names, helps);  // one left: alone, no help
    EXPECT_EQ(words(), std::vector<std::string>{"info"});
    EXPECT_STREQ(lc->help[0], "");
    EXPECT_EQ(lc->word_color[0], 0u);

    *lc = lined_completions{};
    const char *two[] = {"log.level", "log.file", nullptr};
    const char *two_help[] = {"x", "y", nullptr};
    // Two matches remain, so the help texts are kept.
    libsh_complete_add_words(lc.get(), "log", two, two_help);
    EXPECT_EQ(words(), (std::vector<std::string>{"log.level", "log.file"}));
    EXPECT_STREQ(lc->help[1], "y");
    EXPECT_EQ(lc->help_color[1], 8u);

    *lc = lined_completions{};
    const char *none[] = {nullptr};
    libsh_complete_add_words(lc.get(), "", none, nullptr);
    EXPECT_EQ(lc->count, 0);
}
