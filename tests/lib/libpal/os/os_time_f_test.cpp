/*
 * Checks time formatting, parsing and named dates. A type number picks the text form: 0 to 3 are
 * date and time with a growing fraction, 4 and 5 the time alone, 6 to 8 digits without separators.
 * Formatting is compared with fixed texts or with the C library's own local time, and parsing is
 * checked by reading formatted texts back. Tests that depend on daylight saving set a time zone
 * first; those that read the clock take it before and after the call.
 */
#include "libpal/os/os_time_f.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/tz_guard.h"

namespace {

// The structure counts years from 1900 and months from 0, hence the subtractions. The fields not
// set stay 0.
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
    // The position in this list is the type number.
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
    // One nanosecond short of a full second: rounding would carry into 00:00:01, while cutting off
    // digits keeps second 0 and gives .999.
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
    // -1 and 9 are the nearest numbers outside the valid 0 to 8.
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
    // The size must include the NUL: form 0 has 19 characters and needs 20 bytes, form 4 has 8 and
    // needs 9. One byte less gives an empty text, not a shortened one.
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
        // A log line is expected exactly when the text came out empty.
        EXPECT_EQ(cap.lines().empty(), c.want[0] != '\0') << c.type << " in " << c.size;
    }
}

// Independent reference: formats the second through the C library in the current time zone.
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
    // 5000000 nanoseconds are 5 milliseconds, which must come out padded as .005.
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
    // This function answers with a zero date where the two above give an empty text.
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
    // The second may change between the calls, so a text that matches either clock reading is
    // accepted.
    for (const std::string &text : {now, now_static})
        EXPECT_TRUE(text == local_text(before.sec) || text == local_text(after.sec)) << text;
    // 14 digits of date and time and 6 of microseconds make 20.
    EXPECT_EQ(strlen(os_time_now_str(8, buf, sizeof buf)), 20u);
}

TEST(OsTimeF, ElapsedIsSecondsAndMicroseconds)
{
    char buf[32];
    // The start lies 2.5 seconds back, so the result can't be less. There is no upper bound,
    // because a busy machine may add any delay.
    os_time_elapsed_str(os_clock_us() - 2500000, buf, sizeof buf);
    int sec = -1;
    unsigned us = 0;
    char dot = 0;
    ASSERT_EQ(sscanf(buf, "%d%c%u", &sec, &dot, &us), 3) << buf;
    EXPECT_EQ(dot, '.');
    EXPECT_GE(sec * 1000000LL + us, 2500000LL) << buf;
    // The fraction must keep its leading zeros: without them 5 microseconds would read as .5.
    EXPECT_EQ(strlen(strchr(buf, '.') + 1), 6u) << buf;
}


TEST(OsTimeF, FormattedFormsParseBackToTheSameSecond)
{
    // Central European rules: one hour ahead of UTC, two from the last Sunday in March to the last
    // Sunday in October.
    TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // A summer and a winter second, both sides of the daylight-saving switch.
    for (int64_t sec : {1752308430LL, 1736935200LL}) {
        const os_time t = {sec, 123456789};
        for (int type = 0; type < 9; type++) {
            char local[64], utc[64];
            os_get_time_type(&t, type, local, sizeof local);
            os_get_time_type_utc(&t, type, utc, sizeof utc);
            // Types 0 to 3 are read back as form 0 and types 6 to 8 as form 6, with any fraction
            // ignored. Types 4 and 5 carry no date, so there is no second to get back.
            int parse = type <= 3 ? 0 : type >= 6 ? 6 : -1;
            if (parse < 0)
                continue;
            EXPECT_EQ(os_time_str_to_sec(local, parse), sec) << type << " " << local;
            EXPECT_EQ(os_time_str_to_utc(utc, parse), sec) << type << " " << utc;
        }
        char text[64];
        os_get_time_type(&t, 0, text, sizeof text);
        EXPECT_EQ(os_time_str_to_sec0(text), sec) << text;
    }
}

TEST(OsTimeF, CompactAndDashedFormsAreEqual)
{
    TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
    int64_t dashed = os_time_str_to_sec("2025-07-12 10:20:30", 0);
    EXPECT_EQ(os_time_str_to_sec("20250712102030", 6), dashed);
    EXPECT_EQ(dashed, 1752308430LL);
    EXPECT_EQ(os_time_str_to_utc("2025-07-12 10:20:30", 0), os_time_str_to_utc("20250712102030", 6));
    // The same digits read as UTC lie 7200 seconds later, because local summer time is two hours
    // ahead.
    EXPECT_EQ(os_time_str_to_utc("20250712102030", 6), 1752315630LL);
}

TEST(OsTimeF, ParseRefusesOtherTypes)
{
    // Only 0 and 6 can be parsed. For other types the parser returns -1 and the two converters
    // return 0.
    for (int type : {-1, 1, 2, 3, 4, 5, 7, 8, 9}) {
        struct tm tm = {};
        EXPECT_EQ(os_time_str_parse("2025-07-12 10:20:30", type, &tm), -1) << type;
        EXPECT_EQ(os_time_str_to_sec("2025-07-12 10:20:30", type), 0) << type;
        EXPECT_EQ(os_time_str_to_utc("20250712102030", type), 0) << type;
    }
}

TEST(OsTimeF, ShortTextsReadMissingFieldsAsZero)
{
    struct Case {
        const char *text;
        int type;
        int year, mon, mday, hour, min, sec;  // as written in the text
    };
    // Missing fields count as 0 before the shift to the structure's own numbering: an absent month
    // ends as tm_mon -1, an empty text as tm_year -1900. In the compact form a cut field uses the
    // digits it has, so "2025071" gives day 1, and digits after the fourteenth are ignored.
    const Case cases[] = {
        {"2025-07-12 10:20:30", 0, 2025, 7, 12, 10, 20, 30},
        {"2025-07-12", 0, 2025, 7, 12, 0, 0, 0},
        {"2025-07", 0, 2025, 7, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0, 0, 0},
        {"20250712102030", 6, 2025, 7, 12, 10, 20, 30},
        {"2025071210203099", 6, 2025, 7, 12, 10, 20, 30},
        {"202507121020", 6, 2025, 7, 12, 10, 20, 0},
        {"2025071", 6, 2025, 7, 1, 0, 0, 0},
        {"202507", 6, 2025, 7, 0, 0, 0, 0},
        {"20", 6, 20, 0, 0, 0, 0, 0},
        {"", 6, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Exactly the text and its NUL, so a read past the end is caught.
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        struct tm tm = {};
        ASSERT_EQ(os_time_str_parse(text.data(), c.type, &tm), 0) << c.text;
        EXPECT_EQ(tm.tm_year, c.year - 1900) << c.text;
        EXPECT_EQ(tm.tm_mon, c.mon - 1) << c.text;
        EXPECT_EQ(tm.tm_mday, c.mday) << c.text;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.text;
        EXPECT_EQ(tm.tm_min, c.min) << c.text;
        EXPECT_EQ(tm.tm_sec, c.sec) << c.text;
        // -1 leaves it to mktime to find out whether daylight saving applies.
        EXPECT_EQ(tm.tm_isdst, -1) << c.text;
    }
}

TEST(OsTimeF, CompactPieceThatIsNoNumberReadsAsZeroWithALogLine)
{
    LogCapture cap;
    struct tm tm = {};
    ASSERT_EQ(os_time_str_parse("2025xx12102030", 6, &tm), 0);
    // The unreadable month counts as 0 and is stored as -1, while the day is still taken from its
    // own position.
    EXPECT_EQ(tm.tm_mon, -1);
    EXPECT_EQ(tm.tm_mday, 12);
    EXPECT_FALSE(cap.lines().empty());
}

std::string local_date(int64_t sec)
{
    time_t s = static_cast<time_t>(sec);
    struct tm tm;
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d", localtime_r(&s, &tm));
    return buf;
}

TEST(OsTimeF, NamedDatesLieTheirSpanBeforeNow)
{
    struct Case {
        const char *name;
        int64_t back;
    };
    // The spans are fixed numbers of seconds, not calendar steps: 7, 30 and 365 days of 86400
    // seconds.
    const Case cases[] = {{"today", 0}, {"last_week", 604800}, {"last_mon", 2592000}, {"last_year", 31536000}};
    for (const Case &c : cases) {
        os_time before, after;
        os_time_get(&before);
        char buf[16];
        std::string got = os_date_by_name(c.name, buf, sizeof buf);
        os_time_get(&after);
        // Two dates are accepted because midnight may pass during the call.
        EXPECT_TRUE(got == local_date(before.sec - c.back) || got == local_date(after.sec - c.back))
            << c.name << " " << got;
    }
}

TEST(OsTimeF, UnknownDateNameLeavesTheBuffer)
{
    // Names are case-sensitive, and null counts as an unknown name.
    for (const char *name : {"yesterday", "", "TODAY", static_cast<const char *>(nullptr)}) {
        char buf[16] = "keep";
        EXPECT_EQ(os_date_by_name(name, buf, sizeof buf), buf);
        EXPECT_STREQ(buf, "keep");
    }
    LogCapture cap;
    // A date has 10 characters and needs 11 bytes with its NUL, so this buffer is one short.
    char small[10] = "keep";
    EXPECT_STREQ(os_date_by_name("today", small, sizeof small), "");
}

}  // namespace
