/*
 * Checks number parsing, the size formatters and the ring that keeps the most recent texts alive.
 * Most tests are tables of inputs with their expected results; the parsers are also checked for
 * errno and for where they stopped reading. The ring test depends on the order of its calls, as
 * each kept text may push out an older one.
 */
#include "applets/libap/applet_num.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "applets/libap/applet_xfuncs.h"
#include "libpal/memory/lbuf.h"
#include "std_capture.h"

namespace {

class Num : public StdCapture {};

TEST_F(Num, TextToNumberSetsErrnoAsTheCallerNeedsIt)
{
    struct Case {
        const char *text;
        uint64_t want;  // as the 32-bit unsigned form gives it
        int eno;
        size_t end;  // characters read
    };
    // A number followed by a character such as a blank or comma keeps its value and gives EINVAL,
    // but a letter right after it, no digits or an overflow give all ones and ERANGE. The end
    // still moves past the digits: 2 for "12a", 10 for 4294967296.
    const Case cases[] = {
        {"12", 12, 0, 2},
        {"12 ", 12, EINVAL, 2},
        {"12,3", 12, EINVAL, 2},
        {"12a", 0xFFFFFFFF, ERANGE, 2},
        {"-1", 0xFFFFFFFF, ERANGE, 0},
        {"", 0xFFFFFFFF, ERANGE, 0},
        {" 1", 0xFFFFFFFF, ERANGE, 0},
        {"4294967295", 4294967295, 0, 10},
        {"4294967296", 0xFFFFFFFF, ERANGE, 10},
        {"99999999999999999999", 0xFFFFFFFF, ERANGE, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char *end = nullptr;
        // No case expects 99, so a result of 0 proves that the call cleared errno itself.
        errno = 99;
        EXPECT_EQ(text_to_uint(c.text, &end, 10), c.want);
        EXPECT_EQ(errno, c.eno);
        EXPECT_EQ(size_t(end - c.text), c.end);
    }
    errno = 99;
    EXPECT_EQ(text_to_int("-2147483648", nullptr, 10), INT32_MIN);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(text_to_int("2147483648", nullptr, 10), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(text_to_int("--1", nullptr, 10), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(text_to_ullong("18446744073709551615", nullptr, 10), UINT64_MAX);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(text_to_llong("-9223372036854775808", nullptr, 10), INT64_MIN);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(text_to_uint("ff", nullptr, 16), 255u);
}

TEST_F(Num, SizesForPeople)
{
    struct Case {
        uint64_t value, block, unit;
        const char *want;
    };
    // The value is multiplied by the block size first: 3 blocks of 512 are 1536, or "1.5K". A
    // block of 0 drops the fraction and rounds, giving "2K"; with a unit, 1536 / 1024 = 1.5
    // becomes a bare "2". Rounding can reach the next letter, as 1048575 does with "1.0M".
    const Case cases[] = {
        {0, 1, 0, "0"},
        {1536, 1, 0, "1.5K"},
        {1536, 0, 0, "2K"},
        {1023, 1, 0, "1023"},
        {1536, 1, 1024, "2"},
        {3, 512, 0, "1.5K"},
        {1048575, 1, 0, "1.0M"},
        {12 * 1048576, 1, 0, "12.0M"},
        {1000, 1, 1000, "1"},
        {UINT64_MAX, 1, 0, "16.0E"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(size_to_human(c.value, c.block, c.unit), c.want) << c.value << " " << c.block << " " << c.unit;
}

TEST_F(Num, TheRingKeepsTheLastFourTexts)
{
    lbuf *pool = libap_pool_get();
    char *texts[5];
    for (char *&t : texts)
        t = ring_keep_text(xstrdup("t"));
    // Only the address is looked up in the pool; the text itself is gone and must not be read.
    EXPECT_FALSE(lbuf_contains(pool, texts[0])) << "the fifth freed the first";
    for (int i = 1; i < 5; i++)
        EXPECT_TRUE(lbuf_contains(pool, texts[i]));
    libap_pool_free();
    ring_keep_text(xstrdup("after"));  // the ring forgot the old pool
}

TEST_F(Num, CompactNumbersFillTheirWidth)
{
    struct Case {
        uint64_t value;
        const char *five, *four;
    };
    // Fractions are cut, not rounded: 10000 / 1024 is 9.76 and gives "9.7K" in four columns, while
    // five columns still hold all its digits.
    const Case cases[] = {
        {0, "    0", "   0"},          {9999, " 9999", "9999"},      {10000, "10000", "9.7K"},
        {99999, "99999", " 97K"},      {100000, "97.6K", " 97K"},    {1000000, " 976K", "976K"},
        {10000000, "9765K", "9.5M"},
    };
    for (const Case &c : cases) {
        // Zeroed with one byte to spare, so the texts end in a NUL whichever way the functions
        // leave them.
        char five[6] = {}, four[5] = {};
        EXPECT_EQ(ulltoa_compact5(c.value, five, "KMGTPEZY"), five + 5);
        EXPECT_EQ(ulltoa_compact4(c.value, four, "KMGTPEZY"), four + 4);
        EXPECT_STREQ(five, c.five) << c.value;
        EXPECT_STREQ(four, c.four) << c.value;
    }
}

}  // namespace
