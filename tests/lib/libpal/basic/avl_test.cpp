#include "libpal/basic/avl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

void *word(uintptr_t v) { return reinterpret_cast<void *>(v); }
uintptr_t num(const void *p) { return reinterpret_cast<uintptr_t>(p); }

int height(const avl_node *n) { return n ? 1 + std::max(height(n->left), height(n->right)) : 0; }

std::vector<uintptr_t> keys_in_order(avl *t, int dir)
{
    std::vector<uintptr_t> out;
    avl_iter it;
    for (avl_iter_first(&it, t, dir); it.node; avl_iter_next(&it))
        out.push_back(num(it.key));
    return out;
}

avl *tree_with(uint32_t flags, pl_cmp_proc cmp = nullptr, avl_val_free_fn val_free = nullptr)
{
    const avl_param p{flags, cmp, nullptr, MEM_ALLOC_LBUF, MEM_ALLOC_LBUF, val_free};
    return avl_new(&p);
}

// Fails every allocation from the given count on; -1 never fails.
long g_allocs_left = -1;
void *counting_malloc(size_t n)
{
    if (g_allocs_left == 0)
        return nullptr;
    if (g_allocs_left > 0)
        g_allocs_left--;
    return malloc(n);
}
void *plain_realloc(void *p, size_t n) { return realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

class AvlShortMemory : public testing::Test {
protected:
    void SetUp() override { pl_malloc_init(counting_malloc, plain_realloc, plain_free); }
    void TearDown() override { g_allocs_left = -1; }
};

std::vector<void *> g_disposed;
void record_disposal(void *v) { g_disposed.push_back(v); }

// Descending, with results well away from -1 and 1.
int wide_desc(const void *a, const void *b) { return num(a) < num(b) ? 7 : num(a) > num(b) ? -7 : 0; }

}  // namespace

TEST(Avl, AscendingInsertsStayBalancedAndShallow)
{
    avl *t = avl_new(nullptr);
    ASSERT_NE(t, nullptr);
    for (uintptr_t k = 1; k <= 1000; k++) {
        ASSERT_EQ(avl_insert(t, word(k), word(k * 10)), 1);
        ASSERT_EQ(avl_check(t), 1) << "after " << k;
    }
    EXPECT_EQ(avl_count(t), 1000u);
    EXPECT_LT(height(t->root), 15);
    EXPECT_EQ(num(avl_get(t, word(777))), 7770u);
    EXPECT_EQ(avl_get(t, word(1001)), nullptr);
    EXPECT_EQ(avl_find(t, word(0)), nullptr);
    avl_free(t);
}

TEST(Avl, RemovingInRandomOrderKeepsBalanceAndEndsEmpty)
{
    avl *t = avl_new(nullptr);
    std::vector<uintptr_t> keys(600);
    std::iota(keys.begin(), keys.end(), 1);
    std::mt19937 rng(12345);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (uintptr_t k : keys)
        avl_insert(t, word(k), nullptr);
    std::shuffle(keys.begin(), keys.end(), rng);
    EXPECT_EQ(avl_remove(t, word(9999)), 0);
    for (size_t i = 0; i < keys.size(); i++) {
        ASSERT_EQ(avl_remove(t, word(keys[i])), 1);
        ASSERT_EQ(avl_check(t), 1) << "after removing " << keys[i];
        ASSERT_EQ(avl_count(t), keys.size() - i - 1);
        ASSERT_EQ(avl_find(t, word(keys[i])), nullptr);
        if (i + 1 < keys.size()) {
            ASSERT_NE(avl_find(t, word(keys[i + 1])), nullptr);
        }
    }
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(avl_remove(t, word(keys[0])), 0);
    avl_free(t);
}

TEST(Avl, IteratesBothWaysAndEndsAtOnceWhenEmpty)
{
    avl *t = avl_new(nullptr);
    avl_iter it;
    avl_iter_first(&it, t, 0);
    EXPECT_EQ(it.node, nullptr);
    EXPECT_EQ(it.key, nullptr);
    avl_iter_next(&it);
    EXPECT_EQ(it.node, nullptr);

    for (uintptr_t k : {3, 1, 2})
        avl_insert(t, word(k), word(k + 100));
    EXPECT_EQ(keys_in_order(t, 0), (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(keys_in_order(t, 1), (std::vector<uintptr_t>{3, 2, 1}));
    avl_iter_first(&it, t, 1);
    EXPECT_EQ(num(it.value), 103u);
    for (int i = 0; i < 3; i++)
        avl_iter_next(&it);
    EXPECT_EQ(it.node, nullptr);
    EXPECT_EQ(it.value, nullptr);
    avl_free(t);
}

TEST(Avl, DefaultOrderComparesWholeWordsAsUnsigned)
{
    avl *t = avl_new(nullptr);
    const uintptr_t big = uintptr_t{1} << 31;
    const uintptr_t wide = uintptr_t{1} << 40;
    for (uintptr_t k : {wide, big, uintptr_t{1}, wide + 1})
        avl_insert(t, word(k), nullptr);
    EXPECT_EQ(keys_in_order(t, 0), (std::vector<uintptr_t>{1, big, wide, wide + 1}));
    avl_free(t);
}

TEST(Avl, CustomComparatorResultsAreTakenBySign)
{
    avl *t = tree_with(0, wide_desc);
    for (uintptr_t k = 1; k <= 200; k++)
        avl_insert(t, word(k), nullptr);
    EXPECT_EQ(avl_check(t), 1);
    std::vector<uintptr_t> got = keys_in_order(t, 0);
    ASSERT_EQ(got.size(), 200u);
    EXPECT_EQ(got.front(), 200u);
    EXPECT_EQ(got.back(), 1u);
    avl_free(t);
}

TEST(Avl, EqualKeyReplacesTheValueAndKeepsTheCount)
{
    avl *t = avl_new(nullptr);
    EXPECT_EQ(avl_insert(t, word(5), word(50)), 1);
    EXPECT_EQ(avl_insert(t, word(5), word(51)), 0);
    EXPECT_EQ(avl_count(t), 1u);
    EXPECT_EQ(num(avl_get(t, word(5))), 51u);
    avl_free(t);
}

TEST(Avl, TextKeysAndValuesAreCopiedIntoThePool)
{
    avl *t = tree_with(AVL_KEY_COPY | AVL_VAL_COPY);
    char key[16] = "beta", value[16] = "two";
    EXPECT_EQ(avl_insert(t, key, value), 1);
    avl_insert(t, "alpha", (void *)"one");
    strcpy(key, "zzzz");
    strcpy(value, "XXX");
    EXPECT_STREQ(static_cast<char *>(avl_get(t, "beta")), "two");
    EXPECT_EQ(avl_get(t, "zzzz"), nullptr);

    strcpy(key, "beta");
    strcpy(value, "deux");
    EXPECT_EQ(avl_insert(t, key, value), 0);
    strcpy(value, "XXX");
    EXPECT_STREQ(static_cast<char *>(avl_get(t, "beta")), "deux");
    EXPECT_NE(avl_find(t, "beta")->key, key);

    avl_iter it;
    avl_iter_first(&it, t, 0);
    EXPECT_STREQ(static_cast<char *>(it.key), "alpha");
    EXPECT_EQ(avl_remove(t, "alpha"), 1);
    EXPECT_EQ(avl_count(t), 1u);
    EXPECT_EQ(avl_check(t), 1);
    avl_free(t);
}

TEST(Avl, HeldTextKeysOrderByStrcmpAndStayTheCallersPointers)
{
    avl *t = tree_with(AVL_KEY_STR);
    const char *words[] = {"pear", "apple", "fig"};
    for (const char *w : words)
        avl_insert(t, w, nullptr);
    EXPECT_EQ(avl_find(t, "fig")->key, words[2]);
    avl_iter it;
    std::string order;
    for (avl_iter_first(&it, t, 0); it.node; avl_iter_next(&it))
        order += std::string(static_cast<char *>(it.key)) + " ";
    EXPECT_EQ(order, "apple fig pear ");
    avl_free(t);
}

TEST(Avl, ATextKeyOfNoneIsRefusedAndNeverCompared)
{
    avl *t = tree_with(AVL_KEY_STR);
    avl_insert(t, "a", nullptr);
    LogCapture cap;
    EXPECT_EQ(avl_insert(t, nullptr, nullptr), 0);
    EXPECT_TRUE(cap.contains("expr[key != NULL]: assert failed"));
    EXPECT_EQ(avl_get(t, nullptr), nullptr);
    EXPECT_EQ(avl_remove(t, nullptr), 0);
    EXPECT_EQ(avl_count(t), 1u);
    avl_free(t);
}

TEST(Avl, OwnedValuesAreDisposedOnReplaceAndRemoveButNotOnFree)
{
    struct Case { uint32_t flags; bool disposed; };
    const Case cases[] = {
        {AVL_VAL_DTOR, true},
        {AVL_VAL_DTOR | AVL_VAL_FREE, false},  // os_free wins; the leak check sees it
        {AVL_VAL_DTOR | AVL_VAL_COPY, false},  // copies win
    };
    for (const Case &c : cases) {
        g_disposed.clear();
        avl *t = tree_with(c.flags, nullptr, record_disposal);
        const uint32_t text_flags = AVL_VAL_FREE | AVL_VAL_COPY;
        auto value = [&](const char *s) { return (c.flags & text_flags) ? os_strdup(s) : (void *)s; };
        void *a = value("a"), *b = value("b"), *k = value("k");
        avl_insert(t, word(1), a);
        avl_insert(t, word(1), b);
        avl_insert(t, word(1), b);  // the same block again: kept, not disposed
        avl_insert(t, word(2), k);
        EXPECT_STREQ(static_cast<char *>(avl_get(t, word(1))), "b");
        avl_remove(t, word(1));
        avl_free(t);
        const std::vector<void *> want = c.disposed ? std::vector<void *>{a, b} : std::vector<void *>{};
        EXPECT_EQ(g_disposed, want) << std::hex << c.flags;
        if (c.flags & AVL_VAL_COPY)
            for (void *p : {a, b, k})
                os_free(p);
        if (c.flags & AVL_VAL_FREE)
            os_free(k);  // still in the tree at avl_free
    }
}

TEST_F(AvlShortMemory, FailedCreationLogsWhatWasMissingAndLeaksNothing)
{
    LogCapture cap;
    std::vector<std::string> seen;
    avl *t = nullptr;
    for (long n = 0; !t; n++) {
        ASSERT_LT(n, 100);
        cap.clear();
        g_allocs_left = n;
        t = avl_new(nullptr);
        g_allocs_left = -1;
        for (const char *what : {"avl != NULL", "avl->hslab != NULL", "avl->hpool != NULL"})
            if (cap.contains(std::string("expr[") + what + "]: assert failed"))
                seen.push_back(what);
        if (n == 0) {
            EXPECT_EQ(seen, (std::vector<std::string>{"avl != NULL"}));
        }
    }
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"avl != NULL", "avl->hslab != NULL", "avl->hpool != NULL"}));
    avl_free(t);
}

TEST_F(AvlShortMemory, FailedNodeOrCopyLeavesTheTreeAsItWas)
{
    avl *t = tree_with(AVL_KEY_COPY | AVL_VAL_COPY);
    avl_insert(t, "k1", (void *)"v1");
    avl_insert(t, "k2", (void *)"v2");
    LogCapture cap;
    // 0: no node; 1: the node but no key copy; 2: no value copy.
    for (long n = 0; n < 3; n++) {
        g_allocs_left = n;
        EXPECT_EQ(avl_insert(t, "k3", (void *)"v3"), 0) << n;
        g_allocs_left = -1;
        EXPECT_EQ(avl_count(t), 2u);
        EXPECT_EQ(avl_find(t, "k3"), nullptr);
    }
    EXPECT_TRUE(cap.contains("expr[node != NULL]: assert failed"));
    // Replacing: the old copies stay when the new ones can't be made.
    for (long n = 0; n < 2; n++) {
        g_allocs_left = n;
        EXPECT_EQ(avl_insert(t, "k1", (void *)"new"), 0);
        g_allocs_left = -1;
        EXPECT_STREQ(static_cast<char *>(avl_get(t, "k1")), "v1");
        EXPECT_STREQ(static_cast<char *>(avl_find(t, "k1")->key), "k1");
    }
    EXPECT_EQ(avl_check(t), 1);
    EXPECT_EQ(avl_insert(t, "k3", (void *)"v3"), 1);
    avl_free(t);
}
