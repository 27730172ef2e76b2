/*
 * Checks the strict number parsers: a text either converts completely and within its range, or
 * ends the applet with a message that names the text or the range. Each case wraps one parser call
 * in a function so that a single loop can run it through run_body and compare status, value and
 * error output. The two suffix tables show scaling with and without a default unit.
 */
#include "applets/libap/applet_xnum.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "applet_body.h"
#include "std_capture.h"

namespace {

class XNum : public StdCapture {};

// A zero multiplier ends the table. An empty suffix with a nonzero multiplier is the unit for
// plain numbers, so "3" gives 3 * 512 = 1536; the table below has none and leaves "7" as 7.
const ap_suffix_mult k_find_sfx[] = {{"c", 1}, {"w", 2}, {"", 512}, {"b", 512}, {"k", 1024}, {"", 0}};
const ap_suffix_mult k_split_sfx[] = {{"b", 512}, {"k", 1024}, {"m", 1048576}, {"g", 1073741824}, {"", 0}};

TEST_F(XNum, ValuesInRangeOrTheDieWithItsMessage)
{
    struct Case {
        const char *what;
        std::function<int64_t()> parse;
        int64_t want;     // when err is empty
        std::string err;  // the message after "n: "
    };
    // The signed parsers take the sign off first, so "--5" is reported as '-5' and -2147483649
    // appears without its minus against the limit 2147483648. Scaling is checked for overflow too:
    // 4194304k is 2^22 * 2^10 = 2^32, one past the 32-bit maximum, and 17179869184g is 2^34 * 2^30
    // = 2^64. In base 8, "-17" is -(8 + 7) = -15.
    const Case cases[] = {
        {"plain", [] { return xnum_uint("42"); }, 42, ""},
        {"empty", [] { return xnum_uint(""); }, 0, "invalid number ''"},
        {"letters", [] { return xnum_uint("abc"); }, 0, "invalid number 'abc'"},
        {"leading blank", [] { return xnum_uint(" 5"); }, 0, "invalid number ' 5'"},
        {"leading plus", [] { return xnum_uint("+5"); }, 0, "invalid number '+5'"},
        {"leading minus", [] { return xnum_ullong("-5"); }, 0, "invalid number '-5'"},
        {"trailing blank", [] { return xnum_uint("5 "); }, 0, "invalid number '5 '"},
        {"over 32 bits", [] { return xnum_uint("4294967296"); }, 0, "invalid number '4294967296'"},
        {"largest 32 bits", [] { return xnum_uint("4294967295"); }, 4294967295, ""},
        {"over 64 bits", [] { return int64_t(xnum_ullong("18446744073709551616")); }, 0,
         "invalid number '18446744073709551616'"},
        {"positive range", [] { return xnum_int_positive("2147483648"); }, 0,
         "number 2147483648 is not in 0..2147483647 range"},
        {"most negative", [] { return xnum_int("-2147483648"); }, INT32_MIN, ""},
        {"below the most negative", [] { return xnum_int("-2147483649"); }, 0,
         "number 2147483649 is not in 0..2147483648 range"},
        {"above the largest", [] { return xnum_int("+2147483648"); }, 0, "number 2147483648 is not in 0..2147483647 range"},
        {"second sign", [] { return xnum_int("--5"); }, 0, "invalid number '-5'"},
        {"signed range", [] { return xnum_llong_range("-5", -4, 20); }, 0, "number -5 is not in -4..20 range"},
        {"signed 64", [] { return xnum_llong("-9223372036854775808"); }, INT64_MIN, ""},
        {"unsigned range", [] { return int64_t(xnum_ullong_range("5", 10, 20)); }, 0, "number 5 is not in 10..20 range"},
        {"find: no suffix", [] { return xnum_uint_sfx("3", k_find_sfx); }, 1536, ""},
        {"find: c", [] { return xnum_uint_sfx("3c", k_find_sfx); }, 3, ""},
        {"find: k", [] { return xnum_uint_sfx("3k", k_find_sfx); }, 3072, ""},
        {"find: unknown suffix", [] { return xnum_uint_sfx("3x", k_find_sfx); }, 0, "invalid number '3x'"},
        {"split: g", [] { return int64_t(xnum_ullong_sfx("1g", k_split_sfx)); }, 1073741824, ""},
        {"split: empty rest unscaled", [] { return int64_t(xnum_ullong_sfx("7", k_split_sfx)); }, 7, ""},
        {"split: scaled past 64 bits", [] { return int64_t(xnum_ullong_sfx("17179869184g", k_split_sfx)); }, 0,
         "number 17179869184g is not in 0..18446744073709551615 range"},
        {"32-bit scaling overflow", [] { return xnum_uint_sfx("4194304k", k_find_sfx); }, 0,
         "number 4194304k is not in 0..4294967295 range"},
        {"u16", [] { return xnum_u16("65536"); }, 0, "number 65536 is not in 0..65535 range"},
        {"base 16", [] { return xnum_base_uint("ff", 16); }, 255, ""},
        {"base 16 with its prefix", [] { return xnum_base_uint("0x1f", 16); }, 31, ""},
        {"signed base 8", [] { return xnum_base_int("-17", 8); }, -15, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_std = {};
        // No case expects this value, so a parse that never stored its result is noticed.
        int64_t got = -12345;
        // Parsers built on the strto functions must clear errno to detect overflow, so a nonzero
        // value is planted to see it restored. The check runs only when the parse returns; a fatal
        // case leaves the body before it.
        errno = 77;
        int status = run_body("n", [&] {
            got = c.parse();
            EXPECT_EQ(errno, 77) << "errno is put back";
        });
        // An empty err marks a case that must succeed silently. For the others want is not
        // compared, since got was never assigned.
        if (c.err.empty()) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(got, c.want);
            EXPECT_EQ(g_std.err, "");
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(g_std.err, "n: " + c.err + "\n");
        }
    }
}

}  // namespace
