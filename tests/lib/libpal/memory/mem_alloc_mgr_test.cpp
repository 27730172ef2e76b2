/*
 * Checks the slab and pool managers on top of an lbuf pool by counting, after each step, the items
 * that pool still holds. A slab manager fixes one item size when it is made, while a pool manager
 * records size 0 and takes a size with each request. Both are used in the same order: init, alloc
 * and free, free_all, then exit, and they keep working after free_all.
 */
#include "libpal/memory/mem_alloc_mgr.h"

#include <cstring>

#include <gtest/gtest.h>

#include "support/log_capture.h"

TEST(MemAllocMgr, SlabManagerHandsOutItemsOfItsSize)
{
    mem_alloc_mgr *m = mem_slab_mgr_init(MEM_ALLOC_LBUF, 40);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pool->item_size, 40u);
    EXPECT_EQ(m->pool->name, nullptr);
    void *items[3];
    for (void *&p : items) {
        p = mem_slab_mgr_alloc(m);
        ASSERT_NE(p, nullptr);
        memset(p, 0x5a, 40);
    }
    EXPECT_EQ(lbuf_count(m->pool), 3u);
    mem_slab_mgr_free(m, items[1]);
    EXPECT_EQ(lbuf_count(m->pool), 2u);
    EXPECT_EQ(lbuf_contains(m->pool, items[1]), 0);
    mem_slab_mgr_free_all(m);
    EXPECT_EQ(lbuf_count(m->pool), 0u);
    EXPECT_NE(mem_slab_mgr_alloc(m), nullptr);
    mem_slab_mgr_exit(m);  // the leak checker sees what is left behind
}

TEST(MemAllocMgr, PoolManagerHandsOutAnySizeAndCopies)
{
    mem_alloc_mgr *m = mem_pool_mgr_init(MEM_ALLOC_LBUF);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->pool->item_size, 0u);
    void *block = mem_pool_mgr_alloc(m, 100);
    ASSERT_NE(block, nullptr);
    char *copy = mem_pool_mgr_strdup(m, "key text");
    EXPECT_STREQ(copy, "key text");
    EXPECT_EQ(mem_pool_mgr_strdup(m, nullptr), nullptr);
    // The block and the copied text count; the null strdup took nothing from the pool.
    EXPECT_EQ(lbuf_count(m->pool), 2u);
    mem_pool_mgr_free(m, block);
    EXPECT_EQ(lbuf_count(m->pool), 1u);

    // Without a free operation nothing is given back.
    auto free_op = m->free;
    m->free = nullptr;
    mem_pool_mgr_free(m, copy);
    EXPECT_EQ(lbuf_count(m->pool), 1u);
    m->free = free_op;

    mem_pool_mgr_alloc(m, 7);
    mem_pool_mgr_free_all(m);
    EXPECT_EQ(lbuf_count(m->pool), 0u);
    mem_pool_mgr_alloc(m, 7);
    mem_pool_mgr_exit(m);
}

TEST(MemAllocMgr, SlabManagerWithoutItemSizeGivesNone)
{
    // Init accepts a size of 0, so the check fires at the first alloc instead.
    mem_alloc_mgr *m = mem_slab_mgr_init(MEM_ALLOC_LBUF, 0);
    LogCapture cap;
    EXPECT_EQ(mem_slab_mgr_alloc(m), nullptr);
    EXPECT_TRUE(cap.contains("expr[B->item_size != 0]: assert failed\n"));
    mem_slab_mgr_exit(m);
}

TEST(MemAllocMgrDeathTest, UnknownTypeIsAHardCheck)
{
    // EXPECT_EXIT runs the call in a child process, so the exit with code 254 does not end the
    // test run. The brackets are escaped because the expected text is a regular expression.
    EXPECT_EXIT(mem_slab_mgr_init(1, 8), testing::ExitedWithCode(254), "expr\\[0\\]: assert failed");
    EXPECT_EXIT(mem_pool_mgr_init(2), testing::ExitedWithCode(254), "expr\\[0\\]: assert failed");
}
