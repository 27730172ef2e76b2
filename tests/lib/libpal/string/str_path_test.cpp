/*
 * Checks path handling as text: changing separators and drive forms, splitting and joining,
 * predicates, comparison and the resolving of dots. Operations that work in place run through
 * apply, which gives them a writable copy in a buffer of PL_MAX_PATH bytes. Much of the code
 * probes that limit with paths from long_path, one byte under, at or over what fits. Results that
 * don't fit mostly become empty texts, and LogCapture shows the message that goes with them. Only
 * a few tests depend on the system, through the working directory or the root directory.
 */
#include "libpal/string/str_path.h"

#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using path_fn = char *(*)(char *);

// Runs an in-place operation on a copy of in, in a full-size path buffer.
std::string apply(path_fn fn, const char *in)
{
    // The input has to be shorter than PL_MAX_PATH, since strcpy checks nothing. The return value
    // copies the text before buf goes away, so fn must not return null.
    char buf[PL_MAX_PATH];
    strcpy(buf, in);
    return fn(buf);
}

// A path of len characters: "a/" pairs, then 'x' to fill.
std::string long_path(size_t len, const char *head = "")
{
    // The last character depends on what is left after head: an even rest ends in '/', an odd one
    // in 'x'. long_path(5) gives "a/a/x" and long_path(4) "a/a/". Tests that need a certain ending
    // overwrite the last character.
    std::string s = head;
    while (s.size() + 2 <= len)
        s += "a/";
    s.resize(len, 'x');
    return s;
}

struct FormCase {
    path_fn fn;
    const char *in;
    const char *want;
};

TEST(StrPath, FormsGiveOneSpelling)
{
    // The Unix form keeps a trailing separator, while the POSIX form drops it unless the path is
    // just "/", and also rewrites a drive "C:" as "/C_". path_del_sep_tail removes one separator
    // per call, so "/a//" becomes "/a/".
    const FormCase cases[] = {
        {path_to_unix, "file:///a//b", "/a/b"},
        {path_to_unix, "////", "/"},
        {path_to_unix, "\\\\", "/"},
        {path_to_unix, "a\\\\b\\c\\", "a/b/c/"},
        {path_to_unix, "file://x", "x"},
        {path_to_unix, "", ""},
        {path_to_posix, "C:\\dir\\\\x\\", "/C_/dir/x"},
        {path_to_posix, "/c:/x", "/c_/x"},
        {path_to_posix, "/", "/"},
        {path_to_posix, "///", "/"},
        {path_to_posix, "a//b/", "a/b"},
        {path_to_posix, "d:", "/d_"},
        {path_to_posix, "", ""},
        {path_drive_prefix, "c:/x", "/c_/x"},
        {path_squeeze_slash, "a\\/b//c\\", "a/b/c/"},
        {path_del_sep_tail, "/a/", "/a"},
        {path_del_sep_tail, "/a//", "/a/"},
        {path_del_sep_tail, "/", "/"},
        {path_del_sep_tail, "", ""},
        {path_quote_dq, "my dir/a", "\"my dir/a\""},
        {path_quote_dq, "a;b", "\"a;b\""},
        {path_quote_dq, "plain/a", "plain/a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(apply(c.fn, c.in), c.want) << c.in;
}

TEST(StrPath, SqueezeSepTurnsTheOtherSeparator)
{
    // The second argument names the separator to keep. A run that mixes both kinds, as in "a\/b",
    // still collapses to one.
    char buf[] = "a\\/b//c";
    EXPECT_STREQ(path_squeeze_sep(buf, '\\'), "a\\b\\c");
    wchar_t wide[] = L"a//b\\\\c/";
    EXPECT_STREQ(path_wide_to_backslash(wide), L"a\\b\\c\\");
}

TEST(StrPath, BufFormsAreStrict)
{
    // Five characters and a NUL fit, which is just what "/c_/x" takes, so the POSIX call fills the
    // buffer to the last byte.
    char small[6];
    EXPECT_STREQ(path_to_unix_buf("a\\\\b", small, sizeof(small)), "a/b");
    EXPECT_STREQ(path_to_posix_buf("c:\\x", small, sizeof(small)), "/c_/x");
    char quoted[8];
    EXPECT_STREQ(path_quote_dq_buf("a b", quoted, sizeof(quoted)), "\"a b\"");

    LogCapture cap;
    EXPECT_STREQ(path_to_unix_buf("abcdef", small, sizeof(small)), "");
    EXPECT_TRUE(cap.contains("need_size=7 buf_size=6")) << cap.text();
    // The drive form grows by one byte: "c:/abc" needs 8.
    small[0] = 'z';
    // The call before left the buffer empty, so the 'z' put there first proves that this call
    // clears it by itself.
    EXPECT_STREQ(path_to_posix_buf("c:/abc", small, sizeof(small)), "");
}

TEST(StrPath, DriveFormOfAFullPathBecomesEmpty)
{
    std::string in = long_path(PL_MAX_PATH - 1, "c:/");
    // long_path ends this text with '/', which the POSIX form would drop. That would free the byte
    // the longer drive form needs, and the overflow would not happen.
    in.back() = 'x';
    LogCapture cap;
    EXPECT_EQ(apply(path_to_posix, in.c_str()), "");
    EXPECT_FALSE(cap.lines().empty());
    // With 4094 characters the result has 4095 and fits together with its NUL.
    in.resize(PL_MAX_PATH - 2);
    if (in.back() == '/')
        in.back() = 'x';
    EXPECT_EQ(apply(path_to_posix, in.c_str()), "/c_" + in.substr(2));
}

struct PartsCase {
    const char *in;
    const char *name;
    const char *dir;
    const char *stripped;  // path_strip_name
    const char *no_ext;    // path_strip_ext
};

TEST(StrPath, PartsOfAPath)
{
    // Both kinds of separator split a path. path_dir keeps the final separator and path_strip_name
    // removes it, so "/x" strips to an empty text. A dot counts as an extension only in the last
    // component: "a.b\c" stays whole, but "a/.profile" loses its entire name.
    const PartsCase cases[] = {
        {"a/b/c", "c", "a/b/", "a/b", "a/b/c"},
        {"a/b/", "", "a/b/", "a/b", "a/b/"},
        {"abc", "abc", "", "abc", "abc"},
        {"/x", "x", "/", "", "/x"},
        {"/a", "a", "/", "", "/a"},
        {"a.b/c.d.e", "c.d.e", "a.b/", "a.b", "a.b/c.d"},
        {"a/.profile", ".profile", "a/", "a", "a/"},
        {"a.b\\c", "c", "a.b\\", "a.b", "a.b\\c"},
        {"", "", "", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(path_name(c.in), c.name) << c.in;
        EXPECT_EQ(apply(path_dir, c.in), c.dir) << c.in;
        EXPECT_STREQ(path_dir_cstr(c.in), c.dir) << c.in;
        EXPECT_EQ(apply(path_strip_name, c.in), c.stripped) << c.in;
        EXPECT_EQ(apply(path_strip_ext, c.in), c.no_ext) << c.in;
    }
    char writable[] = "d/f";
    // For writable text the result points into the caller's own buffer, here at the 'f' at index
    // 2, so it lives no longer than that buffer.
    char *name = path_name(writable);
    EXPECT_EQ(name, writable + 2);
}

struct PredCase {
    const char *in;
    int absolute, root, sep_tail, sep_head, no_sep, seps;
};

TEST(StrPath, Predicates)
{
    // A drive letter and colon make a path absolute even without a separator, whereas "1:x" isn't;
    // with two separators after the colon, "1:\\h" is. Separators are counted singly, not as runs.
    // Up to three of them in a row are a root in these rows, but "////" is not.
    const PredCase cases[] = {
        {"/x", 1, 0, 0, 1, 0, 1},
        {"\\x", 1, 0, 0, 1, 0, 1},
        {"c:x", 1, 0, 0, 0, 1, 0},
        {"http://h", 1, 0, 0, 0, 0, 2},
        {"x:\\\\h", 1, 0, 0, 0, 0, 2},
        {"1:\\\\h", 1, 0, 0, 0, 0, 2},
        {"1:x", 0, 0, 0, 0, 1, 0},
        {"x/y", 0, 0, 0, 0, 0, 1},
        {"x/y\\", 0, 0, 1, 0, 0, 2},
        {"", 0, 0, 0, 0, 1, 0},
        {"/", 1, 1, 1, 1, 0, 1},
        {"//", 1, 1, 1, 1, 0, 2},
        {"\\/\\", 1, 1, 1, 1, 0, 3},
        {"////", 1, 0, 1, 1, 0, 4},
        {"//./", 1, 1, 1, 1, 0, 3},
        {"\\\\?\\", 1, 1, 1, 1, 0, 3},
        {"\\\\?", 1, 0, 0, 1, 0, 2},
        {"//?/x", 1, 0, 0, 1, 0, 3},
    };
    for (const auto &c : cases) {
        // The comparisons are exact, so the predicates have to return 1 for true and not just some
        // nonzero value.
        EXPECT_EQ(path_is_absolute(c.in), c.absolute) << c.in;
        EXPECT_EQ(path_is_root(c.in), c.root) << c.in;
        EXPECT_EQ(path_has_sep_tail(c.in), c.sep_tail) << c.in;
        EXPECT_EQ(path_has_sep_head(c.in), c.sep_head) << c.in;
        EXPECT_EQ(path_has_no_sep(c.in), c.no_sep) << c.in;
        EXPECT_EQ(path_sep_count(c.in), c.seps) << c.in;
    }
}

TEST(StrPath, AbsoluteOfNoPathIsASoftCheck)
{
    LogCapture cap;
    // A null path gives 0 and an error in the log, and the process goes on, unlike path_build,
    // which exits when an argument is null.
    EXPECT_EQ(path_is_absolute(nullptr), 0);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "expr[path]: assert failed\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
}

TEST(StrPath, OverlongPathCountsNoSeparators)
{
    std::string in = long_path(PL_MAX_PATH);
    LogCapture cap;
    // The text is full of separators, yet the count is 0 because 4096 characters and a NUL don't
    // fit the 4096-byte copy. A 0 here doesn't prove that there are none.
    EXPECT_EQ(path_sep_count(in.c_str()), 0);
    EXPECT_TRUE(cap.contains("need_size=4097 buf_size=4096"));
    EXPECT_STREQ(path_dir_cstr(in.c_str()), "");
}

TEST(StrPath, EqualityAfterUnixForm)
{
    // A trailing separator matters: "/x/y" and "/x/y/" differ, and so do their directories, "/x/"
    // and "/x/y/". Two bare names share the empty directory and match there.
    struct Case {
        const char *a, *b;
        int equal, dir_equal;
    } const cases[] = {
        {"a\\b", "a//b", 1, 1},
        {"file:///x/y", "/x/y", 1, 1},
        {"/x/y", "/x/z", 0, 1},
        {"/x/y", "/x/y/", 0, 0},
        {"a", "b", 0, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(path_equal(c.a, c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(path_dir_equal(c.a, c.b), c.dir_equal) << c.a << " " << c.b;
    }
    // Paths too long to compare are never equal, not equal as empty texts.
    std::string a = long_path(PL_MAX_PATH) + "1", b = long_path(PL_MAX_PATH) + "2";
    LogCapture cap;
    EXPECT_EQ(path_equal(a.c_str(), b.c_str()), 0);
    // Even the same overlong path compared with itself gives 0, since neither side can be put into
    // Unix form.
    EXPECT_EQ(path_dir_equal(a.c_str(), a.c_str()), 0);
}

TEST(StrPath, BuildJoinsWithOneSeparator)
{
    // At the joint, a separator is added if both sides lack one, and one is dropped if both have
    // it, keeping the name's own. Further separators in the name stay, as in "/dir//name". An
    // empty directory makes the name absolute.
    struct Case {
        const char *dir, *name, *want;
    } const cases[] = {
        {"/dir", "/name", "/dir/name"},
        {"/dir/", "name", "/dir/name"},
        {"/dir\\", "\\name", "/dir\\name"},
        {"/dir", "//name", "/dir//name"},
        {"/dir", "", "/dir/"},
        {"", "name", "/name"},
    };
    for (const auto &c : cases) {
        char out[PL_MAX_PATH];
        EXPECT_STREQ(path_build(out, c.dir, c.name), c.want) << c.dir << " + " << c.name;
        // path_cat extends the directory in its own buffer, so each row starts from a fresh copy
        // and must give the same text as path_build.
        char cat[PL_MAX_PATH];
        strcpy(cat, c.dir);
        EXPECT_STREQ(path_cat(cat, c.name), c.want) << c.dir << " + " << c.name;
    }

    char small[8];
    LogCapture cap;
    EXPECT_STREQ(path_build2(small, sizeof(small), "/dir", "name"), "");
    EXPECT_TRUE(cap.contains("need_size=10 buf_size=8")) << cap.text();

    // A name taken from the path's own buffer.
    char self[PL_MAX_PATH] = "/a/b";
    // The added '/' lands on the NUL that also ends the name "b", so copying straight from the
    // source would lose its end. The name has to be secured before the buffer is changed.
    EXPECT_STREQ(path_cat(self, self + 3), "/a/b/b");
}

TEST(StrPathDeathTest, BuildWithoutArgumentsEndsTheProcess)
{
    char out[16];
    EXPECT_EXIT(path_build2(nullptr, 16, "a", "b"), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(path_build2(out, sizeof(out), nullptr, "b"), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(path_build(out, "a", nullptr), testing::ExitedWithCode(254), "");
}

TEST(StrPath, AddSepTail)
{
    EXPECT_EQ(apply(path_add_sep_not_exist_tail, ""), "/");
    EXPECT_EQ(apply(path_add_sep_not_exist_tail, "/a/"), "/a/");
    EXPECT_EQ(apply(path_add_sep_not_exist_tail, "a\\"), "a\\");
    EXPECT_EQ(apply(path_add_sep_not_exist_tail, "/a"), "/a/");

    // 4094 characters, the added '/' and the NUL fill the buffer exactly. One character more, as
    // in the next case, and the path is left unchanged with a single error line.
    std::string fits = long_path(PL_MAX_PATH - 2);
    fits.back() = 'x';
    EXPECT_EQ(apply(path_add_sep_not_exist_tail, fits.c_str()), fits + "/");

    std::string full = long_path(PL_MAX_PATH - 1);
    full.back() = 'x';
    LogCapture cap;
    EXPECT_EQ(apply(path_add_sep_not_exist_tail, full.c_str()), full);
    ASSERT_EQ(cap.lines().size(), 1u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "expr[len+2<=PL_MAX_PATH]: assert failed\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);

    // A buffer with no NUL in it is left alone too.
    char unended[PL_MAX_PATH];
    memset(unended, 'x', sizeof(unended));
    // The function receives no size, so its search for the end has to stop at PL_MAX_PATH on its
    // own.
    path_add_sep_not_exist_tail(unended);
    EXPECT_EQ(unended[PL_MAX_PATH - 1], 'x');
}

TEST(StrPath, BuildUnescapeName)
{
    char out[PL_MAX_PATH];
    EXPECT_STREQ(path_build_unescape_name(out, "/dir", "a\\x41\\tb"), "/dir/aA\tb");
    EXPECT_STREQ(path_build_unescape_name(out, "/dir/", "n"), "/dir/n");
    // An escaped NUL is one of the name's bytes.
    path_build_unescape_name(out, "/d", "a\\0b");
    // Compared by length because a C string comparison would stop at the NUL in the middle:
    // "/d/a", the NUL and 'b' are 6 bytes.
    EXPECT_EQ(std::string(out, 6), std::string("/d/a\0b", 6));

    // The directory ends with '/' and leaves room for three bytes.
    std::string dir = long_path(PL_MAX_PATH - 4);
    LogCapture cap;
    EXPECT_STREQ(path_build_unescape_name(out, dir.c_str(), "\\x41\\x42\\x43\\x44"), "");
    EXPECT_TRUE(cap.contains("escape_name=[\\x41\\x42\\x43\\x44] error: too long!!")) << cap.text();
    // Longer than the room when escaped, but not once unescaped: it fits.
    EXPECT_EQ(std::string(path_build_unescape_name(out, dir.c_str(), "\\x41\\x42\\x43")), dir + "ABC");

    cap.clear();
    std::string name = long_path(PL_MAX_PATH);
    EXPECT_STREQ(path_build_unescape_name(out, "/d", name.c_str()), "");
    EXPECT_TRUE(cap.contains("error: too long!!")) << cap.text();
}

TEST(StrPath, NormalizeResolvesDotsAsText)
{
    // ".." removes the component before it; at a root it vanishes, while in a relative path it
    // stays. "../.." in "a" cancels the "a" and leaves "../". A result made only of dots ends in
    // '/'. Paths starting with a drive ignore the missing base, even "C:..".
    struct Case {
        const char *path, *base, *want;
    } const cases[] = {
        {"/a/./b/../c", nullptr, "/a/c"},
        {"/a/../..", nullptr, "/"},
        {"a/b/", "/x", "/x/a/b/"},
        {"C:/a/../b", nullptr, "C:/b"},
        {"c:\\a\\..\\..\\b", nullptr, "c:/b"},
        {"C:..", nullptr, "C:../"},
        {"C:a/..", nullptr, "C:./"},
        {"..", "a", "./"},
        {"../..", "a", "../"},
        {"../../b/c", "..", "../../../b/c"},
        {"x", ".", "x"},
        {"/", nullptr, "/"},
        {"//a//b//", nullptr, "/a/b/"},
        {"/a/.", nullptr, "/a/"},
        {"/a/b/..", nullptr, "/a/"},
        {"file:///a/../b", nullptr, "/b"},
        {"y", "", "/y"},
    };
    for (const auto &c : cases) {
        char out[PL_MAX_PATH];
        EXPECT_STREQ(path_normalize(c.path, c.base, out), c.want) << c.path << " in " << (c.base ? c.base : "cwd");
    }
}

TEST(StrPath, NormalizeRelativeToWorkingDirectory)
{
    char cwd[PL_MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    char out[PL_MAX_PATH];
    // A working directory of "/" already ends in a separator, and adding another would make the
    // expected text "//q".
    std::string want = std::string(cwd) + (strcmp(cwd, "/") == 0 ? "" : "/") + "q";
    EXPECT_STREQ(path_normalize("p/../q", nullptr, out), want.c_str());
}

TEST(StrPath, NormalizeStaysInsideItsBuffers)
{
    char out[PL_MAX_PATH];
    // The longest run of ".." at the bottom: 1365 of them, 4095 bytes out.
    std::string ups;
    // 1363 * 3 + 2 = 4091 bytes; with "../" from the base in front, the joined path has 4094 and
    // still fits. Normalizing adds the last '/', giving 1365 * 3 = 4095 bytes plus the NUL, the
    // full buffer.
    for (int i = 0; i < 1363; i++)
        ups += "../";
    ups += "..";
    std::string want;
    for (int i = 0; i < 1365; i++)
        want += "../";
    EXPECT_EQ(std::string(path_normalize(ups.c_str(), "..", out)), want);

    // Too long to join: empty, never ".".
    std::string name = long_path(PL_MAX_PATH - 2);
    LogCapture cap;
    EXPECT_STREQ(path_normalize(name.c_str(), "/base", out), "");
    EXPECT_STREQ(path_normalize(long_path(PL_MAX_PATH, "/").c_str(), nullptr, out), "");
    EXPECT_FALSE(cap.lines().empty());
    EXPECT_STREQ(path_normalize(nullptr, nullptr, out), "");

    // Many components, each removed again.
    std::string deep = "/";
    while (deep.size() + 5 < PL_MAX_PATH)
        deep += "a/b/../";
    // The loop ends at 1 + 585 * 7 = 4096 characters, so this cuts the last '/' and leaves a path
    // ending in "..", at the greatest length that fits with a NUL.
    deep.resize(PL_MAX_PATH - 1, 'z');
    EXPECT_NE(path_normalize(deep.c_str(), nullptr, out), nullptr);
    EXPECT_LT(strlen(out), PL_MAX_PATH);
}

TEST(StrPath, RealResolvesThroughTheFileSystem)
{
    char out[PL_MAX_PATH];
    EXPECT_STREQ(path_real("/.", out), "/");
    // This call asks the file system, so a path that doesn't exist gives null, where
    // path_normalize would return a text. Callers have to check before using the result.
    EXPECT_EQ(path_real("/no/such/dir/here", out), nullptr);
}

TEST(StrPath, GuidNameIsAGuidText)
{
    char out[PL_MAX_PATH];
    EXPECT_EQ(path_guid_name("/any/path", out), out);
    // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all. ASSERT
    // stops the test here, so out[37] is read only when the text is that long.
    ASSERT_EQ(strlen(out), 38u) << out;
    EXPECT_EQ(out[0], '{');
    EXPECT_EQ(out[37], '}');
}

}  // namespace
