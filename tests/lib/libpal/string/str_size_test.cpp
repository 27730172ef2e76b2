/*
 * Checks the conversions between numbers and readable text: sizes with suffixes in both
 * directions, durations, clock times, hours, speeds and counts. Reading gives 0 for text it cannot
 * accept, so a failure looks the same as a real zero. The writers fill a caller's buffer and
 * return a text that the tests compare in full, including rounding and plural forms. The last test
 * repeats some of them under a locale with a decimal comma.
 */
#include "libpal/string/str_size.h"

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/locale_guard.h"
#include "support/log_capture.h"

TEST(StrSize, EverySuffixMultiplies)
{
    // The table ends at a null suffix. Walking it tests new suffixes without a change here, but
    // the index 19 below must follow the number of entries.
    for (const str_size_unit *u = g_str_size_units; u->suffix; u++) {
        std::string text = std::string("3") + u->suffix;
        EXPECT_EQ(str_size_atoll(text.c_str()), 3 * u->mult) << text;
    }
    EXPECT_EQ(g_str_size_units[19].suffix, nullptr);
}

TEST(StrSize, SizeTextsReadWithTheirSuffixesOrAsZero)
{
    // Case and a second letter change the unit: "k" is 1024, "kb" is 1000 and "kk" is 1024 * 1024.
    // "B" counts blocks of 512, so "10B" is 5120, while "c" counts single bytes. Fractions are
    // multiplied before they are cut, so "1.5k" is 1536 but "2.9" is 2.
    struct Case {
        const char *in;
        uint64_t want;
    } cases[] = {
        {"4096", 4096},
        {"256k", 262144},
        {"256K", 262144},
        {"2MB", 2000000},
        {"2mb", 2000000},
        {"1.5M", 1572864},
        {"1.5k", 1536},
        {"10B", 5120},
        {"1m", 1048576},
        {"2kb", 2000},
        {"1kk", 1048576},
        {"1Kd", 1000},
        {"3c", 3},
        {"2.9", 2},
        {"", 0},
        {"k", 0},
        {"-1", 0},
        {"+1", 0},
        {" 1", 0},
        {"\t1", 0},
        {"\n1", 0},
        {"5xyz", 0},
        {"5x", 0},
        {"1kkk", 0},
        {"abc", 0},
        {"12x3k", 12288},  // the number is what atof reads
        // a product that is infinite or not below 2^64
        {"1e30", 0},
        {"1e999k", 0},
        {"16384P", 0},
        {"18446744073709551616", 0},
        {"16383P", 18445618173802708992ull},
        {"nan", 0},
        {"inf", 0},
        {"nan(1)", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str_size_atoll(c.in), c.want) << "[" << c.in << "]";
    EXPECT_EQ(str_size_atoll(nullptr), 0u);

    std::string longest(255, '0');
    // 256 characters are still read, while 257 give 0 even though the value is the same.
    EXPECT_EQ(str_size_atoll((longest + "7").c_str()), 7u);
    EXPECT_EQ(str_size_atoll((longest + "07").c_str()), 0u);

    const str_size_unit own[] = {{"x", 7}, {nullptr, 0}};
    EXPECT_EQ(str_size_parse("2x", own), 14u);
    // A table passed in replaces the built-in one, so "k" is unknown here.
    EXPECT_EQ(str_size_parse("2k", own), 0u);
}

TEST(StrSize, SizesAreWrittenRoundedOrInBinaryUnits)
{
    // With a divisor the quotient is rounded to the nearest whole, so 7 / 2 gives 4. With 0 the
    // binary unit is chosen before rounding, which is why 1048575 stays in K and shows as
    // "1024.0K". UINT64_MAX divided by itself must give 1, though adding half the divisor first
    // would overflow 64 bits.
    struct Case {
        uint64_t v;
        uint64_t div;
        const char *want;
    } cases[] = {
        {0, 0, "0"},
        {0, 1000, "0"},
        {1500, 1000, "2"},
        {1499, 1000, "1"},
        {7, 2, "4"},
        {UINT64_MAX, 1, "18446744073709551615"},
        {UINT64_MAX, UINT64_MAX, "1"},
        {1023, 0, "1023"},
        {1024, 0, "1.0K"},
        {1536, 0, "1.5K"},
        {2047, 0, "2.0K"},
        {1048575, 0, "1024.0K"},
        {1048576, 0, "1.0M"},
        {5ull << 30, 0, "5.0G"},
        {UINT64_MAX, 0, "16.0E"},
    };
    for (const Case &c : cases) {
        char buf[32];
        EXPECT_STREQ(str_size_str(c.v, c.div, buf, sizeof buf), c.want) << c.v << "/" << c.div;
    }
    EXPECT_STREQ(str_size_cstr(1536, 0), "1.5K");
    // This compares addresses: both calls return the same storage, so a text must be used or
    // copied before the next call.
    EXPECT_EQ(str_size_cstr(1, 0), str_size_cstr(2, 0));
    EXPECT_STREQ(str_size_cstr(UINT64_MAX, 1), "18446744073709551615");

    LogCapture cap;
    // "1.5K" needs 5 bytes with its NUL. The old content must not survive the failure.
    char small[4] = "old";
    EXPECT_STREQ(str_size_str(1536, 0, small, sizeof small), "");
    EXPECT_FALSE(cap.lines().empty());
}

TEST(StrSize, DurationsUseDaysHoursMinutesOrSeconds)
{
    // Seconds appear only when the minutes are zero, so 150 becomes "2 minutes" and its 30 seconds
    // are dropped, while 3630.5 keeps "30.500 seconds" after the hour. Negative values and NAN
    // count as zero.
    struct Case {
        double secs;
        const char *want;
    } cases[] = {
        {59.25, "59.250 seconds"},
        {1.0, "1.000 second"},
        {1.5, "1.500 seconds"},
        {0, "0.000 second"},
        {60, "1 minute"},
        {150, "2 minutes"},
        {86400, "1 day 0.000 second"},
        {90061.5, "1 day 1 hour 1 minute"},
        {3630.5, "1 hour 30.500 seconds"},
        {2 * 86400 + 2 * 3600 + 120.0, "2 days 2 hours 2 minutes"},
        {-5, "0.000 second"},
        {NAN, "0.000 second"},
    };
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_STREQ(str_duration_str(c.secs, buf, sizeof buf), c.want) << c.secs;
    }
    char buf[64];
    // The day count is near 1.2e295 and could not be written digit by digit in 64 bytes, so just
    // the unit is checked.
    EXPECT_NE(strstr(str_duration_str(1e300, buf, sizeof buf), " days "), nullptr);
}

TEST(StrSize, ClockTextsKeepTheFractionWithoutCarrying)
{
    // Hours and days are left out when zero. 59.9996 would round to 60.000, but the carry is
    // dropped and the whole second stays 59.
    struct Case {
        double secs;
        const char *want;
    } cases[] = {
        {3725.5, "01:02:05.500"},
        {65, "01:05.000"},
        {3600, "01:00:00.000"},
        {90061.25, "1_01:01:01.250"},
        {59.9996, "00:59.000"},
        {0, "00:00.000"},
    };
    for (const Case &c : cases) {
        char buf[32];
        EXPECT_STREQ(str_clock_str(c.secs, buf, sizeof buf), c.want) << c.secs;
    }
}

TEST(StrSize, HoursAreWrittenInYearsMonthsDays)
{
    // A year has 8760 hours and a month 720, that is 365 and 30 days. The hour part stays even at
    // 0, and the trailing blank belongs to the result.
    struct Case {
        uint64_t h;
        const char *want;
    } cases[] = {
        {0, "0 hour "},
        {1, "1 hour "},
        {2, "2 hours "},
        {25, "1 day 1 hour "},
        {720, "1 month 0 hour "},
        {8760 + 2 * 720 + 48 + 3, "1 year 2 months 2 days 3 hours "},
        {2 * 8760, "2 years 0 hour "},
    };
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_STREQ(str_hours_str(c.h, buf, sizeof buf), c.want) << c.h;
    }
}

TEST(StrSize, SpeedsAndCountsPickTheirUnit)
{
    // A limit still belongs to the smaller unit: 1024 is written in B and 1025 in KB. Each larger
    // unit has one more decimal, from none for B to three for GB.
    struct Speed {
        double bps;
        const char *want;
    } speeds[] = {
        {1500000, "1.43MB/S"},
        {1024, "1024B/S"},
        {1025, "1.0KB/S"},
        {1048576, "1024.0KB/S"},
        {1073741824, "1024.00MB/S"},
        {2147483648.0, "2.000GB/S"},
        {0, "0B/S"},
    };
    for (const Speed &c : speeds) {
        char buf[32];
        EXPECT_STREQ(str_speed_text(c.bps, buf, sizeof buf), c.want) << c.bps;
    }
    // The unit is chosen from the exact count and the rounding follows, so 9999 stays in Q and
    // shows as "10.00 Q" and not as "1.00 W".
    struct Count {
        uint64_t n;
        const char *want;
    } counts[] = {
        {12345, "1.23 W"}, {999, "999 B"},     {1000, "1.00 Q"},     {9999, "10.00 Q"},
        {10000, "1.00 W"}, {100000000, "1.00 Y"}, {0, "0 B"},
    };
    for (const Count &c : counts) {
        char buf[32];
        EXPECT_STREQ(str_count_text(c.n, buf, sizeof buf), c.want) << c.n;
    }
}

TEST(StrSize, NumbersAreReadAndWrittenInTheCLocale)
{
    char dur[64], speed[32];
    uint64_t size;
    {
        // The locale change is confined to this block and the results are checked after it.
        // Following the locale would stop the reading of "1.5k" at the point and write "1,500
        // seconds".
        CommaLocale comma;
        ASSERT_TRUE(comma.ok());
        size = str_size_atoll("1.5k");
        str_duration_str(1.5, dur, sizeof dur);
        str_speed_text(1500000, speed, sizeof speed);
    }
    EXPECT_EQ(size, 1536u);
    EXPECT_STREQ(dur, "1.500 seconds");
    EXPECT_STREQ(speed, "1.43MB/S");
}
