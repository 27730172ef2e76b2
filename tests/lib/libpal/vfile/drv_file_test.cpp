/*
 * Checks the stream drivers, which are tables of function pointers with one common shape, by
 * calling their slots directly with no stream on top. An open yields an integer handle, 0 meaning
 * failure, and the other slots take that handle. A slot that a driver does not support is null, so
 * code using a driver has to test for it. The drivers differ in what the open arguments mean and
 * in how they treat a seek outside the content, and the tests pin down these differences.
 */
#include "libpal/vfile/drv_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libpal/os/os_file2.h"
#include "support/temp_dir.h"

namespace {

// Reads from the current position until a read gives 0 or less, so an error looks like the end.
// The chunk must not exceed the 4096 bytes of buf; a small one forces several reads.
std::string read_all(const kxfile_drv &drv, intptr_t h, size_t chunk = 4096)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = drv.read(h, buf, chunk)) > 0) out.append(buf, size_t(n));
    return out;
}

class DrvOnDisk : public testing::Test {
protected:
    TempDir dir_;
};

TEST(DrvFileTable, LookupFindsRegisteredDriversAndRefusesUnknownIds)
{
    // The position in this array is the id under which the driver is registered.
    const kxfile_drv *drivers[] = {kxfile_file_drv(), &kxfile_drv_mem, &kxfile_drv_tmp, &kxfile_drv_cmd,
                                   &kxfile_drv_fd};
    for (int id = 0; id < 5; id++) ASSERT_EQ(kxfile_drv_register(id, drivers[id]), 0);
    for (int id = 0; id < 5; id++) EXPECT_EQ(kxfile_drv_get(id), drivers[id]) << id;
    EXPECT_EQ(kxfile_drv_get(5), nullptr);
    EXPECT_EQ(kxfile_drv_get(-1), nullptr);
    // Ids run from 0 to 4, so 5 is refused even with a valid driver.
    EXPECT_EQ(kxfile_drv_register(5, &kxfile_drv_mem), -1);
}

TEST(DrvMem, ReadsSeeksAndGivesNothingOutsideTheText)
{
    const kxfile_drv &d = kxfile_drv_mem;
    const char text[] = "abc";
    // For this driver the last argument is the length of the text, so the terminator is not part
    // of the content.
    intptr_t h = d.open(nullptr, text, 3);
    ASSERT_NE(h, 0);
    char buf[16] = {};
    EXPECT_EQ(d.read(h, buf, 10), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(d.read(h, buf, 10), 0);

    struct Case {
        int64_t off;
        int whence;
        int64_t pos;
        const char *want;
    };
    // Whence 0 counts from the start, 1 from the current position and 2 from the end. Positions
    // outside 0 to 3 are accepted and returned, but reading there gives nothing. The rows depend
    // on their order: the last starts at the -1 left by the one before, and -1 - 9 gives -10.
    const Case cases[] = {
        {1, 0, 1, "bc"}, {-1, 2, 2, "c"}, {0, 2, 3, ""}, {5, 0, 5, ""}, {-4, 2, -1, ""}, {-9, 1, -10, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(d.seek(h, c.off, c.whence), c.pos) << c.off << "," << c.whence;
        EXPECT_EQ(read_all(d, h), c.want) << c.off << "," << c.whence;
    }
    d.seek(h, 1, 0);
    EXPECT_EQ(d.seek(h, 7, 9), 1);  // an unknown whence leaves the position
    EXPECT_EQ(d.write, nullptr);
    EXPECT_EQ(d.sync, nullptr);
    EXPECT_EQ(d.close(h), 0);
}

TEST(DrvMem, KeepsTheTextByReference)
{
    char text[] = "xyz";
    intptr_t h = kxfile_drv_mem.open(nullptr, text, 3);
    // Changed after the open and still seen by the read, so the caller must keep the text alive
    // until the handle is closed.
    text[0] = 'Q';
    EXPECT_EQ(read_all(kxfile_drv_mem, h), "Qyz");
    kxfile_drv_mem.close(h);
}

TEST(DrvCmd, ReadsOutputOrElseTheErrorTextAndClosesWithTheStatus)
{
    struct Case {
        const char *cmd;
        const char *want;
        int status;
    };
    // The error text is delivered only when the command printed no normal output, and the exit
    // status comes back from close in either case.
    const Case cases[] = {
        {"printf 'out\\n'; printf 'err\\n' >&2", "out\n", 0},
        {"printf 'only err' >&2; exit 3", "only err", 3},
        {"true", "", 0},
        {"exit 7", "", 7},
    };
    const kxfile_drv &d = kxfile_drv_cmd;
    for (const Case &c : cases) {
        intptr_t h = d.open(nullptr, c.cmd, 0);
        ASSERT_NE(h, 0) << c.cmd;
        // With 2 bytes at a time, "only err" takes four reads and then an empty one, so the
        // position has to advance correctly between calls.
        EXPECT_EQ(read_all(d, h, 2), c.want) << c.cmd;
        EXPECT_EQ(d.close(h), c.status) << c.cmd;
    }
}

TEST(DrvCmd, SeeksInTheCapturedText)
{
    const kxfile_drv &d = kxfile_drv_cmd;
    intptr_t h = d.open(nullptr, "printf hello", 0);
    ASSERT_NE(h, 0);
    EXPECT_EQ(d.seek(h, -3, 2), 2);
    EXPECT_EQ(read_all(d, h), "llo");
    // The read before ended at 5, so going back 10 gives -5, which is kept as a position without
    // text, as in the memory driver.
    EXPECT_EQ(d.seek(h, -10, 1), -5);
    EXPECT_EQ(read_all(d, h), "");
    EXPECT_EQ(d.write, nullptr);
    EXPECT_EQ(d.close(h), 0);
}

TEST(DrvCmd, DrainsBothPipesTogether)
{
    // 256 KiB on the error pipe before any output: reading one pipe after
    // the other would block the child forever.
    const kxfile_drv &d = kxfile_drv_cmd;
    intptr_t h = d.open(nullptr, "head -c 262144 /dev/zero >&2; printf done", 0);
    ASSERT_NE(h, 0);
    // The error text, though far longer, is dropped because there is normal output.
    EXPECT_EQ(read_all(d, h), "done");
    EXPECT_EQ(d.close(h), 0);
}

TEST(DrvTmp, WritesSeeksAndReadsBack)
{
    const kxfile_drv &d = kxfile_drv_tmp;
    // Neither the name nor the number given here keeps the driver from returning a handle that can
    // be written and read.
    intptr_t h = d.open(nullptr, "ignored", 12345);
    ASSERT_NE(h, 0);
    EXPECT_EQ(d.write(h, "hello", 5), 5);
    // Moving by 0 from the current position is the way to ask where the handle stands.
    EXPECT_EQ(d.seek(h, 0, 1), 5);
    EXPECT_EQ(d.sync(h), 0);
    EXPECT_EQ(d.seek(h, 1, 0), 1);
    EXPECT_EQ(read_all(d, h), "ello");
    // Unlike the memory and command drivers, this one refuses a position before the start.
    EXPECT_EQ(d.seek(h, -1, 0), -1);
    EXPECT_EQ(d.close(h), 0);
}

TEST_F(DrvOnDisk, FileDriverTransfersThroughFileObjects)
{
    const kxfile_drv &d = *kxfile_file_drv();
    std::string path = dir_.path() + "/f.txt";
    // Here the last argument holds open flags, where the memory driver takes a length.
    intptr_t h = d.open(nullptr, path.c_str(), OS_FILE_RDWR | OS_FILE_CREATE);
    ASSERT_NE(h, 0);
    EXPECT_EQ(d.write(h, "0123456789", 10), 10);
    EXPECT_EQ(d.sync(h), 0);
    EXPECT_EQ(d.seek(h, -4, 2), 6);
    EXPECT_EQ(read_all(d, h), "6789");
    EXPECT_EQ(d.close(h), 0);
    // Without OS_FILE_CREATE a missing file is a failed open, reported as handle 0.
    EXPECT_EQ(d.open(nullptr, (dir_.path() + "/missing").c_str(), OS_FILE_RDONLY), 0);
}

TEST(DrvFile, SetReplacesTheSlotsAndNoneRestoresTheDefaults)
{
    kxfile_drv *file = kxfile_file_drv();
    auto default_read = file->read;
    // The copied memory driver has no write function, so the check below shows that empty slots
    // are taken over too and do not keep the old function.
    kxfile_drv other = kxfile_drv_mem;
    int ctx = 0;
    other.context = &ctx;
    // The driver is changed in place and its address stays the same, so code that already holds
    // the pointer uses the new functions from now on.
    EXPECT_EQ(kxfile_file_drv_set(&other), file);
    EXPECT_EQ(file->read, kxfile_drv_mem.read);
    EXPECT_EQ(file->write, nullptr);
    EXPECT_EQ(file->context, &ctx);
    // The table is shared by the whole process; without this call later users of the file driver
    // would get the memory functions.
    EXPECT_EQ(kxfile_file_drv_set(nullptr), file);
    EXPECT_EQ(file->read, default_read);
    EXPECT_NE(file->write, nullptr);
    EXPECT_EQ(file->context, nullptr);
}

TEST_F(DrvOnDisk, FdDriverUsesTheDescriptorItself)
{
    const kxfile_drv &d = kxfile_drv_fd;
    int fd = open((dir_.path() + "/fd.txt").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // There is nothing to open: the caller's descriptor is itself the handle.
    EXPECT_EQ(d.open, nullptr);
    EXPECT_EQ(d.write(fd, "abcdef", 6), 6);
    EXPECT_EQ(d.sync(fd), 0);
    EXPECT_EQ(d.seek(fd, 2, 0), 2);
    EXPECT_EQ(read_all(d, fd), "cdef");
    EXPECT_EQ(d.close(fd), 0);
    // The first close really released the descriptor, so the system refuses the second.
    EXPECT_EQ(d.close(fd), -1);
}

}  // namespace
