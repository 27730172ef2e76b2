/*
 * Drives a growing text builder and a fixed-size buffer that keeps the newest lines. The builder
 * tests append, cut, format, replace and detach, and after most changes check that the bytes past
 * the text are zero up to the capacity. Replaceable allocators make chosen calls fail to show that
 * the builder then keeps its old text. The line buffer tests compare returned pointers with
 * offsets in the caller's array, since that buffer never allocates in them.
 */
#include "libpal/string/str_buf.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"

namespace {

// Every byte after the text up to the capacity is zero.
bool zero_after_text(const str_buf *sb)
{
    // Starting at len includes the terminator, so a true result also means that the text is ended.
    for (size_t i = sb->len; i < sb->cap; i++)
        if (sb->data[i] != 0)
            return false;
    return true;
}

}  // namespace

TEST(StrBuf, GrowsByFourBelow64KiBThenByTwo)
{
    str_buf *sb = str_buf_new();
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->cap, 4096u);
    EXPECT_EQ(str_buf_data(sb), nullptr);

    struct Step {
        size_t len;  // length reached
        size_t cap;  // capacity then
    };
    // The text needs one byte more for its NUL: 4095 characters fit in 4096 bytes, while 4096
    // characters cause growth.
    const Step steps[] = {{4095, 4096}, {4096, 16384}, {16383, 16384}, {16384, 65536},
                          {65535, 65536}, {65536, 131072}, {200000, 262144}};
    std::string chunk(300000, 'a');
    for (const Step &s : steps) {
        // Adds just the missing part, so each row continues from the length the previous one
        // reached.
        ASSERT_EQ(str_buf_add(sb, chunk.data(), s.len - sb->len), 0);
        EXPECT_EQ(sb->len, s.len);
        EXPECT_EQ(sb->cap, s.cap) << "at " << s.len;
        EXPECT_EQ(strlen(sb->data), s.len);
        EXPECT_TRUE(zero_after_text(sb));
    }
    str_buf_free(sb);
}

TEST(StrBuf, OneAddThatNeedsSeveralStepsGrowsPastTheNeed)
{
    str_buf *sb = str_buf_new();
    std::string big(70000, 'b');
    // 70000 characters do not fit after one or two steps, so the growth has to repeat within a
    // single call.
    ASSERT_EQ(str_buf_adds(sb, big.c_str()), 0);
    EXPECT_EQ(sb->cap, 131072u);  // 4096 -> 16384 -> 65536 -> 131072
    EXPECT_TRUE(zero_after_text(sb));
    str_buf_free(sb);
}

TEST(StrBuf, AppendFormatCutAndClear)
{
    str_buf *sb = str_buf_new();
    EXPECT_EQ(str_buf_add(sb, "zz", 0), 0);
    EXPECT_EQ(sb->len, 0u);
    EXPECT_EQ(str_buf_adds(sb, "ab"), 0);
    EXPECT_EQ(str_buf_addc(sb, 'c'), 0);
    EXPECT_EQ(str_buf_printf(sb, "%d-%s", 7, "x"), 3);
    EXPECT_STREQ(str_buf_data(sb), "abc7-x");

    str_buf_del_last(sb);
    EXPECT_STREQ(sb->data, "abc7-");
    // The number counts characters to remove from the end, not the length to keep.
    str_buf_cut(sb, 2);
    EXPECT_STREQ(sb->data, "abc");
    EXPECT_EQ(sb->len, 3u);
    EXPECT_TRUE(zero_after_text(sb));
    str_buf_cut(sb, 10);
    EXPECT_EQ(sb->len, 0u);
    // An empty builder reports no text through str_buf_data, although its data field still points
    // to an empty string.
    EXPECT_EQ(str_buf_data(sb), nullptr);
    str_buf_del_last(sb);
    EXPECT_EQ(sb->len, 0u);

    EXPECT_EQ(str_buf_adds(sb, "abcdef"), 0);
    str_buf_clear(sb);
    EXPECT_EQ(sb->len, 0u);
    EXPECT_STREQ(sb->data, "");
    EXPECT_TRUE(zero_after_text(sb));

    EXPECT_EQ(str_buf_addc_not_exist_tail(sb, '\n'), 0);
    // The tail is already a line feed, so this call succeeds without adding a second one.
    EXPECT_EQ(str_buf_addc_not_exist_tail(sb, '\n'), 0);
    EXPECT_STREQ(sb->data, "\n");
    str_buf_free(sb);
    str_buf_free(nullptr);
}

TEST(StrBuf, PrintfAppendsShortLongAndSelfReferringTexts)
{
    str_buf *sb = str_buf_new();
    std::string fill(4094, 'f');
    str_buf_adds(sb, fill.c_str());
    // One character still fits before the capacity; the next one grows it.
    EXPECT_EQ(str_buf_addc(sb, 'a'), 0);
    EXPECT_EQ(sb->cap, 4096u);
    EXPECT_EQ(str_buf_addc(sb, 'b'), 0);
    EXPECT_EQ(sb->cap, 16384u);
    EXPECT_EQ(sb->len, 4096u);
    EXPECT_TRUE(zero_after_text(sb));

    str_buf_clear(sb);
    std::string long_word(1000, 'w');
    EXPECT_EQ(str_buf_printf(sb, "<%s>", long_word.c_str()), 1002);
    EXPECT_EQ(sb->data, "<" + long_word + ">");

    // An argument inside the builder is read before anything is appended.
    str_buf_clear(sb);
    str_buf_adds(sb, "ab");
    // Both arguments point into the buffer being extended. Reading them late would pick up text
    // that this very call had added.
    EXPECT_EQ(str_buf_printf(sb, "-%s-%s", sb->data, sb->data), 6);
    EXPECT_STREQ(sb->data, "ab-ab-ab");
    EXPECT_EQ(str_buf_printf(sb, "%s", ""), 0);
    EXPECT_EQ(sb->len, 8u);
    EXPECT_TRUE(zero_after_text(sb));
    str_buf_free(sb);
}

TEST(StrBuf, AppendingItsOwnTextSurvivesGrowth)
{
    str_buf *sb = str_buf_new();
    ASSERT_NE(sb, nullptr);
    std::string want(3000, 'a');
    ASSERT_EQ(str_buf_adds(sb, want.c_str()), 0);
    // 3000 + 3000 characters and the NUL exceed 4096, so the block may move during the add while
    // the source pointer still refers to the old one.
    ASSERT_EQ(str_buf_add(sb, sb->data, sb->len), 0);  // needs more than 4096 bytes
    want += want;
    EXPECT_EQ(std::string(sb->data, sb->len), want);
    str_buf_free(sb);
}

TEST(StrBuf, DetachHandsOverTheTextOrNoneWhenEmpty)
{
    str_buf *sb = str_buf_new();
    str_buf_adds(sb, "kept");
    // Detaching passes the text to the caller, who releases it with os_free. The builder is not
    // used again after that.
    char *text = str_buf_detach(sb);
    EXPECT_STREQ(text, "kept");
    os_free(text);

    EXPECT_EQ(str_buf_detach(str_buf_new()), nullptr);

    sb = str_buf_new();
    str_buf_adds(sb, "gone");
    str_buf_clear(sb);
    // Unlike str_buf_detach, this form returns an allocated empty string for an empty builder, and
    // that string has to be freed as well.
    text = str_buf_detach2(sb);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    os_free(text);

    sb = str_buf_new();
    str_buf_adds(sb, "kept");
    text = str_buf_detach2(sb);
    EXPECT_STREQ(text, "kept");
    os_free(text);
}

TEST(StrBufReplace, WritesTheReplacedTextBack)
{
    str_buf *sb = str_buf_new();
    str_buf_adds(sb, "a.b.c");
    EXPECT_EQ(str_buf_replace(sb, ".", "::"), 0);
    EXPECT_STREQ(sb->data, "a::b::c");
    EXPECT_EQ(sb->len, 7u);

    // Shorter: the old tail is zeroed.
    EXPECT_EQ(str_buf_replace(sb, "::", ""), 0);
    EXPECT_STREQ(sb->data, "abc");
    EXPECT_EQ(sb->len, 3u);
    EXPECT_TRUE(zero_after_text(sb));

    // An empty search text matches nothing and the call still reports success.
    EXPECT_EQ(str_buf_replace(sb, "", "x"), 0);
    EXPECT_STREQ(sb->data, "abc");

    // Longer than the capacity: the builder grows by its rule.
    std::string dots(2000, '.');
    str_buf_clear(sb);
    str_buf_adds(sb, dots.c_str());
    // 4000 characters and the NUL stay within 4096. The next call adds one character for each of
    // the 2000 b's, and 6001 bytes need the next capacity.
    EXPECT_EQ(str_buf_replace(sb, ".", "ab"), 0);
    EXPECT_EQ(sb->len, 4000u);
    EXPECT_EQ(sb->cap, 4096u);
    EXPECT_EQ(str_buf_replace(sb, "b", "bc"), 0);
    EXPECT_EQ(sb->len, 6000u);
    EXPECT_EQ(sb->cap, 16384u);
    EXPECT_EQ(strspn(sb->data, "abc"), 6000u);
    EXPECT_TRUE(zero_after_text(sb));

    str_buf_clear(sb);
    EXPECT_EQ(str_buf_replace(sb, "a", "b"), 0);
    EXPECT_EQ(str_buf_data(sb), nullptr);
    str_buf_free(sb);
}

namespace {

// Switches read by the allocators below; each is set just around the calls that should fail.
bool g_fail_malloc, g_fail_realloc;
void *fail_malloc(size_t n) { return g_fail_malloc ? nullptr : malloc(n); }
// A size of 0 is raised to 1, since realloc with 0 may return null and look like a failure.
void *fail_realloc(void *p, size_t n) { return g_fail_realloc ? nullptr : realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

}  // namespace

TEST(StrBufReplace, ShortMemoryLeavesTheBuilderUnchanged)
{
    // Installed before the builder is made, so that its memory is obtained and released by the
    // same set of functions. With both switches off they act like the standard ones.
    pl_malloc_init(fail_malloc, fail_realloc, plain_free);
    str_buf *sb = str_buf_new();
    str_buf_adds(sb, "a.b");
    g_fail_malloc = true;
    EXPECT_EQ(str_buf_replace(sb, ".", ":"), -1);
    g_fail_malloc = false;
    EXPECT_STREQ(sb->data, "a.b");

    // The new text is made, but the builder cannot grow to hold it.
    std::string dots(3000, '.');
    str_buf_clear(sb);
    str_buf_adds(sb, dots.c_str());
    // Just realloc fails here: the 6000-character text can be built with malloc, but the builder's
    // 4096 bytes can't be enlarged.
    g_fail_realloc = true;
    EXPECT_EQ(str_buf_replace(sb, ".", "ab"), -1);
    // A plain add past the capacity depends on the same growth and has to leave the text alone
    // too.
    EXPECT_EQ(str_buf_add(sb, dots.data(), 2000), -1);
    g_fail_realloc = false;
    EXPECT_EQ(sb->data, dots);
    EXPECT_EQ(sb->len, 3000u);
    EXPECT_EQ(sb->cap, 4096u);
    EXPECT_TRUE(zero_after_text(sb));
    str_buf_free(sb);
}

TEST(StrTail, DropsWholeOldestLinesToMakeRoom)
{
    char buf[16];
    str_tail t;
    str_tail_init(&t, buf, sizeof buf);
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(str_tail_add(&t, "one\n"), buf);
    EXPECT_EQ(str_tail_add(&t, "two\n"), buf + 4);
    EXPECT_EQ(str_tail_add(&t, "six\n"), buf + 8);
    EXPECT_EQ(t.used, 12u);

    // 12 + 4 + 1 > 16: the first line goes.
    EXPECT_EQ(str_tail_add(&t, "ten\n"), buf + 8);
    EXPECT_STREQ(buf, "two\nsix\nten\n");
    EXPECT_EQ(t.used, 12u);

    // Just enough lines go for the new text to fit.
    EXPECT_EQ(str_tail_add(&t, "eleven\n"), buf + 8);
    EXPECT_STREQ(buf, "six\nten\neleven\n");

    // The newest line is kept even when it is longer than all that is held.
    EXPECT_EQ(str_tail_add(&t, "abcdefghijklm\n"), buf);
    EXPECT_STREQ(buf, "abcdefghijklm\n");
    EXPECT_EQ(t.used, 14u);
}

TEST(StrTail, RefusesATextThatCannotBePlaced)
{
    char buf[16];
    str_tail t;
    str_tail_init(&t, buf, sizeof buf);
    EXPECT_EQ(str_tail_add(&t, "0123456789abcdef"), nullptr);  // no room for the NUL
    EXPECT_EQ(t.used, 0u);
    // 15 characters and the NUL fill the buffer exactly.
    EXPECT_EQ(str_tail_add(&t, "0123456789abcde"), buf);

    // A full buffer without a line feed keeps its text.
    EXPECT_EQ(str_tail_add(&t, "x"), nullptr);
    EXPECT_STREQ(buf, "0123456789abcde");

    // Not enough whole lines to drop: the held text ends without a line feed.
    str_tail_init(&t, buf, sizeof buf);
    str_tail_add(&t, "ab\ncdefghijkl");
    // Dropping "ab\n" would still leave 10 + 8 + 1 = 19 bytes. The refusal keeps that line too, so
    // room is worked out before anything is removed.
    EXPECT_EQ(str_tail_add(&t, "mnopqrst"), nullptr);
    EXPECT_STREQ(buf, "ab\ncdefghijkl");

    str_tail_init(&t, nullptr, 0);
    // Even an empty text needs one byte for its NUL.
    EXPECT_EQ(str_tail_add(&t, ""), nullptr);
}
