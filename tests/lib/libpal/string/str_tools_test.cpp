#include "libpal/string/str_tools.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"

TEST(StrTools, SpaceAndQuoteClasses)
{
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'})
        EXPECT_TRUE(str_is_space(c)) << c;
    for (int c : {(int)'a', 0, (int)'\b', 0x0e, 0xa0, (int)'"'})
        EXPECT_FALSE(str_is_space(c)) << c;
    EXPECT_TRUE(str_is_quote('\''));
    EXPECT_TRUE(str_is_quote('"'));
    EXPECT_FALSE(str_is_quote('`'));
}

TEST(StrTools, TrimRemovesMatchesAtBothEndsAndStopsAtHighBytes)
{
    struct Case {
        const char *name;
        char *(*fn)(char *);
        const char *in;
        const char *want;
    };
    const Case cases[] = {
        {"trim", str_trim, "\t x\r", "x"},
        {"trim", str_trim, " a b ", "a b"},
        {"trim", str_trim, " \n\t ", ""},
        {"trim", str_trim, "", ""},
        {"trim", str_trim, "x \xc3", "x \xc3"},
        {"trim", str_trim, "\xc3 ", "\xc3"},
        {"quote", str_trim_quote, "\"'a b'\"", "a b"},
        {"quote", str_trim_quote, "\" a\"", " a"},
        {"chr /", [](char *t) { return str_trim_chr(t, '/'); }, "//a/b//", "a/b"},
        {"chr /", [](char *t) { return str_trim_chr(t, '/'); }, " /a/ ", " /a/ "},
        {"by space or ;", [](char *t) { return str_trim_by(t, str_is_space, ';'); }, "; a;b ;", "a;b"},
    };
    for (const Case &c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        EXPECT_EQ(c.fn(buf), buf);
        EXPECT_STREQ(buf, c.want) << c.name << " [" << c.in << "]";
    }
    EXPECT_EQ(str_trim(nullptr), nullptr);
}

TEST(StrTools, AddCharUnlessAlreadyLastReplacesInAFullBuffer)
{
    struct Case {
        const char *in;
        size_t size;
        const char *want;
    };
    const Case cases[] = {
        {"abc\n", 8, "abc\n"},
        {"abc", 4, "ab\n"},
        {"abc", 8, "abc\n"},
        {"", 2, "\n"},
        {"a", 2, "\n"},
    };
    for (const Case &c : cases) {
        char buf[8];
        memset(buf, 'X', sizeof buf);
        strcpy(buf, c.in);
        LogCapture cap;
        EXPECT_EQ(str_add_chr_not_exist_tail(buf, c.size, '\n'), 0);
        EXPECT_STREQ(buf, c.want) << c.in << " in " << c.size;
        EXPECT_TRUE(cap.lines().empty());
    }

    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(str_add_chr_not_exist_tail(unterminated, sizeof unterminated, '\n'), 0);
    EXPECT_STREQ(unterminated, "ab\n");
}

TEST(StrTools, AddCharRefusesABufferBelowTwoBytes)
{
    char buf[1] = {0};
    LogCapture cap;
    EXPECT_EQ(str_add_chr_not_exist_tail(buf, sizeof buf, '\n'), -1);
    EXPECT_EQ(buf[0], 0);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "expr[len+1 <= slen || slen >= 2]: assert failed\n");
}
