/*
 * Runs the path-based file calls against real files in a temporary directory and compares what
 * they report with what the system shows. A test sets up its files through the directory helper or
 * plain system calls, makes the library call, then looks at the return value, at errno for many
 * refusals, and at what is left on disk. That last look matters because several calls replace or
 * delete things, so a refusal must also prove that it spared the right file. Paths that name an
 * attribute of a file travel as multi-strings, built by one shared helper. Each test gets a fresh
 * fixture and so its own directory, but the working directory and umask belong to the process and
 * are put back by the tests that change them.
 */
#include "libpal/os/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "libpal/comm/posix/verror.h"
#include "libpal/string/str_path.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

class OsFile : public testing::Test {
protected:
    // Uses lstat, so a link counts as existing even when its target is missing. The rename and
    // symlink tests rely on this for their dangling links.
    bool exists(const std::string &name) const
    {
        struct stat st;
        return lstat(dir_.file(name).c_str(), &st) == 0;
    }
    // Keeps the permission, set-id and sticky bits and drops the file type, so results compare
    // with plain octal modes. A failed lstat is reported but does not stop the test; the zeroed
    // struct then gives mode 0 instead of stray bytes.
    mode_t mode_of(const std::string &name) const
    {
        struct stat st{};
        EXPECT_EQ(lstat(dir_.file(name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    }
    // A multi-string: the parts joined by NULs, ended by two NULs.
    static std::string zz(std::initializer_list<std::string> parts)
    {
        // Two parts "f" and "X" give the five bytes f, NUL, X, NUL, NUL. The parts must not
        // contain NULs themselves, or they would count as more parts.
        std::string out;
        for (const auto &p : parts)
            out += p + '\0';
        // With no parts this is the only byte, which is how the removal test gets an empty path.
        out += '\0';
        return out;
    }

    TempDir dir_;
};

TEST_F(OsFile, StatAndLstatGiveTypesOfFilesDirectoriesAndLinks)
{
    dir_.write("f", "hello");
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    // The targets are relative, and the system resolves them from the directory that holds the
    // link, so the working directory plays no role.
    ASSERT_EQ(symlink("d", dir_.file("ld").c_str()), 0);
    ASSERT_EQ(symlink("f", dir_.file("lf").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir_.file("lx").c_str()), 0);
    struct Case {
        const char *name;
        int stat_rc;
        // Compared only when stat_rc is 0, so the 0 in the "lx" row is just a filler.
        uint32_t stat_type;
        uint32_t lstat_type;
    };
    // "ld" and "lf" both give 0x102 from lstat: the type of a link does not tell whether its
    // target is a directory or a file.
    const Case cases[] = {
        {"f", 0, 2, 2},
        {"d", 0, 1, 1},
        {"ld", 0, 1, 0x102},  // stat follows the link, lstat sees a link
        {"lf", 0, 2, 0x102},
        {"lx", -1, 0, 0x102},
    };
    for (const Case &c : cases) {
        pl_stat_info st{};
        EXPECT_EQ(os_stat(dir_.file(c.name).c_str(), &st), c.stat_rc) << c.name;
        if (c.stat_rc == 0) {
            EXPECT_EQ(st.type, c.stat_type) << c.name;
        }
        pl_stat_info lst{};
        ASSERT_EQ(os_lstat(dir_.file(c.name).c_str(), &lst), 0) << c.name;
        EXPECT_EQ(lst.type, c.lstat_type) << c.name;
    }
    pl_stat_info st{};
    // Cleared first so that the ENOENT below must come from this call and not from the failed stat
    // of "lx" in the loop.
    errno = 0;
    EXPECT_EQ(os_stat(dir_.file("none").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os_lstat(dir_.file("none").c_str(), &st), -1);
}

TEST_F(OsFile, StatRecordCarriesSizeModeOwnerAndNanosecondTimes)
{
    dir_.write("f", "hello");
    // Sets the mode outright, since the mode of a newly written file depends on the umask.
    ASSERT_EQ(chmod(dir_.file("f").c_str(), 0640), 0);
    // The first entry is the access time and the second the modification time, as utimensat orders
    // them.
    struct timespec ts[2] = {{1000, 123456789}, {-5, 7}};  // a time before 1970 keeps its sign
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("f").c_str(), ts, 0), 0);
    pl_stat_info st;
    // The pattern makes unwritten bytes visible: the loop at the end expects 0xab in the reserved
    // bytes, which a zeroed record could not tell from bytes set to 0.
    memset(&st, 0xab, sizeof(st));
    ASSERT_EQ(os_stat(dir_.file("f").c_str(), &st), 0);
    // A direct stat supplies the values the test cannot choose itself, the inode number and the
    // block count.
    struct stat sys;
    ASSERT_EQ(stat(dir_.file("f").c_str(), &sys), 0);
    EXPECT_EQ(st.size, 5u);
    // The mode holds the file type bits as well as the permissions, here 0100640 and not just
    // 0640.
    EXPECT_EQ(st.mode, (uint32_t)(S_IFREG | 0640));
    EXPECT_EQ(st.uid, (uint32_t)getuid());
    EXPECT_EQ(st.atime.sec, 1000);
    EXPECT_EQ(st.atime.nsec, 123456789u);
    EXPECT_EQ(st.mtime.sec, -5);
    EXPECT_EQ(st.mtime.nsec, 7u);
    EXPECT_EQ(st.ino, (uint64_t)sys.st_ino);
    EXPECT_EQ(st.nlink, 1u);
    EXPECT_EQ(st.blocks, (uint64_t)sys.st_blocks);
    for (uint8_t b : st.reserved)
        EXPECT_EQ(b, 0xab);  // not written by the conversion
}

TEST_F(OsFile, PlToStatGivesDefaultModesWhenTheRecordHasNone)
{
    struct Case {
        uint32_t type;
        uint32_t mode;
        mode_t want;
    };
    // With mode 0 the type decides: 16893 is 16384 (040000, a directory) plus 509 (0775), and
    // 33277 is 32768 (0100000, a regular file) plus 509. In the last row the record has a mode of
    // its own, which passes through unchanged.
    const Case cases[] = {
        {0x801, 0, 16893},  // 040775
        {0x802, 0, 33277},  // 0100775
        {0x002, S_IFREG | 0600, S_IFREG | 0600},
    };
    for (const Case &c : cases) {
        pl_stat_info st{};
        st.type = c.type;
        st.mode = c.mode;
        st.size = 77;
        // Seconds may be negative while the nanoseconds stay a positive count, and the two must
        // cross over separately as -3 and 9.
        st.mtime = {-3, 9};
        struct stat sys{};
        os_pl_to_stat(&st, &sys);
        EXPECT_EQ(sys.st_mode, c.want) << std::hex << c.type;
        EXPECT_EQ(sys.st_size, 77);
        EXPECT_EQ(sys.st_mtim.tv_sec, -3);
        EXPECT_EQ(sys.st_mtim.tv_nsec, 9);
    }
}

TEST_F(OsFile, UtimeResolvesRelativePathsAndLutimensChangesTheLinkItself)
{
    dir_.write("f", "x");
    ASSERT_EQ(symlink("f", dir_.file("l").c_str()), 0);
    // The working directory is shared by the whole process. Both results are therefore kept in
    // variables and asserted only after the change back, because a failing ASSERT leaves the test
    // at once and would strand later tests in this directory.
    char old_cwd[PL_MAX_PATH];
    ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    os_file_times t{};
    t.t[0] = {100, 5};
    t.t[1] = {200, 6};
    t.t[2] = {999, 0};  // never applied to a path
    int rc_rel = os_utimens("f", &t);
    // Other times than for "f", so the checks below show which of the two was changed.
    os_file_times tl{};
    tl.t[0] = {300, 0};
    tl.t[1] = {400, 0};
    int rc_link = os_lutimens("l", &tl);
    ASSERT_EQ(chdir(old_cwd), 0);
    ASSERT_EQ(rc_rel, 0);
    ASSERT_EQ(rc_link, 0);

    // "f" must still have 200 although the link call came later with 400. If that call followed
    // the link, this would read 400.
    pl_stat_info st{};
    ASSERT_EQ(os_stat(dir_.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.mtime.sec, 200);
    EXPECT_EQ(st.mtime.nsec, 6u);
    EXPECT_EQ(st.atime.sec, 100);
    ASSERT_EQ(os_lstat(dir_.file("l").c_str(), &st), 0);
    EXPECT_EQ(st.mtime.sec, 400);
    EXPECT_EQ(os_utimens(dir_.file("none").c_str(), &t), -1);
}

TEST_F(OsFile, RenameWithoutForceRefusesAnyExistingTargetAndKeepsBoth)
{
    dir_.write("src", "source");
    dir_.write("file", "target");
    ASSERT_EQ(mkdir(dir_.file("dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere", dir_.file("dangling").c_str()), 0);
    // The dangling link shows that the name itself blocks the rename, even though nothing can be
    // opened through it.
    for (const char *target : {"file", "dir", "dangling"}) {
        errno = 0;
        EXPECT_EQ(os_rename(dir_.file("src").c_str(), dir_.file(target).c_str(), 0), -1) << target;
        EXPECT_EQ(errno, EEXIST) << target;
        EXPECT_EQ(read_file(dir_.file("src")), "source");
        EXPECT_TRUE(exists(target)) << target;
    }
    EXPECT_EQ(read_file(dir_.file("file")), "target");

    // The same source moves on a free name, and then a last argument of 1 lets it replace "file".
    // The content "source" is followed through both steps.
    EXPECT_EQ(os_rename(dir_.file("src").c_str(), dir_.file("new").c_str(), 0), 0);
    EXPECT_FALSE(exists("src"));
    EXPECT_EQ(read_file(dir_.file("new")), "source");
    EXPECT_EQ(os_rename(dir_.file("new").c_str(), dir_.file("file").c_str(), 1), 0);
    EXPECT_EQ(read_file(dir_.file("file")), "source");
    EXPECT_EQ(os_rename(dir_.file("none").c_str(), dir_.file("x").c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(OsFile, RemoveOfSpecialPaths)
{
    dir_.write("plain", "x");
    // A multi-string with a single part names the file itself, so this is an ordinary removal.
    std::string p = zz({dir_.file("plain")});
    EXPECT_EQ(os_remove_zz(p.c_str()), 0);
    EXPECT_FALSE(exists("plain"));

    dir_.write("f", "x");
    struct Case {
        std::string zz;
        int verr;
    };
    // Kinds "A" and "S" are refused with one error and a path of four parts with another. The
    // expected errno is taken from verr_2_posix, so the test follows the library's own mapping of
    // its error codes.
    const Case cases[] = {
        {zz({dir_.file("f"), "A", "name"}), -37},
        {zz({dir_.file("f"), "S", "name"}), -37},
        {zz({dir_.file("f"), "X", "a", "b"}), -2},  // more than three parts
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(os_remove_zz(c.zz.c_str()), -1) << c.verr;
        EXPECT_EQ(errno, verr_2_posix(c.verr)) << c.verr;
    }
    // A refused attribute path must not fall back to deleting the file that its first part names.
    EXPECT_TRUE(exists("f"));
    errno = 0;
    EXPECT_EQ(os_remove_zz3(zz({}).c_str()), -1);
    EXPECT_EQ(errno, verr_2_posix(-2));
    EXPECT_EQ(os_remove_zz2(dir_.file("f").c_str(), 1), 0);
    EXPECT_FALSE(exists("f"));
}

TEST_F(OsFile, RemoveAndCreateOfExtendedAttributes)
{
    dir_.write("f", "x");
    const std::string f = dir_.file("f");
    // Serves twice: it finds out whether the file system takes user attributes, and it leaves the
    // attribute that the next call removes.
    if (setxattr(f.c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    EXPECT_EQ(os_remove_zz(zz({f, "X", "user.probe"}).c_str()), 0);
    EXPECT_LT(getxattr(f.c_str(), "user.probe", nullptr, 0), 0);

    os_file_attr attr{};
    EXPECT_EQ(os_create_file_or_dir_zz(zz({f, "X", "user.made"}).c_str(), &attr), 0);
    // A size of 0 asks only for the length. The result 0 means the attribute exists and is empty;
    // a missing one would give -1.
    EXPECT_EQ(getxattr(f.c_str(), "user.made", nullptr, 0), 0);  // empty value
    errno = 0;
    // A kind that is known but not supported and an unknown kind give different errors, and
    // neither may touch the file, whose content is checked last.
    EXPECT_EQ(os_create_file_or_dir_zz(zz({f, "S", "n"}).c_str(), &attr), -1);
    EXPECT_EQ(errno, verr_2_posix(-37));
    EXPECT_EQ(os_create_file_or_dir_zz(zz({f, "Q", "n"}).c_str(), &attr), -1);
    EXPECT_EQ(errno, verr_2_posix(-2));
    EXPECT_EQ(read_file(dir_.file("f")), "x");
}

TEST_F(OsFile, RealpathAndReadlinkOrSelf)
{
    dir_.write("f", "x");
    ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
    // Resolved from "d", so "d/l" leads back up to "f".
    ASSERT_EQ(symlink("../f", dir_.file("d/l").c_str()), 0);
    char want[PL_MAX_PATH];
    // The expected path comes from the system, because the temporary directory may itself be
    // reached through links.
    ASSERT_NE(realpath(dir_.file("f").c_str(), want), nullptr);
    char out[PL_MAX_PATH];
    EXPECT_STREQ(os_realpath_buf(dir_.file("d/../d/l").c_str(), out), want);
    // Old text in the buffer shows that a failure empties it; otherwise "junk" would still be
    // there.
    memcpy(out, "junk", 5);
    EXPECT_STREQ(os_realpath_buf(dir_.file("missing").c_str(), out), "");
    char small[8];
    EXPECT_STREQ(os_realpath(dir_.file("f").c_str(), small, sizeof(small)), "");  // does not fit

    EXPECT_EQ(os_readlink_or_self(dir_.file("d/l").c_str(), out, sizeof(out)), 0);
    // The target "../f" is joined to the directory of the link and the ".." stays in place, unlike
    // with os_realpath_buf. A path that is no link comes back unchanged, also with result 0.
    EXPECT_EQ(std::string(out), dir_.file("d/../f"));
    EXPECT_EQ(os_readlink_or_self(dir_.file("f").c_str(), out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), dir_.file("f"));
}

TEST_F(OsFile, CreatesDirectoriesFilesAndLinksFromAttributeRecords)
{
    os_file_attr dir_attr{};
    dir_attr.type = 1;
    dir_attr.mode = 0700;
    dir_attr.uid = getuid();
    dir_attr.gid = getgid();
    dir_attr.mtime = 12345;
    // Neither "a" nor "a/b" exists yet, so the call has to make the parents too.
    EXPECT_EQ(os_create_file_or_dir(dir_.file("a/b/c").c_str(), &dir_attr, 0, 0), 0);
    EXPECT_EQ(mode_of("a/b/c"), 0700u);
    pl_stat_info st{};
    ASSERT_EQ(os_stat(dir_.file("a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.type, 1u);
    EXPECT_EQ(st.mtime.sec, 12345);

    dir_.write("f", "old content");
    // The uid stays 0 here and mode differs from alt_mode. The file must end up with 0640 and the
    // current user as owner, which shows that this type takes neither mode nor uid from the
    // record.
    os_file_attr file_attr{};
    file_attr.type = 0x802;  // alternate mode, current user
    file_attr.mode = 0600;
    file_attr.alt_mode = 0640;
    file_attr.mtime = 777;
    EXPECT_EQ(os_create_file_or_dir(dir_.file("f").c_str(), &file_attr, 0, 0), 0);
    // An existing file is emptied, not kept.
    EXPECT_EQ(read_file(dir_.file("f")), "");
    EXPECT_EQ(mode_of("f"), 0640u);
    ASSERT_EQ(os_stat(dir_.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.mtime.sec, 777);
    EXPECT_EQ(st.uid, (uint32_t)getuid());

    // Mode and content of the target are fixed beforehand so that any spill from the link's
    // record, whose mode is 0777, would show.
    dir_.write("target", "keep");
    ASSERT_EQ(chmod(dir_.file("target").c_str(), 0600), 0);
    dir_.write("l", "replaced by the link");
    os_file_attr link_attr{};
    link_attr.link_target = "target";
    link_attr.type = 0x102;
    link_attr.mode = 0777;
    link_attr.mtime = 555;
    EXPECT_EQ(os_create_file_or_dir(dir_.file("l").c_str(), &link_attr, 0, 0), 0);
    // readlink adds no NUL, so the zeroed buffer and the size less one keep the text terminated.
    char buf[64] = {};
    ASSERT_GT(readlink(dir_.file("l").c_str(), buf, sizeof(buf) - 1), 0);
    EXPECT_STREQ(buf, "target");
    EXPECT_EQ(mode_of("target"), 0600u);  // the link's record never reaches its target
    EXPECT_EQ(read_file(dir_.file("target")), "keep");
    ASSERT_EQ(os_lstat(dir_.file("l").c_str(), &st), 0);
    EXPECT_EQ(st.mtime.sec, 555);

    EXPECT_EQ(os_create_file_or_dir(dir_.file("f/under").c_str(), &file_attr, 0, 0), -1);  // f is a file
}

TEST_F(OsFile, DirectoryRecordOnALinkToADirectoryLeavesTheTargetAlone)
{
    // 0751 passes a umask of 022 unchanged, so the final check can compare with the same number.
    ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0751), 0);
    ASSERT_EQ(symlink("real", dir_.file("l").c_str()), 0);
    os_file_attr attr{};
    attr.type = 1;
    attr.mode = 0777;
    // The call reports success because a directory can be reached at this path, yet the 0777 of
    // the record is not applied through the link.
    EXPECT_EQ(os_create_file_or_dir(dir_.file("l").c_str(), &attr, 0, 0), 0);
    EXPECT_EQ(mode_of("real"), 0751u);
}

TEST_F(OsFile, JunctionIsRefusedAfterClearingThePath)
{
    dir_.write("j", "x");
    os_file_attr attr{};
    attr.link_target = "somewhere";
    attr.type = 0x300;
    LogCapture cap;
    errno = 0;
    EXPECT_EQ(os_create_file_or_dir(dir_.file("j").c_str(), &attr, 0, 0), -1);
    EXPECT_EQ(errno, verr_2_posix(-37));
    EXPECT_TRUE(cap.contains("os_create_junction [" + dir_.file("j") + "]->[somewhere] error: not supported"));
    // The old file is gone although the call failed, so a caller cannot count on the path being as
    // before after this error.
    EXPECT_FALSE(exists("j"));
}

TEST_F(OsFile, SymlinkAttrWithoutRecordOnlyMakesTheLink)
{
    EXPECT_EQ(os_symlink_attr("t", dir_.file("l").c_str(), nullptr), 0);
    EXPECT_TRUE(exists("l"));
    // Unlike os_create_file_or_dir, this call does not clear what stands at the path, so a second
    // link of the same name fails.
    EXPECT_EQ(os_symlink_attr("t", dir_.file("l").c_str(), nullptr), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(OsFile, PathFromFileUrl)
{
    struct Case {
        const char *in;
        size_t size;
        const char *want;
    };
    const Case cases[] = {
        {"file:///tmp/x", 64, "/tmp/x"},
        {"file://\\?\\c:\\dir", 64, "c:/dir"},
        {"a\\b/c", 64, "a/b/c"},
        {"file:/x", 64, "file:/x"},
        {"/abcdef", 4, "/ab"},
        {"", 8, ""},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_STREQ(path_from_file_url(c.in, out, c.size), c.want) << c.in;
    }
    // Input and output are the same buffer: the text moves seven places to the front, so the copy
    // must cope with overlap.
    char inplace[] = "file:///tmp\\y";
    EXPECT_STREQ(path_from_file_url(inplace, inplace, sizeof(inplace)), "/tmp/y");
}

TEST_F(OsFile, TruncateModesOwnersAndNodes)
{
    dir_.write("f", "0123456789");
    EXPECT_EQ(os_truncate(dir_.file("f").c_str(), 4), 0);
    EXPECT_EQ(read_file(dir_.file("f")), "0123");
    // As a signed 64-bit offset this value would be -1. It has to fail and leave the four bytes
    // alone.
    EXPECT_EQ(os_truncate(dir_.file("f").c_str(), UINT64_MAX), -1);
    EXPECT_EQ(read_file(dir_.file("f")), "0123");
    EXPECT_EQ(os_chmod(dir_.file("f").c_str(), 0604), 0);
    EXPECT_EQ(mode_of("f"), 0604u);
    // Giving a file to its present owner and group needs no privilege, so this works for any user.
    EXPECT_EQ(os_chown(dir_.file("f").c_str(), getuid(), getgid()), 0);
    EXPECT_EQ(os_mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    pl_stat_info st{};
    ASSERT_EQ(os_lstat(dir_.file("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.mode));
    EXPECT_EQ(os_link(dir_.file("f").c_str(), dir_.file("hard").c_str()), 0);
    ASSERT_EQ(os_stat(dir_.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.nlink, 2u);
    EXPECT_EQ(os_unlink(dir_.file("hard").c_str()), 0);
    EXPECT_EQ(os_remove(dir_.file("none").c_str()), -1);
    // The call returns the previous mask, so the second one both restores the process-wide value
    // and proves that 027 was set.
    mode_t old = os_umask(027);
    EXPECT_EQ(os_umask(old), 027u);
}

TEST_F(OsFile, StatvfsWidensAndNarrowsBack)
{
    pl_statvfs_info info{};
    ASSERT_EQ(os_statvfs(dir_.path().c_str(), &info), 0);
    // Only totals and fixed limits are compared. Other processes may change the free counts
    // between the two calls.
    struct statvfs sys;
    ASSERT_EQ(statvfs(dir_.path().c_str(), &sys), 0);
    EXPECT_EQ(info.bsize, (uint64_t)sys.f_bsize);
    EXPECT_EQ(info.blocks, (uint64_t)sys.f_blocks);
    EXPECT_EQ(info.namemax, (uint64_t)sys.f_namemax);
    struct statvfs back{};
    os_pl_to_statvfs(&info, &back);
    EXPECT_EQ(back.f_blocks, sys.f_blocks);
    EXPECT_EQ(back.f_files, sys.f_files);
    EXPECT_LT(os_statvfs(dir_.file("missing").c_str(), &info), 0);
}

}  // namespace
