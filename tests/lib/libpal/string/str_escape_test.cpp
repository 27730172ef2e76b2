/*
 * Checks the unescapers and the small quote helpers that work on C strings. One table of C escapes
 * drives the buffer, heap and in-place decoders, which must agree on bytes and length; the
 * single-character reader below them is tried on its end conditions. The echo-style reader follows
 * different rules for octal and unknown escapes and has its own table. The remaining tests cover
 * stripping an enclosing quote pair, cutting the first word and replacing characters inside
 * quotes.
 */
#include "libpal/string/str_escape.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

using namespace std::string_literals;

struct DecodeCase {
    const char *in;
    // A std::string, because decoded text may hold a NUL that a C string comparison would stop at.
    std::string want;  // bytes before the final NUL
    const char *log;   // a piece of the report, or none
};

// Octal takes at most three digits, so \1234 is \123 = 83, 'S', and then '4'. Hex takes every
// digit that follows and keeps the low byte: 0x263a gives 0x3a, ':'. An unknown escape loses its
// backslash and is reported, while \x without digits gives a NUL and no report.
const DecodeCase k_decode_cases[] = {
    {"a\\tb", "a\tb", nullptr},
    {"\\101", "A", nullptr},
    {"\\x41", "A", nullptr},
    {"\\q", "q", "unknown escape sequence: '\\q'\n"},
    {"abc\\", "abc", "unknown escape sequence: '\\x0'"},
    {"\\\x01", "\x01", "unknown escape sequence: '\\x1'"},
    {"\\'\\\"\\\\\\?", "'\"\\?", nullptr},
    {"\\a\\b\\e\\f\\n\\r\\t\\v", "\a\b\x1b\f\n\r\t\v", nullptr},
    {"\\1234", "S4", nullptr},
    {"\\777", "\xff", nullptr},
    {"\\0x", "\0x"s, nullptr},
    {"\\x", "\0"s, nullptr},
    {"\\u263a\\U4142", ":B", nullptr},
    {"\\xffffffffffffffffz", "\xffz", nullptr},
    {"", "", nullptr},
};

// Checks the report and the absence of other lines.
void expect_log(const LogCapture &cap, const DecodeCase &c)
{
    if (c.log)
        EXPECT_TRUE(cap.contains(c.log)) << c.in << "\n" << cap.text();
    else
        EXPECT_TRUE(cap.lines().empty()) << c.in << "\n" << cap.text();
}

}  // namespace

TEST(StrEscape, CstrDecodersAgreeOnEveryKindOfEscape)
{
    for (const DecodeCase &c : k_decode_cases) {
        {
            // A capture per case keeps the reports of earlier rows out of this check.
            LogCapture cap;
            char buf[32];
            size_t len = 0;
            EXPECT_EQ(str_unescape_cstr_buf(c.in, buf, sizeof buf, &len), buf);
            EXPECT_EQ(len, c.want.size() + 1) << c.in;
            EXPECT_EQ(std::string(buf, len - 1), c.want) << c.in;
            expect_log(cap, c);
        }
        {
            size_t len = 0;
            // The heap copy belongs to the caller, who releases it with os_free.
            char *dup = str_unescape_cstr_alloc(c.in, &len);
            ASSERT_NE(dup, nullptr);
            EXPECT_EQ(std::string(dup, len - 1), c.want) << c.in;
            EXPECT_EQ(dup[len - 1], 0);
            os_free(dup);
        }
        {
            // The in-place decoder writes into its argument, so it gets a copy and not the
            // literal. Decoding does not lengthen a text, so the result fits.
            std::string text = c.in;
            size_t len = 0;
            EXPECT_EQ(str_unescape_cstr_inplace(text.data(), &len), text.data());
            EXPECT_EQ(std::string(text.data(), len - 1), c.want) << c.in;
        }
    }
}

TEST(StrEscape, ReaderEndsAtALoneBackslashAndKeepsHexInRange)
{
    const char *text = "a\\";
    const char *cursor = text;
    EXPECT_EQ(str_unescape_get_chr(&cursor), 'a');
    {
        LogCapture cap;
        // A backslash with nothing after it ends the text like the NUL does, but with a report.
        EXPECT_EQ(str_unescape_get_chr(&cursor), -1);
        EXPECT_EQ(cap.lines().size(), 2u);  // the report and its stack line
    }
    EXPECT_EQ(str_unescape_get_chr(&cursor), -1);
    // The cursor rests on the NUL and does not pass it, so repeated reads keep returning -1.
    EXPECT_EQ(*cursor, 0);

    const char *hex = "\\xffffffffffff";
    cursor = hex;
    // -1 means the end, so a long run of f digits must still come out as a non-negative value.
    EXPECT_GE(str_unescape_get_chr(&cursor), 0);
    EXPECT_EQ(str_unescape_get_chr(&cursor), -1);
}

TEST(StrEscape, CstrBufEmptiesATooSmallBufferAndCountsDecodedBytes)
{
    LogCapture cap;
    char buf[4] = "xyz";
    size_t len = 0;
    // "abcd" needs 5 bytes with its NUL. On failure the length is 1, that of the empty string left
    // in the buffer.
    str_unescape_cstr_buf("abcd", buf, sizeof buf, &len);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 1u);
    EXPECT_TRUE(cap.contains("blen=4 error: too small"));

    // Four decoded bytes and the NUL do not fit; three do.
    strcpy(buf, "xyz");
    str_unescape_cstr_buf("a\\tb\\x41", buf, sizeof buf, &len);
    EXPECT_STREQ(buf, "");
    // The source is 5 bytes with its NUL, more than the buffer holds, but only the 4 decoded ones
    // count.
    str_unescape_cstr_buf("a\\tb", buf, sizeof buf, &len);
    EXPECT_STREQ(buf, "a\tb");
    EXPECT_EQ(len, 4u);

    strcpy(buf, "xyz");
    str_unescape_cstr_buf(nullptr, buf, sizeof buf, &len);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(str_unescape_cstr_alloc(nullptr, &len), nullptr);
}

TEST(StrEscape, QuotedTextLosesOneEnclosingPairAfterDecoding)
{
    struct Case {
        const char *in, *want;
    };
    // Quotes are stripped after decoding, so an escaped pair goes too. A lone quote cannot serve
    // as both ends and stays.
    const Case cases[] = {
        {"\"a\\tb\"", "a\tb"}, {"\\\"ab\\\"", "ab"}, {"\"a", "\"a"}, {"\"", "\""}, {"x", "x"}, {"\"\"", ""},
    };
    for (const Case &c : cases) {
        char *out = str_unescape_quoted(c.in);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.want) << c.in;
        os_free(out);
    }
}

TEST(StrEscape, EchoReaderLimitsOctalToAByteAndKeepsUnknownBackslashes)
{
    struct Case {
        const char *after;  // the text after the backslash
        int want;
        const char *rest;
    };
    // \400 would be 256, so only two digits are taken: 040 is 32 and "0" is left. For an unknown
    // letter the result is the backslash and the cursor does not move, so the letter is read next;
    // a real double backslash is consumed. Here \e is unknown, unlike in the C decoders.
    const Case cases[] = {
        {"101x", 65, "x"}, {"377", 255, ""},    {"400", 32, "0"},  {"1234", 83, "4"}, {"08", 0, "8"},
        {"n", 10, ""},     {"a", 7, ""},        {"v", 11, ""},     {"\\z", '\\', "z"}, {"q", '\\', "q"},
        {"e", '\\', "e"},  {"", '\\', ""},
    };
    for (const Case &c : cases) {
        const char *cursor = c.after;
        EXPECT_EQ(str_unescape_oct_chr(&cursor), c.want) << c.after;
        EXPECT_STREQ(cursor, c.rest) << c.after;
    }
}

TEST(StrEscape, FirstWordIsCutAfterItsClosingQuoteOrAtTheFirstBlank)
{
    struct Case {
        const char *in, *want;
        bool cut;
    };
    // A leading blank gives an empty word. An unclosed quote, or a text without a blank, is not
    // cut and gives null.
    const Case cases[] = {
        {"\"a b\" c", "\"a b\"", true}, {"ab cd", "ab", true},   {" ab", "", true},
        {"abc", "abc", false},          {"\"ab", "\"ab", false}, {"", "", false},
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        char *at = str_cut_first_word(text.data());
        EXPECT_STREQ(text.c_str(), c.want) << c.in;
        if (c.cut)
            EXPECT_EQ(at, text.data() + strlen(c.want)) << c.in;
        else
            EXPECT_EQ(at, nullptr) << c.in;
    }
}

TEST(StrEscape, ReplaceInQuotesTouchesOnlyQuotedCharacters)
{
    struct Case {
        const char *in;
        int quote;
        const char *want;
    };
    // Only the given quote character opens a quoted part, and one left open runs to the end of the
    // text.
    const Case cases[] = {
        {"a,'b,c',d,'e,f'", '\'', "a,'b;c',d,'e;f'"},
        {"a,\"b,c\"", '"', "a,\"b;c\""},
        {"a,'b,c", '\'', "a,'b;c"},
        {"a,b", '\'', "a,b"},
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        EXPECT_STREQ(str_replace_in_quotes(text.data(), c.quote, ',', ';'), c.want);
    }
}
