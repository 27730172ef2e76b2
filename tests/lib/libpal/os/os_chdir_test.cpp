/*
 * Checks changing directory in two ways: on a caller's text buffer, which leaves the process where
 * it is, and on the process itself. realpath_mt joins a current path and a target, and os_chdir_mt
 * moves such a text after the target has proved to be a directory. The process tests hold a
 * CwdGuard.
 */
#include "libpal/os/os_chdir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/cwd_guard.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

TEST(OsChdir, RealpathMtResolvesAgainstTheCurrentText)
{
    struct Case {
        const char *cwd;
        const char *target;
        const char *want;
    };
    // The parent of the root is the root, and a trailing separator is no extra level: "/a/b/" with
    // ".." gives "/a". Backslashes come out as slashes, and an absolute target replaces the
    // current path. No row's directories are created, so the results rest on the text.
    const Case cases[] = {
        {"/", "..", "/"},
        {"/a", "..", "/"},
        {"/a/b", "..", "/a"},
        {"/a/b/", "..", "/a"},
        {"\\a\\b", "..", "/a"},
        {"/a/b", ".", "/a/b"},
        {"/a/b", "/x", "/x"},
        {"/a/b", "\\x\\y", "/x/y"},
        {"/a/b", "y", "/a/b/y"},
        {"/a/b/", "y/z", "/a/b/y/z"},
        {"/", "y", "/y"},
    };
    for (const Case &c : cases) {
        char out[64] = "junk";
        EXPECT_EQ(realpath_mt(c.cwd, c.target, out, sizeof out), out);
        EXPECT_STREQ(out, c.want) << c.cwd << " + " << c.target;
    }
}

TEST(OsChdir, RealpathMtTooSmallGivesEmptyText)
{
    LogCapture cap;
    // "/a/b/cdef" needs 10 bytes with its terminator and 6 are there. The result is emptied, not
    // cut, since a cut path could name another directory.
    char out[6] = "junk";
    realpath_mt("/a/b", "cdef", out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(OsChdir, ChdirMtMovesTheTextNotTheProcess)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    ASSERT_TRUE(std::filesystem::create_directory(tmp.file("sub")));
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);

    char cwd[4096];
    snprintf(cwd, sizeof cwd, "%s", tmp.path().c_str());
    // cwd is input and output at once: each call starts from the text the previous one left, so
    // these steps cannot be reordered.
    EXPECT_EQ(os_chdir_mt(cwd, nullptr, "sub"), 0);
    EXPECT_EQ(std::string(cwd), tmp.file("sub"));
    EXPECT_EQ(os_chdir_mt(cwd, nullptr, ".."), 0);
    EXPECT_EQ(std::string(cwd), tmp.path());
    EXPECT_EQ(os_chdir_mt(cwd, nullptr, tmp.file("sub").c_str()), 0);
    EXPECT_EQ(std::string(cwd), tmp.file("sub"));
    EXPECT_EQ(os_chdir_mt(cwd, nullptr, "/"), 0);
    EXPECT_STREQ(cwd, "/");

    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
}

TEST(OsChdir, ChdirMtRefusesFilesAndMissingPathsKeepingTheText)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    ASSERT_TRUE(write_file(tmp.file("file"), ""));

    char cwd[4096];
    snprintf(cwd, sizeof cwd, "%s", tmp.path().c_str());
    LogCapture cap;
    // Cleared first, so that ENOTDIR cannot be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(os_chdir_mt(cwd, nullptr, "file"), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // The message names the joined path, not the bare "file" that was passed in.
    EXPECT_TRUE(cap.contains("dir [" + tmp.file("file") + "] is_failed"));
    EXPECT_EQ(std::string(cwd), tmp.path());

    EXPECT_EQ(os_chdir_mt(cwd, nullptr, "missing"), -1);
    EXPECT_TRUE(cap.contains("dir [" + tmp.file("missing") + "] is_failed"));
    EXPECT_EQ(std::string(cwd), tmp.path());
}

TEST(OsChdir, ProcessDirectoryFollowsChdir)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    // Declared after tmp, so it is destroyed first, while the TempDir object still exists.
    CwdGuard guard;
    ASSERT_EQ(os_chdir(tmp.path().c_str()), 0);
    char buf[PATH_MAX];
    ASSERT_EQ(os_getcwd(buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), tmp.path());
    EXPECT_EQ(os_chdir(tmp.file("missing").c_str()), -1);
    // Four bytes cannot hold the path of the temporary directory, so the result is null instead of
    // a shortened path.
    char small[4];
    EXPECT_EQ(os_getcwd(small, sizeof small), nullptr);
}
