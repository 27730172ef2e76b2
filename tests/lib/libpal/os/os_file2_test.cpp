/*
 * Opens devices and temporary files by path and checks what each operation gives back. A path
 * picks a table of operations, and later calls on the object go through that table. Transfers
 * return a byte count or -1, while calls such as close, fsync and ioctl return 1 or 0. The tables
 * and the list of registered drivers belong to the whole process, so what one test changes there
 * can be seen by the next.
 */
#include "libpal/os/os_file2.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libpal/comm/posix/verror.h"
#include "libpal/comm/verrmsg.h"
#include "libpal/os/posix/os_file2.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

struct KindCase {
    const char *path;
    const os_file_ops *ops;
};

// Case is ignored and either slash accepted in the prefix, but the name after it must match
// exactly. So /DEV/null picks the null table, while /dev/NULL falls through to local files, as
// does a path without the leading slash.
TEST(OsFile2, KindChoiceMatchesPrefixInAnyCaseAndNameExactly) {
    const KindCase cases[] = {
        {"/dev/null", &g_os_file_null_ops},      {"/DEV/null", &g_os_file_null_ops},
        {"\\dev\\zero", &g_os_file_zero_ops},    {"/dev/random", &g_os_file_random_ops},
        {"/dev/stdin", &g_os_file_stdin_ops},    {"/dev/stdout", &g_os_file_stdout_ops},
        {"/dev/stderr", &g_os_file_stderr_ops},  {"/dev/file", &g_os_local_file_ops},
        {"/dev/NULL", &g_os_local_file_ops},     {"/dev/sda", &g_os_local_file_ops},
        {"/tmp/x", &g_os_local_file_ops},        {"dev/null", &g_os_local_file_ops},
    };
    for (const auto &c : cases) EXPECT_EQ(os_file_ops_find(c.path), c.ops) << c.path;
}

// The name is in capitals, so this is opened as an ordinary path, which does not exist on a
// case-sensitive file system.
TEST(OsFile2, CapitalDevNullIsALocalPath) {
    errno = 0;
    EXPECT_EQ(os_file_open("/DEV/NULL", OS_FILE_RDONLY), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(OsFile2, NullSwallowsWritesAndZeroFills) {
    os_file *n = os_file_open("/dev/null", OS_FILE_RDWR);
    ASSERT_NE(n, nullptr);
    char end[4];
    EXPECT_EQ(os_file_read(n, end, sizeof end), 0) << "read at its end at once";
    EXPECT_EQ(os_file_pread(n, end, sizeof end, 8), 0);
    EXPECT_EQ(os_file_write(n, "abc", 3), 3);
    EXPECT_EQ(os_file_pwrit(n, "abc", 3, 100), 3);
    EXPECT_EQ(os_file_fsync(n), 1);
    EXPECT_EQ(os_file_size(n), 0);
    EXPECT_EQ(os_file_close(n), 1);

    os_file *z = os_file_open("\\dev\\zero", OS_FILE_RDONLY);
    ASSERT_NE(z, nullptr);
    char buf[16];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(os_file_read(z, buf, sizeof(buf)), 16);
    EXPECT_EQ(std::string(buf, 16), std::string(16, '\0'));
    EXPECT_EQ(os_file_read(z, buf, 0), 0);
    EXPECT_EQ(os_file_seek(z, 10, SEEK_SET), 0);
    EXPECT_EQ(os_file_close(z), 1);
}

TEST(OsFile2, RandomFillsLargeReadsWhole) {
    os_file *r = os_file_open("/dev/random", OS_FILE_RDONLY);
    ASSERT_NE(r, nullptr);
    // Static arrays start as zeros, so two reads that reported full length but filled nothing
    // would compare equal and fail the memcmp check. It also keeps 140000 bytes off the stack.
    static char a[70000], b[70000];
    EXPECT_EQ(os_file_read(r, a, sizeof(a)), static_cast<ssize_t>(sizeof(a)));
    EXPECT_EQ(os_file_pread(r, b, sizeof(b), 5), static_cast<ssize_t>(sizeof(b)));
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    os_file_close(r);
}

TEST(OsFile2, DeviceInfoIsACharacterDevice) {
    os_file_info_rec info;
    // Filling with ones first shows that the zero fields are really written by the call.
    memset(&info, 0xff, sizeof(info));
    ASSERT_EQ(os_file_info("/dev/zero", &info), 1);
    EXPECT_EQ(info.kind, OS_FILE_KIND_CHAR);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.offset, 0u);
    EXPECT_EQ(info.block_size, 512u);
    os_file *z = os_file_open("/dev/zero", OS_FILE_RDONLY);
    int32_t cat = -1;
    EXPECT_EQ(os_file_ioctl(z, OS_FILE_GET_ERR, &cat, sizeof(cat)), 1);
    EXPECT_EQ(cat, 0);
    EXPECT_EQ(os_file_ioctl(z, OS_FILE_CHMOD, nullptr, 0), 0);
    os_file_close(z);
}

// An empty slot in the table logs the failed expression and gives that call's own failure value:
// -1 for read and write, 0 for fsync. Here stdout has no read, and the zero device has neither
// sync nor writ.
TEST(OsFile2, MissingSlotLogsAndFails) {
    os_file *out = os_file_open("/dev/stdout", OS_FILE_WRONLY);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(os_file_fd(out), 1);
    LogCapture cap;
    char c;
    EXPECT_EQ(os_file_read(out, &c, 1), -1);
    EXPECT_TRUE(cap.contains("expr[ctx->ops->read]: assert failed\n"));
    EXPECT_EQ(os_file_ftruncate(out, 0), 1);
    os_file_close(out);

    os_file *z = os_file_open("/dev/zero", OS_FILE_RDONLY);
    EXPECT_EQ(os_file_fsync(z), 0);
    EXPECT_TRUE(cap.contains("expr[ctx->ops->sync]: assert failed\n"));
    EXPECT_EQ(os_file_write(z, "a", 1), -1);
    EXPECT_TRUE(cap.contains("expr[ctx->ops->writ]: assert failed\n"));
    os_file_close(z);
    EXPECT_EQ(os_file_ioctl(nullptr, OS_FILE_GET_INFO, nullptr, 0), 0);
}

// The block is a run of NUL-ended strings closed by one more NUL. A path alone is kind 0, a
// following S gives 1, A gives 2, and Q or an empty path gives -1. Only the kind 0 case opens; the
// others fail with the errno that matches the library code.
TEST(OsFile2, SpecialPathsByKindLetter) {
    TempDir dir;
    std::string plain = dir.write("plain", "hi");

    struct Case {
        std::string zz;
        int kind;
        int last_err;  // library code of a failed open, 0 for success
    };
    // Explicit lengths are needed because a string built from a bare literal stops at its first
    // NUL.
    const Case cases[] = {
        {plain + std::string("\0", 1), 0, 0},
        {plain + std::string("\0S\0n\0", 5), 1, -37},
        {plain + std::string("\0A\0n\0", 5), 2, -37},
        {plain + std::string("\0Q\0n\0", 5), -1, -37},
        {std::string("\0", 1), -1, -2},
    };
    for (const auto &c : cases) {
        std::string block = c.zz + std::string("\0", 1);
        EXPECT_EQ(os_file_special_kind(block.c_str()), c.kind);
        errno = 0;
        os_file *f = os_file_open(block.c_str(), OS_FILE_RDONLY | OS_FILE_SPECIAL);
        if (c.last_err == 0) {
            ASSERT_NE(f, nullptr);
            char buf[4] = {};
            EXPECT_EQ(os_file_read(f, buf, sizeof(buf)), 2);
            os_file_close(f);
        } else {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(errno, verr_2_posix(c.last_err));
        }
    }
}

// Timeouts come in milliseconds and are judged in whole seconds: 500 becomes 0s and is raised to
// 1s, 700000 becomes 700s and is lowered to 600s. A corrected value still returns 1.
TEST(OsFile2, TimeoutsAreHeldToRange) {
    TempDir dir;
    os_file *f = os_file_open(dir.file("t").c_str(), OS_FILE_RDWR | OS_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    LogCapture cap;
    EXPECT_EQ(os_file_read_timeout(f, 500), 1);
    EXPECT_TRUE(cap.contains("timeout=0s fix=1s error: too short\n"));
    EXPECT_EQ(os_file_write_timeout(f, 700000), 1);
    EXPECT_TRUE(cap.contains("timeout=700s fix=600s error: too long\n"));
    cap.clear();
    EXPECT_EQ(os_file_read_timeout(f, 5000), 1);
    EXPECT_TRUE(cap.lines().empty());
    os_file_close(f);
}

TEST(OsFile2, StdProcsOnlyForStandardKinds) {
    os_file *z = os_file_open("/dev/zero", OS_FILE_RDONLY);
    LogCapture cap;
    EXPECT_EQ(os_file_set_std_fd_proc(z, 5, nullptr, nullptr), 0);
    EXPECT_TRUE(cap.contains("error: only support stdin|stdout|stderr"));
    os_file_close(z);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    os_file *out = os_file_open("/dev/stdout", OS_FILE_WRONLY);
    os_file_writ_fn old = g_os_file_stdout_ops.writ;
    // The handle is the descriptor plus 1. Null procedures leave the current ones in place, so the
    // write runs the old function and lands in the pipe.
    EXPECT_EQ(os_file_set_std_fd_proc(out, fds[1] + 1, nullptr, nullptr), 1);
    EXPECT_EQ(os_file_write(out, "ok", 2), 2);
    EXPECT_EQ(g_os_file_stdout_ops.writ, old);
    char buf[2];
    EXPECT_EQ(read(fds[0], buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ok");
    os_file_close(out);
    close(fds[0]);
    close(fds[1]);
}

// The same number can fall in different categories by kind. On Linux EIO is 5, which gives 1 for
// the local kind but 3 for the xattr kind.
TEST(OsFile2, ErrorCategories) {
    struct Case {
        int kind, eno, want;
    };
    const Case cases[] = {
        {OS_FILE_ERR_KIND_XATTR, 0, 0},      {OS_FILE_ERR_KIND_XATTR, 2, 2},   {OS_FILE_ERR_KIND_XATTR, 55, 2},
        {OS_FILE_ERR_KIND_XATTR, 23, 1},     {OS_FILE_ERR_KIND_XATTR, 1117, 1}, {OS_FILE_ERR_KIND_XATTR, 5, 3},
        {OS_FILE_ERR_KIND_LOCAL, 0, 0},      {OS_FILE_ERR_KIND_LOCAL, EIO, 1}, {OS_FILE_ERR_KIND_LOCAL, ENXIO, 2},
        {OS_FILE_ERR_KIND_LOCAL, ENOENT, 3},
    };
    for (const auto &c : cases) EXPECT_EQ(os_file_err_category(c.kind, c.eno), c.want) << c.kind << " " << c.eno;
}

// Null means the path is not claimed, and matching goes on to the built-in kinds.
const os_file_ops *probe_mem(const char *path) {
    return strncmp(path, "mem:", 4) == 0 ? &g_os_file_zero_ops : nullptr;
}

// Adding the same driver again takes another place, so the loop ends at the fifth call. The count
// of 4 needs a process where nothing was registered before, and the entries stay after the test.
TEST(OsFile2, RegisteredKindsAreAskedFirstAndLimitedToFour) {
    static const os_file_driver drv = {"mem", probe_mem};
    int added = 0;
    while (os_file_driver_register(&drv) == 0) added++;
    EXPECT_EQ(added, 4);
    EXPECT_EQ(os_file_ops_find("mem:x"), &g_os_file_zero_ops);
    EXPECT_EQ(os_file_ops_find("/dev/null"), &g_os_file_null_ops);
}

TEST(OsFile2, DeleteOnCloseRemovesThePathAndFileUrlIsPlain) {
    TempDir dir;
    std::string path = dir.file("gone");
    std::string url = "file://" + path;
    os_file *f = os_file_open(url.c_str(), OS_FILE_WRONLY | OS_FILE_CREATE);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(os_file_get_path(f), path.c_str());
    EXPECT_EQ(os_file_get_member(f), os_file_fd(f) + 1);
    // This only marks the file: the name still exists until close removes it.
    EXPECT_EQ(os_file_set_delete(f, 1), 1);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(os_file_close(f), 1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(OsFile2, LastErrorTurnsErrnoIntoALibraryCode) {
    errno = ENOENT;
    int code = os_file_last_verr();
    EXPECT_LT(code, 0);
    EXPECT_EQ(verr_2_posix(code), ENOENT);
    errp e{};
    errno = ENOENT;
    EXPECT_EQ(os_file_last_vperror(nullptr, &e), code);
    EXPECT_EQ(e.code, code);
    EXPECT_STREQ(e.text, strerror(ENOENT));
}

}  // namespace
