/*
 * Checks the translation between several styles of open flags, and then a table of descriptors
 * that holds file objects. Descriptors 0 to 2 start with standard objects, which the table keeps
 * for its whole life, even when their numbers are closed or reused. Opening a file takes a free
 * number, and dup2 moves an object from one number to another. When another file enters or leaves
 * a standard number, a callback is told which object the stream now has, and the tests record
 * those calls.
 */
#include "libpal/os/os_file_flag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "libpal/os/os_file2.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Read and write together give the single flag 0x4, not 0x1 and 0x2 combined, and execute counts
// as read. CREATE_ALWAYS adds 0x28, which is create 0x8 plus truncate 0x20.
TEST(OsFileFlag, AccessRightsAndDispositionGiveLibraryFlags)
{
    struct Case {
        uint32_t access;
        uint32_t disposition;
        int want;
    };
    const Case cases[] = {
        {OS_ACCESS_READ, OS_OPEN_EXISTING, 0x1},
        {OS_ACCESS_EXECUTE, 0, 0x1},
        {OS_ACCESS_READ | OS_ACCESS_WRITE, OS_CREATE_ALWAYS, 0x4 | 0x28},
        {OS_ACCESS_EXECUTE | OS_ACCESS_WRITE, OS_OPEN_ALWAYS, 0x4 | 0x8},
        {OS_ACCESS_WRITE, OS_CREATE_NEW, 0x2 | 0x8},
        {OS_ACCESS_WRITE, OS_TRUNCATE_EXISTING, 0x2 | 0x20},
        {0, OS_OPEN_EXISTING, 0},
        {OS_ACCESS_READ, 9, 0x1},  // unknown disposition adds nothing
    };
    for (const Case &c : cases)
        EXPECT_EQ(os_aflag2pf(c.access, c.disposition), c.want) << std::hex << c.access << " " << c.disposition;
}

// Each result carries the mark bit 0x80, so plain read only is 0x81. With both access bits set no
// access flag is added and the mark stands alone.
TEST(OsFileFlag, OpenStyleFlagsGiveLibraryFlagsWithMarkBit)
{
    struct Case {
        int oflag;
        int want;
    };
    const Case cases[] = {
        {OS_O_RDONLY, 0x81},
        {OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC, 0x2 | 0x8 | 0x20 | 0x80},
        {OS_O_RDWR | OS_O_APPEND | OS_O_DIRECT | OS_O_SYNC, 0x4 | 0x10 | 0x40 | 0x800 | 0x80},
        {OS_O_ACCMODE, 0x80},
        {OS_O_EXCL | OS_O_NOFOLLOW | OS_O_CLOEXEC, 0x81},  // no library flag for these
    };
    for (const Case &c : cases)
        EXPECT_EQ(os_oflag2pf(c.oflag), c.want) << std::hex << c.oflag;
}

TEST(OsFileFlag, OpenStyleFlagsMapToHostFlagsAndBack)
{
    struct Case {
        int oflag;
        int native;
    };
    const Case cases[] = {
        {OS_O_RDONLY, O_RDONLY},
        {OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC, O_WRONLY | O_CREAT | O_TRUNC},
        {OS_O_RDWR | OS_O_APPEND | OS_O_EXCL, O_RDWR | O_APPEND | O_EXCL},
        {OS_O_WRONLY | OS_O_SYNC, O_WRONLY | O_SYNC},
        {OS_O_DIRECT | OS_O_NOFOLLOW | OS_O_NONBLOCK, O_DIRECT | O_NOFOLLOW | O_NONBLOCK},
        {OS_O_DIRECTORY | OS_O_CLOEXEC, O_DIRECTORY | O_CLOEXEC},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(os_oflag2native(c.oflag), c.native) << std::hex << c.oflag;
        EXPECT_EQ(os_native2oflag(c.native), c.oflag) << std::hex << c.native;
    }
    // Access 3 is read only; a lone O_DSYNC bit is not synchronous.
    EXPECT_EQ(os_oflag2native(OS_O_ACCMODE | OS_O_CREAT), O_RDONLY | O_CREAT);
    EXPECT_EQ(os_native2oflag(O_ACCMODE), OS_O_RDONLY);
    // Where the host gives both names one value, the lone bit does mean synchronous and this check
    // would not hold.
    if (O_DSYNC != O_SYNC) {
        EXPECT_EQ(os_native2oflag(O_DSYNC) & OS_O_SYNC, 0);
    }
    // The host's large-file flag may be 0: then none comes back.
    EXPECT_EQ(os_oflag2native(OS_O_LARGEFILE), O_LARGEFILE);
    EXPECT_EQ(os_native2oflag(os_oflag2native(OS_O_LARGEFILE)) & OS_O_LARGEFILE,
              O_LARGEFILE ? OS_O_LARGEFILE : 0);
}

// Words are split at commas, dots and dashes, empty ones are skipped, and case is ignored. They
// must match whole, so rwx gives 0. Of two access words the later wins: rw,readonly gives 0x1 and
// the reverse order 0x4.
TEST(OsFileFlag, OptionWordsGiveLibraryFlags)
{
    struct Case {
        const char *text;
        int want;
    };
    const Case cases[] = {
        {"rw,sync", 0x804},   {"readonly-direct", 0x41}, {"RW.Vss", 0x10004}, {"rw,readonly", 0x1},
        {"readonly,rw", 0x4}, {"", 0},                   {"sync,,rw-", 0x804}, {"rwx", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(os_sflag2pf(c.text), c.want) << c.text;
    EXPECT_EQ(os_sflag2pf(nullptr), 0);
}

TEST(OsFileFlag, UnknownOptionWordIsLoggedAndIgnored)
{
    LogCapture cap;
    // An unknown word does not stop the parsing, so the rw after it still counts.
    EXPECT_EQ(os_sflag2pf("bogus,rw"), 0x4);
    EXPECT_TRUE(cap.contains("flags=[bogus] not support\n"));
    EXPECT_FALSE(cap.contains("flags=[rw]"));
}

// Global because the callback is a plain function with no context argument; SetUp empties it for
// each test.
std::vector<std::pair<int, os_file *>> g_rebinds;

void record_rebind(int fd, os_file *f)
{
    g_rebinds.emplace_back(fd, f);
}

class OsVfd : public testing::Test {
protected:
    void SetUp() override
    {
        // The table must exist before use, and the callback is set last so that the records start
        // empty.
        ASSERT_EQ(os_vfd_init(), 0);
        g_rebinds.clear();
        os_vfd_set_std_rebind(record_rebind);
    }
    void TearDown() override
    {
        // The callback is removed first, so the exit cannot add records.
        os_vfd_set_std_rebind(nullptr);
        os_vfd_exit();
    }
    // Reads through stdio, often while the descriptor is still open, so the written bytes must
    // have reached the file without waiting for a close.
    std::string read_all(const char *name) const
    {
        std::string out;
        FILE *fp = fopen(dir_.file(name).c_str(), "rb");
        if (!fp)
            return "<missing>";
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            out.append(buf, n);
        fclose(fp);
        return out;
    }
    // With 0 to 2 taken, the first file opened in a test gets 3.
    int open_new(const char *name) const
    {
        return os_vfd_open(dir_.file(name).c_str(), OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC, 0644);
    }

    TempDir dir_;
};

TEST_F(OsVfd, StandardObjectsHoldDescriptorsZeroToTwo)
{
    for (int fd = 0; fd < 3; fd++) {
        ASSERT_NE(os_vfd_std(fd), nullptr);
        EXPECT_EQ(os_vfd_get(fd), os_vfd_std(fd));
    }
    EXPECT_STREQ(os_vfd_std(0)->ops->name, "stdin");
    EXPECT_STREQ(os_vfd_std(2)->ops->name, "stderr");
    EXPECT_EQ(os_vfd_std(3), nullptr);
    EXPECT_EQ(os_vfd_get(3), nullptr);
}

// With 3 in use and 1 free, the next open takes 1. Closing the standard object makes no callback,
// but a file entering 1 makes one and its leaving makes another, which gives the stream back its
// standard object.
TEST_F(OsVfd, ClosedStandardDescriptorIsReusedAndRebound)
{
    EXPECT_EQ(open_new("a"), 3);
    os_file *std_out = os_vfd_std(1);
    EXPECT_EQ(os_vfd_close(1), 0);
    EXPECT_EQ(os_vfd_get(1), nullptr);
    EXPECT_EQ(os_vfd_std(1), std_out);  // kept, not closed
    EXPECT_TRUE(g_rebinds.empty());     // the standard object left its own number

    ASSERT_EQ(open_new("b"), 1);
    os_file *f = os_vfd_get(1);
    ASSERT_EQ(g_rebinds.size(), 1u);
    EXPECT_EQ(g_rebinds[0], std::make_pair(1, f));
    EXPECT_EQ(os_vfd_write(1, "out", 3), 3);
    EXPECT_EQ(read_all("b"), "out");

    // Leaving descriptor 1, the file hands the stream back the standard object
    // before it is closed.
    EXPECT_EQ(os_vfd_close(1), 0);
    ASSERT_EQ(g_rebinds.size(), 2u);
    EXPECT_EQ(g_rebinds[1], std::make_pair(1, std_out));
    EXPECT_EQ(os_vfd_set_std_procs(), 1);
    // An empty write through the standard object shows that it is still open.
    EXPECT_EQ(os_file_write(std_out, "", 0), 0);
}

TEST_F(OsVfd, CreatedFileGetsModeLessUmask)
{
    mode_t old = umask(027);
    int fd = os_vfd_open(dir_.file("m").c_str(), OS_O_WRONLY | OS_O_CREAT, 0666);
    // Restored before the assertion, which would leave the test early on failure. The mode is 0666
    // without the bits of 027, that is 0640.
    umask(old);
    ASSERT_EQ(fd, 3);
    struct stat st;
    ASSERT_EQ(stat(dir_.file("m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Empty and negative numbers both give -1, and a failed open leaves its number unused.
TEST_F(OsVfd, MissingFileOrEmptyDescriptorFails)
{
    EXPECT_EQ(os_vfd_open(dir_.file("none").c_str(), OS_O_RDONLY, 0), -1);
    EXPECT_EQ(os_vfd_get(3), nullptr);
    char c;
    errno = 0;
    EXPECT_EQ(os_vfd_read(7, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(os_vfd_write(-1, &c, 1), -1);
    EXPECT_EQ(os_vfd_pread(7, &c, 1, 0), -1);
    EXPECT_EQ(os_vfd_pwrite(7, &c, 1, 0), -1);
    EXPECT_EQ(os_vfd_seek(7, 0, SEEK_SET), -1);
    EXPECT_EQ(os_vfd_close(7), -1);
    EXPECT_EQ(os_vfd_close(-1), -1);
}

TEST_F(OsVfd, TransfersAndSeekReachTheFile)
{
    int fd = open_new("t");
    ASSERT_EQ(fd, 3);
    EXPECT_EQ(os_vfd_write(fd, "hello", 5), 5);
    EXPECT_EQ(os_vfd_pwrite(fd, "J", 1, 0), 1);
    EXPECT_EQ(os_vfd_seek(fd, 1, SEEK_SET), 1);
    char buf[8] = {};
    // The positioned write has made the text Jello, and from position 1 four bytes remain, so a
    // request for 8 returns 4.
    EXPECT_EQ(os_vfd_read(fd, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ello");
    EXPECT_EQ(os_vfd_pread(fd, buf, 2, 0), 2);
    EXPECT_EQ(std::string(buf, 2), "Je");
    EXPECT_EQ(os_vfd_seek(fd, -10, SEEK_SET), -1);
    EXPECT_EQ(os_vfd_close(fd), 0);
    EXPECT_EQ(read_all("t"), "Jello");
}

// Unlike the POSIX call, this moves the object: the source number is empty afterwards, and the
// target must already be occupied. The file that was at the target is closed, so a write to its
// number now reaches the moved file.
TEST_F(OsVfd, Dup2MovesTheObjectAndClosesTheReplacedFile)
{
    int a = open_new("a");
    int b = open_new("b");
    ASSERT_EQ(a, 3);
    ASSERT_EQ(b, 4);
    EXPECT_EQ(os_vfd_dup2(a, 9), -1);  // empty target
    EXPECT_EQ(os_vfd_dup2(9, a), -1);  // empty source
    os_file *fa = os_vfd_get(a);
    EXPECT_EQ(os_vfd_dup2(a, b), b);
    EXPECT_EQ(os_vfd_get(a), nullptr);
    EXPECT_EQ(os_vfd_get(b), fa);
    EXPECT_EQ(os_vfd_write(b, "x", 1), 1);
    EXPECT_EQ(read_all("a"), "x");
    EXPECT_TRUE(g_rebinds.empty());
}

// Handled as an ordinary move, this would close the very object being moved as the replaced one.
TEST_F(OsVfd, Dup2OntoItselfChangesNothing)
{
    int fd = open_new("s");
    os_file *f = os_vfd_get(fd);
    EXPECT_EQ(os_vfd_dup2(fd, fd), fd);
    EXPECT_EQ(os_vfd_get(fd), f);
    EXPECT_EQ(os_vfd_write(fd, "kept", 4), 4);
    EXPECT_EQ(os_vfd_dup2(1, 1), 1);
    EXPECT_EQ(os_vfd_get(1), os_vfd_std(1));
    EXPECT_TRUE(g_rebinds.empty());
    EXPECT_EQ(read_all("s"), "kept");
}

TEST_F(OsVfd, Dup2IntoStandardDescriptorRebindsAndKeepsStandardObject)
{
    int fd = open_new("o");
    os_file *f = os_vfd_get(fd);
    os_file *std_out = os_vfd_std(1);
    EXPECT_EQ(os_vfd_dup2(fd, 1), 1);
    EXPECT_EQ(os_vfd_get(1), f);
    ASSERT_EQ(g_rebinds.size(), 1u);
    EXPECT_EQ(g_rebinds[0], std::make_pair(1, f));
    EXPECT_EQ(os_vfd_write(1, "redirected", 10), 10);
    EXPECT_EQ(read_all("o"), "redirected");

    // Moving the file off 1 gives the stream its standard object first.
    int other = open_new("p");
    EXPECT_EQ(os_vfd_dup2(1, other), other);
    ASSERT_EQ(g_rebinds.size(), 2u);
    EXPECT_EQ(g_rebinds[1], std::make_pair(1, std_out));
    EXPECT_EQ(os_vfd_std(1), std_out);
    EXPECT_EQ(os_vfd_write(other, "!", 1), 1);
    EXPECT_EQ(read_all("o"), "redirected!");
}

// Moving the standard object away and closing its new number only empties the entries. The object
// stays usable, because the table closes it once at exit.
TEST_F(OsVfd, StandardObjectMovedOffItsNumberIsNeverClosed)
{
    int fd = open_new("q");
    os_file *std_err = os_vfd_std(2);
    EXPECT_EQ(os_vfd_dup2(2, fd), fd);  // the file at fd is closed
    EXPECT_EQ(os_vfd_get(2), nullptr);
    EXPECT_EQ(os_vfd_get(fd), std_err);
    EXPECT_EQ(os_vfd_close(fd), 0);  // not closed: the exit closes it once
    EXPECT_EQ(os_vfd_std(2), std_err);
    EXPECT_EQ(os_file_write(std_err, "", 0), 0);
    EXPECT_TRUE(g_rebinds.empty());
}

TEST_F(OsVfd, StandardProceduresComeBackAfterReplacement)
{
    os_file *std_out = os_vfd_std(1);
    intptr_t handle = std_out->handle;
    os_file_writ_fn own = std_out->ops->writ;
    // Returns one more than the length, so a result of 3 for two bytes proves that this function
    // ran. It ignores the handle, so 77 need not be a real descriptor.
    auto swallow = [](intptr_t, const void *, size_t len) -> ssize_t { return static_cast<ssize_t>(len) + 1; };
    ASSERT_EQ(os_file_set_std_fd_proc(std_out, 77, nullptr, swallow), 1);
    EXPECT_EQ(os_vfd_write(1, "ab", 2), 3);
    // Must bring back both the handle and the write function, which were saved before the
    // replacement.
    EXPECT_EQ(os_vfd_set_std_procs(), 1);
    EXPECT_EQ(std_out->handle, handle);
    EXPECT_EQ(std_out->ops->writ, own);
}

}  // namespace
