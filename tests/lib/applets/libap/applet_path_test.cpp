/*
 * Checks path joining and splitting, the reading of symbolic links and the two ways to resolve a
 * real path. The splitting tests work on text alone, the others build files and links in a
 * temporary directory. Relative names are resolved from the working directory, which the real path
 * test moves there under a guard.
 */
#include "applets/libap/applet_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "applet_body.h"
#include "std_capture.h"
#include "support/cwd_guard.h"
#include "support/temp_dir.h"

namespace {

class Path : public StdCapture {
protected:
    TempDir dir_;
};

TEST_F(Path, JoiningAndSplitting)
{
    struct Join {
        const char *dir, *name, *want;
    };
    // A missing separator is added and a doubled one dropped, but the result is not fully
    // normalised: "a//" and "//b" still keep two slashes. A null directory acts like an empty one
    // and gives a path from the root.
    const Join joins[] = {
        {"a", "b", "a/b"}, {"a/", "/b", "a/b"}, {"a//", "//b", "a//b"}, {nullptr, "x", "/x"}, {"", "x", "/x"},
    };
    for (const Join &j : joins)
        EXPECT_STREQ(path_join(j.dir, j.name), j.want) << j.want;
    // Null for the two special entries lets a directory walk skip them instead of entering itself
    // or its parent. Only the exact names count, so "..x" is joined.
    EXPECT_EQ(path_join_child("d", "."), nullptr);
    EXPECT_EQ(path_join_child("d", ".."), nullptr);
    EXPECT_STREQ(path_join_child("d", "..x"), "d/..x");

    struct Part {
        const char *path, *base, *last, *stripped;
    };
    // The three differ at trailing slashes: for "a/" the first two give the empty text behind the
    // slash and the last gives "a". For "/" alone the first is empty while the others keep the
    // slash.
    const Part parts[] = {
        {"a/b", "b", "b", "b"}, {"a/", "", "", "a"},   {"a//", "", "", "a"},
        {"/", "", "/", "/"},    {"name", "name", "name", "name"}, {"/x", "x", "x", "x"},
    };
    for (const Part &p : parts) {
        // Each writable call gets its own copy, so a cut made by one cannot change the input of
        // the other.
        std::string a = p.path, b = p.path;
        EXPECT_STREQ(path_base_name(p.path), p.base) << p.path;
        EXPECT_STREQ(path_last_part(a.data()), p.last) << p.path;
        EXPECT_STREQ(path_last_part_strip(b.data()), p.stripped) << p.path;
    }
    EXPECT_TRUE(path_is_dir(dir_.path().c_str(), 0));
    EXPECT_FALSE(path_is_dir(dir_.write("f", "").c_str(), 1));
    // The second argument says whether links are followed: the same link is a directory with 1 and
    // not with 0.
    ASSERT_EQ(symlink(dir_.path().c_str(), dir_.file("dl").c_str()), 0);
    EXPECT_TRUE(path_is_dir(dir_.file("dl").c_str(), 1));
    EXPECT_FALSE(path_is_dir(dir_.file("dl").c_str(), 0));
}

TEST_F(Path, ReadingAndFollowingLinks)
{
    std::string eighty(80, 't');
    std::string l80 = dir_.file("l80");
    // The target need not exist, since reading a link returns only its text.
    ASSERT_EQ(symlink(eighty.c_str(), l80.c_str()), 0);
    EXPECT_EQ(std::string(link_read_alloc(l80.c_str())), eighty);

    cur_applet_name = "ls";
    std::string plain = dir_.write("plain", "");
    EXPECT_EQ(link_read_alloc_warn(plain.c_str()), nullptr);
    EXPECT_EQ(g_std.err, "ls: " + plain + ": cannot read link: not a symlink\n");

    // l0 -> l1 -> ... -> l20 -> end: 21 links are one too many.
    for (int i = 0; i <= 20; i++)
        ASSERT_EQ(symlink(("l" + std::to_string(i + 1)).c_str(), dir_.file("l" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(symlink("end", dir_.file("l21").c_str()), 0);
    EXPECT_EQ(path_follow_links_alloc(dir_.file("l0").c_str()), nullptr);
    // The chain from l2 runs over l2 to l21, which makes 20 links, and its end need not exist. The
    // relative targets are joined to the directory of the link.
    EXPECT_STREQ(path_follow_links_alloc(dir_.file("l2").c_str()), dir_.file("end").c_str()) << "20 links";
    // A path that is no link comes back as it was, even if nothing is there.
    EXPECT_STREQ(path_follow_links_alloc(dir_.file("nothing").c_str()), dir_.file("nothing").c_str());
    ASSERT_EQ(symlink("/abs/target", dir_.file("abs").c_str()), 0);
    EXPECT_STREQ(path_follow_links_alloc(dir_.file("abs").c_str()), "/abs/target");
}

TEST_F(Path, RealPaths)
{
    CwdGuard cwd;
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    EXPECT_STREQ(cwd_get_alloc_warn(nullptr), dir_.path().c_str());
    EXPECT_STREQ(path_real_alloc("sub/../sub"), dir_.file("sub").c_str());
    // The strict form needs every part to exist; the lax form below forgives a missing last part.
    EXPECT_EQ(path_real_alloc("sub/missing"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    struct Case {
        const char *path;
        std::string want;  // empty: none
    };
    ASSERT_EQ(symlink("gone", dir_.file("sub/dangling").c_str()), 0);
    ASSERT_EQ(symlink(dir_.file("sub/x").c_str(), dir_.file("absdangling").c_str()), 0);
    // With "sub/missing" the directory exists, so the name is added to its real path.
    // "nodir/missing" has no directory to resolve, and a bare "missing" without a slash gives none
    // either.
    const Case cases[] = {
        {"sub", dir_.file("sub")},
        {"sub/missing", dir_.file("sub/missing")},
        {"sub/missing/", dir_.file("sub/missing")},
        {"sub/dangling", dir_.file("sub/gone")},  // relative to the link's own directory
        {"absdangling", dir_.file("sub/x")},
        {"//missing_at_root", "/missing_at_root"},
        {"missing", ""},
        {"nodir/missing", ""},
    };
    for (const Case &c : cases) {
        char *got = path_real_alloc_lax(c.path);
        if (c.want.empty())
            EXPECT_EQ(got, nullptr) << c.path;
        else
            EXPECT_STREQ(got, c.want.c_str()) << c.path;
    }
}

}  // namespace
