/*
 * Feeds patterns and texts to pl_glob_match and to the list functions, which take the text first
 * and a set of patterns joined by '|'. A match gives 1 and a refusal 0. Besides the results, the
 * tests pin the running time on patterns with many stars and the exact log lines written under the
 * debug flag. Where log lines matter, a LogCapture object is alive during the calls and is read
 * afterwards.
 */
#include "libpal/string/str_glob.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"

TEST(StrGlob, MatchesStarsQuestionMarksClassesAndEscapes)
{
    // Backtracking example: for "*aab" on "aaab" the star first takes nothing, "aa" matches and
    // 'b' meets the third 'a'. The star must then take one character and the rest be tried again
    // from there.
    struct Case {
        const char *pat;
        const char *text;
        int nocase;
        int want;
    } cases[] = {
        {"*.ini", "a.ini", 0, 1},
        {"*.ini", "a.INI", 0, 0},
        {"*.ini", "a.INI", 1, 1},
        {"*.ini", "a.ini.bak", 0, 0},
        {"", "", 0, 1},
        {"", "a", 0, 0},
        {"abc", "ab", 0, 0},
        {"ab", "abc", 0, 0},
        // '?' and '*' at either end
        {"?", "", 0, 0},
        {"*", "", 0, 1},
        {"*", "anything", 0, 1},
        {"?*", "", 0, 0},
        {"*?", "a", 0, 1},
        {"*?", "", 0, 0},
        {"a?c", "abc", 0, 1},
        {"a?c", "ac", 0, 0},
        {"a*", "a", 0, 1},
        {"*a", "xa", 0, 1},
        {"*a", "ax", 0, 0},
        // backtracking over stars
        {"a*b*c", "aXbYbZc", 0, 1},
        {"a*b*c", "aXbYbZ", 0, 0},
        {"*ab", "aab", 0, 1},
        {"*aab", "aaab", 0, 1},
        {"*x*", "abc", 0, 0},
        {"*a*a", "aXa", 0, 1},
        // classes
        {"[!a-c]x", "dx", 0, 1},
        {"[!a-c]x", "bx", 0, 0},
        {"[]]x", "]x", 0, 1},
        {"[!]]", "a", 0, 1},
        {"[!]]", "]", 0, 0},
        {"[a-]", "-", 0, 1},
        {"[a-]", "b", 0, 0},
        {"[abc]", "b", 0, 1},
        {"[abc]", "d", 0, 0},
        {"[A-C]x", "bx", 0, 0},
        {"[A-C]x", "bx", 1, 1},
        {"[a-c]x", "Bx", 1, 1},
        {"[c-a]", "b", 0, 0},
        {"*.[ch]", "x.h", 0, 1},
        {"*[0-9]", "abc7", 0, 1},
        {"[\x80-\xff]", "\xe4", 0, 1},
        {"[a-c]", "", 0, 0},
        // an unclosed class is a plain '['
        {"a[", "a[", 0, 1},
        {"[a-", "[a-", 0, 1},
        {"[ab", "a", 0, 0},
        // escapes
        {"\\*", "*", 0, 1},
        {"\\*", "a", 0, 0},
        {"\\?x", "?x", 0, 1},
        {"a\\", "a", 0, 1},
        {"a\\", "ab", 0, 0},
        // no-case folds ASCII only
        {"\xc4", "\xe4", 1, 0},
        {"ABC", "abc", 1, 1},
    };
    // The message repeats the nocase flag because some pairs, such as "*.ini" with "a.INI", appear
    // once for each setting with opposite results.
    for (const Case &c : cases)
        EXPECT_EQ(pl_glob_match(c.pat, c.text, c.nocase, 0), c.want)
            << "pattern [" << c.pat << "] text [" << c.text << "] nocase " << c.nocase;
    // A null argument is a refusal, even for "*", which matches the empty text.
    EXPECT_EQ(pl_glob_match(nullptr, "a", 0, 0), 0);
    EXPECT_EQ(pl_glob_match("*", nullptr, 0, 0), 0);
}

TEST(StrGlob, ManyStarsOnALongTextTakeBoundedTime)
{
    // The text has no 'b', so a matcher that retried each star at each position would try a huge
    // number of combinations before giving up. The limit of ten seconds is wide enough for a slow
    // machine but not for that growth.
    std::string text(20000, 'a');
    std::string pat;
    for (int i = 0; i < 100; i++)
        pat += "*a";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pl_glob_match((pat + "b").c_str(), text.c_str(), 0, 0), 0);
    EXPECT_EQ(pl_glob_match((pat + "*").c_str(), text.c_str(), 0, 0), 1);
    // The match succeeds only if the last "*a" reaches the final 'a' of the text, leaving 'x' for
    // '?' and 'b' for the end.
    EXPECT_EQ(pl_glob_match((pat + "?b").c_str(), (text + "xb").c_str(), 0, 0), 1);
    EXPECT_EQ(pl_glob_match("*[a]*[a]*[a]*[b]", text.c_str(), 0, 0), 0);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(secs, 10.0);
}

TEST(StrGlob, DebugFlagLogsWhyAMatchFailed)
{
    // No pattern here has a star, which goes with back_pat=-1 in the logged lines: there is no
    // earlier place to resume from.
    struct Case {
        const char *pat;
        const char *text;
        const char *line;
    } cases[] = {
        {"ab", "ax", "d=[b] c=[x] back_pat=-1 return false\n"},
        {"a[bc]d", "axd", "d=[[] c=[x] back_pat=-1 return false\n"},
        {"a?", "a", "Wildcard: anything but nul\n"},
        {"a[bc]", "a", "Character class: No possible match\n"},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        EXPECT_EQ(pl_glob_match(c.pat, c.text, 0, 1), 0) << c.pat;
        // This has to stop the test on failure, because the next checks read the first captured
        // line.
        ASSERT_EQ(cap.lines().size(), 1u) << c.pat << ": " << cap.text();
        EXPECT_EQ(cap.lines()[0].level, LOG2_DBG);
        EXPECT_EQ(cap.lines()[0].text, c.line) << c.pat;
    }
    LogCapture cap;
    EXPECT_EQ(pl_glob_match("ab", "ax", 0, 0), 0);
    // The star first leaves 'b' facing 'a' and must take that 'a'. Such a mismatch on the way to a
    // match is not logged.
    EXPECT_EQ(pl_glob_match("*b", "ab", 0, 1), 1);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST(StrGlob, ListsAreSplitAtBarsAndTriedInOrder)
{
    EXPECT_EQ(pl_glob_match_list("x.cfg", "*.ini|*.cfg", 0, 0), 1);
    EXPECT_EQ(pl_glob_match_list("x.dat", "*.ini|*.cfg", 0, 0), 0);
    EXPECT_EQ(pl_glob_match_list_case("X.CFG", "*.ini|*.cfg"), 0);
    EXPECT_EQ(pl_glob_match_list_nocase("X.CFG", "*.ini|*.cfg"), 1);
    EXPECT_EQ(pl_glob_match_list_case("a.inf", "*.ini|*.kxi|*.inf|*.cfg|*.dat"), 1);
    // The empty pattern between the two bars counts, and it matches the empty text.
    EXPECT_EQ(pl_glob_match_list_case("", "a||b"), 1);
    EXPECT_EQ(pl_glob_match_list_case("x", nullptr), 0);
    EXPECT_EQ(pl_glob_match_list_case(nullptr, "*"), 0);
    {
        LogCapture cap;
        EXPECT_EQ(pl_glob_match_list_case_dbg("x.dat", "*.ini|*.cfg"), 0);
        // Each pattern that fails adds its own line, so two failures give two.
        EXPECT_EQ(cap.lines().size(), 2u) << cap.text();
    }
    LogCapture cap;
    EXPECT_EQ(pl_glob_match_list_nocase_dbg("X.DAT", "*.ini|*.dat"), 1);
    // "*.ini" fails and logs one line, then "*.dat" matches and adds none.
    EXPECT_EQ(cap.lines().size(), 1u) << cap.text();
}
