/*
 * Checks the conversions between seconds and local calendar fields, and the calls that report
 * today's date and time. TzGuard sets the zone for the scope of a test, so the expected hours do
 * not depend on the host.
 */
#include "libpal/os/posix/os_localtime.h"

#include <gtest/gtest.h>

#include <string>

#include "libpal/env/os_clock.h"
#include "support/tz_guard.h"

TEST(OsLocaltime, SecondsConvertBothWaysPast2038)
{
    // Five hours behind UTC with no summer time, so second 0 is 19:00 on 31 December 1969.
    TzGuard tz("EST5");
    struct Case {
        int64_t sec;
        int year, mon, mday, hour;  // local, as written
    };
    const Case cases[] = {
        {0, 1969, 12, 31, 19},
        {2147483647LL, 2038, 1, 18, 22},
        {2147483648LL + 18000, 2038, 1, 19, 3},
        {4102444800LL, 2099, 12, 31, 19},
        {-86400, 1969, 12, 30, 19},
    };
    for (const Case &c : cases) {
        struct tm tm = {};
        ASSERT_EQ(os_localtime(c.sec, &tm), &tm) << c.sec;
        EXPECT_EQ(tm.tm_year + 1900, c.year) << c.sec;
        EXPECT_EQ(tm.tm_mon + 1, c.mon) << c.sec;
        EXPECT_EQ(tm.tm_mday, c.mday) << c.sec;
        EXPECT_EQ(tm.tm_hour, c.hour) << c.sec;
        EXPECT_EQ(os_mktime(&tm), c.sec);
        // The same fields read as UTC lie 18000 seconds earlier: second 0 gives -18000.
        EXPECT_EQ(os_timegm(&tm), c.sec - 18000);
    }
}

TEST(OsLocaltime, UnconvertibleSecondsGiveNone)
{
    struct tm tm = {};
    // The year would not fit into the int field tm_year.
    EXPECT_EQ(os_localtime(INT64_MAX, &tm), nullptr);
}

TEST(OsLocaltime, TodayAndDatetimeFollowTheRealtimeClock)
{
    TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
    os_time before;
    os_time_get(&before);
    uint32_t packed = os_today_packed();
    os_datetime dt = {};
    int wday = os_local_datetime(&dt);
    os_time after;
    os_time_get(&after);
    // The calls read the clock one after another, so their fields can be compared only within the
    // same minute.
    if (before.sec / 60 != after.sec / 60)
        GTEST_SKIP() << "the clock crossed a minute";

    struct tm tm = {};
    ASSERT_NE(os_localtime(before.sec, &tm), nullptr);
    // The year counts from 1900 and the month from 0: 5 March 2024 packs as 124, 2, 5, or
    // 0x7c0205.
    EXPECT_EQ(packed, static_cast<uint32_t>(tm.tm_year) << 16 | static_cast<uint32_t>(tm.tm_mon) << 8 |
                          static_cast<uint32_t>(tm.tm_mday));
    EXPECT_EQ(dt.year, tm.tm_year + 1900);
    EXPECT_EQ(dt.month, tm.tm_mon + 1);
    EXPECT_EQ(dt.mday, tm.tm_mday);
    EXPECT_EQ(dt.wday, tm.tm_wday);
    EXPECT_EQ(wday, tm.tm_wday);
    EXPECT_EQ(dt.hour, tm.tm_hour);
    EXPECT_EQ(dt.min, tm.tm_min);
    EXPECT_LT(dt.msec, 1000);
}
