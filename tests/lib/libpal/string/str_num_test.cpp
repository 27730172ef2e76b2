/*
 * Pins down how text becomes numbers and how numbers become text, mostly through tables whose rows
 * hold an input, the expected result and often the expected log message. The parser loops open a
 * fresh LogCapture before each call and check its lines afterwards, so a surplus message fails a
 * row just as a missing one does. The validating parsers share one function pointer type, and
 * expect_parse_log checks what they report. The general parser is judged by the type and value it
 * leaves in a value2, its wrappers by their return values. The later tests cover grouped decimals
 * and Base64, where the buffer size decides the result.
 */
#include "libpal/string/str_num.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/locale_guard.h"
#include "support/log_capture.h"

namespace {

using parse_fn = uint64_t (*)(const char *);

// Every validating parser, widened to 64 bits (signed results as their bits).
struct Parser {
    const char *name;
    parse_fn fn;
};

// The step through int64_t extends the sign, so a result of -2147483648 becomes
// 0xFFFFFFFF80000000. The table writes its expected value with the same two casts; a different
// route to 64 bits would make negative rows mismatch.
constexpr Parser k_atoi = {"str_atoi", [](const char *s) { return (uint64_t)(int64_t)str_atoi(s); }};
constexpr Parser k_atoll = {"str_atoll", [](const char *s) { return (uint64_t)str_atoll(s); }};
constexpr Parser k_64u = {"str_ato64u", [](const char *s) { return str_ato64u(s); }};
constexpr Parser k_32u = {"str_ato32u", [](const char *s) { return (uint64_t)str_ato32u(s); }};
constexpr Parser k_16u = {"str_ato16u", [](const char *s) { return (uint64_t)str_ato16u(s); }};
constexpr Parser k_8u = {"str_ato8u", [](const char *s) { return (uint64_t)str_ato8u(s); }};
constexpr Parser k_64x = {"str_ato64x", [](const char *s) { return str_ato64x(s); }};
constexpr Parser k_32x = {"str_ato32x", [](const char *s) { return (uint64_t)str_ato32x(s); }};
constexpr Parser k_16x = {"str_ato16x", [](const char *s) { return (uint64_t)str_ato16x(s); }};
constexpr Parser k_8x = {"str_ato8x", [](const char *s) { return (uint64_t)str_ato8x(s); }};

// The one line a failed read logs ("func(): message\n"), its level, and
// whether the stack line follows.
void expect_parse_log(const LogCapture &cap, const char *func, const char *msg)
{
    // A null msg means the read must log nothing at all, which also covers zeros that come back
    // without a complaint, such as the one for "+".
    if (!msg) {
        EXPECT_TRUE(cap.lines().empty()) << cap.text();
        return;
    }
    // ASSERT leaves only this helper, not the calling test, but that is enough to keep lines()[0]
    // from being read on an empty capture.
    ASSERT_FALSE(cap.lines().empty());
    const LogLine &line = cap.lines()[0];
    EXPECT_EQ(line.text, std::string(func) + "(): " + msg + "\n");
    EXPECT_EQ(line.tag, "pal");
    // Four characters match both "overflow" and "overlimit". Those are logged as errors with a
    // second line after them, while "illegal char" and "null str" are single warnings. A new
    // message starting with "over" would fall into the error group.
    bool range = strncmp(msg, "over", 4) == 0;
    EXPECT_EQ(line.level, range ? LOG2_ERR : LOG2_WARN);
    EXPECT_EQ(cap.lines().size(), range ? 2u : 1u) << cap.text();
}

}  // namespace

TEST(StrNum, ValidatingParsersReadWholeTextsAndLogFailuresAsZero)
{
    // Outer blanks are trimmed before reading, so " 12a\t" is reported as [12a], yet a text of
    // blanks alone is quoted untrimmed. Leading zeros don't count towards the size: "0000255"
    // still fits 8 bits. Length alone doesn't pick the range message, as "2555" gives overflow and
    // "1255" overlimit. Hex input is quoted in lower case, and a "0x" prefix is an illegal
    // character here.
    struct Case {
        Parser p;
        const char *in;
        uint64_t want;
        const char *log;
    } cases[] = {
        {k_atoi, " 42 ", 42, nullptr},
        {k_atoi, "+7", 7, nullptr},
        {k_atoi, "-2147483648", (uint64_t)(int64_t)INT32_MIN, nullptr},
        {k_atoi, "2147483647", 2147483647, nullptr},
        {k_atoi, "2147483648", 0, "overflow [2147483648]"},
        {k_atoi, "-2147483649", 0, "overflow [-2147483649]"},
        {k_atoi, " 12a\t", 0, "illegal char [12a]"},
        {k_atoi, "1 2", 0, "illegal char [1 2]"},
        {k_atoi, "", 0, "null str []"},
        {k_atoi, " \t ", 0, "null str [ \t ]"},
        {k_atoi, "+", 0, nullptr},
        {k_atoi, "-", 0, nullptr},
        {k_atoll, "-9223372036854775808", (uint64_t)INT64_MIN, nullptr},
        {k_atoll, "9223372036854775807", (uint64_t)INT64_MAX, nullptr},
        {k_atoll, "9223372036854775808", 0, "overflow [9223372036854775808]"},
        {k_8u, "255", 255, nullptr},
        {k_8u, "0000255", 255, nullptr},
        {k_8u, "256", 0, "overflow [256]"},
        {k_8u, "2555", 0, "overflow [2555]"},
        {k_8u, "1000", 0, "overlimit [1000]"},
        {k_8u, "1255", 0, "overlimit [1255]"},
        {k_8u, "-1", 0, "illegal char [-1]"},
        {k_8u, "  ", 0, "null str [  ]"},
        {k_16u, "65535", 65535, nullptr},
        {k_16u, "65536", 0, "overflow [65536]"},
        {k_32u, "4294967295", 4294967295u, nullptr},
        {k_32u, "4294967296", 0, "overflow [4294967296]"},
        {k_64u, "18446744073709551615", UINT64_MAX, nullptr},
        {k_64u, "000000018446744073709551615", UINT64_MAX, nullptr},
        {k_64u, "18446744073709551616", 0, "overflow [18446744073709551616]"},
        {k_64u, "100000000000000000000", 0, "overlimit [100000000000000000000]"},
        {k_32x, "FFFFFFFF", 4294967295u, nullptr},
        {k_32x, "1FFFFFFFF", 0, "overlimit [1ffffffff]"},
        {k_32x, "0x10", 0, "illegal char [0x10]"},
        {k_8x, "000000ff", 255, nullptr},
        {k_8x, "100", 0, "overlimit [100]"},
        {k_8x, "", 0, "null str []"},
        {k_16x, " aBcD ", 0xABCD, nullptr},
        {k_64x, "FFFFFFFFFFFFFFFF", UINT64_MAX, nullptr},
        {k_64x, "g", 0, "illegal char [g]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.p.name) + " [" + c.in + "]");
        // LOG2_P_FUNC puts the function name in front of the message, which expect_parse_log needs
        // for its exact comparison. Building the capture inside the loop keeps one row's lines out
        // of the next.
        LogCapture cap(LOG2_P_FUNC);
        EXPECT_EQ(c.p.fn(c.in), c.want);
        expect_parse_log(cap, c.p.name, c.log);
    }
}

// The signed parsers turn a null pointer or a text beyond their 4096-byte buffer into the empty
// case: they return 0 and log "null str", still quoting the text they were given.
TEST(StrNum, SignedParserTakesNullAndOverlongTextsAsEmpty)
{
    LogCapture cap;
    EXPECT_EQ(str_atoi(nullptr), 0);
    EXPECT_TRUE(cap.contains("null str [(null)]")) << cap.text();
    cap.clear();
    // 5000 digits and the closing NUL make the need_size of 5001 expected below.
    std::string overlong(5000, '1');
    EXPECT_EQ(str_atoll(overlong.c_str()), 0);
    EXPECT_TRUE(cap.contains("need_size=5001 buf_size=4096")) << cap.text();
    EXPECT_TRUE(cap.contains("null str [111")) << cap.text();
}

// In contrast to str_atoi, which returns 0 for null, these parsers end the process with status
// 254. EXPECT_EXIT runs each call in a child process, so the test program itself goes on.
TEST(StrNumDeathTest, UnsignedParsersRefuseNullText)
{
    EXPECT_EXIT(str_ato8u(nullptr), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(str_ato32x(nullptr), testing::ExitedWithCode(254), "");
}

TEST(StrNum, GeneralParserReadsEveryLiteralForm)
{
    // A refused text comes back as VT_U64 with value 0, and VT_U64 is also the type of a good
    // "10ULL". The table therefore marks refusals with a value of its own, which the loop turns
    // back into VT_U64.
    constexpr uint32_t ERR = 0;  // the error result: type 14, value 0
    // A prefix in the text beats the base argument: "0x1f" is 31 and "017" is 15 even with base
    // 10. Letters after valid digits end the number quietly ("12abc" is 12), but a bad digit after
    // a leading zero or a malformed suffix such as "10lll" refuses it. An integer past 64 bits is
    // logged yet kept wrapped: 18446744073709551617 is 2^64 + 1 and gives 1.
    struct Case {
        const char *in;
        int base;
        uint32_t type;
        // A double holds the integers of this table exactly, since the largest, 5000000000, is far
        // below 2^53. Larger rows could compare equal by rounding.
        double want;  // integers compare through value2_get_i64
        const char *log;
    } cases[] = {
        {"0x1f", 10, VT_I32, 31, nullptr},
        {"0X1F", 0, VT_I32, 31, nullptr},
        {"017", 10, VT_I32, 15, nullptr},
        {"010", 0, VT_I32, 8, nullptr},
        {"17", 8, VT_I32, 15, nullptr},
        {"0b101", 10, VT_I32, 5, nullptr},
        {"101", 2, VT_I32, 5, nullptr},
        {"ff", 16, VT_I32, 255, nullptr},
        {"0", 10, VT_I32, 0, nullptr},
        {" 12abc ", 10, VT_I32, 12, nullptr},
        {"08", 10, ERR, 0, "[08] invalid digit"},
        {"+5", 10, ERR, 0, "[+5] invalid digit"},
        {"3000000000", 10, VT_U32, 3000000000.0, nullptr},
        {"5000000000", 10, VT_I64, 5000000000.0, nullptr},
        {"18446744073709551617", 10, VT_I32, 1, "[18446744073709551617] integer constant overflow"},
        {"10u", 10, VT_U32, 10, nullptr},
        {"10l", 10, VT_I32, 10, nullptr},
        {"10ll", 10, VT_I64, 10, nullptr},
        {"10ULL", 10, VT_U64, 10, nullptr},
        {"10llu", 10, VT_U64, 10, nullptr},
        {"3000000000LL", 10, VT_U64, 3000000000.0, nullptr},
        {"10lll", 10, ERR, 0, nullptr},
        {"10uu", 10, ERR, 0, nullptr},
        {"-5", 10, VT_I32, -5, nullptr},
        {"1.5e3", 10, VT_DOUBLE, 1500, nullptr},
        {"1.5E+2", 10, VT_DOUBLE, 150, nullptr},
        {"25e-2", 10, VT_DOUBLE, 0.25, nullptr},
        {".25", 16, VT_DOUBLE, 0.25, nullptr},
        {"-1.5", 10, VT_DOUBLE, -1.5, nullptr},
        {"0.5", 0, VT_DOUBLE, 0.5, nullptr},
        {"1e", 10, ERR, 0, "[1e] exponent digits"},
        {"1.5e+", 10, ERR, 0, "[1.5e+] exponent digits"},
        {"0x1.8p1", 16, VT_DOUBLE, 3, nullptr},
        {"-0x1p-2", 0, VT_DOUBLE, -0.25, nullptr},
        {"0x.8p1", 10, VT_DOUBLE, 1, nullptr},
        {"1.1p1", 2, VT_DOUBLE, 3, nullptr},
        {"0x1.8", 16, ERR, 0, "[0x1.8] exponent"},
        {"0x1p", 16, ERR, 0, "[0x1p] exponent digits"},
        {"0b1.2p1", 0, ERR, 0, "[0b1.2p1] invalid digit"},
        {"", 10, ERR, 0, nullptr},
        {"-", 10, ERR, 0, nullptr},
        {"x", 10, ERR, 0, "[x] invalid digit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("[") + c.in + "] base " + std::to_string(c.base));
        LogCapture cap;
        value2 v;
        // A type no row expects, so a parser that returns without filling the result is caught by
        // the type check.
        v.type = 99;
        EXPECT_EQ(str_parse_all_number_imp(&v, c.in, c.base, 1), &v);
        EXPECT_EQ(v.type, c.type == ERR ? VT_U64 : c.type);
        if (c.type == VT_DOUBLE) {
            // Exact comparison works because the expected values have exact binary forms. For
            // instance 0x1.8p1 is 1.5 * 2 = 3, and "1.1p1" in base 2 is the same 1.5 * 2.
            EXPECT_EQ(v.v.d, c.want);
        } else {
            EXPECT_EQ((double)value2_get_i64(&v), c.want);
        }
        if (c.log) {
            ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
            EXPECT_EQ(cap.lines()[0].text, std::string(c.log) + "\n");
            EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
        } else {
            EXPECT_TRUE(cap.lines().empty()) << cap.text();
        }
    }
}

// Checks the length limit on a single token, then the last argument: with 1 the failure of "08" is
// logged, with 0 the same failure is silent.
TEST(StrNum, GeneralParserRefusesOverlongTokenAndLogsOnlyWhenAsked)
{
    std::string digits(1025, '1');
    value2 v;
    {
        // The inner block ends this capture before the second one starts, so the silent call is
        // judged on lines of its own.
        LogCapture cap(LOG2_P_FUNC);
        str_parse_all_number_imp(&v, digits.c_str(), 10, 1);
        EXPECT_EQ(v.type, VT_U64);
        EXPECT_EQ(v.v.u64, 0u);
        EXPECT_TRUE(cap.contains("str_parse_all_number_imp(): [111")) << cap.text();
        EXPECT_TRUE(cap.contains("] number too long\n")) << cap.text();
    }
    LogCapture cap;
    str_parse_all_number_imp(&v, "08", 10, 0);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST(StrNum, ParseWrappersGiveTheirTypes)
{
    // One capture spans all the calls, and it must still be empty at the end. The wrappers thus
    // give 0 for "08" without a message, and their callers can't tell that from a real zero.
    LogCapture cap;
    EXPECT_EQ(str_parse_u64("0x1f"), 31u);
    EXPECT_EQ(str_parse_u64("017"), 15u);
    EXPECT_EQ(str_parse_u64("0b101"), 5u);
    EXPECT_EQ(str_parse_u64("08"), 0u);
    EXPECT_EQ(str_parse_u64("12abc"), 12u);
    EXPECT_EQ(str_parse_u64("3000000000"), 3000000000u);
    EXPECT_EQ(str_parse_i64("-42"), -42);
    EXPECT_EQ(str_parse_double("1.5e3"), 1500.0);
    EXPECT_EQ(str_parse_double(".25"), 0.25);
    EXPECT_EQ(str_parse_hex_u64("ffffffffffffffff"), UINT64_MAX);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

// The type is chosen for the negated value, not for the magnitude. 2147483648 alone doesn't fit 32
// signed bits, but -2147483648 does and stays VT_I32, while -2147483649 moves to VT_I64. Below
// INT64_MIN there is no signed type left, so the read is refused.
TEST(StrNum, NegativeLiteralsTakeTheSignedTypeThatHoldsThem)
{
    constexpr uint32_t ERR = 0;  // the error result: type 14, value 0
    struct Case {
        const char *in;
        uint32_t type;
        uint64_t bits;    // value2_get_u64 of the result
        const char *log;  // the overflow line, function name included
    } cases[] = {
        {"-5", VT_I32, (uint64_t)-5, nullptr},
        {"-0", VT_I32, 0, nullptr},
        {"-2147483647", VT_I32, (uint64_t)-2147483647ll, nullptr},
        {"-2147483648", VT_I32, (uint64_t)(int64_t)INT32_MIN, nullptr},
        {"-0x80000000", VT_I32, (uint64_t)(int64_t)INT32_MIN, nullptr},
        {"-2147483649", VT_I64, (uint64_t)-2147483649ll, nullptr},
        {"-3000000000", VT_I64, (uint64_t)-3000000000ll, nullptr},
        {"-0xffffffff", VT_I64, (uint64_t)-4294967295ll, nullptr},
        {"-9223372036854775807", VT_I64, (uint64_t)-INT64_MAX, nullptr},
        {"-9223372036854775808", VT_I64, (uint64_t)INT64_MIN, nullptr},
        {"-5ll", VT_I64, (uint64_t)-5, nullptr},
        {"-2147483648ll", VT_I64, (uint64_t)(int64_t)INT32_MIN, nullptr},
        // An explicit 'U' keeps the unsigned type and wraps, as in C.
        {"-5u", VT_U32, 4294967291u, nullptr},
        {"-5ull", VT_U64, UINT64_MAX - 4, nullptr},
        {"-9223372036854775809", ERR, 0, "str_parse_all_number_s(): overflow [-9223372036854775809]\n"},
        {"-18446744073709551615", ERR, 0, "str_parse_all_number_s(): overflow [-18446744073709551615]\n"},
        {" -0x8000000000000001 ", ERR, 0, "str_parse_all_number_s(): overflow [-0x8000000000000001]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        LogCapture cap(LOG2_P_FUNC);
        value2 v;
        str_parse_all_number_imp(&v, c.in, 10, 1);
        EXPECT_EQ(v.type, c.type == ERR ? VT_U64 : c.type);
        // Signed results are widened with their sign and unsigned ones with zeros: "-5" reads as
        // 2^64 - 5, but "-5u" as 2^32 - 5 = 4294967291.
        EXPECT_EQ(value2_get_u64(&v), c.bits);
        if (c.log) {
            ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
            EXPECT_EQ(cap.lines()[0].text, c.log);
            EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
        } else {
            EXPECT_TRUE(cap.lines().empty()) << cap.text();
        }
    }
    // A magnitude past 64 bits is logged as such, then refused with its sign.
    LogCapture cap;
    value2 v;
    // Without the sign, the same digits give the wrapped value 1. With it the result is 0, and two
    // messages appear: the first quotes the bare magnitude, the second the signed text.
    str_parse_all_number_imp(&v, "-18446744073709551617", 10, 1);
    EXPECT_EQ(v.type, VT_U64);
    EXPECT_EQ(v.v.u64, 0u);
    EXPECT_TRUE(cap.contains("[18446744073709551617] integer constant overflow\n")) << cap.text();
    EXPECT_TRUE(cap.contains("overflow [-18446744073709551617]\n")) << cap.text();
}

// The wrappers convert the typed result to their own return type: "-1" read as unsigned gives all
// 64 bits set. One step below INT64_MIN gives 0, again without a log line.
TEST(StrNum, ParseWrappersReadNegativesWhole)
{
    LogCapture cap;
    EXPECT_EQ(str_parse_i64("-2147483648"), INT32_MIN);
    EXPECT_EQ(str_parse_i64("-3000000000"), -3000000000ll);
    EXPECT_EQ(str_parse_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(str_parse_i64("-9223372036854775809"), 0);
    EXPECT_EQ(str_parse_double("-3000000000"), -3000000000.0);
    EXPECT_EQ(str_parse_u64("-1"), UINT64_MAX);
    EXPECT_TRUE(cap.lines().empty()) << cap.text();
}

TEST(StrNum, DoublesAreReadInTheCLocale)
{
    // The guard has to outlive the parse. A read that followed a locale with a decimal comma would
    // stop at the '.' and give 1 instead of 1.5.
    CommaLocale comma;
    ASSERT_TRUE(comma.ok());
    EXPECT_EQ(str_parse_double("1.5"), 1.5);
}

TEST(StrNum, NumberTextsGroupDigitsByThree)
{
    struct Case {
        int64_t v;
        const char *want;
    } cases[] = {
        {-123456, "-123,456"},
        {123, "123"},
        {0, "0"},
        {1000, "1,000"},
        {-100, "-100"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
        {INT64_MAX, "9,223,372,036,854,775,807"},
    };
    for (const Case &c : cases) {
        // Exactly enough for INT64_MIN: 19 digits, 6 commas, the sign and the NUL make 27 bytes.
        char buf[27];
        EXPECT_STREQ(str_lli_sep(c.v, buf, sizeof buf), c.want);
        EXPECT_STREQ(str_lli_sep_cstr(c.v), c.want);
    }
    LogCapture cap;
    // "1,000" needs 6 bytes with its NUL. The text is dropped whole instead of being cut, and the
    // filler shows that the empty result was really written.
    char small[5] = "xxxx";
    EXPECT_STREQ(str_lli_sep(1000, small, sizeof small), "");
    EXPECT_FALSE(cap.lines().empty());
    EXPECT_STREQ(str_itoa(-42), "-42");
    EXPECT_STREQ(str_itoa(INT32_MIN), "-2147483648");
}

// A short buffer keeps the low end of the number: with size 6 there is room for 5 characters, so
// "1,234,567" becomes "4,567". The return value counts the characters written without the NUL.
// Sizes 0 and 1 have no room for a digit, so the buffer stays as it was, without even a NUL.
TEST(StrNum, U64DecKeepsTheLastCharactersThatFit)
{
    struct Case {
        uint64_t v;
        size_t size;
        int group;
        const char *want;
        int rc;
    } cases[] = {
        {1234567, 6, 1, "4,567", 5},
        {1234567, 32, 1, "1,234,567", 9},
        {1234567, 32, 0, "1234567", 7},
        {1234567, 2, 0, "7", 1},
        {0, 8, 1, "0", 1},
        {UINT64_MAX, 32, 1, "18,446,744,073,709,551,615", 26},
        {1, 1, 0, "?", 0},
        {1, 0, 0, "?", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " size " + std::to_string(c.size));
        char buf[32] = "?";
        EXPECT_EQ(str_u64_dec(c.v, buf, c.size, c.group), c.rc);
        EXPECT_STREQ(buf, c.want);
    }
}

// Every started group of 3 input bytes takes 4 characters, plus one NUL. "abcdef" therefore needs
// 2 * 4 + 1 = 9 bytes: size 9 works, and size 8 gives an empty text and an error.
TEST(StrNum, Base64TextPadsAndStaysEmptyWhenItDoesNotFit)
{
    struct Case {
        const char *in;
        size_t size;
        const char *want;
        bool logged;
    } cases[] = {
        {"abc", 16, "YWJj", false},
        {"ab", 16, "YWI=", false},
        {"a", 16, "YQ==", false},
        {"", 16, "", false},
        {"abcdef", 9, "YWJjZGVm", false},
        {"abcdef", 8, "", true},
        // The last group would fit after the failed one: still empty.
        {"abcdefg", 8, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " size " + std::to_string(c.size));
        LogCapture cap;
        // Old content in the buffer proves that the function also writes its result when that
        // result is empty.
        char out[16] = "old";
        EXPECT_EQ(str_base64_text(c.in, out, c.size), out);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(cap.lines().size(), c.logged ? 2u : 0u) << cap.text();
    }
}
