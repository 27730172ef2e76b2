/*
 * Exercises the local file backend, mostly through the generic os_file calls and in a few places
 * directly through g_os_local_file_ops and the os_local_file functions. Files are made in a
 * temporary directory owned by the fixture, while devices such as /dev/full and a proc file supply
 * errors and sizes that a plain file cannot. The cases fix return values, errno, the file position
 * and the logged check texts, since callers can depend on each of them. Handles are opened and
 * closed within a single test, so no state passes from one to the next.
 */
#include "libpal/os/posix/os_file2.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libpal/os/os_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

class LocalFile : public testing::Test {
protected:
    // Empties or creates the file and leaves the position behind the written content, so a test
    // that reads from the start has to seek first. The caller closes the handle; a failed open
    // gives null.
    os_file *create(const char *name, const std::string &content) {
        os_file *f = os_file_open(dir_.file(name).c_str(), OS_FILE_RDWR | OS_FILE_CREATE | OS_FILE_TRUNC);
        if (f && !content.empty()) {
            EXPECT_EQ(os_file_write(f, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        }
        return f;
    }

    TempDir dir_;
};

TEST(LocalFileFlags, LibraryFlagsToNative) {
    struct Case {
        uint32_t lib;
        int native;
    };
    // These two bits are expected whatever the caller asks for, even for flags of 0.
    const int always = O_NONBLOCK | O_LARGEFILE;
    // When two access modes are given, RDWR loses to the narrower one. The SHARE_READ and VSS
    // flags add no native bit.
    const Case cases[] = {
        {0, O_RDONLY},
        {OS_FILE_RDONLY | OS_FILE_RDWR, O_RDONLY},
        {OS_FILE_WRONLY | OS_FILE_RDWR, O_WRONLY},
        {OS_FILE_RDWR | OS_FILE_CREATE | OS_FILE_TRUNC, O_RDWR | O_CREAT | O_TRUNC},
        {OS_FILE_WRONLY | OS_FILE_APPEND | OS_FILE_SYNC, O_WRONLY | O_APPEND | O_SYNC},
        {OS_FILE_DIRECT | OS_FILE_SHARE_READ | OS_FILE_VSS, O_RDONLY | O_DIRECT},
    };
    for (const auto &c : cases) EXPECT_EQ(os_local_file_flags(c.lib), c.native | always) << std::hex << c.lib;
}

TEST_F(LocalFile, TransfersAndPositions) {
    os_file *f = create("a", "hello world");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_offset(f), 11);
    EXPECT_EQ(os_file_size(f), 11);
    // Asking for the size must not move the position.
    EXPECT_EQ(os_file_offset(f), 11);
    EXPECT_EQ(os_file_seek(f, 6, SEEK_SET), 6);
    char buf[16] = {};
    EXPECT_EQ(os_file_read(f, buf, sizeof(buf)), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(os_file_read(f, buf, sizeof(buf)), 0);

    // The positional calls leave the position at 11, where the earlier read ended.
    EXPECT_EQ(os_file_pwrit(f, "HELLO", 5, 0), 5);
    EXPECT_EQ(os_file_pread(f, buf, 5, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "HELLO");
    EXPECT_EQ(os_file_offset(f), 11);

    char a[3] = {}, b[3] = {};
    struct iovec iov[2] = {{a, 2}, {b, 2}};
    // Four bytes from offset 1 of "HELLO world" fill the buffers in turn: "EL" goes to a and "LO"
    // to b.
    EXPECT_EQ(os_file_preadv(f, iov, 2, 1), 4);
    EXPECT_EQ(std::string(a) + b, "ELLO");
    EXPECT_EQ(os_file_offset(f), 11);
    struct iovec out[2] = {{const_cast<char *>("xy"), 2}, {const_cast<char *>("z"), 1}};
    // This writes bytes 20 to 22 and leaves the position at 11, so the plain writv that follows
    // fills 11 to 13. Bytes 14 to 19 were never written and read back as six zeros, for a size of
    // 23.
    EXPECT_EQ(os_file_pwritv(f, out, 2, 20), 3);
    EXPECT_EQ(os_file_writv(f, out, 2), 3);
    EXPECT_EQ(os_file_size(f), 23);
    EXPECT_EQ(os_file_seek(f, 0, SEEK_SET), 0);
    char all[32] = {};
    struct iovec in[1] = {{all, sizeof(all)}};
    EXPECT_EQ(os_file_readv(f, in, 1), 23);
    EXPECT_EQ(std::string(all, 23), std::string("HELLO worldxyz") + std::string(6, '\0') + "xyz");

    EXPECT_EQ(os_file_ftruncate(f, 4), 1);
    EXPECT_EQ(os_file_size(f), 4);
    EXPECT_EQ(os_file_fsync(f), 1);
    // An empty list is refused with -1; it does not count as a read of 0 bytes.
    EXPECT_EQ(os_file_preadv(f, nullptr, 0, 0), -1);
    EXPECT_EQ(os_file_close(f), 1);
}

TEST_F(LocalFile, WriteToAFullDeviceFails) {
    // The device opens normally but refuses writes with ENOSPC, which gives a dependable write
    // error without filling a disk.
    os_file *f = os_file_open("/dev/full", OS_FILE_WRONLY);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ops, &g_os_local_file_ops);
    errno = 0;
    EXPECT_EQ(os_file_write(f, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(os_file_pwrit(f, "x", 1, 0), -1);
    os_file_close(f);
}

TEST_F(LocalFile, ReadErrorIsNotEndOfFile) {
    // A directory can be opened for reading, but reading it fails with EISDIR. The result has to
    // be -1, because 0 would look like the end of a file.
    os_file *f = os_file_open(dir_.path().c_str(), OS_FILE_RDONLY);
    ASSERT_NE(f, nullptr);
    char buf[8];
    errno = 0;
    EXPECT_EQ(os_file_read(f, buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(os_file_pread(f, buf, sizeof(buf), 0), -1);
    int32_t cat = -1;
    // The control code reports a category for the current errno, so errno is set directly before
    // the call. EIO falls into category 1.
    errno = EIO;
    EXPECT_EQ(os_file_ioctl(f, OS_FILE_GET_ERR, &cat, sizeof(cat)), 1);
    EXPECT_EQ(cat, 1);
    os_file_close(f);
}

TEST_F(LocalFile, CreateMakesMissingParentsOnlyWithCreateBit) {
    std::string path = dir_.file("a/b/c.txt");
    errno = 0;
    EXPECT_EQ(os_file_open(path.c_str(), OS_FILE_WRONLY), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The failed open must not leave the parent directory behind.
    EXPECT_NE(access(dir_.file("a").c_str(), F_OK), 0);
    os_file *f = os_file_open(path.c_str(), OS_FILE_WRONLY | OS_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    os_file_close(f);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The write bits of group and others are left out on both sides, so the umask of the host does
    // not matter there: 0664 and 0644 both pass.
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
}

TEST_F(LocalFile, CreateNewOnExistingPathGivesEexist) {
    os_file *f = create("e", "x");
    ASSERT_NE(f, nullptr);
    os_file_close(f);
    errno = 0;
    // With 1 as the fifth argument an existing path is refused. With 3, below, the same file opens
    // and keeps its one byte.
    EXPECT_EQ(os_file_open2(dir_.file("e").c_str(), 0x40000000, 0, nullptr, 1, 0), nullptr);
    EXPECT_EQ(errno, EEXIST);
    os_file *g = os_file_open2(dir_.file("e").c_str(), 0x80000000, 0, nullptr, 3, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(os_file_size(g), 1);
    os_file_close(g);
}

TEST_F(LocalFile, OpenedFifoBlocksAndClosesOnExec) {
    std::string path = dir_.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    os_file *f = os_file_open(path.c_str(), OS_FILE_RDWR);
    ASSERT_NE(f, nullptr);
    // The flag mapping includes O_NONBLOCK, yet the opened handle must not have it, or a read from
    // an empty fifo would fail with EAGAIN instead of waiting.
    EXPECT_EQ(fcntl(os_file_fd(f), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(os_file_fd(f), F_GETFD) & FD_CLOEXEC, 0);
    os_file_close(f);
    f = os_file_open3(dir_.file("o3").c_str(), 0x1 | 0x4, 0600);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(fcntl(os_file_fd(f), F_GETFD) & FD_CLOEXEC, 0);
    os_file_close(f);
}

TEST_F(LocalFile, SizeOfEmptyFilesDevicesAndPseudoFiles) {
    os_file *e = create("empty", "");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(os_file_size(e), 0);
    os_file_close(e);

    os_file *u = os_file_open("/dev/urandom", OS_FILE_RDONLY);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->ops, &g_os_local_file_ops);
    // A character device has no length, and asking for it is not an error.
    EXPECT_EQ(os_file_size(u), 0);
    os_file_close(u);

    int fd = open("/proc/self/mountinfo", O_RDONLY);
    ASSERT_GE(fd, 0);
    int64_t len = 0;
    char buf[4096];
    // Proc files report a size of 0 to stat, so the true length is counted by reading to the end.
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) len += n;
    close(fd);
    os_file *p = os_file_open("/proc/self/mountinfo", OS_FILE_RDONLY);
    ASSERT_NE(p, nullptr);
    // The size of such a file comes out in whole blocks of 4096 bytes, rounded down: 5000 bytes of
    // content give 4096, and 4000 give 0. A caller must not take it for the exact length.
    EXPECT_EQ(os_file_size(p), len / 4096 * 4096);
    // However the size was found, the position has to be back at the start.
    EXPECT_EQ(os_file_offset(p), 0);
    os_file_close(p);
}

TEST_F(LocalFile, InfoAndStat) {
    os_file *f = create("i", std::string(3000, 'a'));
    ASSERT_NE(f, nullptr);
    os_file_info_rec info;
    ASSERT_EQ(os_file_ioctl(f, OS_FILE_GET_INFO, &info, sizeof(info)), 1);
    EXPECT_EQ(info.kind, OS_FILE_KIND_FILE);
    EXPECT_EQ(info.size, 3000u);
    EXPECT_EQ(info.offset, 3000u);
    EXPECT_EQ(info.block_size, 512u);
    pl_stat_info st;
    ASSERT_EQ(os_file_stat(f, &st), 1);
    EXPECT_EQ(st.size, 3000u);
    EXPECT_EQ(os_file_chmod(f, 0600), 1);
    ASSERT_EQ(os_file_stat(f, &st), 1);
    EXPECT_EQ(st.mode & 0777, 0600u);
    // Setting the owner and group the process already has needs no privilege, so this also works
    // for an ordinary user.
    EXPECT_EQ(os_file_chown(f, static_cast<int>(getuid()), static_cast<int>(getgid())), 1);
    os_file_close(f);

    ASSERT_EQ(os_file_info(dir_.path().c_str(), &info), 1);
    EXPECT_EQ(info.kind, OS_FILE_KIND_DIR);
    // A directory reports the same block size as a file.
    EXPECT_EQ(info.block_size, 512u);
    EXPECT_EQ(os_file_info(dir_.file("none").c_str(), &info), 0);
}

TEST_F(LocalFile, ControlCodesWithoutEffectAndUnknownOnes) {
    os_file *f = create("c", "x");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_ioctl_4(f), 1);
    EXPECT_EQ(os_file_ioctl(f, OS_FILE_READ_TIMEOUT, nullptr, 0), 1);
    EXPECT_EQ(os_file_ioctl(f, OS_FILE_WRITE_TIMEOUT, nullptr, 0), 1);
    LogCapture cap;
    // The call returns 0 ranges and leaves a log line, so a caller cannot tell this from a file
    // without ranges by the result alone.
    EXPECT_EQ(os_file_sparse_ranges(f, nullptr, 0), 0);
    EXPECT_TRUE(cap.contains("OS_FILE_GET_SPARSE_RANGES not imp!"));
    const int unknown[] = {OS_FILE_IOCTL_10, OS_FILE_IOCTL_11, 99};
    for (int code : unknown) {
        // Reset on each round, so that EPERM must come from this code and not from the one before.
        errno = 0;
        EXPECT_EQ(os_file_ioctl(f, code, nullptr, 0), 0) << code;
        EXPECT_EQ(errno, EPERM);
    }
    os_file_close(f);
}

TEST_F(LocalFile, PunchReleasesARangeAndKeepsTheSize) {
    // Three blocks of 4096 bytes, of which the middle one is released. The range then reads as
    // zeros, while byte 8192, the first one behind it, still holds 'z'.
    os_file *f = create("p", std::string(3 * 4096, 'z'));
    ASSERT_NE(f, nullptr);
    if (os_file_punch(f, 3, 4096, 4096) != 1) GTEST_SKIP() << "no punch-hole on this file system";
    EXPECT_EQ(os_file_size(f), 3 * 4096);
    char buf[4096];
    EXPECT_EQ(os_file_pread(f, buf, sizeof(buf), 4096), 4096);
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(4096, '\0'));
    EXPECT_EQ(os_file_pread(f, buf, 1, 8192), 1);
    EXPECT_EQ(buf[0], 'z');
    os_file_close(f);
}

TEST_F(LocalFile, SetTimesLeavesZeroSecondsUnchanged) {
    os_file *f = create("t", "x");
    ASSERT_NE(f, nullptr);
    struct stat before;
    ASSERT_EQ(fstat(os_file_fd(f), &before), 0);
    // Entry 1 is the modification time. The others stay at zero seconds, which means "leave as it
    // is" and not 1970, so the access time must not change.
    os_file_times t = {};
    t.t[1] = {1000000000, 123456789};
    ASSERT_EQ(os_file_set_times(f, &t), 1);
    struct stat after;
    ASSERT_EQ(fstat(os_file_fd(f), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    os_file_close(f);
}

TEST_F(LocalFile, RangeLockAndUnlock) {
    os_file *f = create("l", "0123456789");
    ASSERT_NE(f, nullptr);
    // NOWAIT makes a conflict fail at once instead of hanging the test.
    EXPECT_EQ(os_file_range_lock(f, OS_FILE_LOCK_EXCL | OS_FILE_LOCK_NOWAIT, 0, 5), 1);
    EXPECT_EQ(os_file_range_lock(f, OS_FILE_LOCK_UNLOCK, 0, 5), 1);
    EXPECT_EQ(os_file_range_lock(f, OS_FILE_LOCK_SHARED, 2, 3), 1);
    // The shared lock is still held here and goes away with the descriptor.
    os_file_close(f);
}

TEST_F(LocalFile, BadHandlesFailWithTheCheckText) {
    LogCapture cap;
    EXPECT_EQ(os_local_file_init(nullptr, 0), 0);
    EXPECT_TRUE(cap.contains("expr[path]: assert failed\n"));
    // The operations table is called directly with a handle of 0, so the backend's own argument
    // check has to catch it. The logged text is the failed expression itself; changing a check's
    // wording breaks these lines.
    EXPECT_EQ(g_os_local_file_ops.read(0, nullptr, 1), -1);
    EXPECT_TRUE(cap.contains("expr[file && data]: assert failed\n"));
    EXPECT_EQ(os_local_file_ioctl(0, OS_FILE_IOCTL_4, nullptr, 0), 0);
    EXPECT_TRUE(cap.contains("expr[file]: assert failed\n"));
    // The handle is nonzero here, so it is the null list that trips the check before the handle is
    // used.
    EXPECT_EQ(g_os_local_file_ops.preadv(1, nullptr, 1, 0), -1);
    EXPECT_TRUE(cap.contains("expr[file && list && size]: assert failed\n"));
}

TEST_F(LocalFile, Open3TakesOpenStyleFlags) {
    std::string path = dir_.file("o3");
    // With these flags the missing file is created and opened for writing, and the last argument
    // gives its mode.
    os_file *f = os_file_open3(path.c_str(), 0x1 | 0x4, 0600);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_write(f, "ab", 2), 2);
    os_file_close(f);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
