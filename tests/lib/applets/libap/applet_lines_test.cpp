/*
 * Exercises the line readers, the yes/no prompt and the stream close against temporary files and a
 * fed standard input. Each test opens its text through the library and reads it piece by piece, so
 * every read depends on where the one before it stopped. The growing readers take the same buffer
 * and size from call to call, even across two files.
 */
#include "applets/libap/applet_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "applet_body.h"
#include "applets/libap/applet_open.h"
#include "std_capture.h"
#include "support/temp_dir.h"

namespace {

class Lines : public StdCapture {
protected:
    kxfile *open_text(const std::string &text)
    {
        kxfile *f = stream_open_read(dir_.write("in", text).c_str());
        EXPECT_NE(f, nullptr);
        return f;
    }
    TempDir dir_;
};

TEST_F(Lines, LinesAndChunks)
{
    static const char text[] = "one\ntwo\0three\nlast";
    // The explicit length keeps the bytes after the embedded NUL; sizeof counts the closing NUL of
    // the literal, hence the minus one.
    kxfile *f = open_text(std::string(text, sizeof text - 1));
    EXPECT_STREQ(read_line(f), "one");
    size_t len = 0;
    char *chunk = read_chunk(f, &len);
    EXPECT_EQ(len, 4u) << "a NUL ends a chunk too";
    EXPECT_EQ(std::string(chunk, 4), std::string("two\0", 4));
    EXPECT_STREQ(read_line_keep_nl(f), "three\n");
    EXPECT_STREQ(read_line(f), "last") << "a last line without its newline";
    EXPECT_EQ(read_line(f), nullptr);
    EXPECT_EQ(close_unless_stdin(f), 0);

    f = open_text(std::string("a\nb\0c\nd", 7));
    EXPECT_STREQ(read_chunk(f, nullptr), "a\nb") << "without a length only the NUL ends it";
    EXPECT_STREQ(read_chunk(f, nullptr), "c\nd");
    EXPECT_EQ(read_chunk(f, nullptr), nullptr);
    kxfile_close(f);
}

TEST_F(Lines, LongLinesGrowTheBuffer)
{
    std::string longline(100000, 'x');
    kxfile *f = open_text(longline + "\nshort\n");
    EXPECT_EQ(std::string(read_line(f)), longline);
    char *buf = nullptr;
    size_t size = 0;
    // The count includes the newline, and the buffer needs a seventh byte for the closing NUL.
    EXPECT_EQ(read_line_grow(&buf, &size, f), 6);
    EXPECT_STREQ(buf, "short\n");
    EXPECT_GE(size, 7u);
    EXPECT_EQ(read_line_grow(&buf, &size, f), -1);
    kxfile_close(f);

    f = open_text(longline + "x");
    EXPECT_EQ(read_line_grow(&buf, &size, f), 100001);
    EXPECT_EQ(std::string(buf), longline + "x");
    kxfile_close(f);
}

TEST_F(Lines, LongLinesComeInPartsOfAtMostMax)
{
    std::string line(250000, 'y');
    // A NUL inside the line shows that the parts are counted in bytes: measured as a C string, the
    // first part would be 1 long.
    line[1] = '\0';
    kxfile *f = open_text(line + "\nab\n");
    char *buf = nullptr;
    size_t size = 0;
    std::string got;
    ssize_t n;
    int parts = 0;
    while ((n = read_line_part(&buf, &size, 100000, f)) > 0 && buf[n - 1] != '\n') {
        EXPECT_EQ(n, 100000);
        got.append(buf, size_t(n));
        parts++;
    }
    // The line is 250001 bytes with its newline: two parts of 100000 stay in the loop, and the
    // rest of 50001 ends in the newline, leaves the loop and is added here.
    got.append(buf, size_t(n));
    EXPECT_EQ(parts, 2);
    EXPECT_EQ(got, line + "\n");
    EXPECT_EQ(read_line_part(&buf, &size, 100000, f), 3);
    EXPECT_EQ(std::string(buf), "ab\n");
    EXPECT_EQ(read_line_part(&buf, &size, 100000, f), -1);
    kxfile_close(f);
}

TEST_F(Lines, AnswersAndClosing)
{
    struct Case {
        const char *input;
        int yes;
    };
    // Leading blanks are skipped and the next character decides, in either case of the letter: " x
    // y" is a no because x comes first.
    const Case cases[] = {{"y\n", 1}, {"  \tYes\n", 1}, {"n\n", 0}, {"\n", 0}, {"", 0}, {" x y\n", 0}};
    for (const Case &c : cases) {
        feed_stdin(c.input);
        EXPECT_EQ(ask_yes(), c.yes) << c.input;
    }
    kxfile_printf(kx_stdout, "question? ");
    feed_stdin("y\n");
    ask_yes();
    EXPECT_EQ(g_std.out, "question? ") << "streams are flushed before the answer is read";

    EXPECT_EQ(close_unless_stdin(kx_stdin), 0);
    EXPECT_NE(kx_stdin, nullptr);
    kxfile *w = stream_open_write(dir_.file("w").c_str());
    kxfile_getc(w);  // reading a write stream sets its error flag
    // Cleared so that the EIO below can only come from the close.
    errno = 0;
    EXPECT_NE(close_unless_stdin(w), 0);
    EXPECT_EQ(errno, EIO);
}

}  // namespace
