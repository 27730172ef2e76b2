/*
 * Checks percent-escaping for URLs by character class and the decoders that reverse it. The escape
 * helper counts first and then writes, and its output is compared with literals or sent back
 * through the decoder. Decoding is tested with broken escapes, with options that stop at '?' or
 * keep some escapes, and with short outputs. A last test runs through all short texts over a small
 * alphabet to see that the decoder's pointers stay within bounds.
 */
#include "libpal/string/str_escape_uri.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libpal/env/malloc.h"
#include "support/log_capture.h"

namespace {

std::string escape(const std::string &text, int row)
{
    // The counting call includes the NUL, but the writing call returns the length without it,
    // hence end + 1 below.
    size_t need = str_escape_url_imp(nullptr, text.data(), text.size(), row);
    std::string out(need, '\x7f');
    size_t end = str_escape_url_imp(out.data(), text.data(), text.size(), row);
    EXPECT_EQ(end + 1, need) << text;
    EXPECT_EQ(out[end], 0);
    out.resize(end);
    return out;
}

// Every byte but NUL, in order.
std::string all_bytes()
{
    std::string s;
    for (int c = 1; c < 256; c++)
        s += (char)c;
    return s;
}

// Decodes text and its NUL into a heap block of exactly the input's size, so
// a write past what the decoder may use is caught.
std::string decode_exact(const std::string &text, int opts)
{
    std::unique_ptr<char[]> out(new char[text.size() + 1]);
    char *dst = out.get();
    const char *src = text.c_str();
    str_unescape_url_imp(&dst, &src, text.size() + 1, opts);
    // The decoder moves both pointers forward. Each may end one past the last byte, but no
    // further.
    EXPECT_LE(dst, out.get() + text.size() + 1);
    EXPECT_LE(src, text.c_str() + text.size() + 1);
    return std::string(out.get(), dst);
}

}  // namespace

TEST(StrEscapeUri, EachClassEscapesItsCharacters)
{
    struct Case {
        int row;
        const char *in, *want;
    };
    // The path class keeps '/', '&' and '=', while the args class escapes '&', '=', '+' and ';' as
    // they would split the arguments. The controls class leaves 0x7f and 0xe9 alone, where the
    // path class escapes bytes from 0x7f up. Hex digits are written in uppercase.
    const Case cases[] = {
        {URL_ESC_PATH, "/a b#c%d?e&f=g", "/a%20b%23c%25d%3Fe&f=g"},
        {URL_ESC_ARGS, "a b&c=d", "a%20b%26c%3Dd"},
        {URL_ESC_ARGS, "x+y;z#?%/", "x%2By%3Bz%23%3F%25/"},
        {URL_ESC_COMPONENT, "Az09-._~/:@!", "Az09-._~%2F%3A%40%21"},
        {URL_ESC_QUOTES, "a'b\"c #%&", "a%27b%22c%20%23%25&"},
        {URL_ESC_BLANK_QUOTES, "a'b\"c #%", "a%27b%22c%20#%"},
        {URL_ESC_CONTROLS, "a\tb %\x7f\xe9", "a%09b%20%25\x7f\xe9"},
        {6, "\x01\x1f~", "%01%1F~"},
        {URL_ESC_PATH, "\t\x7f\x80\xff", "%09%7F%80%FF"},
        {URL_ESC_ARGS, "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(escape(c.in, c.row), c.want) << c.in << " row " << c.row;
}

TEST(StrEscapeUri, EveryClassRoundTripsThroughTheDecoder)
{
    const std::string text = all_bytes();
    for (int row = 0; row < URL_ESC_ROWS; row++) {
        if (row == URL_ESC_BLANK_QUOTES)
            continue;  // leaves '%' as it is, so it cannot be decoded back
        std::string esc = escape(text, row);
        // Sized for the escaped text and its NUL, because the decoder refuses an output shorter
        // than its input, even if the result would fit.
        std::string back(esc.size() + 1, 0);
        ASSERT_EQ(str_unescape_url_args(esc.c_str(), back.data(), back.size()), 0);
        EXPECT_EQ(std::string(back.c_str()), text) << "row " << row;
    }
}

TEST(StrEscapeUri, ArgsFailWhenTheOutputIsOneByteShort)
{
    // Four plain characters and three escapes of three make 13, and the NUL makes 14.
    char out[14];
    ASSERT_EQ(str_escape_url_args("a b&c=d", out, sizeof out), 0);
    EXPECT_STREQ(out, "a%20b%26c%3Dd");

    LogCapture cap;
    // Filling the whole buffer leaves no NUL in it, so the empty string below must come from the
    // failing call.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(str_escape_url_args("a b&c=d", out, sizeof out - 1), -1);
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(cap.contains("expr[rlen<=bsize]: assert failed"));

    char *dup = str_escape_url_args_alloc("a b&c=d");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "a%20b%26c%3Dd");
    os_free(dup);
    EXPECT_EQ(str_escape_url_args_alloc(nullptr), nullptr);
}

TEST(StrEscapeUri, DecoderDropsBrokenEscapesAndKeepsTheBreakingCharacter)
{
    struct Case {
        const char *in, *uri, *args;
    };
    // In %4zq the '%' and the '4' are dropped and 'z' stays. In %%41 the second '%' breaks the
    // first escape and is kept as text, so it does not start an escape of its own. A plus sign is
    // not turned into a blank. The uri decoder stops after a '?', whether literal or decoded, and
    // keeps it.
    const Case cases[] = {
        {"a%20b", "a b", "a b"},
        {"100%", "100", "100"},
        {"%zz", "zz", "zz"},
        {"%4zq", "zq", "zq"},
        {"a%4", "a", "a"},
        {"%", "", ""},
        {"%%41", "%41", "%41"},
        {"%41%4a%4A", "AJJ", "AJJ"},
        {"a+b", "a+b", "a+b"},
        {"p%3Fq=1", "p?", "p?q=1"},
        {"p?q%20=1", "p?", "p?q =1"},
        {"%3", "", ""},
    };
    for (const Case &c : cases) {
        char out[32];
        ASSERT_EQ(str_unescape_uri(c.in, out, sizeof out), 0);
        EXPECT_STREQ(out, c.uri) << c.in;
        ASSERT_EQ(str_unescape_url_args(c.in, out, sizeof out), 0);
        EXPECT_STREQ(out, c.args) << c.in;
    }
}

TEST(StrEscapeUri, SafeOptionKeepsEscapesOutsideThePrintableRangeAndStopsAtQuery)
{
    const char *in = "%41%0a%7Fx%25%26%3Fy";
    char out[32];
    char *dst = out;
    const char *src = in;
    str_unescape_url_imp(&dst, &src, strlen(in) + 1, URL_UNESC_SAFE);
    // %0a and %7F keep their spelling, including the case of the digits. %25 also stays, since a
    // bare '%' could start a new escape. The decoded '?' ends the run, with src just behind it.
    EXPECT_EQ(std::string(out, dst), "A%0a%7Fx%25&?");
    EXPECT_STREQ(src, "y");
}

TEST(StrEscapeUri, DecodersRefuseAnOutputShorterThanTheText)
{
    LogCapture cap;
    char out[4] = "xyz";
    // The length counts the NUL: "abcd" is 5, over 4, while "abc" fits exactly.
    EXPECT_EQ(str_unescape_uri("abcd", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(cap.contains("expr[len<=bsize]: assert failed"));
    EXPECT_EQ(str_unescape_url_args("abc", out, sizeof out), 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(str_unescape_url_args(nullptr, out, sizeof out), -1);
}

TEST(StrEscapeUri, DecoderStaysInsideItsBuffersOnEveryShortInput)
{
    // '4', 'a' and 'F' are hex digits, 'z' breaks an escape and '?' can end the decoding.
    const char alphabet[] = {'%', '4', 'a', 'z', '?', 'F'};
    const int opts[] = {URL_UNESC_STOP_QUERY, URL_UNESC_ALL, URL_UNESC_SAFE};
    std::string text;
    // Every text of up to five characters over the alphabet.
    for (int len = 0; len <= 5; len++) {
        int total = 1;
        for (int i = 0; i < len; i++)
            total *= (int)sizeof alphabet;
        // n is read as a number in base 6 whose digits pick the characters, lowest first: for
        // length 2, n = 8 gives "a4". Over all lengths that makes 9331 texts, each decoded with
        // three options.
        for (int n = 0; n < total; n++) {
            text.clear();
            for (int i = 0, v = n; i < len; i++, v /= (int)sizeof alphabet)
                text += alphabet[v % sizeof alphabet];
            for (int o : opts)
                decode_exact(text, o);
        }
    }
}
