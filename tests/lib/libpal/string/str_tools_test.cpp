/*
 * Runs the in-place string helpers over tables of inputs and compares the text left in the buffer
 * with the text expected. Inputs are string literals, which must not be written to, so a case is
 * first copied into a local array and the function works on that copy. Where a helper returns a
 * pointer, it has to be the buffer it was given. Refused calls are judged by their return code, by
 * the unchanged buffer and by the lines that LogCapture collects while it is in scope.
 */
#include "libpal/string/str_tools.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"

TEST(StrTools, SpaceAndQuoteClasses)
{
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'})
        EXPECT_TRUE(str_is_space(c)) << c;
    // The casts give the braced list a single element type, which the loop needs. The values 0x08
    // and 0x0e sit just outside the run from tab (0x09) to carriage return (0x0d).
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
    // High bytes such as 0xc3 are negative where char is signed, so a class test on a plain char
    // could take them for something else; here they must end the trim. In "; a;b ;" both ends lose
    // semicolons and spaces in any mix, while the inner semicolon stays.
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
        // Getting buf back even when leading characters go means the remaining text is moved to
        // the front, so a caller can go on using its original pointer.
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
    // The size counts the terminator. "abc" in 4 bytes is full, so the newline replaces the c,
    // while in 8 bytes it is appended. "a" in 2 bytes becomes a lone newline for the same reason.
    const Case cases[] = {
        {"abc\n", 8, "abc\n"},
        {"abc", 4, "ab\n"},
        {"abc", 8, "abc\n"},
        {"", 2, "\n"},
        {"a", 2, "\n"},
    };
    for (const Case &c : cases) {
        char buf[8];
        // The filler makes a forgotten terminator visible: appending to "abc" overwrites its NUL,
        // and the byte after it is an X until a new NUL is written.
        memset(buf, 'X', sizeof buf);
        strcpy(buf, c.in);
        LogCapture cap;
        EXPECT_EQ(str_add_chr_not_exist_tail(buf, c.size, '\n'), 0);
        EXPECT_STREQ(buf, c.want) << c.in << " in " << c.size;
        EXPECT_TRUE(cap.lines().empty());
    }

    // With no NUL in the array, the length has to be bounded by the size. The last two bytes then
    // become the newline and the terminator, giving "ab\n".
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(str_add_chr_not_exist_tail(unterminated, sizeof unterminated, '\n'), 0);
    EXPECT_STREQ(unterminated, "ab\n");
}

TEST(StrTools, AddCharRefusesABufferBelowTwoBytes)
{
    // One byte has room for the terminator but not for a character before it, so the call fails
    // and leaves the byte as it was.
    char buf[1] = {0};
    LogCapture cap;
    EXPECT_EQ(str_add_chr_not_exist_tail(buf, sizeof buf, '\n'), -1);
    EXPECT_EQ(buf[0], 0);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "expr[len+1 <= slen || slen >= 2]: assert failed\n");
}

TEST(StrTools, InPlaceEditsNeverLengthenTheText)
{
    using edit_fn = char *(*)(char *);
    // The extra arguments are bound by lambdas without captures, since those convert to the plain
    // function pointer that edit_fn names.
    struct Case {
        const char *name;
        edit_fn fn;
        const char *in;
        const char *want;
    };
    // str_rtrim stops at a newline or carriage return, so "ab \r" keeps its space too. The case
    // changes are tried on the ASCII neighbours of the letters, which must stay. str_del_range
    // takes a start and a count: 1 and 2 drop "bc" from "abcdef", 4 and 9 are cut off at the end,
    // and a start of 6 is the terminator, so nothing goes. A lone quote is no pair, as one
    // character cannot be both ends.
    const Case cases[] = {
        {"rtrim", str_rtrim, "ab \t\v\f", "ab"},
        {"rtrim", str_rtrim, "ab\n", "ab\n"},
        {"rtrim", str_rtrim, "ab \r", "ab \r"},
        {"rtrim", str_rtrim, "  ", ""},
        {"rtrim_set ;.", [](char *t) { return str_rtrim_set(t, ";."); }, "a.b;.;", "a.b"},
        {"rtrim_chr /", [](char *t) { return str_rtrim_chr(t, '/'); }, "/a//", "/a"},
        {"lower", str_lower, "AbZ@[`{\xc3", "abz@[`{\xc3"},
        {"upper", str_upper, "aBz@[`{\xe3", "ABZ@[`{\xe3"},
        {"del_chars ,;", [](char *t) { return str_del_chars(t, ",;"); }, ",a;b,,c;", "abc"},
        {"del_chr -", [](char *t) { return str_del_chr(t, '-'); }, "-a-b--", "ab"},
        {"del_each_chr -_", [](char *t) { return str_del_each_chr(t, "-_"); }, "a-b_c_", "abc"},
        {"rdelchar .", [](char *t) { return str_rdelchar(t, '.'); }, "a.b.c", "a.bc"},
        {"rdelchar .", [](char *t) { return str_rdelchar(t, '.'); }, "abc", "abc"},
        {"squeeze /", [](char *t) { return str_squeeze_chr(t, '/'); }, "a///b", "a/b"},
        {"squeeze /", [](char *t) { return str_squeeze_chr(t, '/'); }, "//a//b/", "/a/b/"},
        {"strip_ends", str_strip_ends, "abc", "b"},
        {"strip_ends", str_strip_ends, "ab", ""},
        {"strip_ends", str_strip_ends, "a", ""},
        {"strip_pair \"\"", [](char *t) { return str_strip_pair(t, '"', '"'); }, "\"a b\"", "a b"},
        {"strip_pair \"\"", [](char *t) { return str_strip_pair(t, '"', '"'); }, "\"", "\""},
        {"strip_pair \"\"", [](char *t) { return str_strip_pair(t, '"', '"'); }, "\"\"", ""},
        {"strip_pair ()", [](char *t) { return str_strip_pair(t, '(', ')'); }, "(a", "(a"},
        {"del_suffix .txt", [](char *t) { return str_del_suffix(t, ".txt"); }, "f.txt", "f"},
        {"del_suffix .txt", [](char *t) { return str_del_suffix(t, ".txt"); }, "f.TXT", "f.TXT"},
        {"del_suffix .txt", [](char *t) { return str_del_suffix(t, ".txt"); }, "txt", "txt"},
        {"del_range 1 2", [](char *t) { return str_del_range(t, 1, 2); }, "abcdef", "adef"},
        {"del_range 4 9", [](char *t) { return str_del_range(t, 4, 9); }, "abcdef", "abcd"},
        {"del_range 6 1", [](char *t) { return str_del_range(t, 6, 1); }, "abcdef", "abcdef"},
        {"reverse", str_reverse, "abc", "cba"},
        {"reverse", str_reverse, "ab", "ba"},
        {"reverse", str_reverse, "", ""},
    };
    for (const Case &c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        EXPECT_EQ(c.fn(buf), buf);
        EXPECT_STREQ(buf, c.want) << c.name << " [" << c.in << "]";
    }
}

TEST(StrTools, DelStrRemovesTheFirstOccurrenceOnly)
{
    struct Case {
        const char *in;
        const char *piece;
        int rc;
        const char *want;
    };
    // The result is 1 when the piece was found and 0 when not. An empty piece counts as found and
    // leaves the text unchanged.
    const Case cases[] = {
        {"abcabc", "bc", 1, "aabc"},
        {"abcabc", "xy", 0, "abcabc"},
        {"abc", "", 1, "abc"},
        {"abc", "abc", 1, ""},
        {"ab", "abc", 0, "ab"},
    };
    for (const Case &c : cases) {
        char buf[16];
        strcpy(buf, c.in);
        EXPECT_EQ(str_del_str(buf, c.piece), c.rc) << c.in << " - " << c.piece;
        EXPECT_STREQ(buf, c.want) << c.in << " - " << c.piece;
    }
}

TEST(StrTools, CopyDelRangeLeavesTheSourceAlone)
{
    char out[16];
    EXPECT_EQ(str_copy_del_range(out, "abcdef", 2, 3), out);
    EXPECT_STREQ(out, "abf");
    // A count reaching past the end drops the rest of the text, while a start past the end, as in
    // the next call, gives a full copy.
    str_copy_del_range(out, "abcdef", 3, 100);
    EXPECT_STREQ(out, "abc");
    str_copy_del_range(out, "abc", 5, 1);
    EXPECT_STREQ(out, "abc");
}

TEST(StrTools, WipeZeroesEveryCharacter)
{
    char buf[] = "secret";
    str_wipe(buf);
    // Walks the array, not the string, because the first zero would end a string comparison. The
    // terminator is included, so seven bytes are checked.
    for (char ch : buf)
        EXPECT_EQ(ch, 0);
}

TEST(StrTools, RdelcharOfNoneEndsTheProcess)
{
    // The call runs in a child process, so its exit does not end the test run. The last argument
    // is matched against what the child writes to stderr.
    EXPECT_EXIT(str_rdelchar(nullptr, '.'), testing::ExitedWithCode(254), "str!=NULL");
}

TEST(StrTools, PrependKeepsTheTextWhenTheResultDoesNotFit)
{
    struct Case {
        const char *text;
        const char *prefix;
        size_t size;
        int rc;
        const char *want;
        const char *log;
    };
    // Three characters before "defg" need 8 bytes with the terminator and just fit. "hello "
    // before "world" needs 6 + 5 + 1 = 12, so the call returns 34 and must not have moved the old
    // text by then. A null log means that nothing may be logged.
    const Case cases[] = {
        {"cd", "ab", 8, 0, "abcd", nullptr},
        {"defg", "abc", 8, 0, "abcdefg", nullptr},
        {"cd", "", 8, 0, "cd", nullptr},
        {"world", "hello ", 8, 34, "world", "need_size=12 buf_size=8 head=[world]\n"},
        {"x", "0123456789", 8, 34, "x", "need_size=11 buf_size=8 head=[0123456789]\n"},
    };
    for (const Case &c : cases) {
        // The array is larger than the size passed, so the limit under test is the argument and
        // not the real storage.
        char buf[16];
        strcpy(buf, c.text);
        LogCapture cap;
        EXPECT_EQ(str_prepend(buf, c.size, c.prefix), c.rc) << c.prefix << c.text;
        EXPECT_STREQ(buf, c.want);
        if (c.log) {
            ASSERT_FALSE(cap.lines().empty());
            EXPECT_EQ(cap.lines()[0].text, c.log);
        } else {
            EXPECT_TRUE(cap.lines().empty()) << cap.text();
        }
    }

    char buf[8] = "abc";
    LogCapture cap;
    EXPECT_EQ(str_prepend(buf, sizeof buf, nullptr), 22);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(str_prepend(buf, 0, "x"), 22);
    EXPECT_STREQ(buf, "abc");
    EXPECT_TRUE(cap.contains("expr[text!=NULL && size>0 && prefix!=NULL]: assert failed\n"));
}

TEST(StrTools, RejoinPutsTheWholeSetBetweenPartsCutAtTheStartingLength)
{
    struct Case {
        const char *in;
        const char *seps;
        const char *want;
    };
    // Any character of the set cuts the text, but the parts are joined with the whole set. "a,b"
    // with ",;" would become "a,;b"; cut back to the starting 3 characters it is "a,;". Likewise
    // "ab;cd,e" grows to "ab,;cd,;e" and is cut at 7.
    const Case cases[] = {
        {"a,b,c", ",", "a,b,c"},
        {"a,,b,", ",", "a,,b,"},
        {"abc", ",", "abc"},
        {"", ",", ""},
        {"a,b", ",;", "a,;"},
        {"a b c", " ,", "a ,b "},
        {"ab;cd,e", ",;", "ab,;cd,"},
    };
    for (const Case &c : cases) {
        char buf[16];
        strcpy(buf, c.in);
        EXPECT_EQ(str_rejoin(buf, c.seps), 0) << c.in;
        EXPECT_STREQ(buf, c.want) << "[" << c.in << "] at [" << c.seps << "]";
    }
}
