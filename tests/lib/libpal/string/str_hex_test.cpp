/*
 * Checks the hex conversions in both directions: single digits, whole buffers, allocated results,
 * separated text and patterns with wildcard bytes. The functions do not share one convention for
 * results: some return a byte count or -1, others a success flag, and str_hex_sep_decode returns 0
 * for success. Tables therefore carry the expected return value next to the expected bytes. Blocks
 * handed out by the allocating functions are released with os_free.
 */
#include "libpal/string/str_hex.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "libpal/memory/mem_str.h"

namespace {

// Building the string from a pointer and a length keeps zero bytes in the comparison. With a
// length of zero the pointer is not touched.
std::string bytes_of(const void *p, size_t n) { return n ? std::string((const char *)p, n) : std::string(); }

}  // namespace

TEST(StrHex, DigitTestsAgreeOnEveryCharacter)
{
    // The range covers characters passed as signed and as unsigned char. For example -1 and 255
    // both become 255 in u, which is no digit.
    for (int c = -128; c < 256; c++) {
        unsigned char u = (unsigned char)c;
        int want = -1;
        if (u >= '0' && u <= '9')
            want = u - '0';
        else if (u >= 'a' && u <= 'f')
            want = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            want = u - 'A' + 10;
        EXPECT_EQ(str_hex_table_value(c), want) << c;
        // The two lookups mark a non-digit differently: this one gives 255, the table one gives
        // -1.
        EXPECT_EQ(str_hex_value(c), want < 0 ? 255 : want) << c;
        // 77 lies outside 0 to 15, so finding it afterwards proves that a refused character leaves
        // the output alone.
        uint8_t out = 77;
        EXPECT_EQ(str_hex_digit(&out, c), want < 0 ? 0 : 1) << c;
        EXPECT_EQ(out, want < 0 ? 77 : want) << c;
    }
}

TEST(StrHex, EncodeWritesLowerCaseAndChecksTheSize)
{
    const unsigned char data[] = {0x00, 0xab, 0xff, 0x10};
    // Four bytes need eight digits and a NUL, so nine is the smallest size that works.
    char buf[9];
    // Without a buffer the call returns the size to allocate, NUL included: 2 * 2 + 1 = 5. A real
    // encode returns the digits written without the NUL, so the next call gives 8 and not 9.
    EXPECT_EQ(str_hex_encode(data, 2, nullptr, 0), 5);
    EXPECT_EQ(str_hex_encode(data, 4, buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "00abff10");
    EXPECT_EQ(str_hex_encode(data, 4, buf, 8), -1);
    // A length of -1 means the input is a text and ends at its NUL. Other negative lengths, such
    // as -2 below, are refused.
    EXPECT_EQ(str_hex_encode("AZ", -1, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "415a");
    EXPECT_EQ(str_hex_encode(data, -2, buf, sizeof buf), -1);
    EXPECT_EQ(str_hex_encode(nullptr, 3, buf, sizeof buf), -1);

    EXPECT_EQ(mem_to_hex(data, 4, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "00abff10");
    // Unlike the check on str_hex_encode above, this one also pins the buffer after a refusal: it
    // holds an empty text, not the earlier digits.
    EXPECT_EQ(mem_to_hex(data, 4, buf, 8), 0);
    EXPECT_STREQ(buf, "");
}

TEST(StrHex, AllocatedEncodeAndDecodeRoundTripEveryByte)
{
    unsigned char all[256];
    for (int i = 0; i < 256; i++)
        all[i] = (unsigned char)i;
    char *hex = str_hex_encode_alloc(all, sizeof all);
    ASSERT_NE(hex, nullptr);
    // Checked before the text is read and decoded: 256 bytes at two digits each.
    ASSERT_EQ(strlen(hex), 512u);
    EXPECT_EQ(std::string(hex, 8), "00010203");
    size_t n = 0;
    void *back = str_hex_decode_alloc(hex, &n);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(bytes_of(back, n), bytes_of(all, sizeof all));
    os_free(back);
    os_free(hex);

    char *s = str_hex_encode_str("hi");
    EXPECT_STREQ(s, "6869");
    char *t = str_hex_decode_str("6869");
    EXPECT_STREQ(t, "hi");
    os_free(s);
    os_free(t);

    // The stale 9 shows that the length is really written. Empty input still yields a block that
    // must be freed, so null stays reserved for failure.
    n = 9;
    void *empty = str_hex_decode_alloc("", &n);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(n, 0u);
    os_free(empty);
}

TEST(StrHex, DecodeRefusesOddLengthsBadDigitsAndSmallBuffers)
{
    // The nul flag asks for a NUL after the bytes, which takes one more byte of room but is not
    // counted in the result. "00AB" with the flag therefore needs three bytes and returns 2.
    struct Case {
        const char *in;
        int nul;
        size_t size;
        ssize_t want;
        const char *bytes;  // the start of the buffer afterwards
    } cases[] = {
        {"00AB", 0, 2, 2, "\x00\xab"},
        {"00aB", 1, 3, 2, "\x00\xab\x00"},
        {"00AB", 1, 2, -1, ""},
        {"abc", 0, 8, -1, ""},
        {"zz", 0, 8, -1, ""},
        {"41zz", 0, 8, -1, "A"},
        {"4g", 0, 8, -1, ""},
        {"", 1, 1, 0, "\x00"},
    };
    for (const Case &c : cases) {
        unsigned char buf[8];
        // The filler makes bytes that were never written differ from a decoded zero.
        memset(buf, 0x55, sizeof buf);
        EXPECT_EQ(str_hex_decode(c.in, c.nul, buf, c.size), c.want) << c.in;
        // A successful row may contain zero bytes, so its length comes from the result: "00aB"
        // with a NUL compares 2 + 1 = 3 bytes. A failed row compares the text in the table, which
        // for "41zz" is the 'A' written before the bad digit was met.
        size_t n = c.want > 0 ? (size_t)c.want + (c.nul ? 1 : 0) : strlen(c.bytes);
        EXPECT_EQ(bytes_of(buf, n), bytes_of(c.bytes, n)) << c.in;
    }
    // With no buffer the needed size is returned: 4 / 2 = 2 bytes, plus one when a NUL is asked
    // for.
    EXPECT_EQ(str_hex_decode("00AB", 1, nullptr, 0), 3);
    EXPECT_EQ(str_hex_decode("00AB", 0, nullptr, 0), 2);
    EXPECT_EQ(str_hex_decode(nullptr, 0, nullptr, 0), -1);
    size_t n = 0;
    EXPECT_EQ(str_hex_decode_alloc("0g", &n), nullptr);
    EXPECT_EQ(str_hex_decode_alloc("012", &n), nullptr);
    EXPECT_EQ(str_hex_decode_str("xx"), nullptr);
}

TEST(StrHex, WhitespaceIsDeletedInPlaceBeforeDecoding)
{
    // This must be a writable array, since the function closes up the text itself before decoding
    // it.
    char text[] = " 41 42\t43\r\n44 ";
    size_t n = 0;
    void *out = str_hex_decode_alloc_ws(text, &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(bytes_of(out, n), "ABCD");
    EXPECT_STREQ(text, "41424344");
    os_free(out);
}

TEST(StrHex, DigitPairsAreKeptOrSwapped)
{
    // "31323334" decodes to "1234". With keep at 0 the characters of each pair change places,
    // giving "2143"; with keep at 1 they stay. Only the swapping form insists on decimal digits,
    // as the two rows with "1A34" show.
    struct Case {
        const char *in;
        int keep;
        const char *want;
    } cases[] = {
        {"31323334", 0, "2143"},
        {"31323334", 1, "1234"},
        {"3132", 0, "21"},
        {"313233", 0, nullptr},   // odd decoded length
        {"313233", 1, nullptr},
        {"", 1, nullptr},         // empty
        {"31413334", 0, nullptr}, // 'A' is not a decimal digit
        {"31413334", 1, "1A34"},
        {"3g", 0, nullptr},
    };
    for (const Case &c : cases) {
        char *got = str_hex_decode_digits(c.in, c.keep);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.in;
        } else {
            ASSERT_NE(got, nullptr) << c.in;
            EXPECT_STREQ(got, c.want) << c.in;
        }
        os_free(got);
    }
}

TEST(StrHex, DecodeNStopsAtTheLengthABadDigitOrAFullOutput)
{
    // A result of 0 does not mean that nothing was decoded. "414243" into two bytes returns 0, yet
    // "AB" is in the buffer and the count is 2.
    struct Case {
        const char *in;
        size_t len;
        size_t out_size;
        int want;
        const char *bytes;
    } cases[] = {
        {"414243", 6, 8, 1, "ABC"},
        {"414243", 4, 8, 1, "AB"},
        {"41424", 5, 8, 0, "AB"},  // odd: last character ignored
        {"41x243", 6, 8, 0, "A"},
        {"414243", 6, 2, 0, "AB"},
        {"41", 6, 8, 0, "A"},      // length beyond the text stops at its NUL
    };
    for (const Case &c : cases) {
        unsigned char out[8] = {0};
        // The count must be stored on failure too, because it decides how many bytes of the
        // eight-byte buffer are compared below.
        size_t count = 99;
        EXPECT_EQ(str_hex_decode_n(c.in, c.len, out, c.out_size, &count), c.want) << c.in;
        EXPECT_EQ(bytes_of(out, count), c.bytes) << c.in;
    }
}

TEST(StrHex, SeparatedDecodeSkipsSeparatorsAndChecksRoom)
{
    // Two size checks are covered. "010203" is refused by the rough one, as 6 / 3 = 2 is not below
    // 2. "01020304" passes it with 8 / 3 = 2 below 3, and fails later when the fourth byte has no
    // room.
    struct Case {
        const char *in;
        size_t out_size;
        ssize_t want;
        const char *bytes;
    } cases[] = {
        {"00:1a:2B-3c", 8, 4, "\x00\x1a\x2b\x3c"},
        {"01 02.03+04_05", 8, 5, "\x01\x02\x03\x04\x05"},
        {"0102030", 8, 3, "\x01\x02\x03"},  // lone last character ignored
        {"01;02", 8, -1, ""},
        {"0", 8, -1, ""},                   // length <= 1
        {"010203", 2, -1, ""},              // 6 / 3 >= out size
        {"01020304", 3, -1, ""},            // fourth byte does not fit
        {"0g", 8, -1, ""},
    };
    for (const Case &c : cases) {
        unsigned char out[8] = {0};
        ssize_t got = str_hex_decode_sep(c.in, strlen(c.in), out, c.out_size);
        EXPECT_EQ(got, c.want) << c.in;
        // A result of -1 must not reach the cast, where it would become a huge length.
        if (got > 0) {
            EXPECT_EQ(bytes_of(out, (size_t)got), bytes_of(c.bytes, (size_t)c.want)) << c.in;
        }
    }
    unsigned char out[8];
    EXPECT_EQ(str_hex_decode_sep(nullptr, 4, out, sizeof out), -1);
    EXPECT_EQ(str_hex_decode_sep("0102", 4, nullptr, 8), -1);
}

TEST(StrHex, SepDecodeRequiresTheSeparatorBetweenPairs)
{
    // Here 0 is success and 1 is failure. A separator after the last pair is accepted, while sep 0
    // means that the pairs follow each other directly. Bytes decoded before an error stay in the
    // buffer, so "41:4" leaves "A".
    struct Case {
        const char *in;
        int sep;
        int want;
        const char *bytes;
    } cases[] = {
        {"41:42:43", ':', 0, "ABC"},
        {"41:42:", ':', 0, "AB"},
        {"414243", 0, 0, "ABC"},
        {"4142", ':', 1, "A"},
        {"41-42", ':', 1, "A"},
        {"41:4", ':', 1, "A"},
        {"4x", 0, 1, ""},
        {"", ':', 0, ""},
    };
    for (const Case &c : cases) {
        // A new buffer for each row keeps the bytes of one row out of the next.
        byte_buf b;
        ASSERT_EQ(byte_buf_init(&b, 0), 0);
        EXPECT_EQ(str_hex_sep_decode(c.in, c.sep, &b), c.want) << c.in;
        EXPECT_EQ(bytes_of(b.data, b.len), c.bytes) << c.in;
        byte_buf_exit(&b);
    }
    EXPECT_EQ(str_hex_sep_decode(nullptr, ':', nullptr), 0);
}

TEST(StrHex, PatternsGiveBytesAndAMask)
{
    // One '?' stands for a whole byte, so "41?42" gives three bytes: 0x41, a zero in the open
    // place, and 0x42. The mask has '_' for a fixed byte and '?' for an open one. The literal is
    // split after \x00 because a following B would be read as part of the escape.
    struct Case {
        const char *in;
        ssize_t want;
        const char *bytes;
        const char *mask;
    } cases[] = {
        {"41?42", 3, "A\x00" "B", "_?_"},
        {"??", 2, "\x00\x00", "??"},
        {"fF00", 2, "\xff\x00", "__"},
        {"", 0, "", ""},
        {"41 42", -1, "", ""},
        {"414", -1, "", ""},
        {"4?1", -1, "", ""},
        {"zz", -1, "", ""},
    };
    for (const Case &c : cases) {
        // With no outputs the call still checks the text and gives the byte count.
        EXPECT_EQ(str_hex_pattern_parse(c.in, nullptr, nullptr), c.want) << c.in;
        uint8_t *bytes = nullptr;
        char *mask = nullptr;
        size_t count = 99;
        EXPECT_EQ(str_hex_pattern_parse_alloc(c.in, &bytes, &count, &mask), c.want) << c.in;
        // An empty pattern and a bad one both leave the pointers null, so there is nothing to
        // compare or free.
        if (c.want < 1) {
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(mask, nullptr);
            continue;
        }
        EXPECT_EQ(count, (size_t)c.want);
        EXPECT_EQ(bytes_of(bytes, count), bytes_of(c.bytes, count)) << c.in;
        // The mask is a text: its NUL lies inside the block.
        EXPECT_STREQ(mask, c.mask) << c.in;
        // Bytes and mask are separate blocks, each released on its own.
        os_free(bytes);
        os_free(mask);
    }
}
