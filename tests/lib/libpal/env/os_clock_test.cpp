/*
 * Checks the time arithmetic and the clock readings. Deadlines are on the realtime clock and have
 * a special "never" value, which negative limits and overflowing sums lead to. Tests on live
 * clocks cannot expect exact values, so they take readings in a fixed order and compare them as
 * bounds.
 */
#include "libpal/env/os_clock.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

int64_t ns_of(const os_time &t) { return t.sec * 1000000000 + t.nsec; }
int64_t ns_of(const timespec &t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

TEST(OsClock, AddMsCarriesNanosecondsIntoSeconds)
{
    struct Case {
        os_time in;
        int64_t ms;
        os_time want;
    };
    // 5 s 999999999 ns plus 1 ms is 1000999999 ns, which carries to 6 s 999999 ns. Nanoseconds
    // count upwards for negative times too: -3 s plus 1.5 s is -2 s and 500000000 ns. The last row
    // would overflow if all its milliseconds were turned into nanoseconds before splitting off the
    // seconds.
    const Case cases[] = {
        {{5, 999999999}, 1, {6, 999999}},
        {{5, 0}, 0, {5, 0}},
        {{5, 0}, 999, {5, 999000000}},
        {{5, 1000000}, 999, {6, 0}},
        {{5, 500000000}, 2500, {8, 0}},
        {{-3, 0}, 1500, {-2, 500000000}},
        {{0, 0}, INT64_MAX / 2, {INT64_MAX / 2000, static_cast<uint32_t>(INT64_MAX / 2 % 1000) * 1000000}},
    };
    for (const Case &c : cases) {
        os_time t = c.in;
        os_time_add_ms(&t, c.ms);
        EXPECT_EQ(t.sec, c.want.sec) << c.in.sec << "s " << c.in.nsec << "ns + " << c.ms;
        EXPECT_EQ(t.nsec, c.want.nsec) << c.in.sec << "s " << c.in.nsec << "ns + " << c.ms;
    }
}

TEST(OsClock, NegativeMsOrNeverTimeGivesNever)
{
    struct Case {
        os_time in;
        int64_t ms;
    };
    // The last row starts one second below never and would pass it, so the sum stops at never
    // instead of wrapping. The nanoseconds are set to 0 in each case.
    const Case cases[] = {
        {{5, 123}, -1},
        {{5, 999999999}, -2},
        {{0, 0}, INT64_MIN},
        {{OS_TIME_NEVER_SEC, 0}, 0},
        {{OS_TIME_NEVER_SEC, 0}, 1500},
        {{OS_TIME_NEVER_SEC - 1, 999999999}, 2000},
    };
    for (const Case &c : cases) {
        os_time t = c.in;
        os_time_add_ms(&t, c.ms);
        EXPECT_TRUE(os_time_is_never(&t)) << c.in.sec << " + " << c.ms;
        EXPECT_EQ(t.nsec, 0u) << c.in.sec << " + " << c.ms;
    }
}

TEST(OsClock, DeadlineIsNowPlusMs)
{
    for (int32_t ms : {0, 1500}) {
        os_time before, after;
        timespec d;
        // The deadline reads the clock between these two readings, so it must lie between both of
        // them plus ms.
        os_time_get(&before);
        os_time_deadline(&d, ms);
        os_time_get(&after);
        EXPECT_GE(ns_of(d), ns_of(before) + ms * int64_t{1000000}) << ms;
        EXPECT_LE(ns_of(d), ns_of(after) + ms * int64_t{1000000}) << ms;
        EXPECT_LT(d.tv_nsec, 1000000000) << ms;
    }
}

TEST(OsClock, NegativeDeadlineNeverPasses)
{
    for (int32_t ms : {-1, -2, INT32_MIN}) {
        timespec d;
        os_time_deadline(&d, ms);
        // Any negative limit counts, not just -1, and gives the latest second a time_t can hold.
        EXPECT_EQ(d.tv_sec, std::numeric_limits<time_t>::max()) << ms;
        EXPECT_EQ(d.tv_nsec, 0) << ms;
    }
}

TEST(OsClock, MonotonicClockNeverDecreases)
{
    uint64_t last_ms = os_clock_ms(), last_us = os_clock_us(), last_ns = os_clock_ns();
    for (int i = 0; i < 10000; i++) {
        uint64_t ms = os_clock_ms(), us = os_clock_us(), ns = os_clock_ns();
        // Equal readings are fine: many rounds of the loop fall into the same millisecond.
        ASSERT_GE(ms, last_ms);
        ASSERT_GE(us, last_us);
        ASSERT_GE(ns, last_ns);
        last_ms = ms, last_us = us, last_ns = ns;
    }
    // The three units read one clock.
    uint64_t ns = os_clock_ns();
    // Read after ns, so it cannot be smaller once ns is cut to milliseconds. The 60 s allow for a
    // thread that is held up in between.
    uint64_t ms = os_clock_ms();
    EXPECT_GE(ms, ns / 1000000);
    EXPECT_LT(ms - ns / 1000000, 60000u);
}

TEST(OsClock, RealtimeReadsAgree)
{
    os_time t;
    os_time_us u;
    os_time_get(&t);
    EXPECT_EQ(os_time_get_us(&u), 1);
    EXPECT_LT(t.nsec, 1000000000u);
    EXPECT_LT(u.usec, 1000000u);
    // t was read first. Dividing its nanoseconds by 1000 rounds down, so u is not below it even
    // within the same microsecond.
    EXPECT_GE(u.sec * 1000000 + u.usec, t.sec * 1000000 + t.nsec / 1000);
    EXPECT_LT(u.sec - t.sec, 60);
    EXPECT_GT(t.sec, 1600000000);  // a realtime clock, not the monotonic one
}

TEST(OsClock, UptimeIsAtLeastTheMonotonicClock)
{
    uint64_t mono = os_clock_ms();
    uint64_t up = os_uptime_ms();
    EXPECT_GT(up, 0u);
    // Whole seconds of uptime; the monotonic clock does not count suspend.
    EXPECT_GE(up + 1000, mono);
}

}  // namespace
