/*
 * Checks the random fills by length and by content. The default fill is verified by stepping the
 * generator from one output word to the next, and the seeded one by replaying rand from the same
 * seed.
 */
#include "libpal/memory/random.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

uint32_t word_at(const uint8_t *p)
{
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

}  // namespace

TEST(MemRandom, FillsExactlyNBytes)
{
    for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 13u}) {
        uint8_t buf[20];
        memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(mem_random(buf, n), (ssize_t)n);
        for (size_t i = n; i < sizeof buf; i++)
            EXPECT_EQ(buf[i], 0xAA) << "n=" << n << " byte " << i;
    }
}

TEST(MemRandom, FastFillDrawsSuccessiveXorshiftWords)
{
    uint8_t buf[12];
    ASSERT_EQ(mem_random(buf, sizeof buf), 12);
    for (int k = 0; k < 2; k++) {
        uint32_t x = word_at(buf + 4 * k);
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        EXPECT_EQ(word_at(buf + 4 * k + 4), x);
    }
    // Zero would be a dead end: shifting and xoring it gives zero again for every later word.
    EXPECT_NE(word_at(buf), 0u);
}

TEST(MemRandom, SeededFillTakesTheTailFromTheFirstBytesOfOneMoreWord)
{
    srand(42);
    uint32_t want[2];
    // Each word takes two draws, high half first. Separate statements fix that order, which one
    // expression would leave open.
    for (uint32_t &w : want) {
        uint32_t high = (uint32_t)rand();
        uint32_t low = (uint32_t)rand();
        w = high << 16 | (low & 0xFFFF);
    }
    srand(42);
    uint8_t buf[8] = {0};
    EXPECT_EQ(memory_random_imp(1, buf, 7), 7);
    // Seven bytes are one whole word and the first three bytes of the second.
    EXPECT_EQ(memcmp(buf, want, 7), 0);
    EXPECT_EQ(buf[7], 0);
}

TEST(MemRandom, SeededFillReseedsAndFills)
{
    uint8_t a[64] = {0};
    EXPECT_EQ(mem_random_seeded(a, sizeof a), 64);
    uint8_t zero[64] = {0};
    EXPECT_NE(memcmp(a, zero, sizeof a), 0);
}

TEST(MemRandom, NoBufferIsASoftCheckFailure)
{
    LogCapture cap;
    EXPECT_EQ(mem_random(nullptr, 4), -1);
    EXPECT_TRUE(cap.contains("expr[buf]: assert failed\n"));
}
