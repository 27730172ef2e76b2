/*
 * Copies, removes and creates files in a temporary directory and checks the results by inode,
 * mode, time and contents, along with the messages caught in g_std. The inode table outlives a
 * single copy: a source inode that was copied before becomes a link to its earlier copy. The tests
 * therefore call inode_table_reset wherever a new run of the applet should begin. Standard output
 * is buffered, so kxfile_flush(nullptr) has to come before g_std.out is compared.
 */
#include "applets/libap/applet_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "applet_body.h"
#include "applets/libap/applet_remove.h"
#include "std_capture.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

// Uses lstat, so a symbolic link is described itself and not its target. A failing call marks the
// test as failed but still returns a zeroed struct, so the caller goes on with defined values.
struct stat stat_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Lists one level only, without descending. The set makes comparisons independent of the order
// readdir gives, and a directory that can't be opened yields an empty set without failing the
// test.
std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

class Copy : public StdCapture {
protected:
    void SetUp() override
    {
        StdCapture::SetUp();
        cur_applet_name = "cp";
        inode_table_reset();
        // The mode checks depend on a known mask: with 022 a mode such as 0750 or 0710 passes
        // unchanged, while group and other write bits would be cleared.
        old_mask_ = umask(022);
    }
    void TearDown() override
    {
        // The mask and the inode table belong to the whole process. A leftover table entry could
        // match a later test's file once the file system reuses the inode number.
        umask(old_mask_);
        inode_table_reset();
        StdCapture::TearDown();
    }
    int copy(const std::string &src, const std::string &dst, uint32_t flags)
    {
        return applet_copy_path(src.c_str(), dst.c_str(), flags);
    }
    TempDir dir_;
    mode_t old_mask_;
};

TEST_F(Copy, ATreeIsCopiedWithModesAndLinksAndRemovedAgain)
{
    std::string src = dir_.file("src");
    ASSERT_EQ(mkdir(src.c_str(), 0750), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0700), 0);
    dir_.write("src/f", "file data");
    dir_.write("src/x", "#!/bin/sh\n");
    dir_.write("src/sub/g", "deeper");
    // Modes are set by chmod because it ignores the umask, unlike the mode given at creation.
    chmod((src + "/f").c_str(), 0640);
    chmod((src + "/x").c_str(), 0755);
    ASSERT_EQ(link((src + "/f").c_str(), (src + "/hl").c_str()), 0);
    ASSERT_EQ(symlink("f", (src + "/sym").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (src + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0600), 0);
    // A time far in the past, so that a preserved mtime can't be mistaken for the moment of
    // copying. It is set after the last write to the file, which would refresh it.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (src + "/f").c_str(), old_times, 0);

    std::string dst = dir_.file("dst");
    EXPECT_EQ(copy(src, dst, COPY_RECURSE | COPY_PRESERVE), 0) << g_std.err;
    EXPECT_EQ(g_std.err, "");
    EXPECT_EQ(names_in(dst), names_in(src));
    // The empty name compares the two top directories themselves. The hard link needs no entry, as
    // it shares the inode of f.
    for (const char *name : {"", "/sub", "/f", "/x", "/sub/g", "/fifo"})
        EXPECT_EQ(stat_of(dst + name).st_mode, stat_of(src + name).st_mode) << name;
    EXPECT_EQ(read_file(dst + "/f"), "file data");
    EXPECT_EQ(read_file(dst + "/sub/g"), "deeper");
    EXPECT_EQ(stat_of(dst + "/f").st_mtime, 1000000000);
    EXPECT_EQ(stat_of(dst + "/hl").st_ino, stat_of(dst + "/f").st_ino) << "hard links stay links";
    // The link pair has to be rebuilt among the copies; linking back to the source would also
    // satisfy the check before this one.
    EXPECT_NE(stat_of(dst + "/f").st_ino, stat_of(src + "/f").st_ino);
    // readlink adds no terminating NUL, so the zeroed array supplies it for the string comparison.
    char target[16] = {};
    ASSERT_GT(readlink((dst + "/sym").c_str(), target, sizeof target), 0);
    EXPECT_STREQ(target, "f");
    EXPECT_TRUE(S_ISLNK(stat_of(dst + "/dangling").st_mode)) << "a dangling link is still a link";
    EXPECT_TRUE(S_ISFIFO(stat_of(dst + "/fifo").st_mode));

    EXPECT_EQ(applet_remove_path(dst.c_str(), REMOVE_RECURSE), 0) << g_std.err;
    EXPECT_NE(access(dst.c_str(), F_OK), 0);
    EXPECT_EQ(read_file(src + "/f"), "file data") << "the source is untouched";
}

// Without COPY_PRESERVE the mode 04755 arrives as 0755, and 0600 stays 0600 without being widened.
// With the flag 04755 has to survive whole, which needs the mode set last, since changing the
// owner can clear the set-id bits.
TEST_F(Copy, ModesWithoutPreserveLoseSetIdBits)
{
    std::string prog = dir_.write("prog", "x");
    chmod(prog.c_str(), 04755);
    std::string secret = dir_.write("secret", "s");
    chmod(secret.c_str(), 0600);
    EXPECT_EQ(copy(prog, dir_.file("prog2"), 0), 0);
    EXPECT_EQ(copy(secret, dir_.file("secret2"), 0), 0);
    inode_table_reset();  // else the next copy of prog is a link to prog2
    EXPECT_EQ(stat_of(dir_.file("prog2")).st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(dir_.file("secret2")).st_mode & 07777, 0600u) << "not readable by everyone";
    EXPECT_EQ(copy(prog, dir_.file("prog3"), COPY_PRESERVE), 0);
    EXPECT_EQ(stat_of(dir_.file("prog3")).st_mode & 07777, 04755u) << "set after the owner";
}

// Each refusal must return -1 with exactly one message and leave the file a as it was.
TEST_F(Copy, RefusalsAndTheirMessages)
{
    std::string a = dir_.write("a", "A");
    std::string d = dir_.file("d");
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    dir_.write("d/in", "");
    ASSERT_EQ(link(a.c_str(), dir_.file("a_link").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir_.file("dangling").c_str()), 0);
    std::string enoent = strerror(ENOENT);
    struct Case {
        const char *what;
        std::string src, dst;
        uint32_t flags;
        std::string err;
    };
    // The hard link case shows that sameness goes by inode and not by path. Copying d into
    // d/in_copy would meet its own result while walking d, so it has to stop there. With
    // COPY_FOLLOW the dangling link is judged by its missing target, hence the ENOENT although the
    // link exists.
    const Case cases[] = {
        {"onto itself", a, a, 0, "cp: '" + a + "' and '" + a + "' are the same file\n"},
        {"onto its own hard link", a, dir_.file("a_link"), 0,
         "cp: '" + a + "' and '" + dir_.file("a_link") + "' are the same file\n"},
        {"directory without recursion", d, dir_.file("d2"), 0, "cp: omitting directory '" + d + "'\n"},
        {"into its own subdirectory", d, d + "/in_copy", COPY_RECURSE,
         "cp: recursion detected, omitting directory '" + d + "/in_copy'\n"},
        {"directory onto a file", d, a, COPY_RECURSE, "cp: target '" + a + "' is not a directory\n"},
        {"missing source", dir_.file("none"), dir_.file("x"), 0,
         "cp: can't stat '" + dir_.file("none") + "': " + enoent + "\n"},
        {"dangling link followed", dir_.file("dangling"), dir_.file("y"), COPY_FOLLOW,
         "cp: can't stat '" + dir_.file("dangling") + "': " + enoent + "\n"},
    };
    for (const Case &c : cases) {
        g_std = {};
        // Makes each case a run of its own, so nothing noted about a source by one case can
        // influence the next.
        inode_table_reset();
        EXPECT_EQ(copy(c.src, c.dst, c.flags), -1) << c.what;
        EXPECT_EQ(g_std.err, c.err) << c.what;
    }
    EXPECT_EQ(read_file(a), "A");
}

TEST_F(Copy, ExistingDestinations)
{
    std::string src = dir_.write("src", "new");
    std::string dst = dir_.write("dst", "old");
    // A second name for the old inode tells replacement from rewriting: if dst were written in
    // place, this name would show the new contents too.
    ASSERT_EQ(link(dst.c_str(), dir_.file("dst_other_name").c_str()), 0);
    struct timespec same[2] = {{2000000000, 0}, {2000000000, 0}};
    utimensat(AT_FDCWD, src.c_str(), same, 0);
    utimensat(AT_FDCWD, dst.c_str(), same, 0);

    // Skipping the copy counts as success, so both calls return 0. COPY_UPDATE needs a source
    // strictly newer than the destination, and the two times are equal here.
    EXPECT_EQ(copy(src, dst, COPY_NO_CLOBBER), 0);
    EXPECT_EQ(copy(src, dst, COPY_UPDATE), 0);
    EXPECT_EQ(read_file(dst), "old") << "an equal time is not older";

    feed_stdin("n\n");
    EXPECT_EQ(copy(src, dst, COPY_INTERACTIVE), 0);
    EXPECT_EQ(read_file(dst), "old");
    EXPECT_EQ(g_std.err, "cp: overwrite '" + dst + "'? ");

    // The table is deliberately not reset after the refusal. Had the refused copy been noted, src
    // would now count as already copied to dst, and dst would be linked to itself.
    EXPECT_EQ(copy(src, dst, COPY_VERBOSE), 0) << "a refused copy is not kept as a link target";
    EXPECT_EQ(read_file(dst), "new");
    EXPECT_EQ(read_file(dir_.file("dst_other_name")), "old") << "replaced, not written in place";
    // Also shows that the replacement leaves no temporary name behind.
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"src", "dst", "dst_other_name"}));
    kxfile_flush(nullptr);
    EXPECT_EQ(g_std.out, "'" + src + "' -> '" + dst + "'\n");

    g_std = {};
    // Here src really has been copied to dst before, and dst is removed first, so a link to the
    // earlier copy would have nothing left to point to.
    EXPECT_EQ(copy(src, dst, COPY_REMOVE_FIRST | COPY_VERBOSE), 0) << "copied again, not linked to itself";
    EXPECT_EQ(read_file(dst), "new");
    kxfile_flush(nullptr);
    EXPECT_EQ(g_std.out, "removed '" + dst + "'\n'" + src + "' -> '" + dst + "'\n");
    EXPECT_EQ(copy(src, dst, 0), 0);
    EXPECT_EQ(read_file(dst), "new");
}

// f and g share one inode, so g1 becomes a link to f1 until the reset, after which g2 gets an
// inode of its own. When both link flags are given, the symbolic link wins.
TEST_F(Copy, HardLinksAcrossRunsAndLinkModes)
{
    std::string f = dir_.write("f", "x");
    std::string g = dir_.file("g");
    ASSERT_EQ(link(f.c_str(), g.c_str()), 0);
    EXPECT_EQ(copy(f, dir_.file("f1"), 0), 0);
    EXPECT_EQ(copy(g, dir_.file("g1"), 0), 0);
    EXPECT_EQ(stat_of(dir_.file("f1")).st_ino, stat_of(dir_.file("g1")).st_ino) << "one run";
    inode_table_reset();
    EXPECT_EQ(copy(g, dir_.file("g2"), 0), 0);
    EXPECT_NE(stat_of(dir_.file("g2")).st_ino, stat_of(dir_.file("f1")).st_ino) << "a later run copies";

    EXPECT_EQ(copy(f, dir_.file("hard"), COPY_HARDLINK), 0);
    EXPECT_EQ(stat_of(dir_.file("hard")).st_ino, stat_of(f).st_ino);
    EXPECT_EQ(copy(f, dir_.file("soft"), COPY_SYMLINK | COPY_HARDLINK), 0);
    EXPECT_TRUE(S_ISLNK(stat_of(dir_.file("soft")).st_mode));
    EXPECT_EQ(copy(dir_.file("none"), dir_.file("soft2"), COPY_SYMLINK), 0) << "a link to nothing is still made";
}

TEST_F(Copy, AFailedCopyLeavesTheOldFileAndNoPiece)
{
    std::string big(1 << 20, 'b');
    std::string src = dir_.write("big", big);
    std::string dst = dir_.write("dst", "old contents");
    // The size limit and the ignored signal would stay with the test process, and a lowered hard
    // limit can't be raised again without privilege, so they are set in a child.
    ChildResult r = run_in_child([&] {
        // Sends the messages to the child's real standard error, where they end up in r.err and
        // not in g_std.
        os_vfd_set_std_procs();
        // With the signal ignored, a write past the limit fails with EFBIG; by default the signal
        // would kill the child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &lim);
        int replaced = applet_copy_path(src.c_str(), dst.c_str(), 0);
        // Covers a destination with no older file: the failed copy must not leave dst_new behind.
        int fresh = applet_copy_path(src.c_str(), (dst + "_new").c_str(), 0);
        return replaced == -1 && fresh == -1 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(strerror(EFBIG)), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dst), "old contents");
    EXPECT_TRUE(read_file(src) == big) << "the source is untouched";
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"big", "dst"})) << "no half-written file is left";
}

TEST_F(Copy, MakingDirectories)
{
    std::string deep = dir_.file("a/b/c");
    EXPECT_EQ(applet_make_dir(deep.c_str(), -1, MKDIR_PARENTS | MKDIR_VERBOSE), 0);
    EXPECT_TRUE(S_ISDIR(stat_of(deep).st_mode));
    kxfile_flush(nullptr);
    // Parents are reported from the top down with their trailing slash, the last directory without
    // one.
    EXPECT_EQ(g_std.out, "created directory: '" + dir_.file("a/") + "'\ncreated directory: '" + dir_.file("a/b/") +
                             "'\ncreated directory: '" + deep + "'\n");
    g_std = {};
    EXPECT_EQ(applet_make_dir(deep.c_str(), -1, MKDIR_PARENTS), 0) << "an existing path is fine with parents";
    EXPECT_EQ(g_std.err, "");
    EXPECT_EQ(applet_make_dir(deep.c_str(), -1, 0), -1);
    EXPECT_EQ(g_std.err, "cp: can't create directory '" + deep + "': " + strerror(EEXIST) + "\n");
    EXPECT_EQ(applet_make_dir(dir_.file("m").c_str(), 0710, 0), 0);
    EXPECT_EQ(stat_of(dir_.file("m")).st_mode & 07777, 0710u);
    // Both directories exist already, yet they succeed even without MKDIR_PARENTS, unlike the
    // existing path above.
    EXPECT_EQ(applet_make_dir(".", -1, 0), 0);
    EXPECT_EQ(applet_make_dir("/", -1, 0), 0);
    g_std = {};
    // Without MKDIR_PARENTS a missing parent is an error, and the message names the whole path
    // asked for, not the missing part.
    EXPECT_EQ(applet_make_dir(dir_.file("nope/x").c_str(), -1, 0), -1);
    EXPECT_EQ(g_std.err, "cp: can't create directory '" + dir_.file("nope/x") + "': " + strerror(ENOENT) + "\n");
}

}  // namespace
