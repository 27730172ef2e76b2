/*
 * Checks the bounded copy functions and the growable byte buffer. The copy tests run a table of
 * sizes through a strict form, which fails when the text does not fit, and a truncating form,
 * which cuts it and still ends with a NUL if there is room for one byte. The buffer tests follow
 * length and capacity through adds, reserves, clears and resets. The last test swaps the allocator
 * for one whose realloc can be made to fail.
 */
#include "libpal/memory/mem_str.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

// A negative result has no length to read, so it becomes an empty string and can be compared with
// the empty text in the failing cases.
std::string bytes(const char *buf, int n) { return n < 0 ? "" : std::string(buf, (size_t)n); }

bool g_fail_realloc;
void *plain_malloc(size_t n) { return malloc(n); }
// The flag is looked at on each call, so a test can turn failure on and off after the hooks are
// installed. A size of 0 is raised to 1 because realloc with 0 may free the block and return null,
// which would look like a failure.
void *fail_realloc(void *p, size_t n) { return g_fail_realloc ? nullptr : realloc(p, n ? n : 1); }
void plain_free(void *p) { free(p); }

}  // namespace

TEST(MemCatStrs, CopiesEachTextWithItsNul)
{
    struct Case {
        size_t size;
        bool strict;
        int rc;
        std::string want;
    };
    // The two texts need 2 + 3 = 5 bytes with their NULs. With 4 bytes the truncating form stores
    // "a" and its NUL, then has 2 left for "b" and a NUL. The wanted strings are built with a
    // length because they hold NULs inside.
    const Case cases[] = {
        {5, true, 5, std::string("a\0bc\0", 5)},
        {9, true, 5, std::string("a\0bc\0", 5)},
        {4, true, -1, ""},
        {5, false, 5, std::string("a\0bc\0", 5)},
        {4, false, 4, std::string("a\0b\0", 4)},
        {2, false, 2, std::string("a\0", 2)},
        {1, false, 1, std::string("\0", 1)},
        {0, false, 0, ""},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        char buf[16];
        memset(buf, 'X', sizeof buf);
        int rc = c.strict ? mem_cat_strs(buf, c.size, "a", "bc", nullptr) : mem_cat_strs2(buf, c.size, "a", "bc", nullptr);
        EXPECT_EQ(rc, c.rc) << c.size << " strict=" << c.strict;
        EXPECT_EQ(bytes(buf, rc), c.want) << c.size << " strict=" << c.strict;
        // The buffer is larger than the biggest size in the table, so this index is the first byte
        // the call must leave alone.
        EXPECT_EQ(buf[c.size], 'X') << "wrote past the buffer of " << c.size;
        EXPECT_EQ(cap.contains("expr[slen <= blen]: assert failed\n"), c.rc < 0);
    }
}

TEST(MemCatStrs, TruncatingFormCutsTheTextThatDoesNotFit)
{
    char buf[3];
    EXPECT_EQ(mem_cat_strs2(buf, sizeof buf, "abc", nullptr), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("ab\0", 3));
}

TEST(MemCatIov, CopiesPiecesOneAfterTheOther)
{
    const mem_iov pieces[] = {{"key", 3}, {"=", 1}, {"value", 5}};
    struct Case {
        size_t size;
        bool strict;
        int rc;
        std::string want;
    };
    // An exact fit returns 9 with no NUL added. Once text is cut, the last byte goes to the NUL
    // and is counted: size 8 holds 7 characters and the NUL. Size 3 gives "ke", not "key", for the
    // same reason.
    const Case cases[] = {
        {9, true, 9, "key=value"},
        {8, true, -1, ""},
        {8, false, 8, std::string("key=val\0", 8)},
        {4, false, 4, std::string("key\0", 4)},
        {3, false, 3, std::string("ke\0", 3)},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        char buf[16];
        memset(buf, 'X', sizeof buf);
        int rc = c.strict ? mem_cat_iov(buf, c.size, pieces, 3) : mem_cat_iov2(buf, c.size, pieces, 3);
        EXPECT_EQ(rc, c.rc) << c.size << " strict=" << c.strict;
        EXPECT_EQ(bytes(buf, rc), c.want) << c.size << " strict=" << c.strict;
        EXPECT_EQ(buf[c.size], 'X');
        EXPECT_EQ(cap.contains("expr[slen <= blen]: assert failed\n"), c.rc < 0);
    }
}

TEST(ByteBuf, AddGrowsToTwiceTheNeedInWholePages)
{
    byte_buf b;
    ASSERT_EQ(byte_buf_init(&b, 0), 0);
    EXPECT_EQ(b.cap, 0u);
    std::string big(5000, 'x');
    EXPECT_EQ(byte_buf_add(&b, big.data(), big.size()), 0);
    EXPECT_EQ(b.len, 5000u);
    // The need is 5000 bytes and a NUL, 5001. Twice that is 10002, which rounds up to three pages
    // of 4096.
    EXPECT_EQ(b.cap, 12288u);
    EXPECT_EQ(b.data[5000], '\0');
    EXPECT_EQ(std::string(b.data), big);
    byte_buf_exit(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.cap, 0u);
}

TEST(ByteBuf, AppendingItsOwnBytesSurvivesGrowth)
{
    byte_buf b{};
    byte_buf_init(&b, 0);
    std::string a(3000, 'a');
    ASSERT_EQ(byte_buf_add(&b, a.data(), a.size()), 0);
    ASSERT_EQ(byte_buf_add(&b, b.data, b.len), 0);
    EXPECT_EQ(std::string(b.data, b.len), a + a);
    byte_buf_exit(&b);
}

TEST(ByteBuf, SmallAddsShareTheFirstPage)
{
    byte_buf b;
    ASSERT_EQ(byte_buf_init(&b, 1), 0);
    EXPECT_EQ(b.cap, 4096u);
    EXPECT_STREQ(b.data, "");
    EXPECT_EQ(byte_buf_add(&b, "ab", 2), 0);
    EXPECT_EQ(byte_buf_add(&b, "cd", 2), 0);
    EXPECT_EQ(byte_buf_add(&b, nullptr, 0), 0);
    EXPECT_STREQ(b.data, "abcd");
    EXPECT_EQ(b.cap, 4096u);

    // Filling the page leaves no room for the next NUL: it grows to twice
    // the need, 8194, in whole pages.
    std::string fill(4091, 'y');
    EXPECT_EQ(byte_buf_add(&b, fill.data(), fill.size()), 0);
    // 4 + 4091 bytes and the NUL take exactly 4096, so this add still fits.
    EXPECT_EQ(b.len, 4095u);
    EXPECT_EQ(b.cap, 4096u);
    EXPECT_EQ(byte_buf_add(&b, "z", 1), 0);
    EXPECT_EQ(b.cap, 12288u);
    EXPECT_EQ(b.data[4096], '\0');

    EXPECT_EQ(byte_buf_clear(&b), 0);
    EXPECT_EQ(b.len, 0u);
    EXPECT_STREQ(b.data, "");
    EXPECT_EQ(b.cap, 12288u);
    byte_buf_exit(&b);
}

TEST(ByteBuf, ReserveRoundsUpAndNeverShrinks)
{
    byte_buf b;
    byte_buf_init(&b, 0);
    struct Case {
        size_t n, cap;
    };
    // The cases run on one buffer, so each starts from the capacity the previous one left; the
    // last shows that a small request keeps 8192. Reserve rounds up to whole pages but does not
    // double.
    const Case cases[] = {{0, 0}, {1, 4096}, {4096, 4096}, {4097, 8192}, {100, 8192}};
    for (const Case &c : cases) {
        EXPECT_EQ(byte_buf_reserve(&b, c.n), 0);
        EXPECT_EQ(b.cap, c.cap) << c.n;
    }
    EXPECT_EQ(byte_buf_set_len(&b, 9000), 0);
    EXPECT_EQ(b.len, 9000u);
    EXPECT_EQ(b.cap, 12288u);
    byte_buf_exit(&b);
}

TEST(ByteBuf, ResetForgetsDataTheOwnerTook)
{
    byte_buf b;
    byte_buf_init(&b, 0);
    byte_buf_add(&b, "kept", 4);
    char *taken = b.data;
    // Reset drops the pointer without freeing it. The block now belongs to the caller, who must
    // release it with os_free.
    byte_buf_reset(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.cap, 0u);
    EXPECT_EQ(byte_buf_clear(&b), 0);
    EXPECT_STREQ(taken, "kept");
    os_free(taken);
}

TEST(ByteBuf, FailedGrowthKeepsTheBytes)
{
    byte_buf b;
    byte_buf_init(&b, 0);
    byte_buf_add(&b, "abc", 3);
    pl_malloc_init(plain_malloc, fail_realloc, plain_free);
    g_fail_realloc = true;
    std::string big(5000, 'x');
    EXPECT_EQ(byte_buf_add(&b, big.data(), big.size()), -1);
    EXPECT_EQ(byte_buf_set_len(&b, 5000), -1);
    // The hooks stay in place for byte_buf_exit, so failure is switched off before going on.
    g_fail_realloc = false;
    EXPECT_EQ(b.len, 3u);
    EXPECT_EQ(b.cap, 4096u);
    EXPECT_STREQ(b.data, "abc");
    byte_buf_exit(&b);
}
