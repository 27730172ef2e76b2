/*
 * Runs the quoting and unquoting functions over tables of inputs and compares whole output texts.
 * The word quoters wrap a text in quotes when it is empty or holds a character of their set, the
 * unquoter strips blanks and quote pairs inside the caller's buffer, and the shell quoter splits a
 * text into runs that a POSIX shell joins again. Output sizes count the NUL, so several cases use
 * a buffer that fits exactly or is one byte short.
 */
#include "libpal/string/str_quote.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using quote_fn = char *(*)(const char *, char *, size_t);

}  // namespace

TEST(StrQuote, QuotesWordsHoldingACharacterOfTheSet)
{
    struct Case {
        quote_fn fn;
        const char *in;
        const char *want;
    };
    // The sets differ by function: a tab makes str_quote_dq quote but leaves str_quote_dq_hash
    // unmoved, while '#' and the blank trigger the latter. Null input gives the same pair of
    // quotes as the empty text.
    const Case cases[] = {
        {str_quote_dq, "a b", "\"a b\""},
        {str_quote_dq, "a\tb", "\"a\tb\""},
        {str_quote_dq, "a;b", "\"a;b\""},
        {str_quote_dq, "ab", "ab"},
        {str_quote_dq, "", "\"\""},
        {str_quote_dq, nullptr, "\"\""},
        {str_quote_dq, "\"a b", "\"a b"},      // already begins with the quote
        {str_quote_dq, "'a b'", "\"'a b'\""},  // the other quote does not count
        {str_quote_dq, "$x", "$x"},
        {str_quote_sq, "a b", "'a b'"},
        {str_quote_sq, "'a b", "'a b"},
        {str_quote_sq, "", "''"},
        {str_quote_dq_vars, "$x", "\"$x\""},
        {str_quote_dq_vars, "50%", "\"50%\""},
        {str_quote_sq_vars, "a\tb", "'a\tb'"},
        {str_quote_sq_vars, "x=1", "x=1"},
        {str_quote_dq_hash, "a#b", "\"a#b\""},
        {str_quote_dq_hash, "a b", "\"a b\""},
        {str_quote_dq_hash, "a\tb", "a\tb"},
    };
    for (const Case &c : cases) {
        char out[32];
        // The filler is not zero, so a result written without its NUL would show trailing '#'
        // signs in the comparison.
        memset(out, '#', sizeof out);
        EXPECT_EQ(c.fn(c.in, out, sizeof out), out);
        EXPECT_STREQ(out, c.want) << (c.in ? c.in : "(none)");
    }
}

TEST(StrQuote, AnOutputTooSmallIsLeftEmpty)
{
    // Seven bytes hold "ab c" exactly: 4 characters, 2 quotes and the NUL. "abc d" needs 8 and
    // fails.
    char out[7];
    EXPECT_STREQ(str_quote_dq("ab c", out, sizeof out), "\"ab c\"");
    EXPECT_STREQ(str_quote_dq("abcdef", out, sizeof out), "abcdef");
    LogCapture cap;
    EXPECT_STREQ(str_quote_dq("abc d", out, sizeof out), "");
    EXPECT_TRUE(cap.contains("need_size=8 buf_size=7"));
    EXPECT_STREQ(str_quote_dq("abcdefg", out, sizeof out), "");
    EXPECT_TRUE(cap.contains("need_size=8 buf_size=7 head=[abcdefg]"));
}

TEST(StrQuote, QuotesInPlace)
{
    char text[16] = "a b";
    EXPECT_STREQ(str_quote_sq(text, text, sizeof text), "'a b'");
    // The text now begins with the quote, so a repeated call must not add a second pair.
    EXPECT_STREQ(str_quote_sq(text, text, sizeof text), "'a b'");
}

TEST(StrUnquote, RemovesBlanksAndEnclosingQuotesRepeatedly)
{
    struct Case {
        const char *in, *want;
    };
    // Blanks and pairs are peeled in turn from the outside: the second case loses blanks, single
    // quotes, blanks and double quotes, but keeps the blank between x and y.
    const Case cases[] = {
        {"  \"'word'\"  ", "word"},
        {" ' \"x y\" ' ", "x y"},
        {"\t\"  'a'  \"\n", "a"},
        {"\"a\" \"b\"", "a\" \"b"},  // one enclosing pair, not two words
        {"\"abc'", "\"abc'"},
        {"\"", "\""},
        {"''", ""},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        EXPECT_EQ(str_unquote(text.data()), text.data());
        EXPECT_STREQ(text.c_str(), c.want) << c.in;
    }
    EXPECT_EQ(str_unquote(nullptr), nullptr);
}

TEST(StrShellQuote, QuotesRunsForAPosixShell)
{
    struct Case {
        const char *in, *want;
    };
    // A lone single quote becomes \' between quoted runs, while two or more in a row go inside
    // double quotes. The empty text yields no quotes at all.
    const Case cases[] = {
        {"abc", "'abc'"},
        {"a b$c", "'a b$c'"},
        {"it's", "'it'\\''s'"},
        {"a''b", "'a'\"''\"'b'"},
        {"'", "\\'"},
        {"'''", "\"'''\""},
        {"'a'", "\\''a'\\'"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // Exactly room for the result and its NUL.
        size_t need = strlen(c.want) + 1;
        std::string out(need, '#');
        // Success is reported as the address of the input's NUL, meaning that the whole input was
        // consumed.
        EXPECT_EQ(str_shell_quote(c.in, out.data(), need), c.in + strlen(c.in)) << c.in;
        EXPECT_STREQ(out.c_str(), c.want) << c.in;
        EXPECT_EQ(str_shell_quote(c.in, out.data(), need - 1), nullptr) << c.in;
    }
}

TEST(StrShellQuote, ATooSmallOutputHoldsThePiecesThatFit)
{
    // The pieces 'it' and \' take 6 bytes plus the NUL. The last piece 's' would bring the total
    // to 10, so it is left out whole.
    char out[8];
    EXPECT_EQ(str_shell_quote("it's", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "'it'\\'");
    EXPECT_EQ(str_shell_quote("a", out, 0), nullptr);

    LogCapture cap;
    EXPECT_EQ(str_shell_quote(nullptr, out, sizeof out), nullptr);
    EXPECT_TRUE(cap.contains("expr[src && buf]: assert failed"));
}
