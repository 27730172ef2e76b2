/*
 * Checks the number, hex, escape, skipping and copying helpers, mostly by comparing the returned
 * position with the bytes written. argv_single can end the applet with the usage, so it runs
 * inside run_body, which turns that into a status. The last test covers printable names, whose
 * converted copies live in the shared pool for a limited number of calls.
 */
#include "applets/libap/applet_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "applet_body.h"
#include "applets/libap/applet_num.h"
#include "applets/libap/applet_utf8.h"
#include "libpal/memory/lbuf.h"
#include "std_capture.h"

namespace {

class Text : public StdCapture {};

TEST_F(Text, NumbersAsText)
{
    EXPECT_STREQ(uint_to_text(0), "0");
    EXPECT_STREQ(uint_to_text(4294967295u), "4294967295");
    EXPECT_STREQ(int_to_text(INT32_MIN), "-2147483648");
    EXPECT_STREQ(int_to_text(-5), "-5");
    char buf[8] = "xxxxxxx";
    // Of a size of 3 only two bytes are used, so "12" is written and the third byte keeps its old
    // 'x'. No terminator is added; the returned pointer shows where one would go.
    EXPECT_EQ(uint_to_text_buf(12345, buf, 3), buf + 2);
    EXPECT_EQ(std::string(buf, 3), "12x");
    EXPECT_EQ(uint_to_text_buf(5, buf, 0), buf);
    // The sign takes up one of the two usable bytes, which leaves room for one digit.
    EXPECT_EQ(int_to_text_buf(-42, buf, 3), buf + 2);
    EXPECT_EQ(std::string(buf, 3), "-4x");
}

TEST_F(Text, HexBothWays)
{
    char out[8] = {};
    EXPECT_EQ(hex_from_bytes(out, "\x0a\xff", 2), out + 4);
    EXPECT_STREQ(out, "0aff");
    struct Case {
        const char *text;
        size_t max;
        std::string bytes;  // none: failure
        int eno;
        bool fails;
    };
    // Colons between bytes are optional, and one may close the text. Running out of room is not a
    // failure: "abcd" with room for one byte stores that byte, returns its end and sets ERANGE. A
    // bad digit gives a null pointer, even after a good byte as in "abz".
    const Case cases[] = {
        {"a:b", 8, "\x0a\x0b", 0, false},
        {"abcd", 8, "\xab\xcd", 0, false},
        {"AB:cd:", 8, "\xab\xcd", 0, false},
        {"abcd", 1, "\xab", ERANGE, false},
        {"zz", 8, "", EINVAL, true},
        {"abz", 8, "", EINVAL, true},
    };
    for (const Case &c : cases) {
        char bytes[8];
        char *end = hex_to_bytes(bytes, c.text, c.max);
        EXPECT_EQ(errno, c.eno) << c.text;
        if (c.fails) {
            EXPECT_EQ(end, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(std::string(bytes, size_t(end - bytes)), c.bytes) << c.text;
    }
}

TEST_F(Text, EscapeSequences)
{
    struct Case {
        const char *after;  // the text after the backslash
        char byte;
        size_t used;
    };
    // Octal takes up to three digits as long as the value fits a byte: "400" would be 256, so only
    // "40" is read, giving 32, and "1234" stops after "123", which is 83 or 'S'. An unknown
    // sequence yields the backslash and uses up nothing.
    const Case cases[] = {
        {"101", 'A', 3}, {"x41", 'A', 3}, {"xg", '\\', 0}, {"400", 32, 2}, {"e", 27, 1},
        {"q", '\\', 0},  {"n", '\n', 1},  {"\\", '\\', 1}, {"", '\\', 0},  {"0", 0, 1},
        {"x4g", 4, 2},   {"1234", 'S', 3},
    };
    for (const Case &c : cases) {
        const char *p = c.after;
        EXPECT_EQ(text_unescape_one(&p), c.byte) << c.after;
        EXPECT_EQ(size_t(p - c.after), c.used) << c.after;
    }
    char out[32];
    // The tab becomes one byte, while the unknown \q and the final backslash stay as they are:
    // seven bytes in all.
    EXPECT_EQ(text_copy_unescape(out, "a\\tb\\qc\\"), out + 7);
    EXPECT_STREQ(out, "a\tb\\qc\\");
}

TEST_F(Text, SkipsCopiesAndOperands)
{
    EXPECT_STREQ(text_skip_blanks(" \t\n word "), "word ");
    EXPECT_STREQ(text_skip_word("word\tnext"), "\tnext");
    EXPECT_STREQ(path_skip_dev("/dev/tty1"), "tty1");
    EXPECT_STREQ(path_skip_dev("/devx"), "/devx");
    char buf[4] = "zzz";
    // The size includes the terminator, so 1 leaves room for no text and 4 for three characters.
    EXPECT_STREQ(text_copy_bounded(buf, "abcdef", 1), "");
    EXPECT_STREQ(text_copy_bounded(buf, "abcdef", 4), "abc");
    char area[] = "..abc";
    // Source and target overlap, so this has to work like memmove.
    text_move_down(area, area + 2);
    EXPECT_STREQ(area, "abc");
    char n16[17] = {};
    strncpy16(n16, "0123456789abcdefXYZ");
    // The length is given because sixteen characters fill the field and leave no room for a
    // terminator inside it.
    EXPECT_EQ(std::string(n16, 16), "0123456789abcdef");

    Args one({"tool", "--", "only"});
    // Both the program name and the "--" are skipped.
    EXPECT_STREQ(*skip_double_dash(one.argv()), "only");
    char *got = nullptr;
    EXPECT_EQ(run_body("tool", [&] { got = argv_single(one.argv()); }), 0);
    EXPECT_STREQ(got, "only");
    Args two({"tool", "a", "b"});
    EXPECT_EQ(run_body("tool", [&] { argv_single(two.argv()); }), 1) << "the usage";
    Args none({"tool"});
    EXPECT_EQ(run_body("tool", [&] { argv_single(none.argv()); }), 1);
}

TEST_F(Text, PrintableNamesKeepPlainTextAndRingTheRest)
{
    const char *plain = "plain.txt";
    printable_counts counts{};
    // Text that needs no change comes back as the same pointer.
    EXPECT_EQ(printable_text2(&counts, plain), plain);
    EXPECT_EQ(counts.columns, 9u);
    lbuf *pool = libap_pool_get();
    const char *conv[5];
    for (const char *&c : conv)
        c = printable_text("bad\x01name");
    // The control byte is replaced by U+FFFD, which takes three bytes in UTF-8.
    EXPECT_STREQ(conv[4], "bad\xef\xbf\xbdname");
    // Only four converted texts are alive at a time, so a caller must finish with a result before
    // four more conversions. The test asks about the address of conv[0] and does not read through
    // it.
    EXPECT_FALSE(lbuf_contains(pool, conv[0])) << "the fifth freed the first";
    EXPECT_TRUE(lbuf_contains(pool, conv[1]));
}

}  // namespace
