#include "libpal/os/os_time_f.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/log_capture.h"

namespace {

struct tm fixed_tm()
{
    struct tm tm = {};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 7 - 1;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    return tm;
}

TEST(OsTimeF, FormsOfABrokenDownTime)
{
    const char *want[] = {
        "2025-07-02 03:04:05",
        "2025-07-02 03:04:05.123",
        "2025-07-02 03:04:05.123456",
        "2025-07-02 03:04:05.123456789",
        "03:04:05",
        "03:04:05.123",
        "20250702030405",
        "20250702030405123",
        "20250702030405123456",
    };
    struct tm tm = fixed_tm();
    for (int type = 0; type < 9; type++) {
        char buf[64];
        EXPECT_EQ(os_get_time_type2(&tm, 123456789, type, buf, sizeof buf), buf);
        EXPECT_STREQ(buf, want[type]) << type;
    }
}

TEST(OsTimeF, FractionsAreTruncated)
{
    const os_time t = {0, 999999999};
    struct Case {
        int type;
        const char *want;
    };
    const Case cases[] = {
        {1, "1970-01-01 00:00:00.999"},
        {2, "1970-01-01 00:00:00.999999"},
        {3, "1970-01-01 00:00:00.999999999"},
        {5, "00:00:00.999"},
        {7, "19700101000000999"},
    };
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_STREQ(os_get_time_type_utc(&t, c.type, buf, sizeof buf), c.want) << c.type;
    }
}

TEST(OsTimeF, BadTypeLogsAndLeavesBuffer)
{
    struct tm tm = fixed_tm();
    for (int type : {-1, 9, 100}) {
        LogCapture cap;
        char buf[16] = "keep";
        EXPECT_EQ(os_get_time_type2(&tm, 0, type, buf, sizeof buf), buf);
        EXPECT_STREQ(buf, "keep");
        ASSERT_EQ(cap.lines().size(), 1u) << type;
        EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
        EXPECT_EQ(cap.lines()[0].tag, "pal");
        EXPECT_EQ(cap.lines()[0].text, "invalid type=" + std::to_string(type) + "\n");
    }
}

TEST(OsTimeF, TooSmallBufferGivesEmptyText)
{
    struct tm tm = fixed_tm();
    struct Case {
        int type;
        size_t size;
        const char *want;
    };
    const Case cases[] = {
        {0, 10, ""},
        {0, 19, ""},
        {0, 20, "2025-07-02 03:04:05"},
        {4, 8, ""},
        {4, 9, "03:04:05"},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        char buf[64];
        memset(buf, 'x', sizeof buf);
        os_get_time_type2(&tm, 0, c.type, buf, c.size);
        EXPECT_STREQ(buf, c.want) << c.type << " in " << c.size;
        EXPECT_EQ(cap.lines().empty(), c.want[0] != '\0') << c.type << " in " << c.size;
    }
}

std::string local_text(int64_t sec)
{
    time_t s = static_cast<time_t>(sec);
    struct tm tm;
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", localtime_r(&s, &tm));
    return buf;
}

TEST(OsTimeF, LocalFormsFollowLocalTime)
{
    const os_time t = {1751425445, 5000000};
    char buf[64];
    EXPECT_EQ(os_get_time_type(&t, 1, buf, sizeof buf), local_text(t.sec) + ".005");
    EXPECT_EQ(os_get_time_type_static(&t, 0), local_text(t.sec));
    EXPECT_EQ(os_time_sec_str(t.sec, buf, sizeof buf), local_text(t.sec));
    EXPECT_EQ(os_time_sec_str_static(0), local_text(0));
    EXPECT_STREQ(os_get_time_type_utc(&t, 0, buf, sizeof buf), "2025-07-02 03:04:05");
}

TEST(OsTimeF, UnconvertibleTimeGivesEmptyOrZeroText)
{
    const os_time never = {OS_TIME_NEVER_SEC, 0};
    char buf[64] = "keep";
    EXPECT_STREQ(os_get_time_type(&never, 0, buf, sizeof buf), "");
    strcpy(buf, "keep");
    EXPECT_STREQ(os_get_time_type_utc(&never, 0, buf, sizeof buf), "");
    EXPECT_STREQ(os_time_sec_str(OS_TIME_NEVER_SEC, buf, sizeof buf), "0000-00-00 00:00:00");
}

TEST(OsTimeF, NowIsTheRealtimeClock)
{
    os_time before, after;
    os_time_get(&before);
    char buf[64];
    std::string now = os_time_now_str(0, buf, sizeof buf);
    std::string now_static = os_time_now_str_static(0);
    os_time_get(&after);
    for (const std::string &text : {now, now_static})
        EXPECT_TRUE(text == local_text(before.sec) || text == local_text(after.sec)) << text;
    EXPECT_EQ(strlen(os_time_now_str(8, buf, sizeof buf)), 20u);
}

TEST(OsTimeF, ElapsedIsSecondsAndMicroseconds)
{
    char buf[32];
    os_time_elapsed_str(os_clock_us() - 2500000, buf, sizeof buf);
    int sec = -1;
    unsigned us = 0;
    char dot = 0;
    ASSERT_EQ(sscanf(buf, "%d%c%u", &sec, &dot, &us), 3) << buf;
    EXPECT_EQ(dot, '.');
    EXPECT_GE(sec * 1000000LL + us, 2500000LL) << buf;
    EXPECT_EQ(strlen(strchr(buf, '.') + 1), 6u) << buf;
}

}  // namespace
