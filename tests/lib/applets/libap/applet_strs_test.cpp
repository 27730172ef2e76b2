/*
 * Checks the string lookups and the small linked list on fixed inputs. Pointer results are
 * compared by address, so a helper must return a place inside its input and not a copy. Failed
 * lookups give a null pointer or -1.
 */
#include "applets/libap/applet_strs.h"

#include <gtest/gtest.h>

#include <string>

#include "applet_body.h"
#include "applets/libap/applet_slist.h"
#include "std_capture.h"

namespace {

TEST(Strs, PrefixesSuffixesAndLastCharacters)
{
    const char *t = "abc.txt";
    EXPECT_EQ(str_last_char_is(t, 't'), t + 6);
    EXPECT_EQ(str_last_char_is(t, 'x'), nullptr);
    // An empty string has no last character, so its terminator does not count as one.
    EXPECT_EQ(str_last_char_is("", '\0'), nullptr);
    EXPECT_EQ(str_after_prefix(t, "abc"), t + 3);
    EXPECT_EQ(str_after_prefix(t, "abd"), nullptr);
    EXPECT_EQ(str_suffix_start(t, ".txt"), t + 3);
    EXPECT_EQ(str_suffix_start(t, "long.abc.txt"), nullptr);
    // An empty suffix matches at the terminator, seven characters in.
    EXPECT_EQ(str_suffix_start(t, ""), t + 7);
    const char *n = "_a1b-c";
    // The name stops at '-', four characters in. A digit may follow but not begin a name, so
    // "1abc" ends where it starts.
    EXPECT_EQ(name_end(n), n + 4);
    const char *digit = "1abc";
    EXPECT_EQ(name_end(digit), digit);
    char buf[4];
    EXPECT_EQ(mem_copy_end(buf, "xyz", 3), buf + 3);
}

TEST(Strs, VectorAndMultiStringLookups)
{
    const char *vec[] = {"size", "sizes", "name", nullptr};
    EXPECT_EQ(str_array_index(vec, "sizes"), 1);
    EXPECT_EQ(str_array_index(vec, "siz"), -1);
    EXPECT_EQ(str_array_prefix_index(vec, "na"), 2);
    // An empty prefix fits all three entries and so selects none.
    EXPECT_EQ(str_array_prefix_index(vec, ""), -1);
    EXPECT_EQ(str_array_count(const_cast<char *const *>(vec)), 3);

    // Each entry ends in a zero byte, and the literal's own terminator adds the empty entry that
    // closes the list.
    static const char multi[] = "size\0sizes\0name\0";
    struct Case {
        const char *text;
        int index, prefix;
    };
    const Case cases[] = {
        {"size", 0, 0},   // an exact match wins over longer entries
        {"si", -1, -1},   // ambiguous
        {"n", -1, 2},     // the only one that begins so
        {"sizes", 1, 1},
        {"", -1, -1},
        {"x", -1, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(multistr_index(multi, c.text), c.index) << c.text;
        EXPECT_EQ(multistr_prefix_index(multi, c.text), c.prefix) << c.text;
    }
    EXPECT_STREQ(multistr_nth(multi, 2), "name");
    EXPECT_STREQ(multistr_nth(multi, 7), "") << "stops at the end";
}

class Slist : public StdCapture {};

TEST_F(Slist, ListsKeepTheirOrder)
{
    char a[] = "a", b[] = "b", c[] = "c";
    applet_slist *l = nullptr;
    slist_append(&l, b);
    slist_append(&l, c);
    // The new node is kept so that it can be unlinked after the reversal has moved it to the end.
    applet_slist *front = slist_push(&l, a);
    EXPECT_EQ(slist_find_text(l, "c")->data, c);
    EXPECT_EQ(slist_find_text(l, "d"), nullptr);
    l = slist_reverse(l);
    EXPECT_EQ(l->data, c);
    slist_unlink(&l, front);
    // Unlinking a null node changes nothing: c and b are still popped below.
    slist_unlink(&l, nullptr);
    EXPECT_EQ(slist_pop(&l), c);
    EXPECT_EQ(slist_pop(&l), b);
    EXPECT_EQ(slist_pop(&l), nullptr);
    // Static, because a lambda passed as a plain function pointer cannot capture a local.
    static int freed;
    slist_append(&l, a);
    slist_append(&l, b);
    slist_free_all(l, [](void *) { freed++; });
    EXPECT_EQ(freed, 2);
}

}  // namespace
