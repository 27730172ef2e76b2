/*
 * Checks the hex dump of one line, of a whole buffer, and as a C array. The line function takes an
 * offset and returns the next one, with 0 once the offset is at or past the end. The two text
 * functions return an allocated string, which the caller gives back with os_free, or null for
 * empty data.
 */
#include "libpal/memory/hexdump.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

std::string line_of(const void *data, size_t len, size_t offset, size_t *next)
{
    char out[HEXDUMP_LINE_SIZE];
    // The filler makes text that lacks its own terminator visible, and the final 0 keeps the
    // buffer a valid string even then.
    memset(out, 'X', sizeof out);
    out[sizeof out - 1] = 0;
    *next = hexdump_line(data, len, offset, out, sizeof out);
    return out;
}

// The text column starts at 60: 10 for the offset and its spaces, 48 for sixteen bytes with the
// middle gap, and 2 more spaces. The argument must not be longer than 60, or the subtraction
// wraps.
std::string pad_to_60(std::string s) { return s + std::string(60 - s.size(), ' '); }

}  // namespace

TEST(Hexdump, LineLayout)
{
    uint8_t bytes[17];
    for (int i = 0; i < 17; i++)
        bytes[i] = (uint8_t)(0x41 + i);
    // These three values lie just outside or far from printable ASCII and must show as dots.
    bytes[1] = 0x00;
    bytes[2] = 0x7f;
    bytes[3] = 0x80;

    struct Case {
        const void *data;
        size_t len;
        size_t offset;
        size_t next;
        std::string want;
    };
    const Case cases[] = {
        {"abc", 3, 0, 3, pad_to_60("00000000  61 62 63") + "|abc|\n"},
        {bytes, 8, 0, 8, pad_to_60("00000000  41 00 7f 80 45 46 47 48") + "|A...EFGH|\n"},
        {bytes, 17, 0, 16,
         "00000000  41 00 7f 80 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |A...EFGHIJKLMNOP|\n"},
        {bytes, 17, 16, 17, pad_to_60("00000010  51") + "|Q|\n"},
    };
    for (const Case &c : cases) {
        size_t next;
        std::string got = line_of(c.data, c.len, c.offset, &next);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(next, c.next);
    }
    // A full line has 60 + 1 + 16 + 1 characters and a newline, 79 in all, so the constant leaves
    // one byte for the terminator.
    EXPECT_EQ(cases[2].want.size(), HEXDUMP_LINE_SIZE - 1u);
}

TEST(Hexdump, LineAtTheEndWritesNothing)
{
    char out[HEXDUMP_LINE_SIZE] = "untouched";
    EXPECT_EQ(hexdump_line("abc", 3, 3, out, sizeof out), 0u);
    EXPECT_EQ(hexdump_line("abc", 3, 9, out, sizeof out), 0u);
    EXPECT_STREQ(out, "untouched");
}

TEST(Hexdump, LineTooSmallForItsBufferIsReported)
{
    char out[20];
    LogCapture cap;
    // The offset and three bytes take 18 of the 20 bytes. The next piece needs 3 characters and a
    // terminator, 4 against the 2 left, yet the returned offset still counts the whole line.
    EXPECT_EQ(hexdump_line("abcdefgh", 8, 0, out, sizeof out), 8u);
    // The pieces that fit stay; the first that does not is logged once.
    EXPECT_STREQ(out, "00000000  61 62 63");
    ASSERT_EQ(cap.lines().size(), 2u) << cap.text();
    EXPECT_EQ(cap.lines()[0].text, "need_size=4 buf_size=2 fmt=[ %02x]\n");
}

TEST(Hexdump, TextHoldsEveryLine)
{
    EXPECT_EQ(hexdump_text("x", 0), nullptr);

    uint8_t bytes[33];
    for (int i = 0; i < 33; i++)
        bytes[i] = (uint8_t)i;
    char *text = hexdump_text(bytes, sizeof bytes);
    ASSERT_NE(text, nullptr);
    const std::string got = text;
    os_free(text);
    // Two full lines of 79 and a last one of 60 + 4: two bars, one character and the newline.
    ASSERT_EQ(got.size(), 2u * 79 + 64);
    EXPECT_EQ(got.substr(0, 14), "00000000  00 0");
    EXPECT_EQ(got.substr(79, 14), "00000010  10 1");
    EXPECT_EQ(got.substr(158), pad_to_60("00000020  20") + "| |\n");
}

TEST(Hexdump, CArrayRowsOfSixteen)
{
    EXPECT_EQ(hexdump_c_array("x", 0, "empty"), nullptr);

    uint8_t bytes[17];
    for (int i = 0; i < 17; i++)
        bytes[i] = (uint8_t)(0xf0 + i);
    const std::string row =
        "0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff";
    struct Case {
        size_t len;
        std::string want;
    };
    const Case cases[] = {
        {1, "uint8_t key[1] = {\n    0xf0\n};\n"},
        {16, "uint8_t key[16] = {\n    " + row + "\n};\n"},
        {17, "uint8_t key[17] = {\n    " + row + ", \n    0x00\n};\n"},
    };
    for (const Case &c : cases) {
        char *text = hexdump_c_array(bytes, c.len, "key");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.want) << c.len;
        os_free(text);
    }
}
