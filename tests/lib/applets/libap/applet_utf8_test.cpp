/*
 * Checks conversion between UTF-8 and code points, character classes, column widths and the making
 * of printable text. Single characters are decoded and encoded back first, then whole strings
 * through wide arrays. The last test relies on both, since padding and cutting are measured in
 * display columns, which differ from bytes and from characters.
 */
#include "applets/libap/applet_utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "std_capture.h"

namespace {

class Utf8 : public StdCapture {};

TEST_F(Utf8, DecodeAndEncode)
{
    struct Case {
        const char *what;
        std::string text;
        int32_t cp;
        size_t used;
    };
    // used is how far the decoder moves on. The bytes C3 A9 give 3 * 64 + 0x29 = 0xE9. C1 81 would
    // give 64 + 1 = 0x41, which fits in one byte, so it is refused as overlong, yet both bytes are
    // consumed.
    const Case cases[] = {
        {"ascii", "A", 'A', 1},
        {"two bytes", "\xc3\xa9", 0xE9, 2},
        {"three bytes", "\xe4\xb8\xad", 0x4E2D, 3},
        {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4},
        {"lone continuation", "\x80x", -1, 1},
        {"broken continuation stays at the breaker", "\xc3x", -1, 1},
        {"overlong ascii", "\xc1\x81", -1, 2},
        {"fe", "\xfe", -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No case expects 7, so a decoder that leaves cp unwritten is noticed.
        int32_t cp = 7;
        const char *end = utf8_decode(&cp, c.text.c_str());
        EXPECT_EQ(cp, c.cp);
        EXPECT_EQ(size_t(end - c.text.c_str()), c.used);
        if (cp > 0) {
            char buf[6];
            EXPECT_EQ(std::string(buf, size_t(utf8_encode(buf, cp))), c.text.substr(0, c.used));
        }
    }
    // The values sit at the edges where the encoded length changes, such as 0x7FF with two bytes
    // and 0x800 with three. The last needs six bytes, and the zeroed seventh ends the string for
    // the decoder.
    for (int32_t cp : {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0x3FFFFFF, 0x7FFFFFFF}) {
        char buf[7] = {};
        int n = utf8_encode_one(buf, cp);
        int32_t back = -2;
        EXPECT_EQ(utf8_decode(&back, buf), buf + n);
        EXPECT_EQ(back, cp);
    }
}

TEST_F(Utf8, WideVectors)
{
    int32_t v[8];
    EXPECT_EQ(utf8_to_wide(v, "a\xc3\xa9z", 8), 3);
    EXPECT_EQ(v[1], 0xE9);
    EXPECT_EQ(v[3], 0);
    // A null target still validates and counts, and one bad byte makes the whole result -1.
    EXPECT_EQ(utf8_to_wide(nullptr, "a\xffz", 8), -1);
    EXPECT_EQ(utf8_to_wide(v, "abcdef", 2), 2);
    EXPECT_EQ(utf8_char_count("a\xc3\xa9z"), 3);
    EXPECT_EQ(utf8_char_count("a\xffz"), 3) << "bytes when not UTF-8";
    EXPECT_EQ(utf8_char_count("\xc3"), 1);

    const int32_t cps[] = {'a', 0x4E2D, 'b', 0};
    char buf[8];
    EXPECT_EQ(wide_to_utf8(buf, cps, 8), 5);
    EXPECT_STREQ(buf, "a\xe4\xb8\xad" "b");
    // After "a" two bytes are left and the next character needs three. Conversion stops there, so
    // the "b" that would still fit is not written.
    EXPECT_EQ(wide_to_utf8(buf, cps, 3), 1) << "a character that does not fit is left out";
    EXPECT_STREQ(buf, "a");
}

TEST_F(Utf8, ClassesAndWidths)
{
    EXPECT_TRUE(wide_is_space('\t'));
    EXPECT_TRUE(wide_is_space(' '));
    EXPECT_FALSE(wide_is_space(0x3000));
    EXPECT_TRUE(wide_is_alnum('z'));
    EXPECT_FALSE(wide_is_alnum(0xE9));
    EXPECT_TRUE(wide_is_punct('!'));
    EXPECT_FALSE(wide_is_punct('a'));
    struct Case {
        int32_t cp;
        int width;
    };
    // Width -1 marks control characters, surrogates and noncharacters, and 0 marks marks that
    // combine with the character before. Several pairs sit on both sides of a table edge, such as
    // 0x2FFFD and 0x30000.
    const Case cases[] = {
        {0, 0},        {'a', 1},      {'\t', -1},    {0x7F, -1},    {0x85, -1},     {0xE9, 1},
        {0x301, 0},    {0x483, 0},    {0x487, 1},    {0x5BF, 0},    {0x3099, 0},    {0x309B, 2},
        {0x4E2D, 2},   {0x303F, 1},   {0x1100, 2},   {0x1160, 0},   {0xD800, -1},   {0xFDD0, -1},
        {0xFFFE, -1},  {0x1FFFF, -1}, {0xFEFF, 0},   {0xAC00, 2},   {0x10A01, 0},   {0x1D167, 0},
        {0x1D16A, 1},  {0x20000, 2},  {0x2FFFD, 2},  {0x30000, -1}, {0x1F600, 1},   {0xA806, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(char_width(c.cp), c.width) << std::hex << c.cp;
}

TEST_F(Utf8, PrintableTexts)
{
    printable_counts counts{};
    EXPECT_STREQ(text_printable(&counts, "a\tb"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(counts.columns, 3u);
    EXPECT_STREQ(text_printable(nullptr, "x\xc1\x81y"), "x\xef\xbf\xbdy") << "overlong form shown as U+FFFD";
    EXPECT_STREQ(text_printable_fixed("abc", 5), "abc  ");
    char *fixed = text_to_printable(&counts, "abc", 5, 1);
    EXPECT_STREQ(fixed, "abc  ");
    EXPECT_EQ(counts.bytes, 5u);
    EXPECT_EQ(counts.chars, 5u);
    EXPECT_EQ(counts.columns, 5u);
    const char four_wide[] = "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad";
    // Each character takes two columns, so a second one would reach 4 and pass the limit of 3; the
    // result is cut to 2 columns and not padded.
    EXPECT_STREQ(text_printable_max(&counts, four_wide, 3), "\xe4\xb8\xad");
    EXPECT_EQ(counts.columns, 2u);
    EXPECT_STREQ(text_printable(&counts, ""), "");
    EXPECT_EQ(counts.bytes, 0u);
    EXPECT_STREQ(text_printable(&counts, "e\xcc\x81"), "e\xcc\x81") << "a combining mark keeps its place";
    EXPECT_EQ(counts.columns, 1u);
    EXPECT_EQ(counts.chars, 2u);

    // The padding is the wanted width less the displayed one: 10 - 8 = 2 here, 10 - 2 = 8 for the
    // text with the tab, and never below 0.
    EXPECT_EQ(text_pad_width(10, four_wide), 2);
    EXPECT_EQ(text_pad_width(10, "ab\tcdef"), 8) << "counted up to the tab";
    EXPECT_EQ(text_pad_width(3, "abcdef"), 0);
    EXPECT_EQ(text_display_width(four_wide), 8);
    EXPECT_EQ(text_display_width("plain"), 5);
}

}  // namespace
