/*
 * Exercises a growable array of strings, the character-class test, the sort functions and the byte
 * searches. The array tests build an array, change it, look at its count, capacity and slots, and
 * free it at the end. The array's kind runs through them: it decides whether an added text is
 * copied and whether sorting and removing duplicates compare texts or addresses. The search tests
 * turn each returned pointer into an offset, so that a table row can hold the expected place as a
 * number.
 */
#include "libpal/string/str_array.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

std::vector<std::string> texts(const str_array *arr)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < arr->count; i++)
        out.emplace_back(arr->items[i]);
    return out;
}

using Strs = std::vector<std::string>;

// Gives the offset of a hit from the start of the data, or -1 for no hit, which no real offset can
// equal.
ptrdiff_t at(const void *found, const char *data) { return found ? (const char *)found - data : -1; }

}  // namespace

TEST(StrArray, NewGivesZeroedSlotsAndPointerKindByDefault)
{
    str_array *arr = str_array_new(4, 0);
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->count, 0u);
    EXPECT_EQ(arr->capacity, 4u);
    EXPECT_EQ(arr->flags & STR_ARRAY_KIND_MASK, STR_ARRAY_PTR);
    // The loop runs one past the capacity because the array keeps an extra null slot after its
    // last usable one.
    for (int i = 0; i <= 4; i++)
        EXPECT_EQ(arr->items[i], nullptr);
    str_array_free(arr);
}

TEST(StrArray, GrowsFourfoldThenTwiceAndKeepsTheTerminatingSlot)
{
    struct Case {
        uint32_t capacity;
        uint32_t want;
    } cases[] = {{16, 64}, {0, 16}, {64000, 256000}, {64001, 128002}};
    // Capacities up to 64000 grow by four and 64001 by two, so the rule changes between those
    // rows; an array of capacity 0 starts at 16.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        str_array *arr = str_array_new(c.capacity, STR_ARRAY_PTR);
        ASSERT_NE(arr, nullptr);
        static const char word[] = "w";
        // One add more than the capacity forces exactly one growth step: 17 adds take 16 to 64.
        for (uint32_t i = 0; i <= c.capacity; i++)
            ASSERT_EQ(str_array_add(arr, word), 0);
        EXPECT_EQ(arr->capacity, c.want);
        EXPECT_EQ(arr->items[c.capacity], word);
        // The upper bound is inclusive so that the terminating slot of the grown block is checked
        // as well as the unused ones.
        for (uint32_t i = c.capacity + 1; i <= c.want; i++)
            ASSERT_EQ(arr->items[i], nullptr) << i;
        str_array_free(arr);
    }
}

TEST(StrArray, OwningKindCopiesAndPointerKindKeepsTheCallersText)
{
    char text[] = "abc";
    str_array *own = str_array_new(2, STR_ARRAY_OWN);
    str_array *ptr = str_array_new(2, STR_ARRAY_PTR);
    ASSERT_EQ(str_array_add(own, text), 0);
    ASSERT_EQ(str_array_add(ptr, text), 0);
    EXPECT_NE(own->items[0], text);
    EXPECT_EQ(ptr->items[0], text);
    // Changing the caller's buffer after the add shows that the owning array holds its own copy.
    text[0] = 'x';
    EXPECT_STREQ(own->items[0], "abc");
    {
        LogCapture cap;
        EXPECT_EQ(str_array_add(own, nullptr), -1);
        EXPECT_EQ(str_array_add(ptr, nullptr), -1);
        EXPECT_TRUE(cap.contains("expr[text!=NULL]: assert failed\n"));
    }
    // A refused null must not use up a slot in either kind.
    EXPECT_EQ(own->count, 1u);
    EXPECT_EQ(ptr->count, 1u);
    str_array_free(own);
    str_array_free(ptr);
}

TEST(StrArray, TruncateFreesFromStartAndIgnoresStartsPastCount)
{
    str_array *arr = str_array_new(0, STR_ARRAY_OWN);
    for (const char *t : {"a", "b", "c", "d"})
        ASSERT_EQ(str_array_add(arr, t), 0);
    // A start equal to the count, or beyond it, leaves nothing to cut, so both calls keep the four
    // items.
    str_array_truncate(arr, 4);
    str_array_truncate(arr, 9);
    EXPECT_EQ(arr->count, 4u);
    str_array_truncate(arr, 1);
    EXPECT_EQ(texts(arr), Strs{"a"});
    // Slots given up by the cut are reset to null, so no freed pointer stays in the array.
    EXPECT_EQ(arr->items[1], nullptr);
    EXPECT_EQ(arr->items[3], nullptr);
    str_array_free(arr);
}

TEST(StrArray, SortAndUniqueUseTheComparatorOfTheKind)
{
    str_array *arr = str_array_new(0, STR_ARRAY_OWN);
    for (const char *t : {"a", "a", "b", "b", "a"})
        ASSERT_EQ(str_array_add(arr, t), 0);
    // Only neighbouring duplicates are merged: a a b b a becomes a b a. Sorting first is what
    // brings equal items together, as the pointer case below does.
    EXPECT_EQ(str_array_unique(arr), 0);
    EXPECT_EQ(texts(arr), (Strs{"a", "b", "a"}));
    EXPECT_EQ(arr->items[3], nullptr);
    str_array_sort(arr);
    EXPECT_EQ(texts(arr), (Strs{"a", "a", "b"}));
    str_array_free(arr);

    // Pointer kind: equal texts at different addresses stay apart.
    static const char one[] = "x", two[] = "x";
    str_array *ptrs = str_array_new(0, STR_ARRAY_PTR);
    for (const char *t : {two, one, two})
        ASSERT_EQ(str_array_add(ptrs, t), 0);
    // The order of the two arrays in memory is not known, so the checks ask for rising addresses
    // and not for given items.
    str_array_sort(ptrs);
    EXPECT_EQ(ptrs->count, 3u);
    EXPECT_LE((uintptr_t)ptrs->items[0], (uintptr_t)ptrs->items[1]);
    EXPECT_LE((uintptr_t)ptrs->items[1], (uintptr_t)ptrs->items[2]);
    // The address added twice now sits in neighbouring slots and is merged, taking the count from
    // 3 to 2, although all three texts are equal.
    str_array_unique(ptrs);
    EXPECT_EQ(ptrs->count, 2u);
    str_array_free(ptrs);
}

TEST(StrArray, SplitKeepsEmptyPieces)
{
    struct Case {
        const char *text;
        const char *seps;
        Strs want;
    } cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"", ",", {""}},
        {"a;b,c,", ",;", {"a", "b", "c", ""}},
        {"abc", "", {"abc"}},
    };
    // The number of pieces is one more than the number of separators found: "a;b,c," has three and
    // gives four pieces, the last one empty. Each character of seps separates by itself, and an
    // empty set leaves the text whole.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        str_array *arr = str_array_split(c.text, c.seps);
        ASSERT_NE(arr, nullptr);
        EXPECT_EQ(arr->flags & STR_ARRAY_KIND_MASK, STR_ARRAY_OWN);
        EXPECT_EQ(texts(arr), c.want);
        str_array_free(arr);
    }
}

TEST(StrIsClass, AcceptsOnlyCharactersOfTheFlaggedClasses)
{
    struct Case {
        const char *text;
        int flags;
        int want;
    } cases[] = {
        {"1F", STR_CLASS_XDIGIT, 1}, {"1F", STR_CLASS_DIGIT, 0}, {"", 0, 1},
        {"abcXYZ", STR_CLASS_ALPHA, 1}, {"ab1", STR_CLASS_ALPHA, 0}, {"ab1", STR_CLASS_ALPHA | STR_CLASS_DIGIT, 1},
        {"0x1f", STR_CLASS_XDIGIT, 0}, {"g", STR_CLASS_XDIGIT, 0}, {"a b", 7, 0}, {"\xe9", 7, 0},
    };
    // Each character has to belong to at least one flagged class, so an empty text passes even
    // with no flags. "0x1f" fails on its x, which is not a hex digit.
    for (const Case &c : cases)
        EXPECT_EQ(str_is_class(c.text, c.flags), c.want) << c.text << " flags=" << c.flags;
}

TEST(StrSort, SortsCharsSignedAndPointerArraysByFullWidth)
{
    char bytes[] = {'b', (char)0x80, 'a', 0x7f, 0};
    // The length of 5 makes the zero byte part of the data. Compared as signed values, 0x80 is
    // -128 and comes before it.
    str_sort_chars(bytes, 5);
    const char want_bytes[] = {(char)0x80, 0, 'a', 'b', 0x7f};
    EXPECT_EQ(memcmp(bytes, want_bytes, 5), 0);

    char s1[] = "pear", s2[] = "apple", s3[] = "fig";
    char *strs[] = {s1, s2, s3};
    str_sort_strs(strs, 3);
    EXPECT_STREQ(strs[0], "apple");
    EXPECT_STREQ(strs[1], "fig");
    EXPECT_STREQ(strs[2], "pear");

    struct Rec {
        const char *name;
        int id;
    } r1{"b", 1}, r2{"c", 2}, r3{"a", 3};
    void *recs[] = {&r1, &r2, &r3};
    // The names decide the order, giving r3, r1, r2; sorting by id would have left the array as it
    // was.
    str_sort_recs(recs, 3);
    EXPECT_EQ(recs[0], &r3);
    EXPECT_EQ(recs[1], &r1);
    EXPECT_EQ(recs[2], &r2);

    // Values that differ only in the upper half of a 64-bit word.
    void *ptrs[] = {(void *)(uintptr_t)0x300000001ull, (void *)(uintptr_t)0x100000002ull,
                    (void *)(uintptr_t)0x200000003ull, (void *)(uintptr_t)0x8000000000000000ull};
    // Comparing just the low halves would put the last value first and 0x300000001 before
    // 0x100000002. The last value also has its top bit set, so a signed comparison would misplace
    // it.
    str_sort_ptrs(ptrs, 4);
    EXPECT_EQ((uintptr_t)ptrs[0], 0x100000002ull);
    EXPECT_EQ((uintptr_t)ptrs[1], 0x200000003ull);
    EXPECT_EQ((uintptr_t)ptrs[2], 0x300000001ull);
    EXPECT_EQ((uintptr_t)ptrs[3], 0x8000000000000000ull);
}

TEST(MemSearch, ExactSearchesFindTheFirstMatch)
{
    struct Case {
        const char *data;
        const char *pat;
        ptrdiff_t want;
    } cases[] = {
        {"xxabcxx", "abc", 2}, {"ab", "abc", -1},   {"xxabc", "abc", 2},   {"abc", "abc", 0},
        {"aaab", "aab", 1},    {"abcabc", "c", 2},  {"xyz", "", -1},       {"", "a", -1},
        {"abacab", "cab", 3},  {"zzzzzq", "zq", 4}, {"ababac", "abac", 2},
    };
    // The three functions have to agree on each row. An empty pattern counts as not found, and
    // "abac" in "ababac" needs the search to resume at offset 2 after a partial match at 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.data) + " / " + c.pat);
        size_t n = strlen(c.data);
        EXPECT_EQ(at(mem_search(c.data, n, c.pat, strlen(c.pat)), c.data), c.want);
        EXPECT_EQ(at(mem_search_str(c.data, n, c.pat), c.data), c.want);
        EXPECT_EQ(at(mem_search_exact(c.data, n, c.pat, strlen(c.pat)), c.data), c.want);
    }
}

TEST(MemSearch, BinaryDataWithNulBytes)
{
    const uint8_t data[] = {0, 1, 0, 0, 2, 0xff, 0};
    const uint8_t pat[] = {0, 2, 0xff};
    EXPECT_EQ(at(mem_search(data, sizeof data, pat, 3), (const char *)data), 3);
    // Without the last byte the match ends exactly at the end of the data and is still found; the
    // next call cuts off the 0xff it needs.
    EXPECT_EQ(at(mem_search(data, sizeof data - 1, pat, 3), (const char *)data), 3);
    EXPECT_EQ(mem_search(data, 5, pat, 3), nullptr);
}

TEST(MemSearch, MaskLetsQuestionMarksMatchAnyByte)
{
    struct Case {
        const char *data;
        const char *pat;
        const char *mask;
        ptrdiff_t want;
    } cases[] = {
        {"ayb", "axb", "_?_", 0}, {"zzayb", "axb", "_?_", 2}, {"ayb", "axb", nullptr, -1},
        {"ayb", "axb", "_?", -1},   // mask shorter than the pattern
        {"ayb", "axb", "___", -1}, {"xaab", "a?b", "_?_", 1}, {"abc", "???", "???", 0},
    };
    // The mask decides which positions are free: '?' accepts any byte there and '_' asks for
    // equality. A null mask makes the whole comparison exact, while one that is too short finds
    // nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.data) + " / " + c.pat);
        EXPECT_EQ(at(mem_search_mask(c.data, strlen(c.data), c.pat, strlen(c.pat), c.mask), c.data), c.want);
    }
}

TEST(MemSearch, HexPatternsDecodeWithOrWithoutWildcards)
{
    struct Case {
        const char *data;
        const char *hex;
        ptrdiff_t want;
    } cases[] = {
        {"xxab", "6162", 2}, {"xa#b", "61?62", 1}, {"xab", "61?62", -1}, {"ab", "6", -1},
        {"ab", "6g", -1},    {"ab", "", -1},        {"ab", "61?6", -1},  {"xAB", "4142", 1},
        {"a1b", "61??", 0},
    };
    // In "61?62" the '?' takes the place of one whole byte, so "a#b" matches and "ab" does not. A
    // lone digit, a non-hex character or an empty pattern gives no hit.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.data) + " / " + c.hex);
        EXPECT_EQ(at(mem_search_hex(c.data, strlen(c.data), c.hex), c.data), c.want);
    }
}
