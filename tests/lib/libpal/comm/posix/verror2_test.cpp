#include "libpal/comm/posix/verror2.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/log_capture.h"

TEST(Verror2, ErrnoStrGivesOkOrTheLibraryTextCutAndTrimmed)
{
    struct Case {
        int eno;
        size_t size;
        std::string want;
    } cases[] = {
        {0, 64, "ok"},
        {ENOENT, 64, strerror(ENOENT)},
        {9999, 64, strerror(9999)},
        {ENOENT, 8, std::string(strerror(ENOENT)).substr(0, 7)},
        // "No such..." cut after the blank: the blank is trimmed away.
        {ENOENT, 4, "No"},
        {0, 2, "o"},
    };
    ASSERT_STREQ(strerror(ENOENT), "No such file or directory");
    for (const Case &c : cases) {
        char buf[64];
        memset(buf, 'x', sizeof(buf));
        LogCapture cap;
        EXPECT_EQ(os_errno_str(c.eno, buf, c.size), buf);
        EXPECT_EQ(buf, c.want) << c.eno << " size " << c.size;
        EXPECT_TRUE(cap.lines().empty());
    }
}

TEST(Verror2, ErrnoStrWithNothingLeftTriesTheUnknownTextStrictly)
{
    // One byte holds no text: the trimmed copy is empty, and the unknown-value
    // text does not fit either, so the buffer stays empty with an overflow line.
    char buf[4] = "abc";
    LogCapture cap;
    EXPECT_EQ(os_errno_str(ENOENT, buf, 1), buf);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(cap.contains("need_size=24 buf_size=1 fmt=[unkown os_errno=%u (0x%x)]\n")) << cap.text();
}

TEST(Verror2, ErrnoStrReportsABadBufferAndLeavesIt)
{
    char buf[4] = "abc";
    LogCapture cap;
    EXPECT_EQ(os_errno_str(ENOENT, nullptr, 64), nullptr);
    EXPECT_EQ(os_errno_str(ENOENT, buf, 0), buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_TRUE(cap.contains("(dest) != NULL && (size) > 0"));
}

TEST(Verror2, ErrorStrGivesOkOrTheLibraryText)
{
    EXPECT_STREQ(os_error_str(0), "ok");
    EXPECT_STREQ(os_error_str(EACCES), "Permission denied");
    errno = 0;
    EXPECT_STREQ(os_last_error_str(), "ok");
    errno = ENOENT;
    EXPECT_STREQ(os_last_error_str(), "No such file or directory");
}
