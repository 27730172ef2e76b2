/*
 * Runs one set of tests over six families of growable arrays, from char to pointers, and then a
 * few tests for what is particular to one of them. The family template maps an element type to its
 * functions and to a series of test values, and the DynArray fixture builds arrays from indices
 * into that series and frees them afterwards. Most checks go through contents, which also verifies
 * that the unused slots are zero. The growth-failure test swaps the library's allocator for hooks
 * that can be told to fail.
 */
#include "libpal/basic/dyn_array.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"

namespace {

// The operations of one family, and values v(i) that ascend with i in the
// family's order, are never zero, and straddle the point where a comparator
// of the wrong signedness or width would misorder them.
template <typename T>
struct family;

// Binds the functions of prefix X to fixed names, so that a typed test can write F::push whatever
// the element type. A new operation needs a line here before the typed tests can use it.
#define FAMILY(X, T, VALUE)                                          \
    template <>                                                      \
    struct family<T> {                                               \
        static T v(int i) { return VALUE; }                          \
        static constexpr auto make = X##_new;                        \
        static constexpr auto push = X##_push;                       \
        static constexpr auto insert = X##_insert;                   \
        static constexpr auto remove_at = X##_remove_at;             \
        static constexpr auto remove_range = X##_remove_range;       \
        static constexpr auto remove_value = X##_remove_value;       \
        static constexpr auto find = X##_find;                       \
        static constexpr auto count = X##_count;                     \
        static constexpr auto free = X##_free;                       \
        static constexpr auto clear = X##_clear;                     \
        static constexpr auto sort = X##_sort;                       \
        static constexpr auto order = X##_order;                     \
        static constexpr auto reverse = X##_reverse;                 \
        static constexpr auto unique = X##_unique;                   \
        static constexpr auto bsearch = X##_bsearch;                 \
        static constexpr auto get = X##_get;                         \
    };

// The int and char values step by 3 from -61, passing from -1 at i = 20 to 2 at i = 21 and so
// skipping zero. The 16-bit, 32-bit and pointer values cross into the top bit at i = 16, where a
// signed comparison would go wrong. The 64-bit ones rise in the upper half while the lower half
// falls, so comparing 32 bits would reverse them. Keep char within range when raising k_values:
// v(41) is already 62.
FAMILY(carr, char, (char)(-61 + 3 * i))
FAMILY(sarr, uint16_t, (uint16_t)(0x7ff0 + i))
FAMILY(iarr, int, -61 + 3 * i)
FAMILY(uarr, uint32_t, 0x7ffffff0u + (uint32_t)i)
FAMILY(llarr, uint64_t, (uint64_t)i << 32 | (uint64_t)(50 - i))
FAMILY(parr, void *, (void *)(0x7ffffffffffffff0u + (uintptr_t)i))

#undef FAMILY

constexpr int k_values = 41;  // v(0) .. v(40)

// Owns the arrays made through make and of, so a test may leave early on a failed ASSERT without
// leaking them.
template <typename T>
class DynArray : public testing::Test {
protected:
    using F = family<T>;
    using A = dyn_array<T>;

    void TearDown() override
    {
        for (A *a : made_)
            F::free(a);
    }

    A *make(uint32_t capacity)
    {
        A *a = F::make(capacity);
        made_.push_back(a);
        return a;
    }

    // An array of capacity 8 holding v(i) for each i.
    A *of(const std::vector<int> &is)
    {
        // A requested capacity of 0 gives the default of 8.
        A *a = make(0);
        for (int i : is)
            EXPECT_EQ(F::push(a, F::v(i)), 0);
        return a;
    }

    std::vector<T> values(const std::vector<int> &is)
    {
        std::vector<T> out;
        for (int i : is)
            out.push_back(F::v(i));
        return out;
    }

    // The elements in use, after checking that every slot up to and
    // including the capacity behind them is zero.
    std::vector<T> contents(const A *a)
    {
        // The bound is <= because the block has one slot more than its capacity; that keeps a zero
        // behind the last element even when the array is full.
        for (uint32_t k = a->count; k <= a->capacity; k++)
            EXPECT_EQ(a->data[k], T{}) << "slot " << k << " of count " << a->count;
        return std::vector<T>(a->data, a->data + a->count);
    }

private:
    std::vector<A *> made_;
};

using Families = testing::Types<char, uint16_t, int, uint32_t, uint64_t, void *>;
TYPED_TEST_SUITE(DynArray, Families);

// While true, growing a block fails. The hooks act normally once it is false again, so they can
// stay installed after the test.
bool g_fail_realloc;
void *plain_malloc(size_t n) { return malloc(n); }
// A size of 0 is raised to 1, because realloc with 0 may free the block and return null, which
// would look like a failure.
void *fail_realloc(void *p, size_t n) { return g_fail_realloc ? nullptr : realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

}  // namespace

TYPED_TEST(DynArray, GrowsToTwiceTheCountWithAZeroTail)
{
    using F = family<TypeParam>;
    auto *a = this->make(0);
    EXPECT_EQ(a->count, 0u);
    EXPECT_EQ(a->capacity, 8u);
    this->contents(a);
    for (int i = 0; i < 9; i++)
        ASSERT_EQ(F::push(a, F::v(i)), 0);
    // The ninth push finds 8 elements in 8 slots and doubles to 16. Below, an explicit capacity of
    // 3 is kept as given and becomes 6 at the fourth push.
    EXPECT_EQ(a->capacity, 16u);
    EXPECT_EQ(this->contents(a), this->values({0, 1, 2, 3, 4, 5, 6, 7, 8}));

    auto *b = this->make(3);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(F::push(b, F::v(i)), 0);
    EXPECT_EQ(b->capacity, 6u);
    this->contents(b);
}

TYPED_TEST(DynArray, EditsMoveTheRestAndZeroFreedSlots)
{
    using F = family<TypeParam>;
    using A = dyn_array<TypeParam>;
    // op runs on a fresh {v0, v1, v2, v3}; rc is what it must return. Operations without a result
    // are wrapped to return 0.
    struct Case {
        const char *what;
        std::function<int(A *)> op;
        int rc;
        std::vector<int> want;  // indices of v(), from {v0, v1, v2, v3}
    };
    // -1 means the last element for remove_at and "to the end" as a length for remove_range, but
    // insert refuses it. A length past the end is cut off, while a start equal to count is an
    // error. remove_value returns the index it removed, hence 2.
    const Case cases[] = {
        {"insert at count appends", [](A *a) { return F::insert(a, 4, F::v(9)); }, 0, {0, 1, 2, 3, 9}},
        {"insert at the front", [](A *a) { return F::insert(a, 0, F::v(9)); }, 0, {9, 0, 1, 2, 3}},
        {"insert in the middle", [](A *a) { return F::insert(a, 2, F::v(9)); }, 0, {0, 1, 9, 2, 3}},
        {"insert past count", [](A *a) { return F::insert(a, 5, F::v(9)); }, -1, {0, 1, 2, 3}},
        {"insert at a negative index", [](A *a) { return F::insert(a, -1, F::v(9)); }, -1, {0, 1, 2, 3}},
        {"remove the last", [](A *a) { return F::remove_at(a, -1); }, 0, {0, 1, 2}},
        {"remove the first", [](A *a) { return F::remove_at(a, 0); }, 0, {1, 2, 3}},
        {"remove at count", [](A *a) { return F::remove_at(a, 4); }, -1, {0, 1, 2, 3}},
        {"remove a range to the end", [](A *a) { return F::remove_range(a, 1, -1); }, 0, {0}},
        {"remove a range past the end", [](A *a) { return F::remove_range(a, 1, 10); }, 0, {0}},
        {"remove a range inside", [](A *a) { return F::remove_range(a, 1, 2); }, 0, {0, 3}},
        {"remove no elements", [](A *a) { return F::remove_range(a, 1, 0); }, 0, {0, 1, 2, 3}},
        {"remove a range from count", [](A *a) { return F::remove_range(a, 4, 1); }, -1, {0, 1, 2, 3}},
        {"remove a value", [](A *a) { return F::remove_value(a, F::v(2)); }, 2, {0, 1, 3}},
        {"remove a missing value", [](A *a) { return F::remove_value(a, F::v(7)); }, -1, {0, 1, 2, 3}},
        {"clear", [](A *a) { F::clear(a); return 0; }, 0, {}},
        {"reverse", [](A *a) { F::reverse(a); return 0; }, 0, {3, 2, 1, 0}},
    };
    for (const Case &c : cases) {
        A *a = this->of({0, 1, 2, 3});
        EXPECT_EQ(c.op(a), c.rc) << c.what;
        EXPECT_EQ(this->contents(a), this->values(c.want)) << c.what;
        // Five elements at most fit the 8 slots, and removing or clearing must not shrink the
        // block.
        EXPECT_EQ(a->capacity, 8u) << c.what;
    }
}

TYPED_TEST(DynArray, EmptyArrayRemovesNothingAndFindsNothing)
{
    using F = family<TypeParam>;
    auto *a = this->make(0);
    TypeParam out = F::v(5);
    // On an empty array, removal succeeds for whatever index is tried here, unlike a filled array,
    // where an index at count gives -1.
    EXPECT_EQ(F::remove_at(a, -1), 0);
    EXPECT_EQ(F::remove_at(a, 3), 0);
    EXPECT_EQ(F::remove_range(a, 2, -1), 0);
    EXPECT_EQ(F::get(a, 0, &out), -1);
    EXPECT_EQ(out, F::v(5));
    EXPECT_EQ(F::find(a, F::v(0)), -1);
    EXPECT_EQ(F::bsearch(a, F::v(0)), -1);
    EXPECT_EQ(F::order(a), PL_ORDER_EQUAL);
    EXPECT_EQ(F::sort(a, 0), 0);
    F::unique(a);
    EXPECT_EQ(a->count, 0u);
}

TYPED_TEST(DynArray, FindCountAndGetLookAtWholeElements)
{
    using F = family<TypeParam>;
    auto *a = this->of({3, 1, 3, 2, 3});
    EXPECT_EQ(F::find(a, F::v(3)), 0);
    EXPECT_EQ(F::find(a, F::v(2)), 3);
    EXPECT_EQ(F::find(a, F::v(4)), -1);
    EXPECT_EQ(F::count(a, F::v(3)), 3);
    EXPECT_EQ(F::count(a, F::v(4)), 0);

    TypeParam out = F::v(9);
    EXPECT_EQ(F::get(a, 4, &out), 0);
    EXPECT_EQ(out, F::v(3));
    // Unlike remove_at, get doesn't read -1 as the last element. A failed call leaves out alone,
    // so it still holds v(3).
    EXPECT_EQ(F::get(a, 5, &out), -1);
    EXPECT_EQ(F::get(a, -1, &out), -1);
    EXPECT_EQ(out, F::v(3));
}

TYPED_TEST(DynArray, SortsOrdersAndSearchesInTheFamilysOrder)
{
    using F = family<TypeParam>;
    std::vector<int> shuffled, ascending, descending;
    for (int k = 0; k < k_values; k++) {
        // 17 and 41 have no common factor, so k * 17 % 41 visits each index once: 0, 17, 34, 10
        // and so on.
        shuffled.push_back(k * 17 % k_values);
        ascending.push_back(k);
        descending.push_back(k_values - 1 - k);
    }
    auto *a = this->of(shuffled);
    EXPECT_EQ(F::order(a), PL_ORDER_MIXED);

    EXPECT_EQ(F::sort(a, 0), 0);
    EXPECT_EQ(this->contents(a), this->values(ascending));
    EXPECT_EQ(F::order(a), PL_ORDER_ASC);
    // Must run while the array is ascending, as the search relies on that order. The values are
    // distinct, so each has exactly one right index; v(41) lies above them all and is missing.
    for (int i = 0; i < k_values; i++)
        EXPECT_EQ(F::bsearch(a, F::v(i)), i);
    EXPECT_EQ(F::bsearch(a, F::v(k_values)), -1);

    EXPECT_EQ(F::sort(a, 1), 0);
    EXPECT_EQ(this->contents(a), this->values(descending));
    EXPECT_EQ(F::order(a), PL_ORDER_DESC);

    struct Case {
        std::vector<int> in;
        int order;
    };
    // Equal neighbours don't spoil an order: {1, 2, 2, 3} still counts as ascending. With no
    // unequal pair at all the answer is PL_ORDER_EQUAL.
    const Case orders[] = {
        {{1, 2, 2, 3}, PL_ORDER_ASC},
        {{3, 1}, PL_ORDER_DESC},
        {{5}, PL_ORDER_EQUAL},
        {{5, 5, 5}, PL_ORDER_EQUAL},
        {{1, 3, 2}, PL_ORDER_MIXED},
    };
    for (const Case &c : orders)
        EXPECT_EQ(F::order(this->of(c.in)), c.order) << c.in.size();
}

TYPED_TEST(DynArray, UniqueKeepsTheFirstOfEachRun)
{
    using F = family<TypeParam>;
    struct Case {
        std::vector<int> in, want;
    };
    // Only neighbours are compared, so {1, 2, 1, 1} keeps its second 1 and becomes {1, 2, 1}. Sort
    // first to get distinct values.
    const Case cases[] = {
        {{1, 1, 2, 2, 2, 3}, {1, 2, 3}},
        {{5, 7}, {5, 7}},
        {{7, 7}, {7}},
        {{7}, {7}},
        {{1, 2, 1, 1}, {1, 2, 1}},
    };
    for (const Case &c : cases) {
        auto *a = this->of(c.in);
        F::unique(a);
        EXPECT_EQ(this->contents(a), this->values(c.want)) << c.in.size();
    }
}

TYPED_TEST(DynArray, FailedGrowthLeavesTheArrayUnchanged)
{
    using F = family<TypeParam>;
    // Eight elements fill the default capacity, so the next push or insert has to grow.
    auto *a = this->of({0, 1, 2, 3, 4, 5, 6, 7});
    TypeParam *block = a->data;
    // The array was allocated before the hooks are swapped and is later grown with the C library's
    // realloc, so the earlier allocator must hand out blocks that realloc accepts.
    pl_malloc_init(plain_malloc, fail_realloc, plain_free);
    g_fail_realloc = true;
    EXPECT_EQ(F::push(a, F::v(8)), -1);
    // The growth has to be tried before elements are shifted to make room; otherwise a failure
    // would leave the contents changed.
    EXPECT_EQ(F::insert(a, 0, F::v(8)), -1);
    g_fail_realloc = false;
    EXPECT_EQ(a->data, block);
    EXPECT_EQ(a->capacity, 8u);
    EXPECT_EQ(this->contents(a), this->values({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(F::push(a, F::v(8)), 0);
    EXPECT_EQ(a->capacity, 16u);
}

TEST(CharArray, BlockIsAString)
{
    carr *a = carr_new(2);
    for (const char *p = "hello"; *p; p++)
        ASSERT_EQ(carr_push(a, *p), 0);
    // carr_push writes no terminator of its own here; the zero slot behind the elements ends the
    // string, also after the removal turns it into "ho".
    EXPECT_STREQ(a->data, "hello");
    carr_remove_range(a, 1, 3);
    EXPECT_STREQ(a->data, "ho");
    carr_free(a);
}

TEST(LongArray, SearchUsesAllSixtyFourBits)
{
    llarr *a = llarr_new(0);
    // The lower half of big is 1, so a search that looked at 32 bits would find 1 here, although
    // it isn't in the array.
    const uint64_t big = (1ull << 32) + 1;
    for (uint64_t v : {0ull, 2ull, (unsigned long long)big, 1ull << 40})
        llarr_push(a, v);
    EXPECT_EQ(llarr_bsearch(a, big), 2);
    EXPECT_EQ(llarr_bsearch(a, 1), -1);
    llarr_free(a);
}

TEST(PointerArray, RemoveValueTakesOnlyTheFirst)
{
    int x, y;
    parr *a = parr_new(0);
    for (void *p : {(void *)&x, (void *)&y, (void *)&x})
        parr_push(a, p);
    // Returns the index of the first match, 0, and the later &x moves down to index 1.
    EXPECT_EQ(parr_remove_value(a, &x), 0);
    ASSERT_EQ(a->count, 2u);
    EXPECT_EQ(a->data[0], &y);
    EXPECT_EQ(a->data[1], &x);
    EXPECT_EQ(a->data[2], nullptr);
    parr_free(a);
}

TEST(PointerArray, SortByUsesTheCallersOrder)
{
    const char *texts[] = {"pear", "apple", "fig"};
    parr *a = parr_new(0);
    for (const char *t : texts)
        parr_push(a, (void *)t);
    // The comparator receives the addresses of elements, which are themselves text pointers, hence
    // the extra dereference. Without captures the lambda converts to a plain function pointer.
    auto by_text = [](const void *x, const void *y) {
        return strcmp(*(const char *const *)x, *(const char *const *)y);
    };
    EXPECT_EQ(parr_sort_by(a, by_text), 0);
    EXPECT_STREQ((const char *)a->data[0], "apple");
    EXPECT_STREQ((const char *)a->data[1], "fig");
    EXPECT_STREQ((const char *)a->data[2], "pear");
    parr_free(a);
}

TEST(PlainIntArray, FindGivesTheFirstIndex)
{
    const int xs[] = {4, -2, 9, -2};
    EXPECT_EQ(pl_array_find_int(xs, 4, -2), 1);
    EXPECT_EQ(pl_array_find_int(xs, 4, 7), -1);
    // A length of 0 finds nothing, even though 4 is the first element.
    EXPECT_EQ(pl_array_find_int(xs, 0, 4), -1);
}
