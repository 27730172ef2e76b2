/*
 * Checks the colour sequences for console text by writing into a memory stream and comparing the
 * exact bytes.
 */
#include "libpal/os/os_console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// What a function writes into a memory stream.
template <typename Fn>
std::string written(Fn fn)
{
    char *data = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&data, &len);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(fn(f), 0);
    // open_memstream settles data and len on flush or close, so the stream is closed before they
    // are read. The buffer then belongs to the caller and is freed here.
    fclose(f);
    std::string out(data, len);
    free(data);
    return out;
}

TEST(OsConsole, CodesFrameTextWithTheirSequence)
{
    struct Case {
        int code;
        const char *seq;
    };
    // Codes without a colour of their own, such as 1, 6, -1 and 100, fall back to the sequence of
    // code 4. Zero is not among them: it writes no sequence.
    const Case cases[] = {
        {2, "\033[07;37m"}, {3, "\033[32m"},      {5, "\033[36m"},       {7, "\033[01;33m"},
        {8, "\033[01;31m"}, {9, "\033[01;07;31m"}, {4, "\033[37m"},      {1, "\033[37m"},
        {6, "\033[37m"},    {-1, "\033[37m"},      {100, "\033[37m"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(os_color_seq(c.code), c.seq) << c.code;
        // The reset follows the newline, after the whole text.
        EXPECT_EQ(written([&](FILE *f) { return os_color_fputs(f, c.code, "line\n"); }),
                  std::string(c.seq) + "line\n\033[0m")
            << c.code;
    }
}

TEST(OsConsole, CodeZeroWritesPlain)
{
    EXPECT_STREQ(os_color_seq(0), "");
    // The text is not a format, so the percent sign passes through unchanged.
    EXPECT_EQ(written([](FILE *f) { return os_color_fputs(f, 0, "50% plain\n"); }), "50% plain\n");
    EXPECT_EQ(written([](FILE *f) { return os_color_fputs(f, 0, ""); }), "");
}

TEST(OsConsole, PrintfFormatsThenColours)
{
    EXPECT_EQ(written([](FILE *f) { return os_color_printf(f, 3, "%s=%d%%", "n", 42); }),
              "\033[32mn=42%\033[0m");
    EXPECT_EQ(written([](FILE *f) { return os_color_printf(f, 0, "%05d", 7); }), "00007");
    // The text is cut to what 8192 bytes hold.
    std::string big(10000, 'z');
    // One of the 8192 bytes is the terminator, so 8191 characters remain of 10000.
    EXPECT_EQ(written([&](FILE *f) { return os_color_printf(f, 0, "%s", big.c_str()); }), big.substr(0, 8191));
}

}  // namespace
