/*
 * Checks byte-range locks between two processes. A forked child takes a lock and reports it
 * through a pipe, and only then does the parent try its own locks, so no test depends on who
 * starts first. Type 1 is shared and 2 exclusive; with 0x10 added the call fails at once instead
 * of waiting.
 */
#include "libpal/os/os_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

// A file in its own temporary directory, and a child process that holds a
// lock on it until told to release it (or for a set time).
class OsLock : public testing::Test {
protected:
    void SetUp() override
    {
        file_ = dir_.path() + "/f";
        fd_ = open(file_.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd_, 0);
        ASSERT_EQ(ftruncate(fd_, 4096), 0);
    }
    void TearDown() override
    {
        // Runs after a failed ASSERT as well, so a waiting child is let go and collected.
        if (child_ > 0)
            reap();
        close(fd_);
    }

    // The child locks [start, start + len) with type, reports, then holds the
    // lock for hold_ms (or until the parent writes to the pipe when 0).
    void hold_in_child(int type, uint64_t start, uint64_t len, int hold_ms)
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release_), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            // The child opens the file itself instead of using the inherited fd_.
            int fd = open(file_.c_str(), O_RDWR);
            char ok = (fd >= 0 && os_file_lock(fd, type, start, len) == 0) ? 'y' : 'n';
            // The child leaves through _exit throughout, so it never runs the test framework's
            // cleanup or the fixture's destructors, which belong to the parent.
            if (write(ready[1], &ok, 1) != 1)
                _exit(2);
            if (hold_ms > 0) {
                usleep(static_cast<useconds_t>(hold_ms) * 1000);
            } else {
                char c;
                if (read(release_[0], &c, 1) < 0)
                    _exit(3);
            }
            // A failed unlock becomes exit status 1, which reap() turns into a test failure.
            _exit(os_file_unlock(fd, type, start, len) == 0 ? 0 : 1);
        }
        // Without this the parent would hold the pipe open itself, and the read below would hang
        // if the child died before reporting.
        close(ready[1]);
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        close(ready[0]);
        ASSERT_EQ(ok, 'y');
    }
    void reap()
    {
        char c = 'x';
        // The parent's read end is still open here, so the write works even when a timed child has
        // already left; closing it first could raise SIGPIPE.
        EXPECT_EQ(write(release_[1], &c, 1), 1);
        close(release_[0]);
        close(release_[1]);
        int status = 0;
        waitpid(child_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        child_ = 0;
    }

    TempDir dir_;
    std::string file_;
    int fd_ = -1;
    pid_t child_ = 0;
    int release_[2] = {-1, -1};
};

TEST_F(OsLock, NonWaitingLocksMeetALockHeldByAnotherProcess)
{
    hold_in_child(2, 100, 100, 0);  // exclusive on [100, 200)
    struct Case {
        int type;
        uint64_t start, len;
        int want;
    };
    // [0, 101) shares just byte 100 with the held range, while [0, 100) and [200, 250) only touch
    // its edges.
    const Case cases[] = {
        {0x12, 150, 10, -1},  // inside: exclusive fails at once
        {0x11, 0, 101, -1},   // overlapping: shared fails too
        {0x12, 0, 100, 0},    // next to it: free
        {0x12, 200, 50, 0},
    };
    for (const Case &c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        int r = os_file_lock(fd_, c.type, c.start, c.len);
        // Saved at once, before the later calls can change errno. POSIX allows either of the two
        // values for a refused lock.
        int eno = errno;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(r, c.want) << c.type << " " << c.start;
        if (c.want < 0) {
            EXPECT_TRUE(eno == EAGAIN || eno == EACCES) << eno;
        }
        EXPECT_LT(ms.count(), 200);
        if (r == 0) {
            EXPECT_EQ(os_file_unlock(fd_, c.type, c.start, c.len), 0);
        }
    }
}

TEST_F(OsLock, SharedLocksCoexistButExcludeAWriter)
{
    hold_in_child(1, 0, 0, 0);  // shared on the whole file
    EXPECT_EQ(os_file_lock(fd_, 0x11, 0, 10), 0);
    // Released with plain type 1 although it was taken with 0x11. The refusal that follows is then
    // due to the child's lock alone.
    EXPECT_EQ(os_file_unlock(fd_, 1, 0, 10), 0);
    EXPECT_EQ(os_file_lock(fd_, 0x12, 0, 10), -1);
}

TEST_F(OsLock, WaitingLockBlocksUntilTheHolderReleases)
{
    hold_in_child(2, 0, 10, 300);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(os_file_lock(fd_, 2, 0, 10), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // The child sleeps 300 ms from about the time it reports. Half of that is enough to prove
    // waiting and leaves room for a parent that is scheduled late.
    EXPECT_GE(ms.count(), 150);
    EXPECT_EQ(os_file_unlock(fd_, 2, 0, 10), 0);
}

TEST_F(OsLock, BadDescriptorFails)
{
    EXPECT_EQ(os_file_lock(-1, 2, 0, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(os_file_unlock(-1, 2, 0, 1), -1);
}

}  // namespace
