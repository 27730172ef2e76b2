/*
 * Checks a string map that keeps its entries as an array of rows in order, under flags that decide
 * whether keys and values are copied or kept as pointers. Most tests build a map through the Map
 * helper, change it and compare the key order or the rows themselves. str_map_add appends without
 * looking for the key, while str_map_set replaces an existing entry or inserts a new one. After
 * str_map_sort, set keeps the order but add does not. The last test makes allocations fail to show
 * that the entries survive.
 */
#include "libpal/string/str_map.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

using strings = std::vector<std::string>;

strings keys(const str_map *m)
{
    // The keys are copied, so the list stays valid when the map changes later.
    strings out;
    for (size_t i = 0; i < m->count; i++)
        out.emplace_back(str_map_key(m, i));
    return out;
}

// Frees the map when a test ends, also when a failed ASSERT leaves it early. The object must not
// be copied, since both copies would free the same map.
struct Map {
    explicit Map(uint32_t flags) : m(str_map_new(flags)) {}
    ~Map() { str_map_free(m); }
    str_map *m;
};

bool g_fail_alloc;
void *fail_malloc(size_t n) { return g_fail_alloc ? nullptr : malloc(n); }
// A request for 0 bytes is raised to 1, since realloc may answer 0 with null and look like a
// failure.
void *fail_realloc(void *p, size_t n) { return g_fail_alloc ? nullptr : realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

// The four row layouts.
constexpr uint32_t k_layouts[] = {
    STR_MAP_KEY_COPY | STR_MAP_VAL_COPY,
    STR_MAP_KEY_COPY,
    STR_MAP_KEY_PTR | STR_MAP_VAL_COPY,
    STR_MAP_KEY_PTR,
};

}  // namespace

TEST(StrMap, SetUpTurnsKindZeroIntoPointerKeysAndHonoursAPresetCapacity)
{
    // 0 names no key kind and becomes STR_MAP_KEY_PTR, while 0x101 already has one and stays
    // unchanged.
    Map zero(0), copied(0x101);
    ASSERT_NE(zero.m, nullptr);
    EXPECT_EQ(zero.m->flags, STR_MAP_KEY_PTR);
    EXPECT_EQ(zero.m->capacity, 0u);
    EXPECT_EQ(zero.m->rows, nullptr);
    EXPECT_EQ(copied.m->flags, 0x101u);

    // The zeroed struct matters because str_map_init reads capacity from it. With 5 preset, the
    // row array is made at once and its slots are null; with 0 there is none yet.
    str_map m{};
    m.capacity = 5;
    ASSERT_EQ(str_map_init(&m, 0x200), 0);
    EXPECT_EQ(m.flags, 0x208u);
    ASSERT_NE(m.rows, nullptr);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(m.rows[i], nullptr);
    // The struct is on the stack, so its contents are released with str_map_exit and not
    // str_map_free.
    EXPECT_EQ(str_map_exit(&m), 0);
}

TEST(StrMap, EveryLayoutGivesBackItsKeysAndValues)
{
    // These must outlive the maps, as some layouts store the pointers themselves. An empty key and
    // an empty value are included as valid entries.
    static const char *const names[] = {"alpha", "b", "", "delta"};
    static const char *const vals[] = {"1", "", "three", "4444"};
    for (uint32_t flags : k_layouts) {
        Map map(flags);
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(str_map_add(map.m, names[i], vals[i]), 0);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(str_map_find(map.m, names[i]), i) << flags;
            EXPECT_STREQ(str_map_key(map.m, (size_t)i), names[i]);
            EXPECT_STREQ(str_map_val(map.m, (size_t)i), vals[i]);
            EXPECT_STREQ(str_map_get(map.m, names[i]), vals[i]);
        }
        bool key_ptr = (flags & STR_MAP_KEY_PTR) != 0, val_ptr = (flags & STR_MAP_VAL_COPY) == 0;
        // Compares addresses, not texts: the same address means the key was kept as a pointer,
        // another one that it was copied.
        EXPECT_EQ(str_map_key(map.m, 0) == names[0], key_ptr) << flags;
        EXPECT_EQ(str_map_val(map.m, 0) == vals[0], val_ptr) << flags;
        EXPECT_EQ(str_map_find(map.m, "Alpha"), -1);
        EXPECT_EQ(str_map_get(map.m, "none"), nullptr);
        // 4 equals the number of entries and is the first index out of range.
        EXPECT_EQ(str_map_key(map.m, 4), nullptr);
        EXPECT_EQ(str_map_val(map.m, 4), nullptr);
    }
}

TEST(StrMap, RowArrayGrowsFourfoldThenTwofoldFrom64001)
{
    Map map(STR_MAP_KEY_PTR);
    const char *key = "k";
    struct Step {
        size_t rows, capacity;
    };
    // Starting at 16, the capacity goes 16, 64, 256 and on to 65536, each time multiplied by four.
    // Past 64000 it only doubles, so row 65537 brings 131072.
    const Step steps[] = {{1, 16}, {16, 16}, {17, 64}, {65, 256}, {65536, 65536}, {65537, 131072}};
    for (const Step &s : steps) {
        // The map is carried over between steps, so their row counts must rise. The same key can
        // be added repeatedly because add does not check for duplicates.
        while (map.m->count < s.rows)
            ASSERT_EQ(str_map_add(map.m, key, key), 0);
        EXPECT_EQ(map.m->capacity, s.capacity) << s.rows;
    }
    EXPECT_EQ(map.m->rows[map.m->count], nullptr);
}

TEST(StrMap, SetReplacesInPlaceWhenTheValueFitsAndMovesTheRowOtherwise)
{
    for (uint32_t flags : {STR_MAP_KEY_COPY | STR_MAP_VAL_COPY, STR_MAP_KEY_PTR | STR_MAP_VAL_COPY}) {
        Map map(flags);
        const char *first = "x";
        ASSERT_EQ(str_map_add(map.m, first, "1"), 0);
        ASSERT_EQ(str_map_add(map.m, "key", "medium"), 0);
        ASSERT_EQ(str_map_add(map.m, "z", "2"), 0);
        // Remembered so that an update in place can be told from a new row.
        void *row = map.m->rows[1];

        // "short" needs less room than "medium", so the row is reused. The longer value further
        // down does not fit, but its entry keeps index 1.
        ASSERT_EQ(str_map_set(map.m, "key", "short"), 0);
        EXPECT_EQ(map.m->rows[1], row);
        EXPECT_STREQ(str_map_get(map.m, "key"), "short");

        ASSERT_EQ(str_map_set(map.m, "key", "a much longer value"), 0);
        EXPECT_EQ(str_map_find(map.m, "key"), 1);
        EXPECT_STREQ(str_map_val(map.m, 1), "a much longer value");

        // A new key pointer with the same text leaves the stored one.
        std::string same = "x";
        ASSERT_EQ(str_map_set(map.m, same.c_str(), "11"), 0);
        if (flags & STR_MAP_KEY_PTR) {
            EXPECT_EQ(str_map_key(map.m, 0), first);
        }
        EXPECT_STREQ(str_map_get(map.m, "x"), "11");

        // An unknown key goes to the end, as this map is not sorted.
        ASSERT_EQ(str_map_set(map.m, "new", "v"), 0);
        EXPECT_EQ(keys(map.m), (strings{"x", "key", "z", "new"}));
    }
}

TEST(StrMap, OwnedPointerValuesAreFreedOnlyWhenReplacedByAnother)
{
    Map map(STR_MAP_KEY_COPY | STR_MAP_VAL_OWN);
    char *v1 = os_strdup("one");
    ASSERT_EQ(str_map_set(map.m, "k", v1), 0);
    // Setting the pointer already stored must not free it, or the next read would use a released
    // block.
    ASSERT_EQ(str_map_set(map.m, "k", v1), 0);
    EXPECT_STREQ(str_map_get(map.m, "k"), "one");
    ASSERT_EQ(str_map_set(map.m, "k", os_strdup("two")), 0);
    EXPECT_STREQ(str_map_get(map.m, "k"), "two");
    // The test frees none of these values itself, because the map owns them once they are handed
    // over.
    ASSERT_EQ(str_map_add(map.m, "j", os_strdup("three")), 0);
    EXPECT_EQ(str_map_del(map.m, "j"), 0);
}

TEST(StrMap, DeleteClosesTheGapInOrder)
{
    Map map(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    for (const char *k : {"a", "b", "c"})
        ASSERT_EQ(str_map_add(map.m, k, k), 0);
    EXPECT_EQ(str_map_del(map.m, "a"), 0);
    EXPECT_EQ(keys(map.m), (strings{"b", "c"}));
    // After "a" is gone, "b" and "c" move down to slots 0 and 1, and the slot left at the end is
    // cleared.
    EXPECT_EQ(map.m->rows[2], nullptr);
    EXPECT_EQ(str_map_del(map.m, "a"), -1);
    EXPECT_EQ(str_map_del(map.m, "c"), 0);
    EXPECT_EQ(keys(map.m), (strings{"b"}));
}

TEST(StrMap, SortedMapStaysSortedOnSetButNotOnAdd)
{
    for (uint32_t flags : k_layouts) {
        Map map(flags);
        for (const char *k : {"m", "c", "x", "a"})
            ASSERT_EQ(str_map_add(map.m, k, "v"), 0);
        EXPECT_EQ(str_map_sort(map.m), 0);
        EXPECT_TRUE(map.m->flags & STR_MAP_SORTED);
        EXPECT_EQ(keys(map.m), (strings{"a", "c", "m", "x"}));

        ASSERT_EQ(str_map_set(map.m, "d", "v"), 0);
        // The byte 0xe9 must sort after "x", so bytes are compared as unsigned. As a signed char
        // it would be negative and come first.
        ASSERT_EQ(str_map_set(map.m, "\xe9", "v"), 0);
        EXPECT_EQ(keys(map.m), (strings{"a", "c", "d", "m", "x", "\xe9"}));
        for (const char *k : {"a", "c", "d", "m", "x", "\xe9"})
            EXPECT_STREQ(str_map_key(map.m, (size_t)str_map_find(map.m, k)), k);
        EXPECT_EQ(str_map_find(map.m, "b"), -1);

        // Appends "b" at the end although it belongs after "a", so the rows are no longer in
        // order.
        ASSERT_EQ(str_map_add(map.m, "b", "v"), 0);
        EXPECT_EQ(keys(map.m).back(), "b");
    }
}

TEST(StrMap, ClearAndRowFreeReleaseRows)
{
    Map map(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    for (const char *k : {"a", "b"})
        ASSERT_EQ(str_map_add(map.m, k, k), 0);
    // Frees the row and leaves a null slot. The second call and the clear below must both cope
    // with that slot.
    str_map_row_free(map.m, 1);
    EXPECT_EQ(map.m->rows[1], nullptr);
    str_map_row_free(map.m, 1);
    void **rows = map.m->rows;
    str_map_clear(map.m);
    EXPECT_EQ(map.m->count, 0u);
    // Clearing keeps the row array for reuse; the add below then starts again in it.
    EXPECT_EQ(map.m->rows, rows);
    EXPECT_EQ(str_map_find(map.m, "a"), -1);
    ASSERT_EQ(str_map_add(map.m, "c", "c"), 0);
    EXPECT_EQ(str_map_free(nullptr), 0);
}

TEST(StrMap, FailedAllocationsLeaveTheMapAsItWas)
{
    // Installed before the map is made, so its memory comes from and returns to the same
    // functions.
    pl_malloc_init(fail_malloc, fail_realloc, plain_free);
    Map map(STR_MAP_KEY_COPY | STR_MAP_VAL_COPY);
    ASSERT_EQ(str_map_add(map.m, "k", "v"), 0);

    LogCapture cap;
    g_fail_alloc = true;
    EXPECT_EQ(str_map_add(map.m, "j", "w"), -1);
    EXPECT_TRUE(cap.contains("expr[p]: assert failed"));
    // "longer" does not fit in the room of "v", so a new row is needed and its allocation fails.
    // The old value has to stay readable.
    EXPECT_EQ(str_map_set(map.m, "k", "longer"), -1);
    EXPECT_TRUE(cap.contains("expr[nval]: assert failed"));
    EXPECT_EQ(str_map_new(0), nullptr);
    g_fail_alloc = false;
    EXPECT_EQ(keys(map.m), (strings{"k"}));
    EXPECT_STREQ(str_map_get(map.m, "k"), "v");

    // Sixteen rows fill the first capacity, so the next add needs a larger array. When it fails,
    // count and capacity must both remain 16.
    Map full(STR_MAP_KEY_PTR);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(str_map_add(full.m, "k", "v"), 0);
    g_fail_alloc = true;
    EXPECT_EQ(str_map_add(full.m, "k", "v"), -1);
    g_fail_alloc = false;
    EXPECT_EQ(full.m->count, 16u);
    EXPECT_EQ(full.m->capacity, 16u);
}
