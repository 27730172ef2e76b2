/*
 * Checks the openers and the readers for streams and descriptors: which names mean standard input,
 * which failures warn or end the run, and that bytes pass unchanged. Files come from a temporary
 * directory. Calls that may end the applet are mostly made inside a run, whose status and captured
 * message are then compared.
 */
#include "applets/libap/applet_open.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "applet_body.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_read.h"
#include "std_capture.h"
#include "support/cwd_guard.h"
#include "support/temp_dir.h"

namespace {

class Open : public StdCapture {
protected:
    TempDir dir_;
};

TEST_F(Open, DashAndTheMarkerOpenStandardInput)
{
    CwdGuard cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // A real file with the marker's text as its name tells the two apart: the marker is known by
    // its address, so the equal text in another string opens this file.
    dir_.write("standard input", "the file\n");
    dir_.write("-x", "");
    std::string same_text = "standard input";  // equal content, another pointer

    EXPECT_EQ(stream_open_warn_stdin("-"), kx_stdin);
    EXPECT_EQ(stream_open_warn_stdin(msg_standard_input), kx_stdin);
    EXPECT_EQ(fd_open_warn_stdin("-"), 0);
    EXPECT_EQ(fd_open_warn_stdin(msg_standard_input), 0);

    kxfile *f = stream_open_warn_stdin(same_text.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f, kx_stdin);
    EXPECT_STREQ(read_line(f), "the file");
    kxfile_close(f);
    int fd = fd_open_warn_stdin(same_text.c_str());
    // Above the three standard descriptors, so the file was really opened.
    EXPECT_GT(fd, 2);
    os_vfd_close(fd);

    feed_stdin("from stdin\n");
    EXPECT_STREQ(read_line(xstream_open_stdin("-")), "from stdin");
}

TEST_F(Open, FailuresWarnOrDie)
{
    cur_applet_name = "cut";
    std::string missing = dir_.file("missing");
    std::string enoent = strerror(ENOENT);
    EXPECT_EQ(stream_open_warn_stdin(missing.c_str()), nullptr);
    EXPECT_EQ(g_std.err, "cut: " + missing + ": " + enoent + "\n");
    // The warning above must not hide output from the silent opener.
    g_std = {};
    EXPECT_EQ(stream_open_read(missing.c_str()), nullptr);
    EXPECT_EQ(g_std.err, "") << "the plain opener is silent";
    EXPECT_EQ(run_body("cut", [&] { xstream_open_stdin(missing.c_str()); }), 1);
    EXPECT_EQ(g_std.err, "cut: " + missing + ": " + enoent + "\n") << "one message before the die";
    g_std = {};
    EXPECT_EQ(run_body("cut", [&] { xfd_open_stdin(missing.c_str()); }), 1);
    EXPECT_EQ(g_std.err, "cut: can't open '" + missing + "': " + enoent + "\n");
}

TEST_F(Open, StreamsAreBinary)
{
    std::string path = dir_.write("crlf", "a\r\nb\r\n");
    kxfile *f = stream_open_read(path.c_str());
    ASSERT_NE(f, nullptr);
    // The carriage return stays in the line; only the newline is taken off.
    EXPECT_STREQ(read_line(f), "a\r");
    kxfile_close(f);

    std::string out = dir_.file("out");
    f = xstream_open_write(out.c_str());
    kxfile_write("x\r\n", 1, 3, f);
    kxfile_close(f);
    EXPECT_EQ(read_file(out), "x\r\n");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    kxfile *w = xstream_from_fd_write(fds[1]);
    kxfile_write("p\r\nq", 1, 4, w);
    // Closing comes before reading: it flushes the four bytes, and the last read can see the end
    // only when no write end is open. The bytes fit into the pipe, so writing them without a
    // reader does not block.
    kxfile_close(w);
    kxfile *r = xstream_from_fd_read(fds[0]);
    EXPECT_STREQ(read_line(r), "p\r");
    EXPECT_STREQ(read_line(r), "q");
    EXPECT_EQ(read_line(r), nullptr);
    kxfile_close(r);
}

TEST_F(Open, ReadersOfDescriptors)
{
    std::string three = dir_.write("three", "abc");
    std::string lines = dir_.write("lines", "one\ntwo");
    std::string empty = dir_.write("empty", "");
    // Zeroed and larger than the file, so the three bytes read can be compared as a string.
    char buf[8] = {};

    EXPECT_EQ(file_read_into(three.c_str(), buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_LT(file_read_into(dir_.file("missing").c_str(), buf, 1), 0);

    run_body("od", [&] {
        int fd = xopen(lines.c_str(), 0);
        size_t len = 0;
        EXPECT_STREQ(fd_read_line_alloc(fd, &len), "one");
        EXPECT_EQ(len, 3u);
        // The line reader must leave the descriptor right behind the newline, because a descriptor
        // has no buffer to hand extra bytes back to. The next byte is the t of "two", and the next
        // line is the rest, "wo".
        EXPECT_EQ(xread_char(fd), 't') << "nothing past the line was read";
        EXPECT_STREQ(fd_read_line_alloc(fd, nullptr), "wo");
        EXPECT_EQ(fd_read_line_alloc(fd, nullptr), nullptr);
        os_vfd_close(fd);

        len = 0;
        char *all = fd_read_all(xopen(empty.c_str(), 0), &len);
        ASSERT_NE(all, nullptr);
        EXPECT_STREQ(all, "");
        EXPECT_EQ(len, 0u);
        // On the way in the length is a limit, on the way out the count read: two bytes of "one"
        // are "on".
        len = 2;
        EXPECT_STREQ(file_read_all_warn(lines.c_str(), &len), "on") << "the limit";
        EXPECT_EQ(len, 2u);
    });

    std::string big(300000, 'z');
    // A different last byte shows a tail that was lost or read twice.
    big[299999] = 'e';
    std::string big_path = dir_.write("big", big);
    run_body("od", [&] {
        // Zero sets no limit here, and all 300000 bytes come back.
        size_t len = 0;
        char *all = file_read_all_die(big_path.c_str(), &len);
        EXPECT_EQ(len, big.size());
        // Compared as a bool, so a mismatch does not print both long texts.
        EXPECT_TRUE(std::string(all, len) == big);
    });

    g_std = {};
    cur_applet_name = "od";
    std::string missing = dir_.file("missing");
    EXPECT_EQ(run_body("od", [&] { file_read_all_die(missing.c_str(), nullptr); }), 1);
    EXPECT_EQ(g_std.err, "od: can't read '" + missing + "': " + strerror(ENOENT) + "\n");
}

}  // namespace
