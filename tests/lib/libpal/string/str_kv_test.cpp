/*
 * Tests cutting, searching and rewriting of delimited text: substrings, fields, tokens, key and
 * value lists, query strings and line tables. Separators are given as a set of characters, and
 * three ways of splitting must be kept apart: fields count empty places, tokens skip runs of
 * separators, and lookups trim what they compare. Results go into a caller's buffer or come back
 * as a new block, which take() copies and frees. Oversized input is checked through return values
 * and, in several tests, through captured log lines.
 */
#include "libpal/string/str_kv.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

// A new text taken over and freed; "(none)" for none.
std::string take(char *text)
{
    // The copy comes first because the block is gone after os_free.
    std::string s = text ? text : "(none)";
    os_free(text);
    return s;
}

}  // namespace

TEST(StrKv, SubstringsAreCutToTheTextAndTheBuffer)
{
    // The two forms treat limits differently. "hello" from 0 for 5 gives "he" in a buffer of 3,
    // while the allocated form returns it whole. A start at or past the end gives an empty text in
    // the buffer but no block at all.
    struct Case {
        const char *text;
        size_t start, length, size;
        const char *want, *dup;
    };
    const Case cases[] = {
        {"hello", 1, 3, 10, "ell", "ell"},    {"hello", 2, 100, 10, "llo", "llo"},
        {"hello", 0, 5, 3, "he", "hello"},    {"hello", 5, 1, 10, "", "(none)"},
        {"hello", 99, 1, 10, "", "(none)"},   {"", 0, 1, 10, "", "(none)"},
    };
    for (const Case &c : cases) {
        // The old content shows that an empty result is really written.
        char buf[16] = "xyz";
        EXPECT_STREQ(str_substr_buf(c.text, c.start, c.length, buf, c.size), c.want) << c.text << c.start;
        EXPECT_EQ(take(str_substr(c.text, c.start, c.length)), c.dup);
    }

    struct SepCase {
        const char *text;
        size_t size;
        const char *want;
    };
    // The cut is at the last separator: "a/b/c" gives "a/b". Without a separator the whole text is
    // taken and shortened to the buffer, so "abcdef" in 4 bytes gives "abc".
    const SepCase seps[] = {{"a/b/c", 10, "a/b"}, {"abc/def", 6, "abc"}, {"abcdef", 4, "abc"}, {"/x", 2, ""}};
    for (const SepCase &c : seps) {
        char buf[16];
        EXPECT_STREQ(str_get_sep_max_substr_buf(c.text, '/', buf, c.size), c.want) << c.text;
    }
}

TEST(StrKv, SubstringMisuseEndsTheProcess)
{
    char buf[8];
    // EXPECT_EXIT runs the call in a child process, so the expected exit with code 254 does not
    // end the test program.
    EXPECT_EXIT(str_substr_buf("abc", 0, 0, buf, sizeof buf), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(str_substr_buf(nullptr, 0, 1, buf, sizeof buf), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(str_substr("abc", 1, 0), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(str_get_sep_max_substr_buf("abc", '/', buf, 1), testing::ExitedWithCode(254), "");
}

TEST(StrKv, FieldsCountEmptyOnesAndMustFitWithTheirNul)
{
    // Fields count from 0 and empty ones have a number: "a,,c" holds "a", "" and "c", so field 3
    // does not exist. Even an empty text has field 0. A field too long for the buffer is refused,
    // not shortened.
    struct Case {
        const char *text, *seps;
        int n;
        size_t size;
        const char *want;  // none: no field
    };
    const Case cases[] = {
        {"a,,c", ",", 1, 8, ""},     {"a,,c", ",", 3, 8, nullptr}, {"a,,c", ",", 2, 8, "c"},
        {"", ",", 0, 8, ""},         {"a;b,c", ",;", 2, 8, "c"},   {"abc,d", ",", 0, 4, "abc"},
        {"abcd,e", ",", 0, 4, nullptr}, {"a,b", ",", -1, 8, nullptr},
    };
    for (const Case &c : cases) {
        char buf[8];
        char *got = str_get_field_buf(c.text, c.seps, c.n, buf, c.size);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.text << " " << c.n;
        else
            EXPECT_EQ(got, nullptr) << c.text << " " << c.n;
    }

    LogCapture cap;
    char buf[4];
    EXPECT_EQ(str_get_field_buf("abcd", ",", 0, buf, sizeof buf), nullptr);
    // need_len includes the NUL: four characters plus one.
    EXPECT_TRUE(cap.contains("need_len=5 req_len=4 head=[abcd]"));
}

TEST(StrKv, KeyAndValueAreTheFirstTwoFields)
{
    char key[8], val[8];
    ASSERT_EQ(str_get_key_and_val("a=b=c", "=", key, sizeof key, val, sizeof val), 0);
    EXPECT_STREQ(key, "a");
    // The value ends at the second '=', because it is simply field 1. str_kv_get_eq differs here:
    // it keeps "a=b" for "k=a=b".
    EXPECT_STREQ(val, "b");
    EXPECT_EQ(str_get_key_and_val("a=", "=", key, sizeof key, val, sizeof val), 0);
    EXPECT_STREQ(val, "");
    // "flag" has no second field and fails, whereas "a=" has an empty one and succeeds.
    EXPECT_EQ(str_get_key_and_val("flag", "=", key, sizeof key, val, sizeof val), -1);
    // Ten characters and a NUL do not fit in 8 bytes. The next call checks the same limit for the
    // value.
    EXPECT_EQ(str_get_key_and_val("longer_key=1", "=", key, sizeof key, val, sizeof val), -1);
    EXPECT_EQ(str_get_key_and_val("k=longer_val", "=", key, sizeof key, val, sizeof val), -1);
}

TEST(StrKv, TokensSkipRunsOfSeparators)
{
    char text[] = "  a  b,c ";
    EXPECT_STREQ(str_tok_at(text, " ,", 2), "c");
    struct Case {
        int n;
        const char *want;
    };
    // The leading blanks and the double blank produce no empty tokens, so the numbering runs a, b,
    // c. Numbers outside 0 to 2 yield none.
    const Case cases[] = {{0, "a"}, {1, "b"}, {2, "c"}, {3, "(none)"}, {-1, "(none)"}};
    for (const Case &c : cases)
        EXPECT_EQ(take(str_tok_at_dup("  a  b,c ", " ,", c.n)), c.want) << c.n;
    EXPECT_EQ(take(str_tok_at_dup(nullptr, " ", 0)), "(none)");
}

TEST(StrKv, BooleanWordsIgnoreCase)
{
    struct Case {
        const char *text;
        int want;
    };
    // The whole text must be one known word: "on " with its blank and "yes,no" are unknown and
    // give -1, which is distinct from 0 for false.
    const Case cases[] = {
        {"Yes", 1},     {"UNUSED", 0},      {"maybe", -1}, {"running", 1}, {"Unavailable", 0},
        {"t", 1},       {"f", 0},           {"", -1},      {"on ", -1},    {"yes,no", -1},
        {"available", 1}, {"enabledddddddd", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str_to_bool(c.text), c.want) << c.text;

    LogCapture cap;
    // Sixteen characters plus a NUL need 17 bytes, one more than the internal buffer has. The
    // result is the same -1 as for an unknown word, but it is logged.
    EXPECT_EQ(str_to_bool("unavailable12345"), -1);
    EXPECT_TRUE(cap.contains("need_size=17 buf_size=16"));
    EXPECT_EQ(str_to_bool(nullptr), -1);
}

TEST(StrKv, ListMembershipTrimsTokens)
{
    // Here 0 means found and -1 means absent. An empty word is not found even though the list has
    // an empty place between two commas.
    struct Case {
        const char *list, *word;
        int want;
    };
    const Case cases[] = {
        {"a, b ,,c", "b", 0}, {"a, b ,,c", "c", 0}, {"a, b ,,c", "", -1},
        {"a, b ,,c", "d", -1}, {"", "a", -1},        {" lua | crond ", "crond", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str_list_has(c.list, ",|", c.word), c.want) << c.list << " / " << c.word;
}

TEST(StrKv, LookupFindsTheFirstTrimmedKeyAndStopsAtATokenWithoutEquals)
{
    struct Case {
        const char *text, *seps, *key;
        int rc;
        const char *want;
    };
    // Empty tokens are passed over, but a token with text or blanks and no '=' ends the search, so
    // a key behind "flag" or "# comment" is not found. "#k=v" does contain '=' and is an ordinary
    // pair with the key "#k", so the search goes on to "k=w".
    const Case cases[] = {
        {"a = 1 & b=2", "&", "b", 0, "2"},
        {"a=1&flag&b=2", "&", "b", -1, ""},
        {"a=1&&b=2&", "&", "b", 0, "2"},
        {"b=1&b=2", "&", "b", 0, "1"},
        {"k=a=b", "&", "k", 0, "a=b"},
        {"k=", "&", "k", 0, ""},
        {"a=1", "&", "c", -1, ""},
        {"a=1", "&", "", -1, ""},
        {"=x", "&", "", 0, "x"},
        {"", "&", "a", -1, ""},
        {"# comment\nk=v", "\n", "k", -1, ""},
        {"#k=v\nk=w", "\n", "k", 0, "w"},
        {"\n  \nk=v", "\n", "k", -1, ""},
        {"NAME=x\r\n\r\nID=y\r\n", "\r\n", "ID", 0, "y"},
    };
    for (const Case &c : cases) {
        char out[16] = "old";
        EXPECT_EQ(str_kv_get_eq(c.text, c.seps, c.key, out, sizeof out), c.rc) << c.text;
        // For failed lookups the buffer content is left unchecked.
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.want) << c.text;
        }
    }

    char out[16];
    // Blanks inside the key count, while the tab before ':' and the blanks around the value are
    // trimmed.
    EXPECT_EQ(str_kv_get("x: 1\nmodel name\t: ARM v7 \n", "\n", ':', "model name", out, sizeof out), 0);
    EXPECT_STREQ(out, "ARM v7");
    EXPECT_EQ(str_kv_get_line("A=1\r\nB= 2 \r\n", "B", out, sizeof out), 0);
    EXPECT_STREQ(out, "2");
}

TEST(StrKv, OverlongValuesAndTokensAreReported)
{
    {
        LogCapture cap;
        char out[4] = "old";
        // The key is found, so the result is 0 although the value does not fit. The buffer then
        // holds an empty text, and the log gives the needed size: five characters plus a NUL.
        EXPECT_EQ(str_kv_get_eq("k=12345", "&", "k", out, sizeof out), 0);
        EXPECT_STREQ(out, "");
        EXPECT_TRUE(cap.contains("need_size=6 buf_size=4 head=[12345]"));
    }

    // Two characters for "k=" and 8189 for the value make 8191, which with the NUL exactly fills
    // the limit of 8192. The other value makes a token of 8192 bytes that needs 8193.
    std::string fits = "k=" + std::string(8189, 'v');  // 8191 bytes
    std::string big(8192 - 2, 'v');
    char *out = (char *)os_malloc(8192);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(str_kv_get_eq(fits.c_str(), "&", "k", out, 8192), 0);
    EXPECT_EQ(strlen(out), 8189u);
    {
        LogCapture cap;
        std::string text = "a=1&k=" + big + "&b=2";
        // A token that is too long ends the search, so "b" behind it is not reached. The reverse
        // lookup below stops at it too, but "a" stands in front of it and is still found.
        EXPECT_EQ(str_kv_get_eq(text.c_str(), "&", "b", out, 8192), -1);
        EXPECT_TRUE(cap.contains("need_len=8193 req_len=8192"));
        EXPECT_EQ(str_kv_find_key(text.c_str(), "&", '=', "2", out, 8192), -1);
        EXPECT_EQ(str_kv_get_eq(text.c_str(), "&", "a", out, 8192), 0);
    }
    os_free(out);
}

TEST(StrKv, UnquotingRemovesOneMatchingPair)
{
    // D has two different quotes and F a single one, so neither forms a pair and both stay as they
    // are. E is a pair around nothing and becomes empty.
    const char *text = "A='x y'\nB=\"q\"\nC=[z]\nD='u\"\nE=''\nF='\n";
    struct Case {
        const char *key, *want;
    };
    const Case cases[] = {{"A", "x y"}, {"B", "q"}, {"C", "z"}, {"D", "'u\""}, {"E", ""}, {"F", "'"}};
    for (const Case &c : cases) {
        char out[16];
        ASSERT_EQ(str_kv_get_line_unquote(text, c.key, out, sizeof out), 0) << c.key;
        EXPECT_STREQ(out, c.want) << c.key;
    }
    char out[16];
    EXPECT_EQ(str_kv_get_unquote("a:'1'; b:[2]", ";", ':', "b", out, sizeof out), 0);
    EXPECT_STREQ(out, "2");
    EXPECT_EQ(str_kv_get_line_unquote(text, "G", out, sizeof out), -1);
}

TEST(StrKv, BracketValueRunsFromTheFirstOpenToTheLastClose)
{
    struct Case {
        const char *text;
        size_t size;
        int rc;
        const char *want;
    };
    // In the first row the value starts after the first '[' and ends before the last ']', so the
    // inner ']' is kept. In "] [x" the last ']' comes before the '[', which is refused. A result
    // too long for the buffer fails with -1, unlike in str_kv_get_eq.
    const Case cases[] = {
        {"k=v [inner] tail]\n", 16, 0, "inner] tail"},
        {"k=[]", 16, 0, ""},
        {"k=no brackets", 16, -1, ""},
        {"k=] [x", 16, -1, ""},
        {"k=[toolong]", 4, -1, ""},
        {"j=[x]", 16, -1, ""},
    };
    for (const Case &c : cases) {
        char out[16];
        EXPECT_EQ(str_kv_get_bracket(c.text, "k", out, c.size), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.want);
        }
    }
}

TEST(StrKv, ReverseLookupSkipsTokensWithoutEquals)
{
    char out[16];
    // The search goes past "flag" to reach the value 3, where the lookup by key would have
    // stopped.
    EXPECT_EQ(str_kv_find_key("a=1&flag& c = 3 ", "&", '=', "3", out, sizeof out), 0);
    EXPECT_STREQ(out, "c");
    EXPECT_EQ(str_kv_find_key("a=1&b=2", "&", '=', "x", out, sizeof out), -1);
}

TEST(StrKv, QueryValuesAreDecodedAndAddedEscaped)
{
    char out[32];
    EXPECT_EQ(str_query_get("a=1&b=x%20y%26", "b", out, sizeof out), 0);
    EXPECT_STREQ(out, "x y&");
    EXPECT_EQ(str_query_get("a=1", "b", out, sizeof out), -1);
    // Decoded, "1 2" and its NUL would fit in 4 bytes, yet the call is refused. Callers need a
    // buffer larger than the decoded length.
    EXPECT_EQ(str_query_get("a=1%202", "a", out, 4), -1);

    // The first two additions use 7 + 9 = 16 characters. Adding "&c=1" would make 20, which needs
    // 21 bytes with the NUL, so the third call returns the text unchanged and logs it.
    char q[20] = "";
    EXPECT_STREQ(str_query_add(q, sizeof q, "a", "x y"), "a=x%20y");
    EXPECT_STREQ(str_query_add(q, sizeof q, "b", "&="), "a=x%20y&b=%26%3D");
    {
        LogCapture cap;
        EXPECT_STREQ(str_query_add(q, sizeof q, "c", "1"), "a=x%20y&b=%26%3D");
        EXPECT_FALSE(cap.lines().empty());
    }
    EXPECT_EQ(str_query_get(q, "b", out, sizeof out), 0);
    EXPECT_STREQ(out, "&=");
}

TEST(StrKv, SetRewritesTheTextUnderEachMode)
{
    struct Case {
        const char *text;
        int mode;
        const char *key, *want;
    };
    // The result is 0 even when the mode leaves the text alone, as when STR_KV_SET_EXIST finds no
    // such key. Deleting removes each pair with the key, and "ab" is not taken for "a". Replacing
    // a value keeps empty places and a trailing separator.
    const Case cases[] = {
        {"a=1&b=2", STR_KV_SET_ALWAYS, "b", "a=1&b=3"},
        {"a=1&b=2", STR_KV_SET_NOT_EXIST, "c", "a=1&b=2&c=3"},
        {"a=1&b=2", STR_KV_SET_EXIST, "c", "a=1&b=2"},
        {"a=1&b=2", STR_KV_DEL_EXIST, "a", "b=2"},
        {"a=1&b=2", STR_KV_SET_ALWAYS, "c", "a=1&b=2&c=3"},
        {"a=1&b=2", STR_KV_SET_NOT_EXIST, "b", "a=1&b=2"},
        {"a=1&b=2", STR_KV_SET_EXIST, "a", "a=3&b=2"},
        {"a=1&b=2&a=4", STR_KV_DEL_EXIST, "a", "b=2"},
        {"ab=1", STR_KV_SET_ALWAYS, "a", "ab=1&a=3"},
        {"", STR_KV_SET_ALWAYS, "a", "a=3"},
        {"", STR_KV_SET_EXIST, "a", ""},
        {"a=1", STR_KV_DEL_EXIST, "a", ""},
        {"a=1&&b=2&", STR_KV_SET_EXIST, "b", "a=1&&b=3&"},
    };
    for (const Case &c : cases) {
        char text[32];
        // The text is edited in place, so each row works on a writable copy with room to grow.
        strcpy(text, c.text);
        EXPECT_EQ(str_kv_set(text, sizeof text, "&", c.mode, c.key, "3"), 0) << c.text << " " << c.mode;
        EXPECT_STREQ(text, c.want) << c.text << " " << c.mode;
    }
}

TEST(StrKv, SetLeavesTheTextWhenTheResultDoesNotFit)
{
    char text[12] = "a=1&b=2";
    {
        LogCapture cap;
        // "a=1&b=2&c=33" has 12 characters and needs 13 bytes, one more than the buffer. The later
        // "a=123456&b=2" misses by the same single byte.
        EXPECT_EQ(str_kv_set(text, sizeof text, "&", STR_KV_SET_ALWAYS, "c", "33"), -1);
        EXPECT_STREQ(text, "a=1&b=2");
        EXPECT_TRUE(cap.contains("need_size="));
        EXPECT_EQ(str_kv_set(text, sizeof text, "&", STR_KV_SET_ALWAYS, "a", "123456"), -1);
        EXPECT_STREQ(text, "a=1&b=2");
    }
    // The whole buffer is usable: the result and its NUL fill it.
    EXPECT_EQ(str_kv_set(text, sizeof text, "&", STR_KV_SET_ALWAYS, "a", "12345"), 0);
    EXPECT_STREQ(text, "a=12345&b=2");
}

TEST(StrKv, ModesHaveNames)
{
    struct Case {
        int mode;
        const char *name;
    };
    // The names are tied to plain numbers. 0 and 5, just outside the range, give an empty text and
    // not null.
    const Case cases[] = {{1, "set_always"}, {2, "set_not_exist"}, {3, "set_exist"},
                          {4, "del_exist"},  {0, ""},              {5, ""}};
    for (const Case &c : cases)
        EXPECT_STREQ(str_kv_mode_name(c.mode), c.name);
}

TEST(StrKv, LineTokensAreFoundByKeyOrBySubstring)
{
    const char *text = "eth0 up 1500\neth1 down  9000 \n\nlo up\n";
    // a is the number of the token compared with the key, and b the number of the token returned.
    // {"down", 1, 0} finds the line whose token 1 is "down" and returns its token 0, "eth1". A
    // line that matches but is too short, as "lo" is for token 2, gives none.
    struct Case {
        const char *key;
        int a, b;
        const char *want;
    };
    const Case cases[] = {
        {"eth1", 0, 2, "9000"}, {"eth0", 0, 1, "up"}, {"down", 1, 0, "eth1"},
        {"lo", 0, 2, "(none)"}, {"wlan0", 0, 1, "(none)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(take(str_lines_find_tok(text, " ", c.key, c.a, c.b)), c.want) << c.key;

    const char *cpu = "processor\t: 0\nmodel name\t: ARM v7 rev 1 \nmodel\n";
    // "model" need only occur somewhere in the line, so the "model name" line is taken before the
    // later "model" line, and token 1 after the ':' is returned trimmed.
    EXPECT_EQ(take(str_lines_find_sub_tok(cpu, "model", ":", 1)), "ARM v7 rev 1");
    EXPECT_EQ(take(str_lines_find_sub_tok(cpu, "processor", ":", 1)), "0");
    EXPECT_EQ(take(str_lines_find_sub_tok(cpu, "Hardware", ":", 1)), "(none)");
}
