/*
 * Checks text replacement in two forms: substring replacement into new memory or a caller's
 * buffer, and character replacement inside the text itself. The substring table drives
 * str_replace_n through both of its output modes, so the two must agree on each case. Blocks it
 * allocates are released with os_free. Refused arguments show up as a null result and a logged
 * condition.
 */
#include "libpal/string/str_replace.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

TEST(StrReplace, ReplacesOccurrencesLeftToRightWithoutOverlap)
{
    struct Case {
        const char *text, *piece, *repl;
        size_t count;
        const char *want;
    };
    // The fourth column limits the number of replacements, with 0 meaning no limit; a limit above
    // the number of matches, such as 9 for two dots, does no harm. Matching resumes after the
    // matched piece, so "aaa" gives "ba".
    const Case cases[] = {
        {"a.b.c", ".", "::", 0, "a::b::c"},
        {"a.b.c", ".", "::", 1, "a::b.c"},
        {"a.b.c", ".", "::", 9, "a::b::c"},
        {"aaaa", "aa", "b", 0, "bb"},
        {"aaa", "aa", "b", 0, "ba"},
        {"xx", "x", "xx", 0, "xxxx"},  // a replacement is not searched again
        {"abab", "ab", "", 0, ""},
        {"-abc-", "-", "", 0, "abc"},
        {"abc", "", "x", 0, "abc"},  // an empty piece copies
        {"abc", "z", "x", 0, "abc"},
        {"", "a", "b", 0, ""},
    };
    for (const Case &c : cases) {
        // A null output with size 0 asks for an allocated result, which the caller must free.
        char *got = str_replace_n(c.text, c.piece, c.repl, c.count, nullptr, 0);
        ASSERT_NE(got, nullptr) << c.text;
        EXPECT_STREQ(got, c.want) << c.text << " " << c.piece << " " << c.count;
        os_free(got);

        // The output must hold the result and its NUL, not a byte less.
        size_t need = strlen(c.want) + 1;
        std::string out(need, '#');
        EXPECT_EQ(str_replace_n(c.text, c.piece, c.repl, c.count, out.data(), need), out.data());
        EXPECT_STREQ(out.c_str(), c.want);
        EXPECT_EQ(str_replace_n(c.text, c.piece, c.repl, c.count, out.data(), need - 1), nullptr) << c.text;
    }
}

TEST(StrReplace, WrappersReplaceEveryOccurrence)
{
    char *got = str_replace("a\nb\n", "\n", "\r\n");
    EXPECT_STREQ(got, "a\r\nb\r\n");
    os_free(got);

    char out[8];
    // "a::b::c" fills the 8 bytes with its NUL; the extra dot in the next call would need 10.
    EXPECT_EQ(str_replace_buf("a.b.c", ".", "::", out, sizeof out), out);
    EXPECT_STREQ(out, "a::b::c");
    EXPECT_EQ(str_replace_buf("a.b.c.", ".", "::", out, sizeof out), nullptr);
}

TEST(StrReplace, MissingArgumentsAreRefused)
{
    LogCapture cap;
    char out[8];
    EXPECT_EQ(str_replace(nullptr, ".", ":"), nullptr);
    EXPECT_EQ(str_replace("a", nullptr, ":"), nullptr);
    EXPECT_EQ(str_replace("a", ".", nullptr), nullptr);
    EXPECT_TRUE(cap.contains("expr[src && from && to]: assert failed"));
    // Null is refused here, although the same value makes str_replace_n allocate: the buffer form
    // must not hand back memory its caller would not free.
    EXPECT_EQ(str_replace_buf("a", ".", ":", nullptr, sizeof out), nullptr);
    EXPECT_TRUE(cap.contains("expr[out!=NULL]: assert failed"));
}

TEST(StrReplaceChr, ChangesCharactersInPlace)
{
    struct Case {
        const char *text;
        size_t count;
        const char *want;
    };
    const Case cases[] = {
        {"a\\b\\c\\d", 0, "a/b/c/d"},
        {"a\\b\\c\\d", 2, "a/b/c\\d"},
        {"a\\b", 5, "a/b"},
        {"abc", 0, "abc"},
        {"", 0, ""},
    };
    // The text is copied into a std::string because the function writes to its argument, which a
    // string literal does not allow.
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(str_replace_chr_n(text.data(), c.count, '\\', '/'), text.data());
        EXPECT_STREQ(text.c_str(), c.want) << c.text << " " << c.count;
    }
    char all[] = "x.y.z";
    EXPECT_STREQ(str_replace_chr(all, '.', '_'), "x_y_z");
    EXPECT_EQ(str_replace_chr(nullptr, '.', '_'), nullptr);

    uint32_t wide[] = {0x4e2d, 'a', 0x4e2d, 0};
    const uint32_t want[] = {'b', 'a', 'b', 0};
    str_replace_wchr(wide, 0x4e2d, 'b');
    // Comparing the whole array also proves that the closing zero was left in place.
    EXPECT_EQ(memcmp(wide, want, sizeof want), 0);
}

TEST(StrSetLastChr, ReplacesTheLastCharacterOfANonEmptyText)
{
    char text[] = "path/";
    // Writing 0 over the last character shortens the text by one.
    EXPECT_STREQ(str_set_last_chr(text, 0), "path");
    char empty[] = "";
    EXPECT_STREQ(str_set_last_chr(empty, 'x'), "");
    EXPECT_EQ(str_set_last_chr(nullptr, 'x'), nullptr);
}
