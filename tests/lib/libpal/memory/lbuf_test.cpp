/*
 * Checks a pool that keeps track of its allocations, so that they can be counted, walked, looked
 * up and freed one by one or all together. Hooks given at creation run when a block is taken and
 * when it is freed, and the fixture records those calls to check their order and number. Calls
 * lock the pool themselves unless the caller already holds it. A null pool is accepted and yields
 * nothing, while a null iterator ends the process.
 */
#include "libpal/memory/lbuf.h"

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

// Counts the hook calls and checks the hook argument.
struct hook_log {
    std::vector<void *> inited;
    int frees = 0;
    std::vector<void *> freed;
};

void on_init(void *p, void *arg) { ((hook_log *)arg)->inited.push_back(p); }

void on_free(void *p, void *arg)
{
    hook_log *log = (hook_log *)arg;
    log->frees++;
    log->freed.push_back(p);
}

struct LbufFixture : testing::Test {
    // The pool keeps the address of this member as hook argument, so it must live until TearDown
    // has destroyed the pool.
    hook_log hooks;
    lbuf *b = nullptr;
    void SetUp() override
    {
        const lbuf_param param = {"test_pool", on_init, on_free, &hooks, 0};
        b = lbuf_new(&param);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override { EXPECT_EQ(lbuf_destroy(b), 0); }
};

char *vformat(lbuf *b, int *len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// lbuf_vasprintf wants a va_list, which only a variadic function can make. The preset out shows
// whether the call wrote to it, on failure too.
char *vformat(lbuf *b, int *len, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *out = (char *)"untouched";
    *len = lbuf_vasprintf(b, &out, fmt, ap);
    va_end(ap);
    return out;
}

}  // namespace

TEST_F(LbufFixture, NewCopiesTheNameAndStartsEmpty)
{
    EXPECT_STREQ(b->name, "test_pool");
    EXPECT_EQ(lbuf_count(b), 0u);
    lbuf *bare = lbuf_new(nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->name, nullptr);
    // This block is left in place on purpose of the next check: a pool can be destroyed with
    // allocations still in it.
    EXPECT_NE(lbuf_malloc(bare, 4), nullptr);
    EXPECT_EQ(lbuf_destroy(bare), 0);
}

TEST_F(LbufFixture, AllocationsCountRunTheHooksAndAreAligned)
{
    void *empty = lbuf_malloc(b, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(lbuf_count(b), 1u);
    for (size_t size : {1u, 3u, 17u, 100u, 4096u}) {
        void *p = lbuf_malloc(b, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 16, 0u) << size;
        EXPECT_EQ(hooks.inited.back(), p);
        memset(p, 1, size);
    }
    uint8_t *z = (uint8_t *)lbuf_malloc0(b, 64);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(z[i], 0) << i;
    // One empty block, five sized ones and one zeroed one make 7; a request of size 0 counts like
    // the others.
    EXPECT_EQ(lbuf_count(b), 7u);
    EXPECT_EQ(hooks.inited.size(), 7u);

    EXPECT_EQ(lbuf_free(b, empty), 0);
    // Freeing null succeeds but runs no hook and leaves the count, so the single recorded free
    // belongs to the empty block.
    EXPECT_EQ(lbuf_free(b, nullptr), 0);
    EXPECT_EQ(lbuf_count(b), 6u);
    EXPECT_EQ(hooks.frees, 1);
    EXPECT_EQ(hooks.freed[0], empty);
}

TEST_F(LbufFixture, FreeAllGivesEverythingBackAndThePoolGoesOn)
{
    std::vector<void *> taken;
    // The sizes run from 0 to 343, so an empty block is among those freed.
    for (int i = 0; i < 50; i++)
        taken.push_back(lbuf_malloc(b, (size_t)i * 7));
    lbuf_free_all(b);
    EXPECT_EQ(lbuf_count(b), 0u);
    EXPECT_EQ(hooks.freed, taken);  // oldest first

    lbuf_iter it;
    lbuf_iter_init(b, &it);
    EXPECT_EQ(lbuf_iter_next(&it), nullptr);

    EXPECT_NE(lbuf_strdup(b, "again"), nullptr);
    EXPECT_EQ(lbuf_count(b), 1u);
}

TEST_F(LbufFixture, IterationWhileFreeingVisitsEachOnceOldestFirst)
{
    std::vector<void *> taken;
    for (int i = 0; i < 10; i++)
        taken.push_back(lbuf_malloc(b, 8));
    std::vector<void *> seen;
    lbuf_iter it;
    lbuf_iter_init(b, &it);
    for (void *p; (p = lbuf_iter_next(&it)) != nullptr;) {
        seen.push_back(p);
        // The block just returned is freed before the next step, so the iterator must not need to
        // read it again to move on.
        lbuf_free(b, p);
    }
    EXPECT_EQ(seen, taken);
    EXPECT_EQ(lbuf_count(b), 0u);
    lbuf_iter_init(b, &it);
    EXPECT_EQ(lbuf_iter_next(&it), nullptr);
}

TEST_F(LbufFixture, ReallocGrowsIntoANewBlockAndNeverShrinks)
{
    // With a null pointer realloc works as a plain allocation.
    char *p = (char *)lbuf_realloc(b, nullptr, 8);
    ASSERT_NE(p, nullptr);
    memcpy(p, "1234567", 8);
    EXPECT_EQ(lbuf_realloc(b, p, 4), p);
    // Asking for 4 did not lower the recorded size, so going back to 8 still needs no new block.
    EXPECT_EQ(lbuf_realloc(b, p, 8), p);

    // Growing takes a new block, copies the old 8 bytes and frees the old block through the hook,
    // so pointers to the old one are dead and the count stays at 1.
    char *q = (char *)lbuf_realloc(b, p, 64);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_STREQ(q, "1234567");  // the first asked size was copied
    EXPECT_FALSE(lbuf_contains(b, p));
    EXPECT_EQ(hooks.freed.back(), p);
    EXPECT_EQ(lbuf_count(b), 1u);

    // Size 0 frees the block; the null result is no failure here.
    EXPECT_EQ(lbuf_realloc(b, q, 0), nullptr);
    EXPECT_EQ(lbuf_count(b), 0u);
}

TEST_F(LbufFixture, ContainsOnlyPayloadAddressesOfThisPool)
{
    char *p = (char *)lbuf_malloc(b, 32);
    lbuf *other = lbuf_new(nullptr);
    void *foreign = lbuf_malloc(other, 32);
    EXPECT_EQ(lbuf_contains(b, p), 1);
    // Only the exact start address of a payload counts, not one inside it.
    EXPECT_EQ(lbuf_contains(b, p + 1), 0);
    EXPECT_EQ(lbuf_contains(b, foreign), 0);
    lbuf_free(b, p);
    EXPECT_EQ(lbuf_contains(b, p), 0);
    lbuf_destroy(other);
}

TEST_F(LbufFixture, CopiesAndFormattedTexts)
{
    EXPECT_STREQ(lbuf_strdup(b, "abc"), "abc");
    EXPECT_EQ(lbuf_strdup(b, nullptr), nullptr);
    struct Case {
        const char *in;
        size_t n;
        const char *want;
    };
    // The copy ends at n characters or at the first null byte, whichever comes first: five bytes
    // of "ab\0cd" give "ab", and n beyond the end reads no further.
    const Case cases[] = {{"abcdef", 3, "abc"}, {"ab\0cd", 5, "ab"}, {"ab", 10, "ab"}, {"ab", 0, ""}};
    for (const Case &c : cases)
        EXPECT_STREQ(lbuf_strndup(b, c.in, c.n), c.want) << c.in << " " << c.n;

    char *t = lbuf_asprintf(b, "%s-%d", "x", 42);
    EXPECT_STREQ(t, "x-42");
    EXPECT_TRUE(lbuf_contains(b, t));
    int len;
    char *v = vformat(b, &len, "[%5s]", "ab");
    EXPECT_EQ(len, 7);
    EXPECT_STREQ(v, "[   ab]");
    EXPECT_TRUE(lbuf_contains(b, v));
    // One strdup, four strndup and two formatted texts make 7; the copy of null added nothing.
    EXPECT_EQ(lbuf_count(b), 7u);
}

TEST_F(LbufFixture, HeldPoolIsUsedWithoutTakingTheMutexAgain)
{
    EXPECT_EQ(lbuf_lock(b), 1);
    // While held is set, calls on the pool skip the mutex, so the holder can allocate and free
    // without blocking itself. Unlocking clears it again.
    EXPECT_EQ(b->held, 1);
    void *p = lbuf_malloc(b, 8);
    EXPECT_EQ(lbuf_contains(b, p), 1);
    lbuf_free(b, p);
    lbuf_unlock(b);
    EXPECT_EQ(b->held, 0);
    EXPECT_EQ(lbuf_count(b), 0u);
}

TEST(Lbuf, ThreadsShareAPool)
{
    lbuf *b = lbuf_new(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([b] {
            for (int i = 0; i < 2000; i++) {
                void *keep = lbuf_malloc(b, 16);
                // The inner block is taken and freed at once, so only keep can remain. Each thread
                // frees it for odd i, which leaves 1000 of 2000, or 4000 over four threads.
                lbuf_free(b, lbuf_malloc(b, (size_t)i % 64));
                if (i % 2)
                    lbuf_free(b, keep);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(lbuf_count(b), 4000u);
    lbuf_destroy(b);
}

TEST(Lbuf, SlabAllocationsTakeTheItemSize)
{
    // The last member is the item size that the slab calls use in place of a size argument.
    const lbuf_param param = {nullptr, nullptr, nullptr, nullptr, 24};
    lbuf *b = lbuf_new(&param);
    void *p = lbuf_slab_malloc(b);
    uint8_t *z = (uint8_t *)lbuf_slab_malloc0(b);
    ASSERT_TRUE(p && z);
    for (int i = 0; i < 24; i++)
        ASSERT_EQ(z[i], 0);
    // The block records the item size: 24 still fits in place, while 25 has to move.
    EXPECT_EQ(lbuf_realloc(b, p, 24), p);
    EXPECT_NE(lbuf_realloc(b, p, 25), p);
    lbuf_destroy(b);
}

TEST(Lbuf, SlabAllocationWithoutItemSizeIsASoftCheck)
{
    lbuf *b = lbuf_new(nullptr);
    LogCapture cap;
    // Without an item size the call logs the failed check and returns null; the process goes on
    // and the count stays 0.
    EXPECT_EQ(lbuf_slab_malloc(b), nullptr);
    EXPECT_EQ(lbuf_slab_malloc0(b), nullptr);
    EXPECT_TRUE(cap.contains("expr[B->item_size != 0]: assert failed\n"));
    EXPECT_EQ(lbuf_count(b), 0u);
    lbuf_destroy(b);
}

TEST(Lbuf, NoPoolGivesNothingAndDoesNothing)
{
    char *out = (char *)"untouched";
    int len;
    EXPECT_EQ(lbuf_malloc(nullptr, 4), nullptr);
    EXPECT_EQ(lbuf_malloc0(nullptr, 4), nullptr);
    EXPECT_EQ(lbuf_slab_malloc(nullptr), nullptr);
    EXPECT_EQ(lbuf_strdup(nullptr, "a"), nullptr);
    EXPECT_EQ(lbuf_strndup(nullptr, "a", 1), nullptr);
    EXPECT_EQ(lbuf_asprintf(nullptr, "a"), nullptr);
    out = vformat(nullptr, &len, "a");
    EXPECT_EQ(len, -1);
    // On failure the out pointer is set to null, so the preset text is gone and the caller cannot
    // use an old value.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(lbuf_realloc(nullptr, nullptr, 4), nullptr);
    EXPECT_EQ(lbuf_count(nullptr), 0u);
    EXPECT_EQ(lbuf_contains(nullptr, &len), 0);
    // The 0 tells that no lock was taken, against 1 for a real pool.
    EXPECT_EQ(lbuf_lock(nullptr), 0);
    lbuf_unlock(nullptr);
    lbuf_free_all(nullptr);
    EXPECT_EQ(lbuf_free(nullptr, &len), 0);
    EXPECT_EQ(lbuf_destroy(nullptr), 0);
    lbuf_iter it;
    lbuf_iter_init(nullptr, &it);
    EXPECT_EQ(lbuf_iter_next(&it), nullptr);
}

TEST(LbufDeathTest, IterNextWithoutIteratorIsAHardCheck)
{
    // The check ends the process, so it runs in a child; the brackets are escaped because the
    // expected message is a regular expression.
    EXPECT_EXIT(lbuf_iter_next(nullptr), testing::ExitedWithCode(254), "expr\\[iter != NULL\\]");
}
