/*
 * Covers searching, comparing, counting and splitting of plain C strings. Most searches return a
 * pointer into the text, which a helper turns into an offset so that tables can hold plain
 * numbers, with -1 for no match. The tests also fix how null is handled, which is not uniform:
 * prefix and suffix tests answer 0, substring searches end the process, and the allocating joins
 * return null.
 */
#include "libpal/string/str_search.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

// Offset of a search result in its text, -1 for none.
long at(const char *text, const char *found) { return found ? found - text : -1; }

}  // namespace

TEST(StrSearch, PrefixAndSuffixTestsFoldOnlyAsciiLetters)
{
    using test_fn = int (*)(const char *, const char *);
    struct Case {
        const char *name;
        test_fn fn;
        const char *text;
        const char *piece;
        int want;
    };
    // '@' and '`', like '[' and '{', differ by 0x20 just as the two cases of a letter do. Folding
    // by that bit alone would wrongly make them equal. An empty piece matches at either end.
    const Case cases[] = {
        {"begins", str_begins, "abc", "ab", 1},
        {"begins", str_begins, "abc", "", 1},
        {"begins", str_begins, "", "", 1},
        {"begins", str_begins, "ab", "abc", 0},
        {"begins", str_begins, "abc", "Ab", 0},
        {"ibegins", str_ibegins, "A b", "a B", 1},
        {"ibegins", str_ibegins, "@x", "`x", 0},
        {"ibegins", str_ibegins, "[x", "{x", 0},
        {"ibegins", str_ibegins, "a", "ab", 0},
        {"ends", str_ends, "x.txt", ".txt", 1},
        {"ends", str_ends, "x.txt", "", 1},
        {"ends", str_ends, "ab", "abc", 0},
        {"ends", str_ends, "x.TXT", ".txt", 0},
        {"iends", str_iends, "x.TXT", ".txt", 1},
        {"iends", str_iends, "ab", "abc", 0},
        {"iends", str_iends, "a@", "a`", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(c.text, c.piece), c.want) << c.name << " [" << c.text << "] [" << c.piece << "]";
    EXPECT_EQ(str_begins(nullptr, "a"), 0);
    EXPECT_EQ(str_iends("a", nullptr), 0);
}

TEST(StrSearch, EnclosedAndAllSameCharacter)
{
    EXPECT_EQ(str_is_enclosed("\"a\"", '"', '"'), 1);
    EXPECT_EQ(str_is_enclosed("\"\"", '"', '"'), 1);
    // One character cannot serve as both the opening and the closing mark, so the length must be
    // at least 2.
    EXPECT_EQ(str_is_enclosed("\"", '"', '"'), 0);
    EXPECT_EQ(str_is_enclosed("(a]", '(', ')'), 0);
    EXPECT_EQ(str_is_all_chr("---", '-'), 1);
    EXPECT_EQ(str_is_all_chr("-+-", '-'), 0);
    // The empty text does not count as all one character.
    EXPECT_EQ(str_is_all_chr("", '-'), 0);
}

TEST(StrSearch, SubstringSearchesIgnoringCaseAndFromTheEnd)
{
    const char *text = "aXbxAxb";
    EXPECT_EQ(at(text, str_istr(text, "XB")), 1);
    EXPECT_EQ(at(text, str_istr(text, "")), 0);
    EXPECT_EQ(at(text, str_istr(text, "xbq")), -1);
    EXPECT_EQ(at("ab", str_istr("ab", "abc")), -1);
    EXPECT_EQ(at(text, str_rstr(text, "xb")), 5);
    // The search from the end respects case: the 'A' at 4 is passed over and the 'a' at 0 is
    // found.
    EXPECT_EQ(at(text, str_rstr(text, "a")), 0);
    EXPECT_EQ(at(text, str_rstr(text, "q")), -1);
    EXPECT_EQ(at("ab", str_rstr("ab", "abc")), -1);
}

TEST(StrSearch, SubstringSearchOfNoneEndsTheProcess)
{
    // The expected output names the failed condition, so the pattern differs with the function and
    // the argument.
    EXPECT_EXIT(str_istr(nullptr, "a"), testing::ExitedWithCode(254), "pstr!=NULL");
    EXPECT_EXIT(str_istr("a", nullptr), testing::ExitedWithCode(254), "psubstr!=NULL");
    EXPECT_EXIT(str_rstr(nullptr, "a"), testing::ExitedWithCode(254), "dst");
    EXPECT_EXIT(str_rstr("a", nullptr), testing::ExitedWithCode(254), "src");
}

TEST(StrSearch, WholeWordSkipsOccurrencesInsideLongerWords)
{
    struct Case {
        const char *text;
        const char *word;
        int icase;
        long want;
    };
    // Letters and digits beside a match reject it, but an underscore does not, so "foo" is found
    // in "foo_bar". In the first case the "bar" at 7 ends "foobar" and is skipped for the one at
    // 11. An empty word finds nothing.
    const Case cases[] = {
        {"foo,foobar,bar", "bar", 0, 11},
        {"foo,foobar,bar", "foo", 0, 0},
        {"foobar", "foo", 0, -1},
        {"xfoo foo", "foo", 0, 5},
        {"foo_bar", "foo", 0, 0},
        {"a9 x9", "9", 0, -1},
        {"FOO,Bar", "bar", 1, 4},
        {"FOO,Bar", "bar", 0, -1},
        {"abc", "", 0, -1},
    };
    for (const Case &c : cases) {
        const char *found = c.icase ? str_word_ifind(c.text, c.word) : str_word_find(c.text, c.word);
        EXPECT_EQ(at(c.text, found), c.want) << c.text << " / " << c.word;
    }

    const char *text = "foobar foo";
    char *next = nullptr;
    // A null result does not end the search: it can mean that the occurrence at hand lay inside a
    // longer word. next then points just past that occurrence, here 3, and the caller goes on from
    // there.
    EXPECT_EQ(str_find_word(text, "foo", &next, 0), nullptr);
    EXPECT_EQ(at(text, next), 3);
    EXPECT_EQ(at(text, str_find_word(next, "foo", &next, 0)), 7);
    EXPECT_EQ(at(text, next), 10);
    EXPECT_EQ(str_find_word(next, "foo", &next, 0), nullptr);
    // A null next is the sign that no occurrence is left, so a loop must test it and not the
    // result.
    EXPECT_EQ(next, nullptr);
}

TEST(StrSearch, SetSearchesAndCounts)
{
    const char *text = "abcabc";
    // The order of the set decides: 'c' is tried before 'b', so the answer is 2 although a 'b'
    // stands at 1.
    EXPECT_EQ(at(text, str_first_of(text, "cb")), 2);
    EXPECT_EQ(at(text, str_first_of(text, "xa")), 0);
    EXPECT_EQ(at(text, str_first_of(text, "xy")), -1);
    // Here the latest position wins whatever the order of the set: 'a' is last at 3 and 'b' at 4.
    EXPECT_EQ(at(text, str_last_of(text, "ab")), 4);
    EXPECT_EQ(at(text, str_last_of(text, "xy")), -1);
    EXPECT_EQ(at(text, str_nth_chr(text, 'b', 2)), 4);
    EXPECT_EQ(at(text, str_nth_chr(text, 'b', 3)), -1);
    // Occurrences are counted from 1, so asking for number 0 finds nothing.
    EXPECT_EQ(at(text, str_nth_chr(text, 'b', 0)), -1);
    EXPECT_EQ(str_count_chr(text, 'c'), 2);
    EXPECT_EQ(str_count_chr("", 'c'), 0);
    EXPECT_EQ(str_count_chars(text, "ac"), 4);
    EXPECT_EQ(str_count_chars(text, ""), 0);
}

TEST(StrSearch, ListMembershipComparesWholeItems)
{
    struct Case {
        const char *word;
        const char *list;
        int want;
    };
    // Found is 0 and missing is -1, so the result must not be used as a truth value. An empty word
    // matches an empty item, as between the two bars of "a||b".
    const Case cases[] = {
        {"stdout", "stdin|stdout|stderr", 0},
        {"stdin", "stdin|stdout|stderr", 0},
        {"stderr", "stdin|stdout|stderr", 0},
        {"std", "stdin|stdout|stderr", -1},
        {"stderrx", "stdin|stdout|stderr", -1},
        {"Stdout", "stdin|stdout|stderr", -1},
        {"", "a||b", 0},
        {"", "a|b", -1},
        {"a", "a", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str_in_list(c.word, c.list, '|'), c.want) << c.word << " in " << c.list;
}

TEST(StrSearch, MultiStringIndex)
{
    // The strings lie one after another and an empty one ends the list. The result counts strings
    // and not bytes, so "bc" gives 1 although it starts at byte 2.
    const char zz[] = "a\0bc\0\0";
    EXPECT_EQ(str_zz_index(zz, "a"), 0);
    EXPECT_EQ(str_zz_index(zz, "bc"), 1);
    EXPECT_EQ(str_zz_index(zz, "b"), -1);
    EXPECT_EQ(str_zz_index(zz, ""), -1);
}

TEST(StrSearch, TokenCopiesUpToTheDelimiterOrLogsAShortOutput)
{
    const char *text = "key=value";
    char out[4];
    LogCapture cap;
    // The returned pointer stands on the delimiter itself, so a caller must step over it before
    // reading the next token. "key" and its NUL fill the 4 bytes.
    EXPECT_EQ(at(text, str_ctok(text, "=", out, 4)), 3);
    EXPECT_STREQ(out, "key");
    EXPECT_TRUE(cap.lines().empty());

    EXPECT_EQ(str_ctok(text, "=", out, 3), nullptr);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_EQ(cap.lines()[0].text, "need_len=4 req_len=3 head=[key=value]\n");

    // Without a delimiter the token runs to the end and the pointer stands on the NUL.
    EXPECT_EQ(at("abc", str_ctok("abc", ",;", out, 4)), 3);
    EXPECT_STREQ(out, "abc");
}

TEST(StrSearch, AllocatingJoinsMakeExactTexts)
{
    char *s = str_dup_cat("ab", "cd");
    EXPECT_STREQ(s, "abcd");
    os_free(s);
    s = str_dup_cat("ab", nullptr);
    EXPECT_STREQ(s, "ab");
    os_free(s);
    EXPECT_EQ(str_dup_cat(nullptr, "cd"), nullptr);

    s = str_dup_addc("ab", '/');
    ASSERT_NE(s, nullptr);
    // Comparing 4 bytes includes the NUL after the slash, which a string comparison would not show
    // separately.
    EXPECT_EQ(std::string(s, 4), std::string("ab/\0", 4));
    os_free(s);
    // Appending a NUL character is refused with null and not treated as a plain copy.
    EXPECT_EQ(str_dup_addc("ab", 0), nullptr);
    EXPECT_EQ(str_dup_addc(nullptr, '/'), nullptr);
}

TEST(StrSearch, CompareLogsEachDifferingPosition)
{
    LogCapture cap;
    // The result is 0 even though the texts differ, so the differences can be read from the log
    // alone.
    EXPECT_EQ(str_cmp_show_dbg("abcd", "axcy"), 0);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "off=1 b=x\n");
    EXPECT_EQ(cap.lines()[1].text, "off=3 d=y\n");
    cap.clear();
    // Texts of different length log nothing at all, not even the missing tail.
    EXPECT_EQ(str_cmp_show_dbg("abcd", "ab"), 0);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST(StrSearch, ByteOrderMarkAndFirstSpace)
{
    const char *bom = "\xef\xbb\xbfx";
    EXPECT_EQ(at(bom, str_skip_bom(bom)), 3);
    // An incomplete mark is ordinary text: the same pointer must come back, and reading must stop
    // at the NUL of these short inputs.
    for (const char *text : {"", "\xef", "\xef\xbb", "\xef\xbb!", "x"})
        EXPECT_EQ(str_skip_bom(text), text) << text;

    struct Case {
        const char *text;
        long want;
    };
    // Without a space the result points at the NUL, so its offset is the text length and never -1.
    // The byte 0xa0 does not count as a space.
    const Case cases[] = {{"ab cd", 2}, {"ab\tcd", 2}, {"ab\rcd", 2}, {"abcd", 4}, {"", 0}, {"\xa0x", 2}};
    for (const Case &c : cases)
        EXPECT_EQ(at(c.text, str_find_space(c.text)), c.want) << c.text;
}
