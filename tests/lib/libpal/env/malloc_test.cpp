/*
 * Checks the allocation wrappers: string and byte copies, aligned blocks, size limits, failure
 * logging and the replaceable hooks underneath. A request that fails in the allocator gives null
 * and a log line, while a product refused for its size gives null silently. The tests that call
 * pl_malloc_init do so in a child process, so the hooks of the other tests stay as they are.
 */
#include "libpal/env/malloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/log_capture.h"

TEST(Malloc, StrdupOfNoneIsNoneAndEmptyIsANewText)
{
    EXPECT_EQ(os_strdup(nullptr), nullptr);
    char *e = os_strdup_empty();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    os_free(e);
}

TEST(Malloc, StrndupCopiesAtMostNCharacters)
{
    // n is an upper limit: 100 stops at the end of the text, and 0 still gives a new, empty string
    // that has to be freed.
    struct Case { const char *in; size_t n; const char *want; };
    const Case cases[] = {{"abcdef", 3, "abc"}, {"abcdef", 100, "abcdef"}, {"abc", 0, ""}};
    for (const Case &c : cases) {
        char *p = os_strndup(c.in, c.n);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.want) << c.in << " " << c.n;
        os_free(p);
    }
    EXPECT_EQ(os_strnlen("abc", 2), 2u);
    EXPECT_EQ(os_strnlen("abc", 10), 3u);
}

TEST(Malloc, AlignedBlocksSitOnTheirAlignmentAndFreeTheRawBlock)
{
    for (size_t align : {1u, 2u, 8u, 16u, 64u, 4096u}) {
        // The pointer handed out may lie inside a larger raw block, so it goes back through
        // os_free_align and not through os_free.
        char *p = (char *)os_zalloc_align(10, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % align, 0u) << align;
        for (int i = 0; i < 10; i++)
            EXPECT_EQ(p[i], 0);
        memset(p, 0xff, 10);  // the whole block is ours
        os_free_align(p);     // ASan reports a wrong raw pointer
    }
    os_free_align(nullptr);
}

TEST(Malloc, OversizedProductsGiveNoneWithoutAllocating)
{
    LogCapture cap;
    // 0x10000 * 0x10000 is 2^32. That fits a 64-bit size_t and is refused all the same.
    EXPECT_EQ(os_calloc(0x10000, 0x10000), nullptr);
    // This product would wrap around in size_t and, if unchecked, yield a block far too small.
    EXPECT_EQ(os_calloc(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(os_malloc_align(UINT32_MAX, 16), nullptr);
    EXPECT_TRUE(cap.lines().empty());

    unsigned char *z = (unsigned char *)os_calloc(4, 8);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(z[i], 0);
    os_free(z);
}

TEST(Malloc, FailedAllocationLogsItsSize)
{
    LogCapture cap;
    // 2^50 bytes is a valid size_t but more than the allocator can provide, so the request reaches
    // it and fails there.
    EXPECT_EQ(os_malloc((size_t)1 << 50), nullptr);
    EXPECT_TRUE(cap.contains("size=1125899906842624 malloc failed\n")) << cap.text();
    EXPECT_TRUE(cap.contains("[release no stack info]\n"));

    cap.clear();
    char *p = (char *)os_malloc(8);
    strcpy(p, "keep");
    EXPECT_EQ(os_realloc(p, (size_t)1 << 50), nullptr);
    EXPECT_TRUE(cap.contains("realloc failed\n"));
    EXPECT_STREQ(p, "keep");  // the old block stays valid
    os_free(p);
}

TEST(Malloc, ReallocToZeroKeepsABlock)
{
    void *p = os_malloc(16);
    // The standard realloc may free the block and return null for size 0. Here the caller gets a
    // block back and still owns it.
    void *q = os_realloc(p, 0);
    ASSERT_NE(q, nullptr);
    os_free(q);
}

TEST(Malloc, Realloc0SaysItDoesNotClear)
{
    LogCapture cap;
    // A null pointer makes this a plain allocation. The logged line warns that added memory is not
    // cleared.
    void *p = os_realloc0(nullptr, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(cap.contains("_realloc not support extend mem clear 0"));
    os_free(p);
}

TEST(Malloc, AsprintfFormatsIntoNewMemory)
{
    char *out = nullptr;
    EXPECT_EQ(os_asprintf(&out, "%d-%s", 7, "x"), 3);
    EXPECT_STREQ(out, "7-x");
    os_free(out);

    // 2999 letters and two brackets make 3001 characters, which have to come out uncut.
    char big[3000];
    memset(big, 'q', sizeof big - 1);
    big[sizeof big - 1] = 0;
    EXPECT_EQ(os_asprintf(&out, "<%s>", big), 3001);
    EXPECT_EQ(strlen(out), 3001u);
    os_free(out);
}

TEST(Malloc, MemdupCopiesTheBytes)
{
    // The zero bytes inside show that the length rules the copy; a string copy would stop after
    // the first byte.
    const unsigned char src[] = {1, 0, 2, 0, 3};
    void *p = os_memdup(src, sizeof src);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, src, sizeof src), 0);
    os_free(p);
}

namespace {
int g_mallocs, g_frees;
void *count_malloc(size_t n) { g_mallocs++; return malloc(n); }
// Asks for one byte instead of none, so that a realloc to zero keeps a block.
void *count_realloc(void *p, size_t n) { return realloc(p, n ? n : 1); }
void count_free(void *p) { if (p) g_frees++; free(p); }
}  // namespace

TEST(MallocDeathTest, ReplacedHooksCarryEveryAllocation)
{
    // The duplicate and the aligned block each take one allocation and one free, so both counters
    // must be 2. The counts are checked in the child, where they were made.
    EXPECT_EXIT(
        {
            pl_malloc_init(count_malloc, count_realloc, count_free);
            char *a = os_strdup("abc");
            void *b = os_malloc_align(5, 32);
            os_free(a);
            os_free_align(b);
            _exit(g_mallocs == 2 && g_frees == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(MallocDeathTest, AMissingHookIsAHardCheck)
{
    // The null second hook ends the child with code 254, and the pattern is matched against its
    // stderr.
    EXPECT_EXIT(pl_malloc_init(count_malloc, nullptr, count_free), testing::ExitedWithCode(254),
                "expr\\[r!=NULL\\]: assert failed");
}
