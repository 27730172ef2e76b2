/*
 * Exercises an intrusive doubly linked list, where the links sit inside the caller's own items and
 * a separate head closes the ring. The fixture links a, b and c and leaves d and e loose, so a
 * test can insert, swap or move them. After a change, names() reads the ring in both directions
 * and gives one string to compare. The last tests damage links on purpose, or break a
 * precondition, and expect a null result or an exit with code 254.
 */
#include "libpal/basic/list.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>


namespace {

struct item {
    char name;
    list_head link;
};

// The link does not sit at offset 0, so a node pointer and its item pointer differ, and a call
// that left out the offset would give a wrong address.
constexpr size_t k_off = offsetof(item, link);

// The names along the next links, checked against the prev links.
std::string names(list_head *h)
{
    std::string fwd, back;
    for (list_head *n = h->next; n != h; n = n->next)
        fwd += ((item *)list_entry_of(n, k_off))->name;
    // The backward walk meets c, b, a; putting each name in front turns that into "abc" again, so
    // the two strings compare directly. Both loops end only on reaching h, so the ring must be
    // closed.
    for (list_head *n = h->prev; n != h; n = n->prev)
        back.insert(back.begin(), ((item *)list_entry_of(n, k_off))->name);
    EXPECT_EQ(fwd, back);
    return fwd;
}

struct ListFixture : testing::Test {
    item items[5] = {{'a', {}}, {'b', {}}, {'c', {}}, {'d', {}}, {'e', {}}};
    list_head h;
    void SetUp() override
    {
        list_init(&h);
        for (int i = 0; i < 3; i++)
            list_add_tail(&h, &items[i].link);
    }
};

}  // namespace

TEST_F(ListFixture, InsertsAtEitherEndAndBesideANode)
{
    EXPECT_EQ(names(&h), "abc");
    list_add(&h, &items[3].link);
    EXPECT_EQ(names(&h), "dabc");
    list_add_after(&h, &items[1].link, &items[4].link);
    EXPECT_EQ(names(&h), "dabec");
    // e has to leave its old place first, or b and c would go on pointing at it after the second
    // insertion.
    list_del(&items[4].link);
    list_add_before(&h, &items[3].link, &items[4].link);
    EXPECT_EQ(names(&h), "edabc");
}

TEST_F(ListFixture, UnlinksSwapsAndPops)
{
    list_del(&items[1].link);
    EXPECT_EQ(names(&h), "ac");
    list_del_init(&items[0].link);
    EXPECT_TRUE(list_empty(&items[0].link));
    // d is in no list at this point, so the swap puts it where c was and takes c out.
    list_swap(&items[2].link, &items[3].link);
    EXPECT_EQ(names(&h), "d");
    list_del_from(&h, &items[3].link);
    EXPECT_TRUE(list_empty(&h));

    EXPECT_EQ(list_pop(&h, k_off), nullptr);
    EXPECT_EQ(list_top(&h, k_off), nullptr);
    EXPECT_EQ(list_tail(&h, k_off), nullptr);
}

TEST_F(ListFixture, EntriesAreFoundFromTheirNodes)
{
    EXPECT_EQ(list_top(&h, k_off), &items[0]);
    EXPECT_EQ(list_tail(&h, k_off), &items[2]);
    // The head is no item, so reaching it counts as the end and gives null.
    EXPECT_EQ(list_entry_or_null(&h, &h, k_off), nullptr);
    EXPECT_EQ(list_entry_or_null(&h, &items[1].link, k_off), &items[1]);
    EXPECT_EQ(list_pop(&h, k_off), &items[0]);
    EXPECT_EQ(names(&h), "bc");
}

TEST_F(ListFixture, MovesWholeListsToEitherEnd)
{
    list_head other;
    list_init(&other);
    list_append_list(&h, &other);
    EXPECT_EQ(names(&h), "abc");

    list_add_tail(&other, &items[3].link);
    list_add_tail(&other, &items[4].link);
    list_append_list(&h, &other);
    EXPECT_EQ(names(&h), "abcde");
    EXPECT_TRUE(list_empty(&other));

    // d and e still hang in h after the append, so they are unlinked before they join other again.
    list_del(&items[3].link);
    list_del(&items[4].link);
    list_add_tail(&other, &items[3].link);
    list_add_tail(&other, &items[4].link);
    list_prepend_list(&h, &other);
    EXPECT_EQ(names(&h), "deabc");
    EXPECT_TRUE(list_empty(&other));
}

TEST_F(ListFixture, CheckFindsABrokenPrevLink)
{
    EXPECT_EQ(list_check(&h, nullptr), &h);
    EXPECT_EQ(list_check_node(&items[1].link, nullptr), &items[1].link);

    list_head *saved = items[1].link.prev;
    // a.next still leads to b, but b.prev now names c, so only the backward direction is wrong.
    // Starting from a finds the same damage, since a is on the same ring.
    items[1].link.prev = &items[2].link;
    EXPECT_EQ(list_check(&h, nullptr), nullptr);
    EXPECT_EQ(list_check_node(&items[0].link, nullptr), nullptr);
    items[1].link.prev = saved;

    // The nodes are whole again; now the head itself is wrong, as c is last but h.prev names b.
    h.prev = &items[1].link;
    EXPECT_EQ(list_check(&h, nullptr), nullptr);
}

TEST_F(ListFixture, CheckWithAbortTextLogsThePositionAndEnds)
{
    // b is the second item after the head, hence the 2 in the expected message.
    items[1].link.prev = &h;
    // The death test runs in a new process: the addresses differ there.
    EXPECT_EXIT(list_check(&h, "list"), testing::ExitedWithCode(254),
                "corrupt\\(\\): list: prev corrupt in node 0x[0-9a-f]+ \\(2\\) of 0x[0-9a-f]+\n");
}

TEST(ListDeathTest, DelFromAnEmptyListIsAHardCheck)
{
    list_head h, n;
    list_init(&h);
    list_init(&n);
    EXPECT_EXIT(list_del_from(&h, &n), testing::ExitedWithCode(254), "expr\\[!list_empty\\(h\\)\\]: assert failed");
}
