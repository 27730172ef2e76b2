// Path and directory calls through the "file" driver on a directory of the
// test's own, and what the "physfs" driver answers to them.
#include "libvfs/vfs_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <set>

#include "libpal/comm/posix/verror.h"
#include "libpal/os/os_dir3.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/posix/os_info.h"
#include "libvfs/vfs_io.h"
#include "support/log_capture.h"
#include "vfs_test_util.h"

namespace {

class VfsPath : public VfsTest {
protected:
    void SetUp() override
    {
        m_ = vfs_mount(dir_.path().c_str(), nullptr);
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use m_ without checking it.
        ASSERT_NE(m_, nullptr);
    }
    // Asks the system directly, not the library, so a wrong answer from the driver cannot hide
    // itself. It follows symbolic links, so a link to nothing counts as missing.
    bool exists(const std::string &name) const { return access(path(name).c_str(), F_OK) == 0; }
    vfs_ctx *m_ = nullptr;
};

}  // namespace

TEST_F(VfsPath, PathCallsActOnTheMountsRoot)
{
    // The rows depend on their order. The file d/t needs "d", the hard link needs d/t, and the
    // removals come after the rows that use those names, so a row cannot be moved or dropped on
    // its own.
    struct Case {
        const char *name;
        int (*call)(vfs_ctx *m);
        // A row sets one of the two names and leaves the other null.
        const char *made;  // exists afterwards (none: see gone)
        const char *gone;
    } cases[] = {
        {"mkdir", [](vfs_ctx *m) { return vfs_mkdir(m, "d"); }, "d", nullptr},
        {"mkdir_mode", [](vfs_ctx *m) { return vfs_mkdir_mode(m, "d2", 0700); }, "d2", nullptr},
        {"touch", [](vfs_ctx *m) { return vfs_touch(m, "d/t"); }, "d/t", nullptr},
        {"access", [](vfs_ctx *m) { return vfs_access(m, "d/t", F_OK); }, "d/t", nullptr},
        {"link", [](vfs_ctx *m) { return vfs_link(m, "d/t", "hard"); }, "hard", nullptr},
        {"mkfifo", [](vfs_ctx *m) { return vfs_mkfifo(m, "fifo", 0600); }, "fifo", nullptr},
        {"truncate", [](vfs_ctx *m) { return vfs_truncate(m, "hard", 7); }, "hard", nullptr},
        {"chmod", [](vfs_ctx *m) { return vfs_chmod(m, "hard", 0640); }, "hard", nullptr},
        {"chown", [](vfs_ctx *m) { return vfs_chown(m, "hard", getuid(), getgid()); }, "hard", nullptr},
        {"remove", [](vfs_ctx *m) { return vfs_remove(m, "fifo"); }, nullptr, "fifo"},
        {"remove2", [](vfs_ctx *m) { return vfs_remove2(m, "hard", 0); }, nullptr, "hard"},
        {"rmdir2", [](vfs_ctx *m) { return vfs_rmdir2(m, "d2", 0); }, nullptr, "d2"},
        {"path_stub", [](vfs_ctx *m) { return vfs_path_stub(m, "d", 1); }, "d", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(m_), 0) << vfs_strerror(m_);
        if (c.made) {
            EXPECT_TRUE(exists(c.made));
        }
        if (c.gone) {
            EXPECT_FALSE(exists(c.gone));
        }
    }
    struct stat st;
    EXPECT_EQ(stat(path("d/t").c_str(), &st), 0);
    // Size and mode were changed through "hard", which has since been removed. They still show on
    // d/t because both names stood for one file.
    EXPECT_EQ(st.st_size, 7);  // the hard link shared it
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    pl_stat_info info{};
    EXPECT_EQ(vfs_stat(m_, "d/t", &info), 0);
    EXPECT_EQ(info.size, 7u);
    EXPECT_EQ(vfs_lstat(m_, "d/t", &info), 0);
    // The file goes first, since a directory has to be empty before rmdir takes it.
    EXPECT_EQ(vfs_remove(m_, "d/t"), 0);
    EXPECT_EQ(vfs_rmdir(m_, "d"), 0);
    EXPECT_FALSE(exists("d"));
}

TEST_F(VfsPath, SymlinkNeedsTheMountDirectoryAndKeepsTheTargetAsWritten)
{
    LogCapture cap;
    // The mount has no mount directory yet, so the link is refused with a logged error. The same
    // call works once vfs_set_mnt_dir has run.
    EXPECT_EQ(vfs_symlink(m_, "../some/where", "ln"), -1);
    EXPECT_TRUE(cap.contains("error:mnt_dir not set")) << cap.text();
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    ASSERT_EQ(vfs_set_mnt_dir(m_, dir_.path().c_str()), 0);
    EXPECT_EQ(vfs_symlink(m_, "../some/where", "ln"), 0);
    char target[PATH_MAX] = {};
    // The system's readlink adds no terminator. The zeroed buffer and the one byte held back
    // provide it.
    EXPECT_GT(readlink(path("ln").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../some/where");
    char via[PATH_MAX] = {};
    // Returns the length of the target without a terminator: "../some/where" has 13 characters.
    EXPECT_EQ(vfs_readlink(m_, "ln", via, sizeof via), 13);
    EXPECT_STREQ(via, "../some/where");
    // The target does not exist, so this can only succeed by acting on the link itself.
    EXPECT_EQ(vfs_lchown(m_, "ln", getuid(), getgid()), 0);
}

TEST_F(VfsPath, RenameReplacesAnExistingTargetOnlyWithForce)
{
    write_file(path("a"), "A");
    write_file(path("b"), "B");
    // Without force an existing target makes the call fail, and both files stay as they were.
    EXPECT_LT(vfs_rename(m_, "a", "b", 0), 0);
    EXPECT_EQ(read_file(path("b")), "B");
    EXPECT_EQ(vfs_rename(m_, "a", "b", 1), 0);
    EXPECT_EQ(read_file(path("b")), "A");
    EXPECT_FALSE(exists("a"));
}

TEST_F(VfsPath, FileTypesAndEmptyDirectories)
{
    ASSERT_EQ(vfs_mkdir(m_, "outer"), 0);
    ASSERT_EQ(vfs_mkdir(m_, "outer/inner"), 0);
    int type = -1;
    EXPECT_EQ(vfs_get_ftype(m_, "outer", &type), 0);
    // 1 stands for a directory and 2 for a plain file.
    EXPECT_EQ(type, 1);
    write_file(path("file"), "");
    EXPECT_EQ(vfs_get_ftype(m_, "file", &type), 0);
    EXPECT_EQ(type, 2);
    LogCapture cap;
    EXPECT_LT(vfs_get_ftype(m_, "missing", &type), 0);
    // A failure also resets the result to 0, so the 2 from the call before does not linger.
    EXPECT_EQ(type, 0);
    EXPECT_TRUE(cap.contains("stat(missing) error: ")) << cap.text();
    EXPECT_EQ(cap.lines()[0].level, LOG2_DBG);

    // The answer has three values: 0 for a directory with entries, 1 for an empty one and -1 for
    // an error. Used as a plain condition, a missing directory would count as empty.
    EXPECT_EQ(vfs_dir_is_empty(m_, "outer"), 0);
    EXPECT_EQ(vfs_dir_is_empty(m_, "outer/inner"), 1);
    EXPECT_EQ(vfs_dir_is_empty(m_, "missing"), -1);
}

TEST_F(VfsPath, DirectoriesListFilterAndSeek)
{
    for (const char *n : {"a.txt", "b.txt", "c.log"}) write_file(path(n), n);
    vfs_handle *d = vfs_opendir(m_, "/");
    ASSERT_NE(d, nullptr);
    // A set, because the system lists a directory in no fixed order.
    std::set<std::string> names;
    int64_t mark = -1;
    while (os_dirent *e = vfs_readdir(d)) {
        names.insert(e->name);
        // Taken after the entry was read, so the mark points behind b.txt and not at it.
        if (std::string(e->name) == "b.txt") mark = vfs_telldir(d);
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "b.txt", "c.log"}));
    EXPECT_EQ(vfs_readdir(d), nullptr);
    ASSERT_GE(mark, 0);
    EXPECT_EQ(vfs_seekdir(d, mark), 0);
    int after = 0;
    while (vfs_readdir(d)) after++;
    // The mark counts entries already read out of five, "." and ".." included. If b.txt came
    // third, the mark is 3 and two entries follow.
    EXPECT_EQ(after, 5 - static_cast<int>(mark));
    EXPECT_EQ(vfs_closedir(d), 0);
    EXPECT_EQ(vfs_closedir(d), -1);

    vfs_handle *txt = vfs_opendir2(m_, "/", "*.txt");
    ASSERT_NE(txt, nullptr);
    std::set<std::string> filtered;
    while (os_dirent *e = vfs_readdir(txt)) filtered.insert(e->name);
    // Only the names are checked that the pattern decides; whether "." and ".." pass the filter is
    // left open.
    EXPECT_EQ(filtered.count("c.log"), 0u);
    EXPECT_EQ(filtered.count("a.txt"), 1u);

    LogCapture cap;
    EXPECT_EQ(vfs_opendir(m_, "none"), nullptr);
    // The log shows the full path on disk, not the name inside the mount, and empty brackets for
    // the pattern that was not given.
    EXPECT_TRUE(cap.contains("os_opendir2 [" + path("none") + "] [] error: ")) << cap.text();
    EXPECT_EQ(vfs_errno(m_), os_verr_get(ENOENT));
}

TEST_F(VfsPath, DriverCommandsAndTheirFailures)
{
    int kind = 0;
    EXPECT_EQ(vfs_get_fs_kind(m_, &kind), 0);
    EXPECT_EQ(kind, VFS_FS_KIND_FILE);
    EXPECT_EQ(vfs_ioctl_u64(m_), 0u);
    EXPECT_EQ(vfs_ioctl_int(m_), 0);
    EXPECT_EQ(vfs_ioctl_int(nullptr), -1);
    int word = 0;
    // Calls the driver's slot directly with the mount's driver handle, since the wrappers send
    // only commands that exist. An unknown command fails and leaves -2 in the mount.
    EXPECT_EQ(m_->drv->ioctl(m_->dh, 9, &word, sizeof word), -1);
    EXPECT_EQ(vfs_errno(m_), -2);
    // A known command is also refused when the size of the record does not match it.
    EXPECT_EQ(m_->drv->ioctl(m_->dh, VFS_IOC_STAT, &word, sizeof word), -1);  // wrong record size
    EXPECT_LT(vfs_chmod(m_, "missing", 0600), 0);
    // The failed system call has replaced the -2 from above, as the mount keeps only its latest
    // error.
    EXPECT_EQ(vfs_errno(m_), os_verr_get(ENOENT));

    pl_statvfs_info sv{};
    EXPECT_EQ(vfs_statvfs(m_, "/", &sv), 0);
    EXPECT_GT(sv.bsize, 0u);
    os_vol_info vi{};
    EXPECT_EQ(vfs_get_vol_info(m_, "/", &vi), 0);
    EXPECT_EQ(vfs_statfs(m_, &vi), 0);

    char cwd[PL_MAX_PATH] = "/a/b";
    ASSERT_EQ(vfs_mkdir(m_, "sub"), 0);
    // The current directory is the caller's own buffer, passed in and rewritten, rather than the
    // one of the process. An absolute path replaces the "/a/b" in it.
    EXPECT_EQ(vfs_chdir_mt(m_, cwd, 0, dir_.path().c_str()), 0);
    EXPECT_EQ(std::string(cwd), dir_.path());
    char out[PL_MAX_PATH];
    // The test makes no "/a/b", so the result comes from the text alone: ".." drops the last part
    // and "c" adds one.
    EXPECT_EQ(vfs_realpath_mt(m_, "/a/b", "..", out, sizeof out), 0);
    EXPECT_STREQ(out, "/a");
    EXPECT_EQ(vfs_realpath_mt(m_, "/a/b", "c", out, sizeof out), 0);
    EXPECT_STREQ(out, "/a/b/c");
    char here[PL_MAX_PATH];
    EXPECT_EQ(vfs_getcwd(m_, here, sizeof here), 0);
    // One byte has room for the terminator only, so the call fails.
    EXPECT_EQ(vfs_getcwd(m_, here, 1), -1);
    os_dirent ent{};
    EXPECT_EQ(vfs_stat2(m_, path("sub").c_str(), 0, &ent), 0);  // the path as written
    // The low byte holds the kind, with 1 for a directory as in vfs_get_ftype.
    EXPECT_EQ(ent.st.type & 0xff, 1u);
}

TEST_F(VfsPath, UtimesWithNoneIsNowAndZeroSecondsKeepAValue)
{
    write_file(path("f"), "");
    // Read before the call, so a file time set to now cannot be earlier.
    time_t before = time(nullptr);
    EXPECT_EQ(vfs_utimes(m_, "f", nullptr), 0);
    struct stat st;
    stat(path("f").c_str(), &st);
    EXPECT_GE(st.st_mtime, before);
    EXPECT_GE(st.st_atime, before);
    os_file_times t{};
    // Only the modification time is given. The access time has zero seconds and must stay at the
    // value set by the call above.
    t.t[1].sec = 7777;
    EXPECT_EQ(vfs_lutimes(m_, "f", &t), 0);
    stat(path("f").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 7777);
    EXPECT_GE(st.st_atime, before);
    EXPECT_EQ(vfs_utimes(m_, "missing", &t), -1);
}

TEST_F(VfsPath, RootIsNormalisedAndPathsAreJoinedToIt)
{
    ASSERT_EQ(vfs_mkdir(m_, "www"), 0);
    write_file(path("www/index.html"), "<html>");
    std::string back = dir_.path() + "/www";
    for (char &c : back) c = c == '/' ? '\\' : c;
    // Five spellings of one root: plain, with doubled and trailing slashes, with backslashes, as a
    // file URL, and with a query that sets no cache size. Each has to come out as a root to which
    // "index.html" can be joined.
    for (std::string url : {dir_.path() + "/www", dir_.path() + "//www/", back, "file://" + dir_.path() + "/www",
                            dir_.path() + "/www?read_timeout=30&flags=1"}) {
        SCOPED_TRACE(url);
        vfs_ctx *m = vfs_mount(url.c_str(), nullptr);
        ASSERT_NE(m, nullptr);
        vfs_handle *h = vfs_open(m, "index.html", OS_FILE_RDONLY);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(read_all(h), "<html>");
        vfs_umount(m);
    }
}

TEST_F(VfsPath, OpenFormsAndPositionalReadsLeaveThePosition)
{
    write_file(path("f"), "0123456789abcdefghij");
    // Without a read cache the positional read goes to the file itself, where it could disturb the
    // position.
    vfs_ctx *m = vfs_mount((dir_.path() + "?rcache_size=0").c_str(), nullptr);
    vfs_handle *h = vfs_open(m, "f", OS_FILE_RDONLY);
    // One byte more than is read, zeroed, so the three characters stay terminated for the text
    // comparison.
    char buf[4] = {};
    EXPECT_EQ(vfs_pread(h, buf, 3, 10), 3);
    EXPECT_STREQ(buf, "abc");
    // The read at offset 10 gave "abc", yet this one starts at 0: the position was not moved.
    EXPECT_EQ(vfs_read(h, buf, 3), 3);
    EXPECT_STREQ(buf, "012");

    vfs_handle *w = vfs_wopen(m, "w", OS_ACCESS_WRITE, 0, nullptr, OS_CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(w, nullptr);
    // This form takes an access mode and a disposition. The handle keeps them translated into the
    // OS_FILE flags of vfs_open, and "create always" brings the create flag with it.
    EXPECT_TRUE(w->flags & OS_FILE_CREATE);
    EXPECT_EQ(vfs_write(w, "wide", 4), 4);
    vfs_close(w);
    EXPECT_EQ(read_file(path("w")), "wide");
    // The third form takes OS_O flags and a mode. The mode must reach the new file, as checked
    // below through the system.
    vfs_handle *o = vfs_open2(m, "o", OS_O_WRONLY | OS_O_CREAT, 0600);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->flags & OS_FILE_WRONLY);
    vfs_close(o);
    struct stat st;
    EXPECT_EQ(stat(path("o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VfsPath, ArchivesAnswerOnlyTheKindCommand)
{
    make_zip(path("a.zip"), {{"x", "1"}});
    vfs_ctx *zip = vfs_mount(path("a.zip").c_str(), nullptr);
    ASSERT_NE(zip, nullptr);
    int kind = 0;
    EXPECT_EQ(vfs_get_fs_kind(zip, &kind), 0);
    EXPECT_EQ(kind, VFS_FS_KIND_PHYSFS);
    pl_stat_info st{};
    EXPECT_EQ(vfs_stat(zip, "x", &st), -1);
    EXPECT_EQ(vfs_mkdir(zip, "d"), -1);
    // These two give 0 for an archive, just as they do for a directory mount, so a 0 does not show
    // that the driver carried out a command.
    EXPECT_EQ(vfs_ioctl_u64(zip), 0u);
    EXPECT_EQ(vfs_ioctl_int(zip), 0);
    EXPECT_EQ(vfs_opendir(zip, "/"), nullptr);
    // The failed opendir leaves a code and a text in the mount, so the caller can tell an
    // unsupported call from a missing directory.
    EXPECT_EQ(vfs_errno(zip), -37);
    EXPECT_STREQ(vfs_strerror(zip), "Not supported.");
}
