/*
 * Runs path calls, touch, directory tests and free-space checks against real files in a temporary
 * directory. The calls return 0 or -1, and several cases also pin the errno, which must be read
 * before another call can change it. Expected states are set up and checked with plain system
 * calls, so the functions under test are not used to judge themselves. The directory test and the
 * disk check have a third result, 1.
 */
#include "libpal/os/os_file3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

class OsFile3 : public testing::Test {
protected:
    // The pointer refers to the one shared string and is good only until the next call. A test
    // that needs two paths at once therefore takes the other from dir_.file().
    const char *p(const std::string &name)
    {
        last_ = dir_.file(name);
        return last_.c_str();
    }
    bool exists(const std::string &name) const { return access(dir_.file(name).c_str(), F_OK) == 0; }
    // Gives -1 for a missing file, so it cannot be taken for an empty one.
    off_t size_of(const std::string &name) const
    {
        struct stat st;
        return stat(dir_.file(name).c_str(), &st) == 0 ? st.st_size : -1;
    }

    TempDir dir_;
    std::string last_;
};

TEST_F(OsFile3, PathCallsGiveZeroOrMinusOneWithErrno)
{
    dir_.write("f", "data");
    EXPECT_EQ(pl_access(p("f"), R_OK), 0);
    EXPECT_EQ(pl_access(p("none"), F_OK), -1);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(pl_mkdir(p("d"), 0755), 0);
    EXPECT_EQ(pl_mkdir(p("d"), 0755), 0);  // already a directory
    // A plain file in the way fails with EACCES, not with the EEXIST that mkdir itself would set.
    EXPECT_EQ(pl_mkdir(p("f"), 0755), -1);
    EXPECT_EQ(errno, EACCES);

    EXPECT_EQ(pl_link(dir_.file("f").c_str(), p("hard")), 0);
    EXPECT_EQ(pl_symlink("f", p("soft")), 0);
    EXPECT_EQ(pl_symlink("f", p("soft")), -1);
    EXPECT_EQ(errno, EEXIST);

    dir_.write("g", "other");
    EXPECT_EQ(pl_rename(dir_.file("g").c_str(), p("f")), 0);  // replaces
    EXPECT_FALSE(exists("g"));
    // The old content had 4 bytes and the new one has 5, so the size shows which file survived.
    EXPECT_EQ(size_of("f"), 5);

    EXPECT_EQ(pl_unlink(p("hard")), 0);
    EXPECT_EQ(pl_unlink(p("hard")), -1);
    dir_.write("d/in", "x");
    EXPECT_EQ(pl_rmdir(p("d")), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(pl_remove(p("d/in")), 0);
    EXPECT_EQ(pl_remove(p("d")), 0);
    EXPECT_FALSE(exists("d"));
}

TEST_F(OsFile3, StatCallsAreNotProvided)
{
    LogCapture cap;
    EXPECT_EQ(pl_stat(p("."), nullptr), -1);
    EXPECT_EQ(pl_lstat(p("."), nullptr), -1);
    EXPECT_EQ(cap.lines().size(), 2u);
    EXPECT_TRUE(cap.contains("no imp!"));
}

TEST_F(OsFile3, RemoveTakesFileOrEmptyDirectory)
{
    dir_.write("f", "x");
    ASSERT_EQ(mkdir(dir_.file("e").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.file("full").c_str(), 0755), 0);
    dir_.write("full/x", "x");
    EXPECT_EQ(os_file_remove(p("f")), 0);
    EXPECT_EQ(os_file_remove(p("e")), 0);
    EXPECT_EQ(os_file_remove(p("full")), -1);
    EXPECT_EQ(os_file_remove(p("none")), -1);
    EXPECT_FALSE(exists("f"));
    EXPECT_FALSE(exists("e"));
    EXPECT_TRUE(exists("full/x"));
}

TEST_F(OsFile3, TouchCreatesMissingFileAndLeavesExistingOne)
{
    dir_.write("f", "keep");
    // A time far in the past makes an unwanted update of the existing file visible.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("f").c_str(), old, 0), 0);
    EXPECT_EQ(os_file_touch(p("f")), 0);
    struct stat st;
    ASSERT_EQ(stat(dir_.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000);
    EXPECT_EQ(st.st_size, 4);

    // The umask belongs to the process, so it is fixed at 022 to make the mode predictable and
    // then put back.
    mode_t mask = umask(022);
    EXPECT_EQ(os_file_touch(p("a/b/new")), 0);
    umask(mask);
    ASSERT_EQ(stat(dir_.file("a/b/new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_size, 0);

    EXPECT_EQ(os_file_touch(p("a")), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(OsFile3, TouchTimesSetsTheCurrentSecond)
{
    dir_.write("f", "x");
    // The 5 nanoseconds show that the call really sets this part to 0.
    struct timespec old[2] = {{1000, 5}, {1000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("f").c_str(), old, 0), 0);
    time_t before = time(nullptr);
    EXPECT_EQ(os_file_touch_times(p("f")), 0);
    struct stat st;
    ASSERT_EQ(stat(dir_.file("f").c_str(), &st), 0);
    EXPECT_GE(st.st_mtim.tv_sec, before);
    EXPECT_LE(st.st_mtim.tv_sec, time(nullptr));
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_GE(st.st_atim.tv_sec, before);
    EXPECT_EQ(os_file_touch_times(p("none")), -1);
}

// Gives 1 for something that is not a directory, 0 for a directory, and -1 when the path cannot be
// reached. Links are followed, so a link to a directory gives 0.
TEST_F(OsFile3, NotDirTellsFileDirectoryOrMissing)
{
    dir_.write("f", "x");
    ASSERT_EQ(symlink(dir_.path().c_str(), dir_.file("link_to_dir").c_str()), 0);
    struct Case {
        std::string name;
        int want;
    };
    const Case cases[] = {{"f", 1}, {".", 0}, {"link_to_dir", 0}, {"none", -1}, {"f/below", -1}};
    for (const Case &c : cases)
        EXPECT_EQ(os_file_not_dir(p(c.name)), c.want) << c.name;
    EXPECT_EQ(os_file_not_dir("/dev/null"), 1);
}

// Reserving may lengthen the file for a while, but the size must end as it began, also after a
// failure. A missing file is created and left empty, though missing parent directories are not
// made.
TEST_F(OsFile3, SpaceCheckReservesAndRestoresSize)
{
    dir_.write("f", "12345");
    EXPECT_EQ(os_file_save_space_check(p("f"), 1 << 20), 0);
    EXPECT_EQ(size_of("f"), 5);
    EXPECT_EQ(os_file_save_space_check(p("f"), 3), 0);  // already long enough
    EXPECT_EQ(size_of("f"), 5);
    EXPECT_EQ(os_file_save_space_check(p("new"), 4096), 0);
    EXPECT_EQ(size_of("new"), 0);
    // More than any volume here holds: blocks cannot be reserved.
    EXPECT_EQ(os_file_save_space_check(p("f"), int64_t{1} << 60), -1);
    EXPECT_EQ(size_of("f"), 5);
    EXPECT_EQ(os_file_save_space_check(p("no/dir/f"), 10), -1);
}

// Gives 0 for enough space, 1 for too little and -1 on error; the message is written only in the
// case of 1. Directories not made yet are no obstacle, but a plain file used as a directory is an
// error.
TEST_F(OsFile3, DiskSpaceCheckComparesFreeSpace)
{
    char msg[OS_DISK_MSG_SIZE] = "untouched";
    EXPECT_EQ(os_disk_space_check(p("f"), 0, msg), 0);
    EXPECT_EQ(os_disk_space_check(p("not/made/yet/f"), 1, msg), 0);
    EXPECT_EQ(os_disk_space_check("not_made_here/f", 1, msg), 0);  // relative: the working directory
    dir_.write("file", "x");
    EXPECT_EQ(os_disk_space_check(p("file/f"), 1, msg), -1);
    EXPECT_STREQ(msg, "untouched");

    EXPECT_EQ(os_disk_space_check(p("f"), UINT64_MAX, msg), 1);
    std::string m = msg;
    std::string head = dir_.path() + "/ free=[";
    EXPECT_EQ(m.compare(0, head.size(), head), 0) << m;
    EXPECT_NE(m.find("]  need=["), std::string::npos) << m;
    const std::string tail = "] not enough space";
    // Stops here on a short message, because the unsigned subtraction below would wrap and make
    // substr throw.
    ASSERT_GE(m.size(), tail.size());
    EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
}

}  // namespace
