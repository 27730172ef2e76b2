/*
 * Checks the random number sources and the texts built on them. Since the generators are
 * deterministic once seeded, the tests seed, work out the expected values, seed again with the
 * same number and compare. The generators keep their state between calls, so the number and order
 * of draws matter, and an extra draw in between would shift what follows.
 */
#include "libpal/hash/rand.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

uint32_t libc_pair(void)
{
    uint32_t r1 = (uint32_t)rand();
    uint32_t r2 = (uint32_t)rand();
    // The two draws stand in separate statements because one expression would leave their order
    // open. Draws of 0x12345 and 0x6789A give 0x2345789A: the shift drops the high bits of the
    // first, the mask those of the second.
    return r1 << 16 | (r2 & 0xFFFF);
}

int classes_of(const char *text, const char *extra)
{
    int found = 0;
    for (const char *p = text; *p; p++) {
        // The extra set is asked first, so an 'a' listed there counts as extra and not as lower
        // case. A character of no known class sets 0x100, which makes the comparison with the
        // wanted classes fail.
        if (extra && strchr(extra, *p))
            found |= RAND_CLASS_EXTRA;
        else if (*p >= '0' && *p <= '9')
            found |= RAND_CLASS_DIGIT;
        else if (*p >= 'a' && *p <= 'z')
            found |= RAND_CLASS_LOWER;
        else if (*p >= 'A' && *p <= 'Z')
            found |= RAND_CLASS_UPPER;
        else
            found |= 0x100;
    }
    return found;
}

}  // namespace

TEST(Rand, U32JoinsTwoCLibraryDrawsFirstHigh)
{
    for (uint32_t (*draw)(void) : {rand_u32, rand_seeded_u32}) {
        srand(7);
        // A braced list is evaluated from left to right, so the three pairs are drawn in order.
        uint32_t want[3] = {libc_pair(), libc_pair(), libc_pair()};
        srand(7);
        for (uint32_t w : want)
            EXPECT_EQ(draw(), w);
    }
}

TEST(Rand, RangeTakesOneDrawModuloTheWidth)
{
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(rand_range(5, 6), 5u);
    struct Case {
        uint32_t low, high;
    } cases[] = {{0, 10}, {100000, 100003}, {0xFFFFFFF0u, 0xFFFFFFFFu}, {0, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        srand(11);
        uint32_t v = libc_pair();
        srand(11);
        // The upper bound is excluded: 100000 to 100003 has width 3 and gives 100000, 100001 or
        // 100002.
        EXPECT_EQ(rand_range(c.low, c.high), c.low + v % (c.high - c.low)) << c.low;
    }
    // With an empty or reversed range the low bound comes back, and no modulo by zero takes place.
    EXPECT_EQ(rand_range(9, 9), 9u);
    EXPECT_EQ(rand_range(9, 3), 9u);
}

TEST(Rand, XorshiftSeedIsTheSeedMinusOne)
{
    struct Case {
        uint64_t seed;
        uint32_t first;
    } cases[] = {{2, 270369}, {0x100000002ull, 270369}, {1, 0}};
    for (const Case &c : cases) {
        rand_xs_seed(c.seed);
        EXPECT_EQ(rand_xs_next(), c.first) << c.seed;
    }
    EXPECT_EQ(rand_xs_next(), 0u);  // a state of 0 stays 0

    rand_xs_seed(12345);
    uint32_t a = rand_xs_next(), b = rand_xs_next();
    rand_xs_seed(12345);
    // The fast variant continues the same sequence, so it gives the values that rand_xs_next gave
    // after this seed.
    EXPECT_EQ(rand_fast_u32(), a);
    EXPECT_EQ(rand_fast_u32(), b);
}

TEST(Rand, LaggedFibonacciFollowsItsSeedingAndRecurrence)
{
    struct Case {
        uint64_t seed;
        uint32_t want[2];
    } cases[] = {{1, {262836907, 2022765545}}, {0, {1708849955, 262836907}}};
    for (const Case &c : cases) {
        rand_lf_seed(c.seed);
        EXPECT_EQ(rand_lf_next(), c.want[0]);
        EXPECT_EQ(rand_lf_next(), c.want[1]);
    }
    // The additive recurrence of random(): o[k] = o[k-31] + o[k-3], plus
    // possibly 1 for the dropped low bits, in 31 bits.
    rand_lf_seed(99);
    uint32_t o[200];
    for (uint32_t &v : o) {
        v = rand_lf_next();
        ASSERT_LT(v, 0x80000000u);
    }
    for (int k = 31; k < 200; k++) {
        // The carry comes from the bit shifted out of each state word: states 3 and 5 show as 1
        // and 2, but their sum 8 shows as 4, one more than 1 + 2.
        uint32_t sum = (o[k - 31] + o[k - 3]) & 0x7FFFFFFF;
        EXPECT_TRUE(o[k] == sum || o[k] == ((sum + 1) & 0x7FFFFFFF)) << k;
    }
}

TEST(Rand, TextsDrawEachCharacterFromTheXorshiftGenerator)
{
    struct Case {
        int (*fill)(char *, size_t);
        const char *alphabet;
    } cases[] = {{rand_str, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
                 {rand_hex_str, "0123456789abcdef"}};
    for (const Case &c : cases) {
        rand_xs_seed(777);
        std::string want;
        // Eight characters, since a size of 9 includes the terminator.
        for (int i = 0; i < 8; i++)
            want += c.alphabet[rand_xs_next() % strlen(c.alphabet)];
        rand_xs_seed(777);
        char buf[9];
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(c.fill(buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf), want);

        char one[2] = {'q', 'r'};
        EXPECT_EQ(c.fill(one, 1), 1);
        EXPECT_EQ(c.fill(one, 0), 1);
        EXPECT_EQ(one[0], 'q');
    }
}

TEST(Rand, ClassTextsHoldExactlyTheRequestedClasses)
{
    struct Case {
        const char *extra;
        int flags;
        size_t size;
        int want;  // classes found
    } cases[] = {
        {nullptr, RAND_CLASS_DIGIT | RAND_CLASS_UPPER, 9, RAND_CLASS_DIGIT | RAND_CLASS_UPPER},
        {"-_", RAND_CLASS_LOWER, 5, RAND_CLASS_LOWER | RAND_CLASS_EXTRA},
        {nullptr, RAND_CLASS_DIGIT | RAND_CLASS_LOWER | RAND_CLASS_UPPER, 4, 7},
        {"a", RAND_CLASS_LOWER, 3, RAND_CLASS_LOWER | RAND_CLASS_EXTRA},
        {"#", 0, 6, RAND_CLASS_EXTRA},
    };
    rand_xs_seed(4242);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        for (int round = 0; round < 20; round++) {
            char buf[16];
            ASSERT_EQ(rand_str_classes(buf, c.size, c.extra, c.flags), 0);
            ASSERT_EQ(strlen(buf), c.size - 1);
            ASSERT_EQ(classes_of(buf, c.extra), c.want) << buf;
        }
    }
}

TEST(Rand, ClassTextsThatCannotBeMadeAreRefused)
{
    char buf[8] = "keep";
    EXPECT_EQ(rand_str_classes(buf, 1, "x", RAND_CLASS_DIGIT), 1);
    EXPECT_STREQ(buf, "keep");
    rand_xs_seed(4242);
    EXPECT_EQ(rand_str_classes(buf, sizeof buf, nullptr, 0), -1);
    EXPECT_EQ(rand_str_classes(buf, sizeof buf, "", 0), -1);
    EXPECT_EQ(rand_str_classes(buf, 3, "!", RAND_CLASS_DIGIT | RAND_CLASS_UPPER), -1);
    // Seed 1 puts the state at 0, where each draw is 0. Both classes can then never turn up, and
    // the call must give up with -1 and not try for ever.
    rand_xs_seed(1);  // a stuck generator
    EXPECT_EQ(rand_str_classes(buf, sizeof buf, nullptr, RAND_CLASS_DIGIT | RAND_CLASS_LOWER), -1);
}
