/*
 * Checks the memory start-up values, the byte order helpers and two pointer containers. ptr_array
 * keeps its entries packed and closes gaps, so indexes shift after a removal; slot_table leaves a
 * null hole, so the other indexes stay valid and the hole is used again. A fixture makes and
 * destroys one of each around its tests. Both start with 16 slots, double when an add finds no
 * room, and can be given a lock, which has to be chosen before init.
 */
#include "libpal/memory/memory.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

// Makes a recognisable pointer from a number. Such pointers are only stored and compared here, so
// they need not point at memory.
void *ptr(uintptr_t n) { return (void *)n; }

bool g_fail_realloc;
void *plain_malloc(size_t n) { return malloc(n); }
void *fail_realloc(void *p, size_t n) { return g_fail_realloc ? nullptr : realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

// Each test gets an array and a table, with or without their locks.
class Containers : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ptr_array_init(&a_), 0);
        ASSERT_EQ(slot_table_init(&t_), 0);
    }
    void TearDown() override
    {
        ptr_array_exit(&a_);
        slot_table_exit(&t_);
    }

    // Adds 0x100, 0x101 and so on, so an entry's value tells the position it was added at.
    void fill_array(int n)
    {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(ptr_array_add(&a_, ptr(0x100 + i)), 0);
    }

    // Returns the stored values and also checks the rest of the array, so a test that calls it
    // verifies the unused slots too.
    std::vector<uintptr_t> entries()
    {
        std::vector<uintptr_t> out;
        for (uint32_t i = 0; i < a_.items.count; i++)
            out.push_back((uintptr_t)a_.items.data[i]);
        // The bound is inclusive: the array owns one slot beyond its capacity, and that one is
        // null as well. With 2 entries and capacity 16, slots 2 to 16 are checked.
        for (uint32_t i = a_.items.count; i <= a_.items.capacity; i++)
            EXPECT_EQ(a_.items.data[i], nullptr) << "slot " << i;
        return out;
    }

    ptr_array a_{};
    slot_table t_{};
};

}  // namespace

TEST(MemInit, RecordsThePageSizeAndPhysicalMemory)
{
    LogCapture cap;
    EXPECT_EQ(mem_init(), 0);
    long page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(mem_pagesize, page);
    // The shift is the base 2 logarithm of the page size: 4096 gives 12.
    EXPECT_EQ(1L << mem_pageshift, page);
    EXPECT_EQ(mem_phys_size, (uint64_t)sysconf(_SC_PHYS_PAGES) * (uint64_t)page);
    EXPECT_TRUE(cap.contains("pagesize=" + std::to_string(page) + "\n"));
}

TEST(MemByteOrder, GetSwapsOnOneAndPutSwapsOnZero)
{
    // The values start at offset 1, so a helper that ignored the offset would pick up 0xEE.
    const uint8_t bytes[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Little-endian host: host order reads the low byte first.
    EXPECT_EQ(mem_get_u16(0, bytes, 1), 0x0201);
    EXPECT_EQ(mem_get_u16(1, bytes, 1), 0x0102);
    EXPECT_EQ(mem_get_u32(0, bytes, 1), 0x04030201u);
    EXPECT_EQ(mem_get_u32(1, bytes, 1), 0x01020304u);
    EXPECT_EQ(mem_get_u64(0, bytes, 1), 0x0807060504030201ull);
    EXPECT_EQ(mem_get_u64(1, bytes, 1), 0x0102030405060708ull);

    uint8_t out[9] = {0};
    // The flag means the opposite of what it means for get: 1 stores the host's order and 0 swaps.
    // The argument order differs too, with the offset before the buffer. Both 0x0201 with 1 and
    // 0x0102 with 0 give the bytes 01 02.
    mem_put_u16(1, 1, out, 0x0201);
    EXPECT_EQ(memcmp(out + 1, bytes + 1, 2), 0);
    mem_put_u16(0, 1, out, 0x0102);
    EXPECT_EQ(memcmp(out + 1, bytes + 1, 2), 0);
    mem_put_u32(1, 1, out, 0x04030201u);
    EXPECT_EQ(memcmp(out + 1, bytes + 1, 4), 0);
    mem_put_u32(0, 1, out, 0x01020304u);
    EXPECT_EQ(memcmp(out + 1, bytes + 1, 4), 0);
    mem_put_u64(1, 1, out, 0x0807060504030201ull);
    EXPECT_EQ(memcmp(out + 1, bytes + 1, 8), 0);
    mem_put_u64(0, 1, out, 0x0102030405060708ull);
    EXPECT_EQ(memcmp(out + 1, bytes + 1, 8), 0);
    EXPECT_EQ(out[0], 0);
}

TEST_F(Containers, PtrArrayStartsWithSixteenSlotsAndDoubles)
{
    EXPECT_EQ(a_.items.capacity, 16u);
    int index = -1;
    fill_array(16);
    EXPECT_EQ(ptr_array_add_idx(&a_, ptr(0x999), &index), 0);
    EXPECT_EQ(index, 16);
    EXPECT_EQ(a_.items.capacity, 32u);
    EXPECT_EQ(entries().size(), 17u);
}

TEST_F(Containers, PtrArrayUniqueFlagRefusesAPointerItHolds)
{
    // The fixture has already made the array without the flag, so it is torn down and made again
    // with the flag set before init.
    ptr_array_exit(&a_);
    a_.flags = PTR_ARRAY_UNIQUE;
    ASSERT_EQ(ptr_array_init(&a_), 0);
    fill_array(3);
    int index = -7;
    // A duplicate still returns 0. The caller can tell that nothing was added only by the index,
    // which keeps its old value, or by the count.
    EXPECT_EQ(ptr_array_add_idx(&a_, ptr(0x101), &index), 0);
    EXPECT_EQ(index, -7);
    EXPECT_EQ(a_.items.count, 3u);
    EXPECT_EQ(ptr_array_add_idx(&a_, ptr(0x200), &index), 0);
    EXPECT_EQ(index, 3);
}

TEST_F(Containers, PtrArrayRemovesCloseUp)
{
    fill_array(6);  // 0x100 .. 0x105
    void *out = nullptr;
    EXPECT_EQ(ptr_array_del_at(&a_, 1, &out), 0);
    EXPECT_EQ(out, ptr(0x101));
    // Five entries are left after the first removal, so index 5 is now one past the end.
    EXPECT_EQ(ptr_array_del_at(&a_, 5, &out), -1);
    EXPECT_EQ(ptr_array_del_at2(&a_, -1), -1);
    // The result is the index the pointer had. After 0x101 went, 0x104 moved from 4 down to 3.
    EXPECT_EQ(ptr_array_del(&a_, ptr(0x104)), 3);
    EXPECT_EQ(ptr_array_del(&a_, ptr(0x104)), -1);
    EXPECT_EQ(entries(), (std::vector<uintptr_t>{0x100, 0x102, 0x103, 0x105}));
    EXPECT_EQ(ptr_array_del_head(&a_, 2), 0);
    EXPECT_EQ(entries(), (std::vector<uintptr_t>{0x103, 0x105}));
    // Asking for more than the array holds empties it and still succeeds, and so does the next
    // call on the empty array.
    EXPECT_EQ(ptr_array_del_head(&a_, 9), 0);
    EXPECT_EQ(entries(), std::vector<uintptr_t>{});
    EXPECT_EQ(ptr_array_del_head(&a_, 1), 0);
}

TEST_F(Containers, PtrArrayGetSetFindStayWithinCount)
{
    fill_array(3);
    EXPECT_EQ(ptr_array_get(&a_, 2), ptr(0x102));
    EXPECT_EQ(ptr_array_get(&a_, 3), nullptr);
    EXPECT_EQ(ptr_array_get(&a_, -1), nullptr);
    EXPECT_EQ(ptr_array_set(&a_, 0, ptr(0x555)), 0);
    // Index 3 equals the count. Set replaces existing entries and cannot append, even though the
    // slot lies within the capacity.
    EXPECT_EQ(ptr_array_set(&a_, 3, ptr(0x555)), -1);
    EXPECT_EQ(ptr_array_find(&a_, ptr(0x555)), 0);
    EXPECT_EQ(ptr_array_find(&a_, ptr(0x100)), -1);
    EXPECT_EQ(ptr_array_clear(&a_), 0);
    EXPECT_EQ(entries(), std::vector<uintptr_t>{});
    EXPECT_EQ(a_.items.capacity, 16u);
}

TEST_F(Containers, PtrArrayReserveOnlyGrows)
{
    fill_array(2);
    // A size that is not above the present capacity returns -1, so a caller must not take -1 to
    // mean only that memory ran out.
    EXPECT_EQ(ptr_array_reserve(&a_, 16), -1);
    EXPECT_EQ(ptr_array_reserve(&a_, 40), 0);
    EXPECT_EQ(a_.items.capacity, 40u);
    EXPECT_EQ(entries(), (std::vector<uintptr_t>{0x100, 0x101}));
    EXPECT_EQ(ptr_array_reserve(&a_, 40), -1);
}

TEST_F(Containers, PtrArrayResetStartsOver)
{
    // Twenty entries push the capacity to 32, so the 16 below shows that reset goes back to the
    // starting size, unlike clear.
    fill_array(20);
    EXPECT_EQ(ptr_array_reset(&a_), 0);
    EXPECT_EQ(a_.items.count, 0u);
    EXPECT_EQ(a_.items.capacity, 16u);
}

TEST_F(Containers, SlotTableReusesTheLowestEmptySlotBeforeGrowing)
{
    int index = -1;
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(slot_table_add(&t_, ptr(0x100 + i), &index), 0);
        EXPECT_EQ(index, i);
    }
    EXPECT_EQ(t_.capacity, 16u);
    EXPECT_EQ(slot_table_add(&t_, ptr(0x200), &index), 0);
    EXPECT_EQ(index, 16);
    EXPECT_EQ(t_.capacity, 32u);
    // used_max is one more than the highest index used so far. Searches and index checks stop
    // there, not at the capacity.
    EXPECT_EQ(t_.used_max, 17u);
    for (uint32_t i = 17; i < 32; i++)
        EXPECT_EQ(t_.items[i], nullptr);

    void *out = nullptr;
    EXPECT_EQ(slot_table_del(&t_, 3, &out), 0);
    EXPECT_EQ(out, ptr(0x103));
    EXPECT_EQ(slot_table_get(&t_, 3), nullptr);
    // Deleting leaves used_max alone, and so does filling the hole at 3 again.
    EXPECT_EQ(t_.used_max, 17u);
    EXPECT_EQ(slot_table_add(&t_, ptr(0x300), &index), 0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(t_.used_max, 17u);
}

TEST_F(Containers, SlotTableWorksBelowUsedMaxOnly)
{
    slot_table_add2(&t_, ptr(0x100));
    slot_table_add2(&t_, ptr(0x101));
    EXPECT_EQ(slot_table_get(&t_, 1), ptr(0x101));
    EXPECT_EQ(slot_table_get(&t_, 2), nullptr);
    // Slot 2 exists within the capacity of 16 but lies at used_max, so it cannot be set before an
    // add has reached it.
    EXPECT_EQ(slot_table_set(&t_, 2, ptr(0x555)), -1);
    EXPECT_EQ(slot_table_set(&t_, 0, ptr(0x555)), 0);
    EXPECT_EQ(slot_table_find(&t_, ptr(0x555)), 0);
    EXPECT_EQ(slot_table_find(&t_, ptr(0x100)), -1);
    EXPECT_EQ(slot_table_del2(&t_, 2), -1);
    EXPECT_EQ(slot_table_del2(&t_, -1), -1);
    // This returns 0 for success, not the index 1 where the pointer was, unlike ptr_array_del.
    EXPECT_EQ(slot_table_del_value(&t_, ptr(0x101)), 0);
    EXPECT_EQ(slot_table_del_value(&t_, ptr(0x101)), -1);
    EXPECT_EQ(slot_table_get(&t_, 1), nullptr);
    EXPECT_EQ(t_.used_max, 2u);
}

TEST_F(Containers, SlotTableRefusesANullPointer)
{
    LogCapture cap;
    // A null entry is how the table marks an empty slot, so storing one could not be told from a
    // hole.
    EXPECT_EQ(slot_table_add2(&t_, nullptr), -1);
    EXPECT_TRUE(cap.contains("expr[p]: assert failed\n"));
    EXPECT_EQ(t_.used_max, 0u);
}

TEST_F(Containers, SlotTableReserveOnlyGrows)
{
    EXPECT_EQ(slot_table_reserve(&t_, 16), -1);
    EXPECT_EQ(slot_table_reserve(&t_, 20), 0);
    EXPECT_EQ(t_.capacity, 20u);
    for (uint32_t i = 0; i < 20; i++)
        EXPECT_EQ(t_.items[i], nullptr);
}

TEST_F(Containers, FailedGrowthLeavesBothUnchanged)
{
    // Both containers are filled to their 16 slots, so the next add has to call realloc and meets
    // the failure.
    fill_array(16);
    for (int i = 0; i < 16; i++)
        slot_table_add2(&t_, ptr(0x100 + i));
    pl_malloc_init(plain_malloc, fail_realloc, plain_free);
    g_fail_realloc = true;
    EXPECT_EQ(ptr_array_add(&a_, ptr(0x999)), -1);
    EXPECT_EQ(ptr_array_reserve(&a_, 64), -1);
    int index = -7;
    EXPECT_EQ(slot_table_add(&t_, ptr(0x999), &index), -1);
    EXPECT_EQ(slot_table_reserve(&t_, 64), -1);
    g_fail_realloc = false;
    EXPECT_EQ(index, -7);
    EXPECT_EQ(entries().size(), 16u);
    EXPECT_EQ(a_.items.capacity, 16u);
    EXPECT_EQ(t_.capacity, 16u);
    EXPECT_EQ(t_.used_max, 16u);
}

TEST(LockedContainers, ConcurrentAddsAreAllKept)
{
    ptr_array a{};
    // The lock is requested before init, which creates the mutex when it sees the field set.
    a.lock = 1;
    slot_table t{};
    t.lock = 1;
    ASSERT_EQ(ptr_array_init(&a), 0);
    ASSERT_EQ(slot_table_init(&t), 0);
    ASSERT_NE(a.mtx, nullptr);
    constexpr int k_threads = 4, k_each = 500;
    std::vector<std::thread> threads;
    for (int k = 0; k < k_threads; k++)
        threads.emplace_back([&, k] {
            // Counting from 1 keeps the first value from being null, which the table refuses.
            // Thread k adds k * 500 + 1 to k * 500 + 500, so no value occurs twice.
            for (int i = 1; i <= k_each; i++) {
                ptr_array_add(&a, ptr((uintptr_t)(k * k_each + i)));
                slot_table_add2(&t, ptr((uintptr_t)(k * k_each + i)));
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(a.items.count, (uint32_t)(k_threads * k_each));
    // Nothing is deleted, so 2000 adds that each got a slot of their own leave used_max at 2000.
    // Two threads taking the same slot would leave it lower.
    EXPECT_EQ(t.used_max, (uint32_t)(k_threads * k_each));
    for (uint32_t i = 0; i < t.used_max; i++)
        EXPECT_NE(t.items[i], nullptr);
    ptr_array_exit(&a);
    slot_table_exit(&t);
    EXPECT_EQ(a.mtx, nullptr);
}
