/*
 * Checks the string vector: how its flags steer pushing, searching and sorting, how text is split
 * into it, and how it grows and fails. Most tests hold the vector in Vec, whose destructor
 * releases it, and read it back through entries, which also checks the null entry after the last
 * one. Splitting writes that null entry itself, whereas after plain pushes str_vector_term has to
 * run before entries is called. The last test swaps in allocation functions that fail on demand,
 * controlled by one global flag.
 */
#include "libpal/string/str_vector.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

using strings = std::vector<std::string>;

// The entries, checking that the list is ended by none.
strings entries(const str_vector &vec)
{
    strings out;
    for (uint32_t i = 0; i < vec.count; i++)
        out.emplace_back(vec.items[i]);
    // Capacity must exceed the count, as the closing null pointer takes a slot of its own. A
    // vector with 16 entries therefore needs at least 17 slots.
    EXPECT_GT(vec.capacity, vec.count);
    EXPECT_EQ(vec.items[vec.count], nullptr);
    return out;
}

// A vector released at the end of the scope.
struct Vec {
    // Pairing init and exit with the scope releases the vector even when a failed ASSERT returns
    // early from the test.
    explicit Vec(uint32_t flags) { str_vector_init(&v, flags); }
    ~Vec() { str_vector_exit(&v); }
    str_vector v;
};

// While this is true both allocation functions below return null; while false they pass through to
// the C library, so one test can switch between the two.
bool g_fail_alloc;
void *fail_malloc(size_t n) { return g_fail_alloc ? nullptr : malloc(n); }
// A size of 0 is raised to 1, because realloc with size 0 may free the block and return null,
// which would look like a failed allocation.
void *fail_realloc(void *p, size_t n) { return g_fail_alloc ? nullptr : realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

}  // namespace

TEST(StrVector, InitAddsPointerComparisonWhenNoneIsGiven)
{
    struct Case {
        uint32_t flags, want;
    };
    // Bit 4 is added when the flags have none of the bits 1, 2 and 8. So 0x20 becomes 0x24, while
    // 0x61 already contains 1 and is kept as given.
    const Case cases[] = {{0, 4}, {0x20, 0x24}, {0x61, 0x61}, {2, 2}, {8, 8}, {0x40, 0x44}};
    for (const Case &c : cases) {
        str_vector v;
        // Starting from 0xff bytes shows that init sets the fields itself and does not rely on
        // zeroed storage.
        memset(&v, 0xff, sizeof v);
        str_vector_init(&v, c.flags);
        EXPECT_EQ(v.flags, c.want);
        EXPECT_EQ(v.items, nullptr);
        EXPECT_EQ(v.count, 0u);
        EXPECT_EQ(v.capacity, 0u);
        EXPECT_EQ(v.alloc_mark, 0);
        EXPECT_EQ(v.buf, nullptr);
        EXPECT_EQ(v.buf_size, 0u);
    }

    // A vector from str_vector_new is marked as allocated, in contrast to the mark of 0 that init
    // leaves on storage provided by the caller.
    str_vector *vec = str_vector_new(1);
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(vec->alloc_mark, STR_VECTOR_ALLOCATED);
    EXPECT_EQ(str_vector_push_back(vec, "owned"), 0);
    str_vector_free(vec);
}

TEST(StrVector, SplitKeepsEmptyFieldsAndHonoursTheLimit)
{
    struct Case {
        const char *text;
        const char *seps;
        int max;
        uint32_t flags;
        strings want;
    };
    // The limit counts fields, and the last one keeps the rest with its separators: "a,b,c" with 2
    // gives "a" and "b,c". Zero and negative limits mean no limit. Empty text is one empty field
    // unless empty fields are dropped, and an empty separator set leaves the text whole.
    const Case cases[] = {
        {"a,,b,", ",", 0, 0, {"a", "", "b", ""}},
        {"a,,b,", ",", 0, STR_VECTOR_NO_EMPTY, {"a", "b"}},
        {",a", ",", 0, 0, {"", "a"}},
        {"", ",", 0, 0, {""}},
        {"", ",", 0, STR_VECTOR_NO_EMPTY, {}},
        {"a;b,c", ",;", 0, 0, {"a", "b", "c"}},
        {"a,b", "", 0, 0, {"a,b"}},
        {"a,b,c", ",", 2, 0, {"a", "b,c"}},
        {"a,b,c", ",", 1, 0, {"a,b,c"}},
        {"a,b", ",", 3, 0, {"a", "b"}},
        {"a,b,", ",", 2, 0, {"a", "b,"}},
        {"a,", ",", 2, 0, {"a", ""}},
        {"a", ",", 2, 0, {"a"}},
        {"a,b,c", ",", -1, 0, {"a", "b", "c"}},
        {"a,a,b", ",", 0, STR_VECTOR_UNIQUE, {"a", "b"}},
    };
    for (const Case &c : cases) {
        Vec vec(c.flags);
        // The copy is compared again after the split, to show that the separators were not cut in
        // the source text.
        std::string text = c.text;
        EXPECT_EQ(str_vector_split_max(text.c_str(), c.seps, c.max, &vec.v), 0);
        EXPECT_EQ(entries(vec.v), c.want) << "[" << c.text << "] max " << c.max << " flags " << c.flags;
        EXPECT_EQ(text, c.text);
    }
}

TEST(StrVector, SplitInPlaceCutsTheCallersText)
{
    Vec vec(0);
    char text[] = "k=v=w";
    EXPECT_EQ(str_vector_split_inplace(text, "=", &vec.v), 0);
    EXPECT_EQ(entries(vec.v), (strings{"k", "v", "w"}));
    // The entries point into the caller's array, so the array must outlive their use. Separators
    // at offsets 1 and 3 are overwritten by terminators, which puts "w" at offset 4. No private
    // buffer is created.
    EXPECT_EQ(vec.v.items[0], text);
    EXPECT_EQ(vec.v.items[2], text + 4);
    EXPECT_EQ(vec.v.buf, nullptr);

    char again[] = "x=y";
    // A limit of 1 leaves the text uncut, and the three earlier entries are replaced, not added
    // to.
    EXPECT_EQ(str_vector_split_imp(again, "=", 1, &vec.v), 0);
    EXPECT_EQ(entries(vec.v), (strings{"x=y"}));
}

TEST(StrVector, SplitReusesALargeEnoughBuffer)
{
    Vec vec(0);
    ASSERT_EQ(str_vector_split("aa bb cc", " ", &vec.v), 0);
    char *buf = vec.v.buf;
    // Eight characters and the terminator. The next text needs 4 bytes, so it fits and the buffer
    // address must stay the same.
    EXPECT_EQ(vec.v.buf_size, 9u);
    ASSERT_EQ(str_vector_split("x y", " ", &vec.v), 0);
    EXPECT_EQ(vec.v.buf, buf);
    EXPECT_EQ(entries(vec.v), (strings{"x", "y"}));

    // Splitting one of its own entries again works on a fresh copy.
    ASSERT_EQ(str_vector_split("aaaa,bbbb cc", " ", &vec.v), 0);
    // This entry lies inside the vector's own buffer, so its bytes must still be readable while
    // they are being copied for the new split.
    ASSERT_EQ(str_vector_split(vec.v.items[0], ",", &vec.v), 0);
    EXPECT_EQ(entries(vec.v), (strings{"aaaa", "bbbb"}));
}

TEST(StrVector, QuotedSplitKeepsQuotesAndSeparatorsInsideThem)
{
    struct Case {
        const char *text;
        const char *quotes;
        strings want;
    };
    // A quote may open in the middle of a field, as in x='a b'. Any character of the quote set
    // closes it, so 'a" is complete and the space after it separates. A trailing separator adds an
    // empty field after plain text but not after a quoted field. With null quotes the split works
    // on separators alone.
    const Case cases[] = {
        {"ls \"a b\" c", "\"", {"ls", "\"a b\"", "c"}},
        {"a  \"b\" ", "\"", {"a", "", "\"b\""}},
        {"a  b ", "\"", {"a", "", "b", ""}},
        {"a  b ", nullptr, {"a", "", "b", ""}},
        {"'a\" b", "'\"", {"'a\"", "b"}},
        {"x='a b'", "'\"", {"x='a b'"}},
        {"\"\" x", "\"", {"\"\"", "x"}},
    };
    for (const Case &c : cases) {
        Vec vec(0);
        EXPECT_EQ(str_split_esape(c.text, " ", c.quotes, &vec.v), 0) << c.text;
        EXPECT_EQ(entries(vec.v), c.want) << "[" << c.text << "]";
    }
}

TEST(StrVector, QuotedSplitAppendsToWhatTheVectorHolds)
{
    Vec vec(0);
    ASSERT_EQ(str_vector_push_back(&vec.v, "first"), 0);
    // Existing entries stay in front here, unlike with str_vector_split, which replaces them.
    EXPECT_EQ(str_split_esape("\"a b\" c", " ", "\"", &vec.v), 0);
    EXPECT_EQ(entries(vec.v), (strings{"first", "\"a b\"", "c"}));
}

TEST(StrVector, QuotedSplitRefusesUnbalancedQuotes)
{
    Vec vec(0);
    ASSERT_EQ(str_vector_push_back(&vec.v, "kept"), 0);
    LogCapture cap;
    // The third quote is left open. Although "a" and the quoted b come before it, neither may
    // remain in the vector after the failure.
    EXPECT_EQ(str_split_esape("a \"b\" \"c", " ", "\"", &vec.v), -1);
    ASSERT_EQ(cap.lines().size(), 1u) << cap.text();
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_EQ(cap.lines()[0].tag, "pal");
    EXPECT_EQ(cap.lines()[0].text, "syntax error\n");
    ASSERT_EQ(vec.v.count, 1u);
    EXPECT_STREQ(vec.v.items[0], "kept");
}

TEST(StrVector, PushFlagsIgnoreEmptyAndFoundTexts)
{
    struct Case {
        uint32_t flags;
        strings pushed;
        strings want;
    };
    // An ignored text still returns 0, so the caller cannot tell it from a stored one. The two "a"
    // strings live at different addresses, which shows that duplicates are found by text and not
    // by pointer.
    const Case cases[] = {
        {STR_VECTOR_UNIQUE, {"a", "a"}, {"a"}},
        {STR_VECTOR_UNIQUE, {"a", "A"}, {"a", "A"}},
        {STR_VECTOR_UNIQUE | STR_VECTOR_ICASE, {"a", "A"}, {"a"}},
        {STR_VECTOR_NO_EMPTY, {"", "a", ""}, {"a"}},
        {0x61, {"k", "", "k", "j"}, {"k", "j"}},
        {0, {"a", "", "a"}, {"a", "", "a"}},
    };
    for (const Case &c : cases) {
        Vec vec(c.flags);
        for (const std::string &s : c.pushed)
            EXPECT_EQ(str_vector_push_back(&vec.v, s.c_str()), 0);
        // Pushing does not promise the closing null entry, and entries reads it.
        ASSERT_EQ(str_vector_term(&vec.v), 0);
        EXPECT_EQ(entries(vec.v), c.want) << "flags " << c.flags;
    }
}

TEST(StrVector, OwnedVectorCopiesWhatItIsGiven)
{
    Vec owned(STR_VECTOR_OWN);
    Vec borrowed(0);
    char text[] = "abc";
    ASSERT_EQ(str_vector_push_back(&owned.v, text), 0);
    ASSERT_EQ(str_vector_push_back(&borrowed.v, text), 0);
    // Changing the source afterwards separates the two kinds: the owning vector has its own copy,
    // while the other holds the caller's pointer.
    text[0] = 'X';
    EXPECT_STREQ(owned.v.items[0], "abc");
    EXPECT_EQ(borrowed.v.items[0], text);

    // Clearing drops the entries but keeps the array, so refilling can reuse its 16 slots.
    str_vector_clear(&owned.v);
    EXPECT_EQ(owned.v.count, 0u);
    EXPECT_NE(owned.v.items, nullptr);
    EXPECT_EQ(owned.v.capacity, 16u);
}

TEST(StrVector, PushOfNoneIsASoftCheck)
{
    Vec vec(0);
    LogCapture cap;
    // A null text is logged and refused with -1, and the process goes on.
    EXPECT_EQ(str_vector_push_back(&vec.v, nullptr), -1);
    EXPECT_EQ(vec.v.count, 0u);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "expr[str!=NULL]: assert failed\n");
}

TEST(StrVector, CapacityStartsAtSixteenAndDoubles)
{
    Vec vec(0);
    ASSERT_EQ(str_vector_push_back(&vec.v, "x"), 0);
    EXPECT_EQ(vec.v.capacity, 16u);
    // Starts at 1 because one entry is already there. Sixteen entries fill the array without
    // growing it; the seventeenth doubles it.
    for (int i = 1; i < 16; i++)
        ASSERT_EQ(str_vector_push_back(&vec.v, "x"), 0);
    EXPECT_EQ(vec.v.capacity, 16u);
    ASSERT_EQ(str_vector_push_back(&vec.v, "x"), 0);
    EXPECT_EQ(vec.v.capacity, 32u);
    EXPECT_EQ(vec.v.count, 17u);

    // A full array has no slot for the closing null, so str_vector_term has to grow it from 16 to
    // 32 even though no entry is added.
    Vec full(0);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(str_vector_push_back(&full.v, "x"), 0);
    ASSERT_EQ(str_vector_term(&full.v), 0);
    EXPECT_EQ(full.v.capacity, 32u);
    EXPECT_EQ(full.v.items[16], nullptr);
}

TEST(StrVector, FindByCaseAndByFlag)
{
    Vec plain(0);
    Vec icase(STR_VECTOR_ICASE);
    for (const char *s : {"Ab", "ab", "c"}) {
        str_vector_push_back(&plain.v, s);
        str_vector_push_back(&icase.v, s);
    }
    // The exact search skips "Ab" and finds index 1, while the one ignoring case stops at index 0.
    // str_vector_find follows the flag of the vector.
    EXPECT_EQ(str_vector_find_case(&plain.v, "ab"), 1);
    EXPECT_EQ(str_vector_ifind(&plain.v, "ab"), 0);
    EXPECT_EQ(str_vector_find(&plain.v, "aB"), -1);
    EXPECT_EQ(str_vector_find(&icase.v, "aB"), 0);
    EXPECT_EQ(str_vector_find(&plain.v, "d"), -1);
}

TEST(StrVector, DelRemovesEveryMatch)
{
    Vec vec(STR_VECTOR_OWN);
    for (const char *s : {"x", "y", "x"})
        str_vector_push_back(&vec.v, s);
    EXPECT_EQ(str_vector_del(&vec.v, "z"), -1);
    EXPECT_EQ(vec.v.count, 3u);
    // Both "x" entries go in one call and "y" moves from index 1 to 0. The result is 0 if
    // something was removed and -1 if nothing matched.
    EXPECT_EQ(str_vector_del(&vec.v, "x"), 0);
    EXPECT_EQ(entries(vec.v), (strings{"y"}));
    EXPECT_EQ(vec.v.items[1], nullptr);
    EXPECT_EQ(str_vector_del(&vec.v, "x"), -1);
}

TEST(StrVector, SortAndUniqueByTheSelectedComparison)
{
    Vec texts(STR_VECTOR_OWN);
    for (const char *s : {"pear", "apple", "fig", "apple", "pear"})
        str_vector_push_back(&texts.v, s);
    // Sorting brings equal texts next to each other, after which str_vector_unique reduces the
    // five entries to three.
    EXPECT_EQ(str_vector_sort(&texts.v), 0);
    ASSERT_EQ(str_vector_term(&texts.v), 0);
    EXPECT_EQ(entries(texts.v), (strings{"apple", "apple", "fig", "pear", "pear"}));
    EXPECT_EQ(str_vector_unique(&texts.v), 0);
    EXPECT_EQ(entries(texts.v), (strings{"apple", "fig", "pear"}));

    // By pointer value: the entries come out in address order.
    static const char block[] = "c\0b\0a";
    // The texts at offsets 0, 2 and 4 are "c", "b" and "a", so text order would be the reverse of
    // address order. Getting 0, 2, 4 shows that the pointers are compared.
    Vec ptrs(0);
    for (int off : {4, 0, 2})
        str_vector_push_back(&ptrs.v, block + off);
    EXPECT_EQ(str_vector_sort(&ptrs.v), 0);
    EXPECT_EQ(ptrs.v.items[0], block);
    EXPECT_EQ(ptrs.v.items[1], block + 2);
    EXPECT_EQ(ptrs.v.items[2], block + 4);

    // Through one more pointer: each entry points to a text pointer.
    const char *names[] = {"b", "c", "a"};
    Vec indirect(STR_VECTOR_CMP_PSTR);
    // The loop variable is a reference, so its address is that of the array element. A copy would
    // give the address of a variable that ends with each pass.
    for (const char *&name : names)
        str_vector_push_back(&indirect.v, reinterpret_cast<const char *>(&name));
    EXPECT_EQ(str_vector_sort(&indirect.v), 0);
    EXPECT_STREQ(*reinterpret_cast<const char **>(indirect.v.items[0]), "a");
    EXPECT_STREQ(*reinterpret_cast<const char **>(indirect.v.items[2]), "c");

    // With no array allocated yet, both calls must accept a null items pointer and succeed without
    // creating one.
    Vec empty(STR_VECTOR_OWN);
    EXPECT_EQ(str_vector_sort(&empty.v), 0);
    EXPECT_EQ(str_vector_unique(&empty.v), 0);
    EXPECT_EQ(empty.v.items, nullptr);
}

TEST(StrVector, MultiStringSplitStopsAtTheEmptyPartOrTheLimit)
{
    const char zz[] = "a\0bc\0\0";
    struct Case {
        size_t limit;
        strings want;
    };
    // The limit counts bytes. Five bytes cover "a", its NUL, "bc" and its NUL. A limit of 1 ends
    // before the NUL of "a", yet the part is still taken. Without a real limit, the empty part at
    // offset 5 ends the walk.
    const Case cases[] = {{SIZE_MAX, {"a", "bc"}}, {5, {"a", "bc"}}, {2, {"a"}}, {1, {"a"}}, {0, {}}};
    for (const Case &c : cases) {
        Vec vec(0);
        EXPECT_EQ(str_vector_split_zz(zz, c.limit, &vec.v), 0);
        EXPECT_EQ(entries(vec.v), c.want) << "limit " << c.limit;
    }
}

TEST(StrVector, AFailedAllocationLeavesTheVectorUsable)
{
    // Set before the vector allocates, so its memory comes from and returns to the same functions.
    // Nothing here removes them again, so the flag must be false when the test ends.
    pl_malloc_init(fail_malloc, fail_realloc, plain_free);
    Vec vec(STR_VECTOR_OWN);
    ASSERT_EQ(str_vector_push_back(&vec.v, "a"), 0);

    g_fail_alloc = true;
    // The array still has room, but an owning vector also needs memory for the copy of the text.
    EXPECT_EQ(str_vector_push_back(&vec.v, "b"), -1);
    // The old entry is expected to survive this, so the memory must be obtained before the
    // previous contents are dropped.
    EXPECT_EQ(str_vector_split("long enough text", " ", &vec.v), -1);
    EXPECT_EQ(str_split_esape("x \"y\"", " ", "\"", &vec.v), -1);
    EXPECT_EQ(str_vector_new(0), nullptr);
    g_fail_alloc = false;
    ASSERT_EQ(str_vector_term(&vec.v), 0);
    EXPECT_EQ(entries(vec.v), (strings{"a"}));

    Vec grow(0);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(str_vector_push_back(&grow.v, "x"), 0);
    g_fail_alloc = true;
    // The array is full, so both the push and the terminator need to grow it. On failure the count
    // and the capacity stay at 16.
    EXPECT_EQ(str_vector_push_back(&grow.v, "y"), -1);
    EXPECT_EQ(str_vector_term(&grow.v), -1);
    g_fail_alloc = false;
    EXPECT_EQ(grow.v.count, 16u);
    EXPECT_EQ(grow.v.capacity, 16u);
}
