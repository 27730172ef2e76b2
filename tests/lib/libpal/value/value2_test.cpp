/*
 * Checks how a tagged value is converted to u64, i64 and double, negated in place, and read or
 * written as decimal text. Each test sets the type tag first and then the union member that
 * belongs to it, because the functions choose the member by the tag. Refused types are checked
 * through both the result and the captured log, so a LogCapture has to exist before the refused
 * calls are made.
 */
#include "libpal/value/value2.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

value2 make(uint32_t type)
{
    // Starting from zero matters to TextFormsRefuseOtherTypes: its VT_PINT case needs a null
    // pointer, and its last check on the value expects u64 to read 0.
    value2 v{};
    v.type = type;
    return v;
}

}  // namespace

TEST(Value2, ConversionsFollowTheType)
{
    value2 i32 = make(VT_I32);
    i32.v.i32 = -2;
    value2 u32 = make(VT_U32);
    u32.v.u32 = 0xFFFFFFFE;
    value2 i64 = make(VT_I64);
    i64.v.i64 = -3;
    value2 u64 = make(VT_U64);
    // As i64 the same 64 bits read as -1; as double the value has no exact form and rounds up to
    // 2^64.
    u64.v.u64 = UINT64_MAX;
    value2 dbl = make(VT_DOUBLE);
    // Truncation goes toward zero, so -2.75 becomes -2, not -3; u64 is then the two's complement
    // form of that -2.
    dbl.v.d = -2.75;
    value2 big = make(VT_DOUBLE);
    // 1e19 lies between INT64_MAX (about 9.2e18) and UINT64_MAX (about 1.8e19): u64 holds it
    // exactly, while i64 is held at its upper limit.
    big.v.d = 1e19;
    struct Case {
        const char *name;
        const value2 *in;
        uint64_t u;
        int64_t i;
        double d;
    } cases[] = {
        {"i32 sign-extended", &i32, (uint64_t)-2, -2, -2.0},
        {"u32 zero-extended", &u32, 0xFFFFFFFEu, 0xFFFFFFFE, 4294967294.0},
        {"i64", &i64, (uint64_t)-3, -3, -3.0},
        {"u64", &u64, UINT64_MAX, -1, 18446744073709551616.0},
        {"double truncated", &dbl, (uint64_t)-2, -2, -2.75},
        {"double beyond i64", &big, 10000000000000000000u, INT64_MAX, 1e19},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value2_get_u64(c.in), c.u);
        EXPECT_EQ(value2_get_i64(c.in), c.i);
        EXPECT_EQ(value2_get_double(c.in), c.d);
    }
}

TEST(Value2, UnsupportedTypeGivesMinusOneWithLine)
{
    value2 text = make(VT_STR);
    text.v.str = "x";
    LogCapture cap;
    EXPECT_EQ(value2_get_double(&text), -1.0);
    EXPECT_EQ(value2_get_i64(&text), -1);
    EXPECT_EQ(value2_get_u64(&text), UINT64_MAX);
    // A refused negation must also leave the value as it was, which the pointer check below
    // confirms.
    EXPECT_EQ(value2_minus(&text), -1);
    EXPECT_STREQ(text.v.str, "x");
    // Four refused calls leave eight lines, and only the first is compared. The log is what tells
    // a refusal from a real -1.
    ASSERT_EQ(cap.lines().size(), 8u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "unsupport type=28\n");
    EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
}

// The result describes the value before the change: -2 if it was negative, 0 if not. The -1 of an
// unsupported type stays distinct from both.
TEST(Value2, MinusNegatesAndTellsWhetherTheOldValueWasNegative)
{
    value2 v = make(VT_I32);
    // INT32_MIN has no positive partner in 32 bits, so negating it gives INT32_MIN again, yet the
    // result still reports a negative old value.
    v.v.i32 = INT32_MIN;
    EXPECT_EQ(value2_minus(&v), -2);
    EXPECT_EQ(v.v.i32, INT32_MIN);
    v.v.i32 = 5;
    EXPECT_EQ(value2_minus(&v), 0);
    EXPECT_EQ(v.v.i32, -5);

    v = make(VT_U32);
    // Unsigned negation wraps modulo 2^32, so 1 becomes 4294967295; an unsigned old value does not
    // count as negative.
    v.v.u32 = 1;
    EXPECT_EQ(value2_minus(&v), 0);
    EXPECT_EQ(v.v.u32, 4294967295u);

    v = make(VT_I64);
    v.v.i64 = -7;
    EXPECT_EQ(value2_minus(&v), -2);
    EXPECT_EQ(v.v.i64, 7);

    v = make(VT_U64);
    v.v.u64 = 1;
    EXPECT_EQ(value2_minus(&v), 0);
    EXPECT_EQ(v.v.u64, UINT64_MAX);

    v = make(VT_DOUBLE);
    v.v.d = -1.5;
    EXPECT_EQ(value2_minus(&v), -2);
    EXPECT_EQ(v.v.d, 1.5);
    v.v.d = 0.0;
    EXPECT_EQ(value2_minus(&v), 0);
    // 0.0 and -0.0 compare equal, so only the sign bit shows that zero was negated too.
    EXPECT_TRUE(std::signbit(v.v.d));
}

TEST(Value2, IntVariablesAreReadAndWrittenAsDecimalText)
{
    int target = 0;
    // VT_INT keeps the number inside the value, while VT_PINT reaches an int elsewhere, so setting
    // via_ptr has to change target.
    value2 in_row = make(VT_INT);
    value2 via_ptr = make(VT_PINT);
    via_ptr.v.pi = &target;
    LogCapture cap;
    EXPECT_EQ(value2_set_str(&in_row, " -2147483648 "), 0);
    EXPECT_EQ(in_row.v.i, INT32_MIN);
    EXPECT_EQ(value2_set_str(&via_ptr, "42"), 0);
    EXPECT_EQ(target, 42);
    char buf[16];
    EXPECT_EQ(value2_get_str(&in_row, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "-2147483648");
    EXPECT_EQ(value2_get_str(&via_ptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "42");
    EXPECT_TRUE(cap.lines().empty()) << cap.text();

    // A text that is no number reads as 0 (logged by the number parser).
    EXPECT_EQ(value2_set_str(&via_ptr, "4x"), 0);
    EXPECT_EQ(target, 0);
    EXPECT_TRUE(cap.contains("illegal char [4x]")) << cap.text();

    // Too small a buffer is left empty by the strict formatting.
    cap.clear();
    // The text needs 12 bytes with its terminator and gets 4. The result is still 0, so a caller
    // learns of the lost text from the empty buffer or the log.
    EXPECT_EQ(value2_get_str(&in_row, buf, 4), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(cap.lines().empty());
}

TEST(Value2, TextFormsRefuseOtherTypes)
{
    struct Case {
        value2 val;
        const char *log;
    } cases[] = {
        {make(VT_I32), "unsupport type=8\n"},
        {make(VT_STR), "unsupport type=28\n"},
        {make(VT_PINT), "expr[val->v.pi!=NULL]: assert failed\n"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.log);
        LogCapture cap;
        // The old content shows that a refused read leaves the caller's buffer alone.
        char buf[16] = "old";
        EXPECT_EQ(value2_set_str(&c.val, "5"), -1);
        EXPECT_EQ(value2_get_str(&c.val, buf, sizeof buf), -1);
        EXPECT_STREQ(buf, "old");
        EXPECT_EQ(c.val.v.u64, 0u);
        ASSERT_EQ(cap.lines().size(), 4u) << cap.text();
        EXPECT_EQ(cap.lines()[0].text, c.log);
        EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
    }
}
