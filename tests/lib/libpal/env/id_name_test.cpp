/*
 * Checks the lookups between ids and names over plain arrays of id_name rows. Going from id to
 * name, a miss gives a text with the id in it; going back, a miss gives -1. The binary search
 * needs rows in ascending order of id, which id_name_sort provides, while the plain lookup takes
 * rows in any order.
 */
#include "libpal/env/id_name.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Row 1 holds id 1; the other ids are off their index.
constexpr id_name k_mixed[] = {{7, "seven"}, {1, "one"}, {3, "three"}, {1, "one-again"}, {-4, "minus"}};
constexpr int k_mixed_count = 5;

// Ascending, as the binary search needs. No id equals its index, so a direct row hit cannot stand
// in for the search.
constexpr id_name k_sorted[] = {{-9, "m9"}, {-2, "m2"}, {0, "zero"}, {5, "five"}, {8, "eight"},
                                {12, "twelve"}, {40, "forty"}};
constexpr int k_sorted_count = 7;

TEST(IdName, LookupTakesDirectRowThenFirstInOrder)
{
    struct Case {
        int id;
        const char *want;
    };
    // Id 1 sits in row 1 and is taken directly. Row 3 holds id 1, so id 3 is found by the scan in
    // row 2. Ids 7 and -4 are no valid index here and need the scan too.
    const Case cases[] = {
        {1, "one"}, {7, "seven"}, {3, "three"}, {-4, "minus"}, {5, "unkown(5)"}, {-1, "unkown(-1)"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(id_2_name(c.id, k_mixed, k_mixed_count), c.want) << c.id;
    // Row 3 holds id 1, so id 3 is not taken from the direct row.
    constexpr id_name shadow[] = {{0, "zero"}, {3, "first-three"}, {2, "two"}, {1, "one"}};
    EXPECT_STREQ(id_2_name(3, shadow, 4), "first-three");
    // With a count of 0 the table is not read, so it may be null.
    EXPECT_STREQ(id_2_name(0, nullptr, 0), "unkown(0)");
}

TEST(IdName, BsearchFindsIdsOffTheirIndex)
{
    for (const id_name &row : k_sorted)
        EXPECT_STREQ(id_2_name_bsearch(row.id, k_sorted, k_sorted_count), row.name) << row.id;
    // Misses before the first row, between neighbours and after the last row.
    for (int id : {-10, -3, 1, 6, 13, 41})
        EXPECT_EQ(std::string(id_2_name_bsearch(id, k_sorted, k_sorted_count)),
                  "unkown(" + std::to_string(id) + ")");
    EXPECT_STREQ(id_2_name_imp(12, k_sorted, k_sorted_count, 0), "twelve");
    EXPECT_STREQ(id_2_name_imp(12, k_sorted, k_sorted_count, 1), "twelve");
}

TEST(IdName, MissTextBelongsToTheThread)
{
    const char *mine = id_2_name(-2147483647 - 1, k_mixed, k_mixed_count);
    EXPECT_STREQ(mine, "unkown(-2147483648)");
    // The miss on the other thread writes its own text; the pointer held here must still show the
    // first one after the join.
    std::thread([] { EXPECT_STREQ(id_2_name(99, k_mixed, k_mixed_count), "unkown(99)"); }).join();
    EXPECT_STREQ(mine, "unkown(-2147483648)");
}

TEST(IdName, NameToIdTakesFirstNamedRow)
{
    // The row with a null name is passed over, and a null name to look up gives -1, not 4. Of the
    // two "a" rows the first wins.
    constexpr id_name table[] = {{4, nullptr}, {2, "b"}, {6, "a"}, {9, "a"}};
    struct Case {
        const char *name;
        int want;
    };
    const Case cases[] = {{"a", 6}, {"b", 2}, {"c", -1}, {"", -1}, {nullptr, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(name_2_id(c.name, table, 4), c.want) << (c.name ? c.name : "(null)");
}

TEST(IdName, ValueToIdComparesPointers)
{
    // Two arrays, because equal string literals may share one address and the test needs equal
    // text at different addresses.
    static const char a[] = "a";
    static const char a_copy[] = "a";
    const id_name table[] = {{3, a_copy}, {5, a}};
    EXPECT_EQ(value_2_id(a, table, 2), 5);
    EXPECT_EQ(value_2_id(a_copy, table, 2), 3);
    EXPECT_EQ(value_2_id("b", table, 2), -1);
}

TEST(IdName, SetStoresWordInTheRow)
{
    id_name table[] = {{0, "zero"}, {9, "nine"}, {2, "two"}};
    static int ops;
    EXPECT_EQ(id_2_name_set(2, table, 3, "TWO"), 0);
    EXPECT_EQ(id_2_name_set(9, table, 3, &ops), 0);
    EXPECT_EQ(id_2_name_set(1, table, 3, "one"), -1);
    EXPECT_STREQ(id_2_name(2, table, 3), "TWO");
    // The row stores the pointer as it is. This one points to an int, so it is compared by address
    // and not read as text.
    EXPECT_EQ(static_cast<const void *>(table[1].name), &ops);
    EXPECT_STREQ(table[0].name, "zero");
}

}  // namespace

TEST(IdName, SortOrdersRowsByIdSoBsearchFindsThem)
{
    id_name table[] = {{40, "d"}, {-3, "m"}, {7, "b"}, {0, "z"}, {12, "c"}};
    id_name_sort(table, 5);
    const int want[] = {-3, 0, 7, 12, 40};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(table[i].id, want[i]);
    EXPECT_STREQ(id_2_name_bsearch(12, table, 5), "c");
    EXPECT_STREQ(id_2_name_bsearch(-3, table, 5), "m");
}
