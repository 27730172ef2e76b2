/*
 * Changes and reads the query part of URLs held in fixed buffers, then compares the whole text.
 * The setters receive no size, so they work on arrays of URL_BUF_SIZE bytes, which Url provides. A
 * change either succeeds and rewrites the text or returns -1 and leaves it alone, with the reason
 * logged through a line that LogCapture can inspect. The readers take the URL as constant text and
 * fall back to a default when the key is absent.
 */
#include "libpal/string/url_query.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

// Puts a URL into a writable array of the size the setters expect. Text that is too long is cut,
// and the array is terminated either way.
struct Url {
    char text[URL_BUF_SIZE];
    explicit Url(const std::string &s) { snprintf(text, sizeof text, "%s", s.c_str()); }
};

}  // namespace

TEST(UrlQuery, SetQueryUnderEachMode)
{
    struct Case {
        const char *url, *key, *val;
        int mode;
        const char *want;
    };
    // A mode that finds nothing to do still returns 0, and the query may be rewritten even so:
    // "/x?" loses its question mark. In "a=1&&a=1&" the items are a=1, empty, a=1 and empty;
    // keeping the first of each leaves "a=1&". Escaping the ampersand and equals sign in a value
    // keeps it from being read as further items.
    const Case cases[] = {
        {"/x?a=1&b=2", "b", "9", STR_KV_SET_ALWAYS, "/x?a=1&b=9"},
        {"/x?a=1", "b", "9", STR_KV_SET_ALWAYS, "/x?a=1&b=9"},
        {"/x", "b", "9", STR_KV_SET_ALWAYS, "/x?b=9"},
        {"/x?", "b", "9", STR_KV_SET_ALWAYS, "/x?b=9"},
        {"/x?b=2", "b", "9", STR_KV_SET_NOT_EXIST, "/x?b=2"},
        {"/x?a=1", "b", "9", STR_KV_SET_NOT_EXIST, "/x?a=1&b=9"},
        {"/x", "b", "9", STR_KV_SET_NOT_EXIST, "/x?b=9"},
        {"/x?b=2", "b", "9", STR_KV_SET_EXIST, "/x?b=9"},
        {"/x?a=1", "b", "9", STR_KV_SET_EXIST, "/x?a=1"},
        {"/x?", "b", "9", STR_KV_SET_EXIST, "/x"},
        {"/x", "b", "9", STR_KV_SET_EXIST, "/x"},
        {"/x?a=1&b=2", "b", "", STR_KV_DEL_EXIST, "/x?a=1"},
        {"/x?b=2", "b", "", STR_KV_DEL_EXIST, "/x"},
        {"/x?b=2&a=1", "b", "", STR_KV_DEL_EXIST, "/x?a=1"},
        {"/x?", "b", "", STR_KV_DEL_EXIST, "/x"},
        // A key that is a prefix of another does not match it.
        {"/x?bb=1", "b", "9", STR_KV_SET_ALWAYS, "/x?bb=1&b=9"},
        {"/x?bb=1", "b", "", STR_KV_DEL_EXIST, "/x?bb=1"},
        // Repeated items come back once after any change.
        {"/x?a=1&a=1", "c", "9", STR_KV_SET_EXIST, "/x?a=1"},
        {"/x?a=1&&a=1&", "c", "9", STR_KV_SET_EXIST, "/x?a=1&"},
        // Values are escaped as query arguments, keys are not.
        {"/x", "k", "a b&c=d", STR_KV_SET_ALWAYS, "/x?k=a%20b%26c%3Dd"},
        {"http://u:p@h/x?b=2", "b", "9", STR_KV_SET_ALWAYS, "http://u:p@h/x?b=9"},
    };
    for (const Case &c : cases) {
        Url u(c.url);
        EXPECT_EQ(url_set_query_esc(u.text, c.key, c.val, c.mode), 0) << c.url << " " << c.mode;
        EXPECT_STREQ(u.text, c.want) << c.url << " " << c.mode;
    }
}

TEST(UrlQuery, RefusedChangesLeaveTheUrlAndSayWhy)
{
    struct Case {
        const char *key, *val;
        int escape, mode;
        const char *error;
    };
    // An unescaped value with an ampersand is refused, because it would split into two items. An
    // empty value is refused by the setting modes tried here, while STR_KV_DEL_EXIST accepts it in
    // the table above.
    const Case cases[] = {
        {nullptr, "1", 1, STR_KV_SET_ALWAYS, "key or val cannot be null"},
        {"k", nullptr, 1, STR_KV_SET_ALWAYS, "key or val cannot be null"},
        {"", "1", 1, STR_KV_SET_ALWAYS, "key cannot be empty"},
        {"a=b", "1", 1, STR_KV_SET_ALWAYS, "key cannot contain [;/\\\"'?:@# &=]"},
        {"a b", "1", 1, STR_KV_SET_ALWAYS, "key cannot contain [;/\\\"'?:@# &=]"},
        {"a", "1&2", 0, STR_KV_SET_ALWAYS, "escape_val cannot contain [&]"},
        {"a", "", 1, STR_KV_SET_ALWAYS, "val cannot be empty"},
        {"a", "", 0, STR_KV_SET_EXIST, "val cannot be empty"},
        {"a", "1", 1, 7, "mode is unkown"},
    };
    for (const Case &c : cases) {
        Url u("/x?a=1");
        LogCapture cap;
        EXPECT_EQ(url_set_query(u.text, c.key, c.val, c.escape, c.mode), -1) << c.error;
        EXPECT_STREQ(u.text, "/x?a=1");
        EXPECT_TRUE(cap.contains(std::string("error: ") + c.error + "\n")) << cap.text();
    }
    // A message starts with the arguments and the name of the mode, so a refused call can be
    // recognised from the log alone.
    Url u("/x?a=1");
    LogCapture cap;
    url_set_query(u.text, "a b", "v", 1, STR_KV_SET_ALWAYS);
    EXPECT_TRUE(cap.contains("url=[/x?a=1] key=[a b] val=[v] escape=[1] mode=[set_always] error: "));
}

TEST(UrlQuery, LoggedUrlsHaveTheirSecretsMasked)
{
    Url u("http://me:secret@h/x?key=abc&alg=rc4&n=1");
    LogCapture cap;
    // The unescaped ampersand makes the call fail and so forces a log line. The password and the
    // values of key and alg are masked while n stays readable. The new value is masked as well,
    // since it belongs to a masked key.
    EXPECT_EQ(url_set_query(u.text, "key", "x&y", 0, STR_KV_SET_ALWAYS), -1);
    EXPECT_TRUE(cap.contains("url=[http://me:***@h/x?key=_&alg=_&n=1] key=[key] val=[_]")) << cap.text();
    EXPECT_EQ(cap.text().find("secret"), std::string::npos);
    EXPECT_EQ(cap.text().find("abc"), std::string::npos);
}

TEST(UrlQuery, AChangeThatDoesNotFitFails)
{
    // The prefix has 5 characters, so the text is URL_BUF_SIZE - 5 long and has room for 4 more
    // and the terminator. Adding "&b=123456789" takes 12. The second value would not fit even
    // alone.
    const std::string base = "/x?a=" + std::string(URL_BUF_SIZE - 10, 'v');
    const std::string vals[] = {"123456789", std::string(URL_BUF_SIZE, 'w')};
    for (const std::string &val : vals) {
        Url u(base);
        LogCapture cap;
        EXPECT_EQ(url_set_query_str(u.text, "b", val.c_str()), -1);
        EXPECT_EQ(u.text, base);
        EXPECT_FALSE(cap.lines().empty());
    }
    // One byte too many: "?b=1" brings the length to exactly URL_BUF_SIZE, leaving no place for
    // the terminator.
    Url plain(std::string(URL_BUF_SIZE - 4, 'p'));
    LogCapture cap;
    EXPECT_EQ(url_set_query_str(plain.text, "b", "1"), -1);
    EXPECT_TRUE(cap.contains("error: url too long")) << cap.text();
    EXPECT_EQ(strlen(plain.text), URL_BUF_SIZE - 4);
}

TEST(UrlQuery, TypedAndSplitSetters)
{
    Url u("/x");
    EXPECT_EQ(url_set_query_int(u.text, "n", -5, STR_KV_SET_ALWAYS), 0);
    EXPECT_EQ(url_set_query_i64(u.text, "big", INT64_MIN, STR_KV_SET_ALWAYS), 0);
    // The key is already there, so the -5 stays and the call still succeeds.
    EXPECT_EQ(url_set_query_int(u.text, "n", 7, STR_KV_SET_NOT_EXIST), 0);
    EXPECT_STREQ(u.text, "/x?n=-5&big=-9223372036854775808");

    Url b("/x");
    EXPECT_EQ(url_set_query_b64(b.text, "s", "ab"), 0);     // "ab" and its NUL
    EXPECT_EQ(url_set_query_b64(b.text, "t", "a"), 0);      // the pad '=' is escaped
    EXPECT_EQ(url_set_query_b64url(b.text, "u", "a"), 0);   // URL-safe pad ','
    // The bytes fb ff 00 encode to "+/8A". The plus is escaped and the slash is not; the other
    // alphabet gives "-_8A", which needs no escaping.
    EXPECT_EQ(url_set_query_b64(b.text, "v", "\xfb\xff"), 0);
    EXPECT_EQ(url_set_query_b64url(b.text, "w", "\xfb\xff"), 0);
    EXPECT_STREQ(b.text, "/x?s=YWIA&t=YQA%3D&u=YQA,&v=%2B/8A&w=-_8A");
    LogCapture cap;
    // With its NUL the text is 8193 bytes, so it is refused for the input size alone, before
    // counting the growth that base64 brings.
    std::string huge(URL_BUF_SIZE, 'z');
    EXPECT_EQ(url_set_query_b64(b.text, "x", huge.c_str()), -1);
    EXPECT_TRUE(cap.contains("base64 of 8193 bytes does not fit 8192"));

    Url kv("/x?a=1");
    EXPECT_EQ(url_set_query_kv(kv.text, "c=d=e"), 0);  // the value is all after the first '='
    // The raw form stores "x=y" unescaped and replaces the value of a in place, so a stays first.
    // The two calls after it fail for lack of an equals sign and for an empty key.
    EXPECT_EQ(url_set_query_kv_raw(kv.text, "a=x=y"), 0);
    EXPECT_EQ(url_set_query_kv(kv.text, "flag"), -1);
    EXPECT_EQ(url_set_query_kv(kv.text, "=1"), -1);
    EXPECT_EQ(url_set_query_raw(kv.text, "r", "%41"), 0);
    EXPECT_EQ(url_del_query(kv.text, "c"), 0);
    EXPECT_STREQ(kv.text, "/x?a=x=y&r=%41");
}

TEST(UrlQuery, AddsQueryTextAndPathPieces)
{
    Url u("/x");
    EXPECT_EQ(url_add_query_text(u.text, "a=1"), 0);
    EXPECT_EQ(url_add_query_text(u.text, "b=2"), 0);
    EXPECT_STREQ(u.text, "/x?a=1&b=2");

    struct Case {
        const char *url, *piece, *want;
    };
    // With a query present, the piece goes before the question mark and gets a slash unless it
    // starts with a slash or backslash. Without a query it is appended as it stands, so "/x" and
    // "y" give "/xy".
    const Case cases[] = {
        {"/x?a=1", "y", "/x/y?a=1"},
        {"/x?a=1", "/y", "/x/y?a=1"},
        {"/x?a=1", "\\y", "/x\\y?a=1"},
        {"/x", "y", "/xy"},
        {"?a", "y", "/y?a"},
    };
    for (const Case &c : cases) {
        Url p(c.url);
        EXPECT_EQ(url_add_path(p.text, c.piece), 0) << c.url;
        EXPECT_STREQ(p.text, c.want) << c.url;
    }
    // The text is URL_BUF_SIZE - 2 long, which leaves room for one character. Neither "/yy" nor
    // "&b=2" fits, and the text must be unchanged after both attempts.
    const std::string full = "/x?" + std::string(URL_BUF_SIZE - 5, 'q');
    Url p(full);
    LogCapture cap;
    EXPECT_EQ(url_add_path(p.text, "yy"), -1);
    EXPECT_EQ(p.text, full);
    EXPECT_EQ(url_add_query_text(p.text, "b=2"), -1);
    EXPECT_EQ(p.text, full);
}

TEST(UrlQuery, ReadsValuesOrTheirDefaults)
{
    struct Case {
        const char *url, *key, *def, *want;
    };
    // Text without a question mark is read as a query itself, and spaces around a value are
    // trimmed. An item without an equals sign ends the search, so b after "flag" gives the
    // default. A key with an empty value counts as present and gives an empty string. A null
    // default also reads as empty.
    const Case cases[] = {
        {"http://h/p?a=1&b=x%20y", "b", "d", "x y"},
        {"http://h/p?a=1&b=x%20y", "c", "d", "d"},
        {"http://h/p?a=1", "c", nullptr, ""},
        {"a=1&b= 2 ", "b", "d", "2"},
        {"/p?a=1&flag&b=2", "b", "d", "d"},
        {"/p?n=", "n", "d", ""},
        {nullptr, "a", "d", "d"},
        {"/p?a=1", nullptr, "d", "d"},
    };
    for (const Case &c : cases) {
        char buf[32] = "keep";
        EXPECT_STREQ(url_get_query_val(c.url, c.key, c.def, buf, sizeof buf), c.want) << (c.url ? c.url : "");
    }
    char buf[32] = "keep";
    LogCapture cap;
    // A value that is too long yields an empty string, not the default and not a cut value. The
    // log gives its length but not its text.
    EXPECT_STREQ(url_get_query_val(("/p?key=" + std::string(40, 's')).c_str(), "key", "d", buf, sizeof buf), "");
    EXPECT_TRUE(cap.contains("key=[key] value of 40 bytes does not fit 32"));
    EXPECT_EQ(cap.text().find("sss"), std::string::npos);

    // The result is allocated, so the caller releases it with os_free.
    char *dup = url_get_query_dup("/p?k=v%41", "k", "d");
    EXPECT_STREQ(dup, "vA");
    os_free(dup);
}

TEST(UrlQuery, TypedGettersTreatEmptyAsAbsent)
{
    struct Case {
        const char *url;
        int64_t n;
    };
    // Here "n=" gives the default, unlike url_get_query_val, which returns the empty value.
    const Case cases[] = {{"/p?n=42", 42}, {"/p?n=", -1}, {"/p?m=1", -1}, {"/p?n=-7", -7}, {"/p", -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(url_get_query_int(c.url, "n", -1), c.n) << c.url;
        EXPECT_EQ(url_get_query_i64(c.url, "n", -1), c.n) << c.url;
    }
    EXPECT_EQ(url_get_query_i64("/p?n=9000000000", "n", 0), 9000000000LL);
    // The suffix multiplies by 1024: 256 * 1024 = 262144.
    EXPECT_EQ(url_get_query_size("/p?c=256k", "c", 1), 262144u);
    EXPECT_EQ(url_get_query_size("/p?c=", "c", 1), 1u);
    LogCapture cap;
    EXPECT_EQ(url_get_query_int("/p?n=12x", "n", -1), 0);  // the parser logs and reads 0
    EXPECT_FALSE(cap.lines().empty());
}

TEST(UrlQuery, HasQueryLooksAfterTheQuestionMark)
{
    struct Case {
        const char *url, *key;
        int has, has2;
    };
    // The two functions differ on "a=1": the first accepts a bare query, the second needs a
    // question mark. The key must match in full, so "ab" does not count as "a".
    const Case cases[] = {
        {"a=1", "a", 1, 0},    {"/p?a=1", "a", 1, 1},  {"/p?ab=1", "a", 0, 0},
        {"/p?b=1&a=", "a", 1, 1}, {"/p", "a", 0, 0},   {nullptr, "a", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(url_has_query(c.url, c.key), c.has) << (c.url ? c.url : "");
        EXPECT_EQ(url_has_query2(c.url, c.key), c.has2) << (c.url ? c.url : "");
    }
}

TEST(UrlQuery, QueryMapHoldsUnescapedValues)
{
    // The fragment is cut off before the items are read and the repeated a is stored once, which
    // leaves three entries. A value runs from the first equals sign, so c holds "d=e".
    str_map *m = url_get_query_map("http://h/p?a=1&b=x%3Dy&c=d=e&a=1#frag");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 3u);
    EXPECT_STREQ(str_map_get(m, "a"), "1");
    EXPECT_STREQ(str_map_get(m, "b"), "x=y");
    EXPECT_STREQ(str_map_get(m, "c"), "d=e");
    str_map_free(m);

    LogCapture cap;
    // Reading stops at the item without an equals sign: a is kept, b is not reached, and the
    // caller still gets a map.
    m = url_get_query_map("/p?a=1&flag&b=2");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 1u);
    EXPECT_TRUE(cap.contains("str_get_key_and_val [flag] failed"));
    str_map_free(m);

    // The value fills URL_PART_SIZE without its terminator, so the item fails. The result is an
    // empty map, which still has to be freed, and the log masks the value.
    m = url_get_query_map(("/p?key=" + std::string(URL_PART_SIZE, 's')).c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 0u);
    EXPECT_TRUE(cap.contains("str_get_key_and_val [key=_] failed"));
    str_map_free(m);

    // No query, an empty query and a null URL give null and not an empty map, so callers must
    // check before using the result.
    EXPECT_EQ(url_get_query_map("http://h/p"), nullptr);
    EXPECT_EQ(url_get_query_map("http://h/p?"), nullptr);
    EXPECT_EQ(url_get_query_map(nullptr), nullptr);
}
