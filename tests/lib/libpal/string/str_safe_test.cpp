/*
 * Pins down the bounded copy, append and format functions, in their strict and truncating forms,
 * with return code, buffer content, errno and log output checked together. On overflow the strict
 * copies and formats empty the buffer and log the sizes, while the truncating ones keep what fits
 * and stay silent. Appending formatted text differs: its strict form keeps the old text. A second
 * group covers the allocating helpers, which end the process on failure and therefore run as exit
 * tests in a child process.
 */
#include "libpal/string/str_safe.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

// What a failed check or an overflow leaves in the log: nothing (msg none),
// or the message at err with tag "pal" and, when asked, the stack line.
void expect_log(const LogCapture &cap, const char *msg, bool stack = true)
{
    if (!msg) {
        EXPECT_TRUE(cap.lines().empty()) << cap.text();
        return;
    }
    // ASSERT leaves this helper when the count is wrong, so the indexing below cannot run past the
    // captured lines. The calling test still continues.
    ASSERT_EQ(cap.lines().size(), stack ? 2u : 1u) << cap.text();
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    EXPECT_EQ(cap.lines()[0].tag, "pal");
    EXPECT_EQ(cap.lines()[0].text, msg);
    if (stack) {
        // rfind with position 0 can match at the start of the line only, which makes it a prefix
        // test.
        EXPECT_EQ(cap.lines()[1].text.rfind('[', 0), 0u) << cap.lines()[1].text;
    }
}

// A wide character no multibyte text can hold: the C library's formatter
// fails on it (EILSEQ) without allocating.
const wchar_t k_bad_wide[] = {(wchar_t)0x7fffffff, 0};

// Whether an absurd allocation returns none here instead of ending the
// process in the address sanitizer.
bool huge_allocation_returns_none()
{
#ifdef __SANITIZE_ADDRESS__
    // Without this option the sanitizer stops the process itself, with another message and status
    // than the tests expect.
    const char *opts = getenv("ASAN_OPTIONS");
    return opts && strstr(opts, "allocator_may_return_null=1");
#else
    return true;
#endif
}

using bounded_fn = int (*)(char *, size_t, const char *);

// Adapts str_catchr to the signature the table needs by passing the first character. An empty
// source passes 0, which must leave the text as it was.
int catchr_first(char *dst, size_t size, const char *src) { return str_catchr(dst, size, src[0]); }

}  // namespace

TEST(StrSafe, CopyAndConcatStrictEmptyOnOverflowTruncatingCut)
{
    struct Case {
        const char *name;
        bounded_fn fn;
        const char *init;
        size_t size;
        const char *src;
        int rc;
        const char *want;
        const char *msg;
    };
    // An append counts the old text as well: "abc" and "def" with the NUL need 7 bytes, one more
    // than the size of 6. The logged head shows the appended source alone.
    const Case cases[] = {
        {"copy", str_safecopy, "", 8, "abcdefgh", ERANGE, "", "need_size=9 buf_size=8 head=[abcdefgh]\n"},
        {"copy2", str_safecopy2, "", 8, "abcdefgh", 0, "abcdefg", nullptr},
        {"copy", str_safecopy, "", 8, "abcdefg", 0, "abcdefg", nullptr},
        {"copy2", str_safecopy2, "", 8, "abcdefg", 0, "abcdefg", nullptr},
        {"copy", str_safecopy, "", 1, "", 0, "", nullptr},
        {"cat", str_safecat, "abc", 6, "def", ERANGE, "", "need_size=7 buf_size=6 head=[def]\n"},
        {"cat2", str_safecat2, "abc", 6, "def", 0, "abcde", nullptr},
        {"cat", str_safecat, "abc", 6, "de", 0, "abcde", nullptr},
        {"cat2", str_safecat2, "abc", 6, "de", 0, "abcde", nullptr},
        {"cat", str_safecat, "abcde", 6, "", 0, "abcde", nullptr},
        {"catchr", catchr_first, "abc", 8, "d", 0, "abcd", nullptr},
        {"catchr", catchr_first, "abc", 8, "", 0, "abc", nullptr},
        {"catchr", catchr_first, "abc", 4, "d", ERANGE, "", "need_size=5 buf_size=4 head=[d]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.init + " + " + c.src);
        // The array is larger than any size in the table, so the byte at c.size is a marker that
        // belongs to the test and not to the function.
        char buf[16];
        memset(buf, 'X', sizeof buf);
        strcpy(buf, c.init);
        // Cleared so that a value left by an earlier case cannot satisfy the errno check below.
        errno = 0;
        LogCapture cap;
        EXPECT_EQ(c.fn(buf, c.size, c.src), c.rc);
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(buf[c.size], 'X');  // nothing written past the size
        if (c.rc) {
            EXPECT_EQ(errno, c.rc);
        }
        expect_log(cap, c.msg);
    }
}

TEST(StrSafe, OverflowHeadIsFirst31CharactersWithoutLineBreaks)
{
    std::string src = "one\r\ntwo" + std::string(40, 'x');
    char buf[8];
    LogCapture cap;
    EXPECT_EQ(str_safecopy(buf, sizeof buf, src.c_str()), ERANGE);
    // The 31 characters kept are the 8 of "one\r\ntwo" and 23 of the filler; removing the two
    // breaks leaves 29. The source has 48 characters, hence need_size=49.
    std::string head = "onetwo" + std::string(31 - 8, 'x');  // cut at 31, then the breaks go
    expect_log(cap, ("need_size=49 buf_size=8 head=[" + head + "]\n").c_str());
}

TEST(StrSafe, MessagesNameTheFunctionThatChecked)
{
    LogCapture cap(LOG2_P_FUNC);
    char buf[4];
    str_safecopy(buf, sizeof buf, "abcd");
    // The failed copy above has emptied the buffer, so this append starts from length 0 and also
    // reports 5 rather than a larger need.
    str_safecat(buf, sizeof buf, "abcd");
    str_sprintf_s(buf, sizeof buf, "%s", "abcd");
    str_sprintf_s(nullptr, sizeof buf, "%s", "abcd");
    const char *want[] = {"str_safecopy_imp(): need_size=5", "str_safecat_imp(): need_size=5",
                          "str_vsprintf_s_imp(): need_size=5", "str_sprintf_s(): expr[expr_val]"};
    // Each of the three overflows logs a message and a stack line, and the refused argument logs
    // one line: 3 * 2 + 1 = 7. The messages therefore sit at indexes 0, 2, 4 and 6.
    ASSERT_EQ(cap.lines().size(), 7u) << cap.text();  // three with a stack line
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(cap.lines()[i < 3 ? 2 * i : 6].text.rfind(want[i], 0), 0u) << cap.text();
}

TEST(StrSafe, CopyOntoItselfTouchesNothing)
{
    char buf[4] = {'a', 'b', 'c', 'd'};  // not even terminated
    LogCapture cap;
    errno = 0;
    EXPECT_EQ(str_safecopy(buf, sizeof buf, buf), 0);
    // Equal pointers are accepted before the null and size checks, otherwise this call would give
    // EINVAL.
    EXPECT_EQ(str_safecopy(nullptr, 0, nullptr), 0);
    EXPECT_EQ(str_safecopy2(nullptr, 8, nullptr), 0);
    EXPECT_EQ(memcmp(buf, "abcd", 4), 0);
    EXPECT_EQ(errno, 0);
    expect_log(cap, nullptr);
}

TEST(StrSafe, BadArgumentsGiveEinvalWithTheCondition)
{
    // The log quotes the checked condition as source text, so rewording a condition in the
    // implementation breaks these strings.
    const char *dest = "expr[expr_val]: (dest) != NULL && (size) > 0\n";
    const char *src = "expr[expr_val]: (src) != NULL\n";
    const char *term = "expr[expr_val]: (\"String is not null terminated\" && 0)\n";
    struct Case {
        const char *name;
        // Lambdas without captures convert to this pointer type, which lets functions with
        // different parameters, variadic ones included, share one table.
        int (*call)(char *buf, size_t size);
        bool no_buf;
        size_t size;
        const char *msg;
        const char *want;  // the buffer afterwards
    };
    // A missing source or an unterminated destination still leaves a usable buffer, which is
    // emptied. With size 0 nothing may be written, so "abcd" stays.
    const Case cases[] = {
        {"copy none", [](char *b, size_t n) { return str_safecopy(b, n, "a"); }, true, 8, dest, nullptr},
        {"copy2 size 0", [](char *b, size_t n) { return str_safecopy2(b, n, "a"); }, false, 0, dest, "abcd"},
        {"copy src none", [](char *b, size_t n) { return str_safecopy(b, n, nullptr); }, false, 8, src, ""},
        {"cat none", [](char *b, size_t n) { return str_safecat(b, n, "a"); }, true, 8, dest, nullptr},
        {"cat2 src none", [](char *b, size_t n) { return str_safecat2(b, n, nullptr); }, false, 8, src, ""},
        {"cat unterminated", [](char *b, size_t n) { return str_safecat(b, n, "a"); }, false, 4, term, ""},
        {"cat2 unterminated", [](char *b, size_t n) { return str_safecat2(b, n, "a"); }, false, 4, term, ""},
        {"catchr none", [](char *b, size_t n) { return str_catchr(b, n, 'a'); }, true, 8, dest, nullptr},
        {"sprintf none", [](char *b, size_t n) { return str_sprintf_s(b, n, "%d", 1); }, true, 8, dest, nullptr},
        {"sprintf2 size 0", [](char *b, size_t n) { return str_sprintf_s2(b, n, "%d", 1); }, false, 0, dest,
         "abcd"},
        {"strcat_printf none", [](char *b, size_t n) { return strcat_printf(b, n, "%d", 1); }, true, 8, dest,
         nullptr},
        {"strcat_printf2 size 0", [](char *b, size_t n) { return strcat_printf2(b, n, "%d", 1); }, false, 0,
         dest, "abcd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
        buf[4] = 0;
        // Overwriting the NUL at index 4 leaves no terminator within the size of 4 that these
        // cases pass.
        if (strstr(c.name, "unterminated"))
            buf[4] = 'e';
        errno = 0;
        LogCapture cap;
        EXPECT_EQ(c.call(c.no_buf ? nullptr : buf, c.size), EINVAL);
        EXPECT_EQ(errno, EINVAL);
        if (c.want) {
            EXPECT_STREQ(buf, c.want);
        }
        // Argument failures log the condition without a stack line, unlike overflows.
        expect_log(cap, c.msg, false);
    }
}

TEST(StrSafe, CopyLenGivesTheLengthOrTheSizeOnFailure)
{
    char buf[8];
    EXPECT_EQ(str_safecopy_len(buf, "abc", sizeof buf), 3u);
    // A cut copy returns the length actually stored, 7 in 8 bytes, and not the length of the
    // source.
    EXPECT_EQ(str_safecopy_len(buf, "abcdefghij", sizeof buf), 7u);
    EXPECT_STREQ(buf, "abcdefg");
    LogCapture cap;
    // A result equal to the size cannot be a stored length, since the NUL needs one byte, so
    // callers can tell failure from a full buffer.
    EXPECT_EQ(str_safecopy_len(buf, nullptr, sizeof buf), sizeof buf);
    EXPECT_EQ(str_safecopy_len(nullptr, nullptr, 5), 5u);
}

TEST(StrSafe, FormatStrictReturnsNeededLengthTruncatingTheCut)
{
    struct Case {
        int strict;
        size_t size;
        int rc;
        const char *want;
        const char *msg;
    };
    // "12345" needs 6 bytes. With size 4 the strict form returns 5, the length the whole text
    // would have, and empties the buffer; the truncating form returns 3, the length it stored.
    const Case cases[] = {
        {1, 4, 5, "", "need_size=6 buf_size=4 fmt=[%d]\n"},
        {0, 4, 3, "123", nullptr},
        {1, 5, 5, "", "need_size=6 buf_size=5 fmt=[%d]\n"},
        {0, 5, 4, "1234", nullptr},
        {1, 6, 5, "12345", nullptr},
        {0, 6, 5, "12345", nullptr},
        {0, 1, 0, "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.strict) + " size " + std::to_string(c.size));
        char buf[8];
        memset(buf, 'X', sizeof buf);
        LogCapture cap;
        int rc = c.strict ? str_sprintf_s(buf, c.size, "%d", 12345) : str_sprintf_s2(buf, c.size, "%d", 12345);
        EXPECT_EQ(rc, c.rc);
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(buf[c.size], 'X');
        expect_log(cap, c.msg);
    }
}

TEST(StrSafe, FormatFailureEmptiesTheBufferAndLogsErrno)
{
    for (int strict : {1, 0}) {
        char buf[8] = "old";
        LogCapture cap;
        // The wide character cannot be converted, so the formatter itself fails. Both forms must
        // then act alike, with a negative result and an emptied buffer.
        int rc = strict ? str_sprintf_s(buf, sizeof buf, "%ls", k_bad_wide)
                        : str_sprintf_s2(buf, sizeof buf, "%ls", k_bad_wide);
        EXPECT_LT(rc, 0);
        EXPECT_STREQ(buf, "");
        std::string msg = "buf_size=8 fmt=[%ls] eno=[" + std::to_string(EILSEQ) + "] [" + strerror(EILSEQ) + "]\n";
        expect_log(cap, msg.c_str());
    }
}

TEST(StrSafe, AppendFormattedKeepsTheOldTextOnOverflow)
{
    struct Case {
        int strict;
        const char *init;
        size_t size;
        int rc;
        const char *want;
        const char *msg;
    };
    // The logged buf_size is the room left and not the full size: "ab" in 4 bytes leaves 2, while
    // "cd" needs 3. On success the result is the total length, so appending "cd" to "ab" in 8
    // bytes gives 4.
    const Case cases[] = {
        {1, "ab", 4, -1, "ab", "need_size=3 buf_size=2 fmt=[%s]\n"},
        {0, "ab", 4, 3, "abc", nullptr},
        {1, "ab", 8, 4, "abcd", nullptr},
        {0, "", 8, 2, "cd", nullptr},
        {1, "abc", 4, -1, "abc", "need_size=3 buf_size=1 fmt=[%s]\n"},
        {0, "abc", 4, 3, "abc", nullptr},
        {1, "abcd", 4, -1, "abcd", nullptr},  // already full: no room, no message
        {0, "abcd", 4, -1, "abcd", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.init) + " size " + std::to_string(c.size) + " strict " + std::to_string(c.strict));
        // One byte more than the largest size in the table, and zeroed, so that "abcd" can be read
        // as a string even when its size of 4 holds no NUL.
        char buf[9];
        memset(buf, 0, sizeof buf);
        memcpy(buf, c.init, strlen(c.init));  // "abcd" in 4 bytes has no NUL within the size
        LogCapture cap;
        int rc = c.strict ? strcat_printf(buf, c.size, "%s", "cd") : strcat_printf2(buf, c.size, "%s", "cd");
        EXPECT_EQ(rc, c.rc);
        EXPECT_STREQ(buf, c.want);
        expect_log(cap, c.msg);
    }

    char buf[8] = "ab";
    LogCapture cap;
    EXPECT_EQ(strcat_printf(buf, sizeof buf, "%ls", k_bad_wide), -1);
    EXPECT_STREQ(buf, "ab");
    // Two of the 8 bytes are taken by "ab", which leaves the 6 reported here.
    EXPECT_TRUE(cap.contains("buf_size=6 fmt=[%ls]")) << cap.text();
}

TEST(StrSafe, HeadDropsLineBreaksAndKeepsBlenMinusOne)
{
    struct Case {
        const char *text;
        size_t blen;
        const char *want;
    };
    const std::string hundred(100, 'y');
    const std::string thirty_one(31, 'y');
    const Case cases[] = {
        {"first\r\nsecond", 32, "firstsecond"},
        {hundred.c_str(), 32, thirty_one.c_str()},
        {"a\nb\n", 3, "a"},  // cut first, then the breaks go
        {"abc", 1, ""},
    };
    // blen counts the NUL, so 32 keeps 31 characters and 1 keeps none. The array has 32 bytes,
    // which is the largest blen the table may use.
    for (const Case &c : cases) {
        char buf[32];
        EXPECT_EQ(str_get_head(c.text, buf, c.blen), buf);
        EXPECT_STREQ(buf, c.want) << c.text;
    }
}

TEST(StrSafeDeathTest, HeadWithoutTextOrBufferIsAHardCheck)
{
    char buf[4];
    // Here a bad argument ends the process with status 254 instead of returning an error, so each
    // call needs its own child process.
    EXPECT_EXIT(str_get_head(nullptr, buf, sizeof buf), testing::ExitedWithCode(254), "info!=NULL");
    EXPECT_EXIT(str_get_head("a", nullptr, 4), testing::ExitedWithCode(254), "buf!=NULL");
    EXPECT_EXIT(str_get_head("a", buf, 0), testing::ExitedWithCode(254), "blen>0");
}

TEST(StrSafe, SafeAllocationsReturnUsableBlocks)
{
    unsigned char *m = (unsigned char *)safe_malloc(64);
    // The new block is expected to be zeroed, which plain malloc does not promise.
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(m[i], 0);
    // The block may move, so the old pointer must be replaced. Writing the last byte shows that
    // the grown size is really there.
    m = (unsigned char *)safe_realloc(m, 4096);
    m[4095] = 1;
    os_free(m);

    int *z = (int *)safe_calloc(8, sizeof(int));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(z[i], 0);
    os_free(z);

    char *d = safe_strdup("text");
    EXPECT_STREQ(d, "text");
    os_free(d);

    char *out = nullptr;
    // The result is the text length without the NUL, 3 for "7-x", and the caller owns the text.
    EXPECT_EQ(safe_asprintf(&out, "%d-%s", 7, "x"), 3);
    EXPECT_STREQ(out, "7-x");
    os_free(out);
}

TEST(StrSafeDeathTest, SafeAllocationFailureEndsWithStatus1)
{
    EXPECT_EXIT(safe_strdup(nullptr), testing::ExitedWithCode(1),
                "safe_strdup called with NULL which would have crashed strdup. Bailing out");
    // The product is 2^32 bytes, one more than 32 bits can count. The message prints both factors
    // instead of the product.
    EXPECT_EXIT(safe_calloc(0x10000, 0x10000), testing::ExitedWithCode(1),
                "Failed to calloc 65536-65536 bytes of memory: .*. Bailing out");
    char *out;
    EXPECT_EXIT(safe_asprintf(&out, "%ls", k_bad_wide), testing::ExitedWithCode(1),
                "Failed to vasprintf: .*. Bailing out");
}

TEST(StrSafeDeathTest, HugeAllocationFailureEndsWithStatus1)
{
    if (!huge_allocation_returns_none())
        GTEST_SKIP() << "the address sanitizer ends the process on absurd allocations";
    // Where size_t has 64 bits, the low 32 bits of SIZE_MAX / 2 are all ones, which a signed
    // 32-bit number shows as -1.
    EXPECT_EXIT(safe_malloc(SIZE_MAX / 2), testing::ExitedWithCode(1),
                "Failed to malloc -1 bytes of memory: Cannot allocate memory. Bailing out");
    // The first block is allocated inside the statement, so it exists in the child process alone
    // and needs no release here.
    EXPECT_EXIT(
        {
            void *p = os_malloc(8);
            safe_realloc(p, SIZE_MAX / 2);
        },
        testing::ExitedWithCode(1), "Failed to realloc buffer to -1 bytes of memory: .*. Bailing out");
}
