/*
 * Checks base64 encoding and decoding in the standard form and in a URL form that uses '-', '_'
 * and ',' in place of '+', '/' and '='. Known texts fix the exact output, and round trips then
 * cover many lengths with buffers of just the needed size. The remaining tests cover refusals:
 * what is returned, what is logged and what is left in the output buffer. One decoder reads both
 * forms.
 */
#include "libpal/string/str_base64.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

std::string decoded(const char *text)
{
    size_t n = 0;
    void *p = str_base64_decode_alloc(text, &n);
    if (!p)
        return "<none>";
    // The reported length is used because decoded data may hold zero bytes.
    std::string s((const char *)p, n);
    os_free(p);
    return s;
}

}  // namespace

TEST(StrBase64, Rfc4648VectorsEncodeAndDecode)
{
    struct Case {
        const char *in;
        const char *std_text;
        const char *url_text;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg,,"},
        {"fo", "Zm8=", "Zm8,"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg,,"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE,"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"ab", "YWI=", "YWI,"},
        {"\xfb\xff", "+/8=", "-_8,"},
    };
    // For the bytes fb ff the six-bit groups are 62, 63 and 60, written "+/8" or "-_8", so this
    // row shows where the alphabets differ.
    for (const Case &c : cases) {
        size_t n = strlen(c.in);
        char out[16];
        EXPECT_EQ(str_base64_encode(c.in, n, out, sizeof out), (ssize_t)strlen(c.std_text));
        EXPECT_STREQ(out, c.std_text);
        EXPECT_EQ(str_base64_encode_url(c.in, n, out, sizeof out), (ssize_t)strlen(c.url_text));
        EXPECT_STREQ(out, c.url_text);
        EXPECT_EQ(decoded(c.std_text), c.in) << c.std_text;
        EXPECT_EQ(decoded(c.url_text), c.in) << c.url_text;

        char *a = str_base64_encode_alloc(c.in, n);
        char *u = str_base64_encode_url_alloc(c.in, n);
        EXPECT_STREQ(a, c.std_text);
        EXPECT_STREQ(u, c.url_text);
        os_free(a);
        os_free(u);
    }
}

TEST(StrBase64, EveryLengthAndByteRoundTripsInBothForms)
{
    unsigned char data[300];
    // 7 shares no factor with 256, so the first 256 entries take each byte value once.
    for (size_t i = 0; i < sizeof data; i++)
        data[i] = (unsigned char)(i * 7 + 3);
    for (size_t n = 0; n <= sizeof data; n++) {
        for (int url = 0; url < 2; url++) {
            char out[PL_BASE64_ENCODE_LEN(sizeof data)];
            // The size passed is the macro's value for n, not the size of the array, so the macro
            // has to be exact. It counts the NUL, hence a returned length one lower; for n = 0
            // that is 0.
            ssize_t len = str_base64_encode_imp(data, n, out, PL_BASE64_ENCODE_LEN(n), url);
            ASSERT_EQ(len, (ssize_t)PL_BASE64_ENCODE_LEN(n) - 1) << n;
            unsigned char back[sizeof data];
            // The decoder gets room for just n bytes and no terminator.
            ASSERT_EQ(str_base64_decode(out, back, n), (ssize_t)n) << n << " url " << url;
            EXPECT_EQ(memcmp(back, data, n), 0) << n;
        }
    }
}

TEST(StrBase64, EncoderRefusesShortOutputsAndMissingArguments)
{
    // The log line quotes the encoder's condition word for word, so a change to that condition has
    // to be made here too.
    const char *check = "expr[ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in))]: assert failed\n";
    char out[16];
    EXPECT_EQ(str_base64_encode("abc", 3, out, PL_BASE64_ENCODE_LEN(3)), 4);
    EXPECT_EQ(str_base64_encode("abcd", 4, out, PL_BASE64_ENCODE_LEN(4)), 8);
    struct Case {
        const void *data;
        size_t len;
        char *out;
        size_t size;
    } cases[] = {
        {"abc", 3, out, PL_BASE64_ENCODE_LEN(3) - 1},
        {nullptr, 0, out, sizeof out},
        {"abc", 3, nullptr, sizeof out},
        {"abc", PL_BASE64_MAX_IN, out, SIZE_MAX},  // refused before reading
    };
    for (const Case &c : cases) {
        LogCapture cap;
        EXPECT_EQ(str_base64_encode(c.data, c.len, c.out, c.size), -1) << c.len;
        ASSERT_FALSE(cap.lines().empty());
        EXPECT_EQ(cap.lines()[0].text, check);
    }
    // This equals UINT32_MAX / 4, and the encoder's condition uses >=, so the value itself is
    // already refused.
    EXPECT_EQ(PL_BASE64_MAX_IN, 1073741823u);
    EXPECT_EQ(str_base64_encode_alloc(nullptr, 3), nullptr);
}

TEST(StrBase64, BufFormsCarryTheNulAndLogOnlyTheLength)
{
    char out[16];
    // The terminator is encoded with the text: "abc" is four bytes here and gives eight
    // characters, not "YWJj".
    EXPECT_STREQ(str_base64_encode_buf("abc", out, sizeof out), "YWJjAA==");
    EXPECT_STREQ(str_base64_encode_url_buf("abc", out, sizeof out), "YWJjAA,,");
    char back[8];
    EXPECT_STREQ(str_base64_decode_buf("YWJjAA==", back, sizeof back), "abc");
    EXPECT_STREQ(str_base64_decode_buf("YWJjAA,,", back, 4), "abc");

    LogCapture cap;
    // Old content in the buffer shows that a failed call empties it. The 12 input bytes need 17
    // bytes of output, but 8 are offered.
    strcpy(out, "old");
    EXPECT_STREQ(str_base64_encode_buf("user:secret", out, 8), "");
    EXPECT_TRUE(cap.contains("str_base64_encode ib_len=12 failed")) << cap.text();
    EXPECT_FALSE(cap.contains("secret")) << cap.text();

    cap.clear();
    // The data fill the buffer without a NUL: refused, not left unterminated.
    EXPECT_STREQ(str_base64_decode_buf("c2VjcmV0", back, 6), "");
    EXPECT_TRUE(cap.contains("str_base64_decode ib_len=8 failed")) << cap.text();
    EXPECT_FALSE(cap.contains("c2VjcmV0")) << cap.text();
    // The whole buffer is zeroed, so no part of the decoded text stays behind after the refusal.
    EXPECT_EQ(std::string(back, 6), std::string(6, '\0'));
    EXPECT_STREQ(str_base64_decode_buf("c2VjcmV0", back, 7), "secret");
}

TEST(StrBase64, DecoderStopsAtPadsAndRefusesBadCharactersAndOverflow)
{
    struct Case {
        const char *in;
        size_t out_size;
        ssize_t want;
        const char *bytes;
        const char *log;
    } cases[] = {
        {"YWI=garbage!", 8, 2, "ab", nullptr},
        {"YWI,rest", 8, 2, "ab", nullptr},
        {"YWJj=YWJj", 8, 3, "abc", nullptr},
        {"YWI", 8, 2, "ab", nullptr},
        {"Y", 8, 0, "", nullptr},
        {"+/8=", 8, 2, "\xfb\xff", nullptr},
        {"-_8,", 8, 2, "\xfb\xff", nullptr},
        {"+_8", 8, 2, "\xfb\xff", nullptr},  // mixed alphabets
        {"YW\nI", 8, -1, nullptr, "invalid chr=0xa [\n]\n"},
        {"YW*I", 8, -1, nullptr, "invalid chr=0x2a [*]\n"},
        {"Zm9vYmFy", 3, -1, nullptr, nullptr},
        {"Zm9vYmFy", 0, -1, nullptr, nullptr},
        {"Zm9vYmFy", 6, 6, "foobar", nullptr},
    };
    // A pad ends the input, so whatever follows it is not checked. A single "Y" holds six bits,
    // too few for a byte, and gives 0. Too small an output returns -1 without a log line, unlike a
    // bad character.
    for (const Case &c : cases) {
        LogCapture cap;
        unsigned char out[8];
        ssize_t got = str_base64_decode(c.in, out, c.out_size);
        EXPECT_EQ(got, c.want) << c.in;
        // Rows that expect -1 have no bytes to compare with.
        if (got > 0) {
            EXPECT_EQ(std::string((const char *)out, (size_t)got), c.bytes) << c.in;
        }
        if (c.log) {
            ASSERT_FALSE(cap.lines().empty()) << c.in;
            EXPECT_EQ(cap.lines()[0].text, c.log);
            EXPECT_EQ(cap.lines()[0].level, LOG2_ERR);
        } else {
            EXPECT_TRUE(cap.lines().empty()) << c.in << ": " << cap.text();
        }
    }
    EXPECT_EQ(decoded("YW\nI"), "<none>");
    EXPECT_EQ(decoded(""), "");
    LogCapture cap;
    EXPECT_EQ(str_base64_decode(nullptr, nullptr, 0), -1);
    EXPECT_TRUE(cap.contains("expr[ib && ob]: assert failed")) << cap.text();
}

TEST(StrBase64, DecodeAllocWithoutArgumentsEndsTheProcess)
{
    size_t n;
    // EXPECT_EXIT runs the call in a child process, so the exit with code 254 does not end the
    // test run.
    EXPECT_EXIT(str_base64_decode_alloc(nullptr, &n), testing::ExitedWithCode(254), "");
    EXPECT_EXIT(str_base64_decode_alloc("YQ==", nullptr), testing::ExitedWithCode(254), "");
}
