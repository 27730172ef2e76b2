/*
 * Checks the escapers for JSON, one-line tab text, multi-strings and CSV through literal tables.
 * The tables for the two core escapers go through one helper that runs the same input as a count,
 * an unbounded write, an exact fit and a write one byte short. The wrappers are then tried with
 * null, empty and oversized input, and their reports are read from a log capture. Another test
 * feeds tab output to the unescaper and expects the first text back.
 */
#include "libpal/string/str_escape2.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "libpal/string/str_escape.h"
#include "support/log_capture.h"

namespace {

using namespace std::string_literals;

using imp_fn = size_t (*)(const char *, size_t, char *, size_t);

struct Case {
    std::string in, want;
};

// Counting, unbounded writing and bounded writing of exactly the size counted
// agree; one byte less is an overflow that empties the output.
void expect_form(imp_fn imp, const Case &c)
{
    // A null output only counts, and the count includes the final NUL: the five bytes of a, tab,
    // b, quote, c become seven, so need is 8.
    size_t need = imp(c.in.data(), c.in.size(), nullptr, 0);
    EXPECT_EQ(need, c.want.size() + 1) << c.in;

    // The nonzero filler makes a forgotten NUL show up as an extra character in the comparison.
    // Size 0 with a real buffer means no bound.
    std::string out(need, '\x7f');
    EXPECT_EQ(imp(c.in.data(), c.in.size(), out.data(), 0), need);
    EXPECT_EQ(std::string(out.c_str()), c.want);

    out.assign(need, '\x7f');
    EXPECT_EQ(imp(c.in.data(), c.in.size(), out.data(), need), need);
    EXPECT_EQ(std::string(out.c_str()), c.want);

    // Empty input needs 1 byte, so need - 1 would be 0, which asks for an unbounded write instead
    // of an overflow.
    if (c.in.empty())
        return;
    LogCapture cap;
    out.assign(need, '\x7f');
    EXPECT_EQ(imp(c.in.data(), c.in.size(), out.data(), need - 1), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_TRUE(cap.contains("need_size=" + std::to_string(need) + " buf_size=" + std::to_string(need - 1)))
        << cap.text();
}

std::string all_bytes()
{
    std::string s;
    // The counter is an int because a char could not reach 256 and the loop would not end. NUL is
    // left out since the text is passed on as a C string.
    for (int c = 1; c < 256; c++)
        s += (char)c;
    return s;
}

}  // namespace

TEST(StrEscape2, JsonFormEscapesQuotesBackslashesAndControls)
{
    const Case cases[] = {
        {"a\tb\"c", "a\\tb\\\"c"},
        {"\x01", "\\u0001"},
        {"\\", "\\\\"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"\x1f\x0b\x7f\xe9/", "\\u001F\\u000B\x7f\xe9/"},
        {"a\0b"s, "a\\u0000b"},
        {"", ""},
    };
    for (const Case &c : cases)
        expect_form(str_escape_json_imp, c);
}

TEST(StrEscape2, TabFormEscapesLineBreaksTabsNulAndBackslash)
{
    // Unlike the JSON form, this one leaves quotes and controls such as 0x01 and 0x0b as they are.
    const Case cases[] = {
        {"\n", "\\n"},
        {"\\", "\\\\"},
        {"a\tb\r\n", "a\\tb\\r\\n"},
        {"\b\f", "\\b\\f"},
        {"x\0y"s, "x\\0y"},
        {"\x01\x0b\x1f\"'\x7f\xe9", "\x01\x0b\x1f\"'\x7f\xe9"},
        {"", ""},
    };
    for (const Case &c : cases)
        expect_form(str_escape_tab_imp, c);
}

TEST(StrEscape2, TabFormStaysOnOneLineAndReadsBack)
{
    const std::string text = all_bytes();
    char *esc = str_escape_tab_alloc(text.c_str());
    ASSERT_NE(esc, nullptr);
    EXPECT_EQ(strchr(esc, '\n'), nullptr);
    EXPECT_EQ(strchr(esc, '\r'), nullptr);
    size_t len = 0;
    char *back = str_unescape_cstr_alloc(esc, &len);
    ASSERT_NE(back, nullptr);
    // len counts the final NUL, hence the minus one.
    EXPECT_EQ(std::string(back, len - 1), text);
    os_free(back);
    os_free(esc);
}

TEST(StrEscape2, WrappersEmptyTheOutputForNoTextAndAllocateTheRest)
{
    char out[16] = "xyz";
    EXPECT_STREQ(str_escape_json(nullptr, out, sizeof out), "");
    strcpy(out, "xyz");
    EXPECT_STREQ(str_escape_tab_buf("", out, sizeof out), "");
    EXPECT_STREQ(str_escape_json("a\"b", out, sizeof out), "a\\\"b");
    EXPECT_STREQ(str_escape_tab_buf("a\nb", out, sizeof out), "a\\nb");
    {
        LogCapture cap;
        // Each control takes six bytes, so the whole text would need 19. The report says 13
        // because it gives the size reached at the overflow: two escapes and the NUL.
        EXPECT_STREQ(str_escape_json("\x01\x02\x03", out, 12), "");
        EXPECT_TRUE(cap.contains("need_size=13 buf_size=12"));
    }

    struct Alloc {
        char *(*fn)(const char *);
        const char *in, *want;
    };
    const Alloc allocs[] = {
        {str_escape_json_alloc, "t\tq\"", "t\\tq\\\""}, {str_escape_json_alloc, nullptr, ""},
        {str_escape_tab_alloc, "a\\b\n", "a\\\\b\\n"},  {str_escape_tab_alloc, "", ""},
        {str_escape_csv_alloc, "a,\"b\"", "\"a,\\\"b\\\"\""}, {str_escape_csv_alloc, nullptr, ""},
    };
    for (const Alloc &a : allocs) {
        char *got = a.fn(a.in);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, a.want) << (a.in ? a.in : "(none)");
        os_free(got);
    }
}

TEST(StrEscape2, WritersWithoutOutputEndTheProcess)
{
    // The core functions take a null output as a request to count; these wrappers end the process
    // with code 254, so each call runs in a child.
    EXPECT_EXIT(str_escape_json("a", nullptr, 4), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(str_escape_tab_buf("a", nullptr, 4), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(str_escape_csv("a", nullptr, 4), testing::ExitedWithCode(254), "");
}

TEST(StrEscape2, MultiStringKeepsItsInnerAndFinalNuls)
{
    struct ZzCase {
        std::string zz;
        size_t limit;
        const char *want;
        bool report;
    };
    // Limit 0 lets the double NUL mark the end. With limit 4 only "abc" and one NUL are seen, so
    // the result is that of an empty multi-string, plus a report.
    const ZzCase cases[] = {
        {"a\0b\0\0"s, 0, "a\\0b\\0\\0", false},
        {"a\tb\0c\\\0\0"s, 0, "a\\tb\\0c\\\\\\0\\0", false},
        {"\0\0"s, 0, "\\0\\0", false},
        {"abc\0d\0\0"s, 4, "\\0\\0", true},
    };
    for (const ZzCase &c : cases) {
        LogCapture cap;
        char out[32] = "xyz";
        EXPECT_STREQ(str_escape_tab_zz_buf(c.zz.data(), c.limit, out, sizeof out), c.want);
        EXPECT_EQ(cap.contains("[abc] error: not zz end"), c.report) << cap.text();
    }

    LogCapture cap;
    char small[8] = "xyz";
    // The literal's own NUL completes the double NUL. Escaped, that is 1+2+1+2+2 = 8 bytes, and
    // the NUL makes 9.
    EXPECT_STREQ(str_escape_tab_zz_buf("a\0b\0", 0, small, sizeof small), "");
    EXPECT_TRUE(cap.contains("need_size=9 buf_size=8"));
}

TEST(StrEscape2, CsvQuotesAFieldWithACommaOnly)
{
    struct CsvCase {
        const char *in, *want;
    };
    // Inner quotes get a backslash with or without a comma; only the enclosing pair depends on it.
    const CsvCase cases[] = {
        {"a,b", "\"a,b\""},          {"ab", "ab"},        {"a\tb,c", "\"a\\tb,c\""},
        {"\"a,b\"", "\"\\\"a,b\\\"\""}, {"say \"hi\"", "say \\\"hi\\\""}, {"", ""},
    };
    for (const CsvCase &c : cases) {
        char out[32] = "xyz";
        EXPECT_STREQ(str_escape_csv(c.in, out, sizeof out), c.want) << c.in;
    }

    LogCapture cap;
    char out[6] = "keep";
    // nsize counts the NUL: "a,bc" gives 5+2 = 7, over 6, and the buffer keeps its old text. "a,b"
    // gives 4+2 = 6 and just fits.
    EXPECT_STREQ(str_escape_csv("a,bc", out, sizeof out), "keep");
    EXPECT_TRUE(cap.contains("expr[dsize >= (nsize + 2)]: assert failed"));
    EXPECT_STREQ(str_escape_csv("a,b", out, sizeof out), "\"a,b\"");
}
