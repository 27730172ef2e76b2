/*
 * Feeds tables of texts and patterns to the match and replace functions and compares each result
 * with the one its row expects. The match test runs the plain and the case-blind form on the same
 * row, while the replace tests go through a helper that turns the allocated result into a string.
 * Captured log output shows that a pattern which does not compile is reported.
 */
#include "libpal/regex/regex_ex.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

std::string replaced(const char *text, const char *pattern, const char *repl)
{
    // A null result leaves nothing to free, and the marker keeps it apart from an empty
    // replacement.
    std::unique_ptr<char, void (*)(void *)> out(cns_reg(text, pattern, repl), os_free);
    return out ? out.get() : "(none)";
}

}  // namespace

TEST(RegexEx, MatchIsExtendedNewlineSensitiveAndOptionallyCaseBlind)
{
    struct Case {
        const char *text;
        const char *pattern;
        int want;
        int want_icase;
    } cases[] = {
        {"abc", "b", 1, 1},
        {"abc", "^b", 0, 0},
        {"abc", "B", 0, 1},
        {"one\nxtwo", "^x", 1, 1},     // '^' after a line break
        {"one\ntwo", "one$", 1, 1},    // '$' before one
        {"a\nb", "a.b", 0, 0},         // '.' does not match it
        {"disk full", "(disk|net) (full|down)", 1, 1},
        {"", "^$", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(regmatch(c.text, c.pattern), c.want);
        EXPECT_EQ(regmatch_icase(c.text, c.pattern), c.want_icase);
    }
}

TEST(RegexEx, BadPatternIsLoggedAndNeverMatches)
{
    LogCapture cap;
    EXPECT_EQ(regmatch("(", "("), 0);
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_TRUE(cap.contains("regcomp")) << cap.text();
    // Drops the first failure's messages so that the next check can't be met by them.
    cap.clear();
    EXPECT_EQ(replaced("abc", "a{", "x"), "(none)");
    EXPECT_TRUE(cap.contains("regex 'a{'")) << cap.text();
}

TEST(RegexEx, ReplaceSearchesOnAfterEachReplacement)
{
    struct Case {
        const char *text;
        const char *pattern;
        const char *repl;
        const char *want;
    } cases[] = {
        {"a1b22c", "[0-9]+", "#", "a#b#c"},
        {"aaa", "^a", "b", "bbb"},       // '^' matches at each new search start
        {"abc", "z", "y", "abc"},        // no match: a copy
        {"same", "same", "same", "same"},
        {"abc", "x*", "-", "-a-b-c-"},   // empty matches step over one character
        {"ab", "$", "!", "ab!"},
        {"", "x*", "-", "-"},
    };
    // For "x*" on "abc", an empty match puts "-" before each character and once more at the end.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(replaced(c.text, c.pattern, c.repl), c.want);
    }
}
