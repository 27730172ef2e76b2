/*
 * Checks extended attributes in two ways: through calls that take a path and a name, and as an
 * opened file whose content is the attribute's value. The fixture makes one file without user
 * attributes, and its helpers set, get and open attributes on it. Opened values behave like a
 * small file for sequential and positional reads, but each non-empty write replaces the whole
 * value and seeking is refused. The last test also calls the operation table directly, to reach
 * the handlers with a null handle.
 */
#include "libpal/os/os_file_xattr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libpal/env/malloc.h"
#include "libpal/os/os_file2.h"
#include "libpal/os/os_file_xattr2.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// A file in its own temporary directory; skips when the file system refuses
// user attributes.
class OsXattr : public testing::Test {
protected:
    // A skip here keeps the test body from running. The probe is removed again because some tests
    // expect the file to start with no attributes or compare the complete list.
    void SetUp() override
    {
        file_ = dir_.path() + "/f";
        int fd = open(file_.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        if (lsetxattr(file_.c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "no user attributes here: " << strerror(errno);
        ASSERT_EQ(lremovexattr(file_.c_str(), "user.probe"), 0);
    }
    // A failing ASSERT inside this helper leaves only the helper; the test records the failure and
    // goes on.
    void set(const char *name, const std::string &value) const
    {
        ASSERT_EQ(os_lsetxattr(file_.c_str(), name, value.data(), value.size(), PL_XATTR_SET), 0) << name;
    }
    std::string get(const char *name) const
    {
        char buf[256];
        ssize_t n = os_lgetxattr(file_.c_str(), name, buf, sizeof buf);
        return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
    }
    // The multi-part path of one attribute.
    std::string special(const char *name) const { return file_ + std::string(1, '\0') + "X" + '\0' + name + '\0'; }
    // The flags choose the access mode; the flag for multi-part paths is added here. The path
    // string lives only until this function returns.
    os_file *open_attr(const char *name, uint32_t flags) const
    {
        // special() ends with one NUL, and c_str() supplies the second one that closes the
        // multi-string.
        std::string zz = special(name);
        return os_file_open(zz.c_str(), OS_FILE_SPECIAL | flags);
    }

    TempDir dir_;
    std::string file_;
};

TEST_F(OsXattr, PathCallsSetGetListAndRemove)
{
    set("user.a", "hello");
    // A null buffer of size 0 asks for the length alone.
    EXPECT_EQ(os_lgetxattr(file_.c_str(), "user.a", nullptr, 0), 5);
    EXPECT_EQ(get("user.a"), "hello");
    char list[64];
    ssize_t n = os_llistxattr(file_.c_str(), list, sizeof list);
    // Each name in the list ends with a NUL, so one attribute gives seven bytes. The explicit
    // count keeps that NUL in the expected string.
    EXPECT_EQ(std::string(list, static_cast<size_t>(n)), std::string("user.a\0", 7));
    // Creating fails when the name exists and replacing fails when it does not, each with its own
    // errno.
    EXPECT_EQ(os_lsetxattr(file_.c_str(), "user.a", "x", 1, PL_XATTR_CREATE), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(os_lsetxattr(file_.c_str(), "user.b", "x", 1, PL_XATTR_REPLACE), -1);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(os_lremovexattr(file_.c_str(), "user.a"), 0);
    EXPECT_EQ(os_lgetxattr(file_.c_str(), "user.a", nullptr, 0), -1);
}

TEST_F(OsXattr, CallsDoNotFollowAFinalLink)
{
    std::string link = dir_.path() + "/l";
    ASSERT_EQ(symlink(file_.c_str(), link.c_str()), 0);
    set("user.a", "v");
    // The attribute sits on the file. Had the call followed the link, the result would be 1, the
    // length of "v".
    EXPECT_EQ(os_lgetxattr(link.c_str(), "user.a", nullptr, 0), -1);
    EXPECT_EQ(os_get_file_xattr_info(link.c_str()), nullptr);
}

TEST_F(OsXattr, UnknownSetFlagCountsAsZeroWithOneErrorLine)
{
    struct Case {
        int flag, want;
    };
    // 0, 1 and 2 map to themselves in both directions; everything else, negative numbers included,
    // becomes 0.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 0}, {-1, 0}};
    for (const Case &c : cases) {
        LogCapture cap;
        EXPECT_EQ(pl_setxattr_flag_2_os(c.flag), c.want);
        EXPECT_EQ(os_setxattr_flag_2_pl(c.flag), c.want);
        // Two conversions run per case and each logs one line for a bad flag, hence 2. The capture
        // is made anew in each round, so lines do not add up.
        size_t want_lines = c.flag == c.want ? 0 : 2;
        EXPECT_EQ(cap.lines().size(), want_lines) << c.flag;
        if (want_lines) {
            EXPECT_TRUE(cap.contains("flag=" + std::to_string(c.flag) + " error: unspport\n"));
        }
    }
    LogCapture cap;
    // The path call converts the flag once, so it logs one line, and then carries on as a plain
    // set.
    EXPECT_EQ(os_lsetxattr(file_.c_str(), "user.f", "v", 1, 5), 0);
    EXPECT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(get("user.f"), "v");
}

TEST_F(OsXattr, InfoListsEachAttributeWithItsSize)
{
    EXPECT_EQ(os_get_file_xattr_info(file_.c_str()), nullptr);  // none, not ""
    set("user.a", "hello");
    set("user.empty", "");
    // The caller owns the returned text and frees it with os_free. It is copied first so that the
    // failure messages below can still print it.
    char *info = os_get_file_xattr_info(file_.c_str());
    ASSERT_NE(info, nullptr);
    std::string text(info);
    os_free(info);
    // The order of attributes is up to the file system, so each line is searched for on its own.
    // The length check, 11 + 15 = 26, then rules out further lines.
    EXPECT_NE(text.find("user.a\tX\t5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("user.empty\tX\t0\n"), std::string::npos) << text;
    EXPECT_EQ(text.size(), strlen("user.a\tX\t5\n") + strlen("user.empty\tX\t0\n"));
    EXPECT_EQ(os_get_file_xattr_info((dir_.path() + "/missing").c_str()), nullptr);
}

TEST_F(OsXattr, PrintedListingShowsValuesByLength)
{
    set("user.a", std::string("ab\0cd", 5));  // bytes, no NUL at the end
    testing::internal::CaptureStdout();
    EXPECT_EQ(os_llistxattr2(file_.c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // Eight bytes of "user.a: " and five of value make 13. The NUL inside the value is printed
    // like any other byte, and no newline follows.
    EXPECT_EQ(out, std::string("user.a: ab\0cd", 13));
    EXPECT_EQ(os_llistxattr2((dir_.path() + "/missing").c_str()), -1);
}

TEST_F(OsXattr, OpenedValueReadsInPiecesThenEnds)
{
    set("user.a", "0123456789");
    // Both modes load the value on opening, so reads give the same result.
    for (uint32_t flags : {OS_FILE_RDONLY, OS_FILE_RDWR}) {
        os_file *f = open_attr("user.a", flags);
        ASSERT_NE(f, nullptr) << flags;
        EXPECT_EQ(os_file_size(f), 10);
        char buf[4];
        std::string got;
        // Ten bytes through a buffer of four come as 4, 4 and 2, and then 0 marks the end.
        for (ssize_t want : {4, 4, 2, 0}) {
            ssize_t n = os_file_read(f, buf, sizeof buf);
            ASSERT_EQ(n, want) << flags;
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, "0123456789");
        EXPECT_EQ(os_file_offset(f), 10);
        // Even going back to the start is refused, so a second pass needs a new open or positional
        // reads.
        EXPECT_EQ(os_file_seek(f, 0, SEEK_SET), -1);
        EXPECT_EQ(os_file_close(f), 1);
    }
}

TEST_F(OsXattr, PositionalReadsPastTheEndGiveNothing)
{
    set("user.a", "0123456789");
    os_file *f = open_attr("user.a", OS_FILE_RDONLY);
    ASSERT_NE(f, nullptr);
    char buf[8];
    struct Case {
        int64_t off;
        ssize_t want;
        const char *bytes;
    };
    // Offset 7 leaves 3 of the 10 bytes. Cut to 32 bits, the fifth offset would be 2 and wrongly
    // give the eight bytes "23456789". A negative offset is an error, not an end.
    const Case cases[] = {
        {7, 3, "789"},
        {10, 0, ""},
        {11, 0, ""},
        {int64_t{1} << 32, 0, ""},  // would wrap to 0 in 32 bits
        {(int64_t{1} << 32) + 2, 0, ""},
        {-1, -1, ""},
    };
    for (const Case &c : cases) {
        ssize_t n = os_file_pread(f, buf, sizeof buf, c.off);
        EXPECT_EQ(n, c.want) << c.off;
        if (n > 0) {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), c.bytes);
        }
    }
    os_file_close(f);
}

TEST_F(OsXattr, OpenForReadingNeedsTheAttributeWritingCreatesIt)
{
    EXPECT_EQ(open_attr("user.new", OS_FILE_RDONLY), nullptr);
    // Reading and writing together still needs an existing value; only write-only opening does
    // without one.
    EXPECT_EQ(open_attr("user.new", OS_FILE_RDWR), nullptr);
    os_file *f = open_attr("user.new", OS_FILE_WRONLY);
    ASSERT_NE(f, nullptr);
    char buf[4];
    EXPECT_EQ(os_file_read(f, buf, sizeof buf), 0);  // nothing loaded
    // Neither opening nor an empty write makes the attribute. It appears with the first write that
    // has bytes.
    EXPECT_EQ(os_file_write(f, "", 0), 0);
    EXPECT_EQ(get("user.new"), "<none>");
    EXPECT_EQ(os_file_write(f, "first", 5), 5);
    EXPECT_EQ(os_file_write(f, "2nd", 3), 3);
    EXPECT_EQ(get("user.new"), "2nd");  // each write replaces the whole value
    // The offset 100 has no effect: the value becomes two bytes long, not 102.
    EXPECT_EQ(os_file_pwrit(f, "xy", 2, 100), 2);
    EXPECT_EQ(get("user.new"), "xy");
    EXPECT_EQ(os_file_size(f), 2);
    EXPECT_EQ(os_file_close(f), 1);
}

TEST_F(OsXattr, FailedWriteGivesMinusOne)
{
    set("user.a", "v");
    os_file *f = open_attr("user.a", OS_FILE_RDWR);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
    // Root is not bound by the file mode, so the one-byte write is expected to fail only for other
    // users. The oversized one fails for everybody, since Linux allows 65536 bytes per value.
    bool root = geteuid() == 0;
    std::string big(70000, 'x');  // above the kernel's value limit
    EXPECT_EQ(os_file_write(f, big.data(), big.size()), -1);
    // The old value must survive a failed write.
    EXPECT_EQ(get("user.a"), "v");
    if (!root) {
        EXPECT_EQ(os_file_write(f, "w", 1), -1);
    }
    os_file_close(f);
}

TEST_F(OsXattr, ControlCodesDescribeTheValue)
{
    set("user.a", "12345");
    os_file *f = open_attr("user.a", OS_FILE_RDONLY);
    ASSERT_NE(f, nullptr);
    char buf[2];
    // Reading two of the five bytes first makes offset and size differ, so a mix-up of the two
    // fields would show.
    ASSERT_EQ(os_file_read(f, buf, sizeof buf), 2);
    os_file_info_rec info = {};
    EXPECT_EQ(g_os_file_xattr_ops.ioctl(os_file_get_member(f), OS_FILE_GET_INFO, &info, sizeof info), 1);
    EXPECT_EQ(info.kind, OS_FILE_KIND_FILE);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.offset, 2u);
    EXPECT_EQ(info.block_size, 512u);
    int32_t cat = -1;
    // The error code is derived from the errno current at the call, so it is planted by hand just
    // before.
    errno = ENODATA;
    EXPECT_EQ(g_os_file_xattr_ops.ioctl(os_file_get_member(f), OS_FILE_GET_ERR, &cat, sizeof cat), 1);
    EXPECT_EQ(cat, os_file_err_category(OS_FILE_ERR_KIND_XATTR, ENODATA));
    EXPECT_EQ(os_file_ioctl(f, OS_FILE_CHMOD, nullptr, 0), 0);
    EXPECT_EQ(os_file_fsync(f), 0);
    EXPECT_EQ(os_file_ftruncate(f, 0), 0);
    os_file_close(f);

    // A null handle is logged with the failed expression and refused, without ending the process.
    // The refusal is 0 for ioctl but -1 for a write.
    LogCapture cap;
    EXPECT_EQ(g_os_file_xattr_ops.ioctl(0, OS_FILE_GET_INFO, &info, sizeof info), 0);
    EXPECT_EQ(g_os_file_xattr_ops.writ(0, "x", 1), -1);
    EXPECT_TRUE(cap.contains("expr[h]: assert failed\n"));
    EXPECT_TRUE(cap.contains("expr[h && buf]: assert failed\n"));
}

}  // namespace
