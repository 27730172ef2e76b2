/*
 * Checks the buffered stream functions on files in a temporary directory: reading, writing,
 * seeking, push-back, lines, error flags and buffering modes. Results are read back with plain
 * stdio, so a test sees just the bytes that have left the stream's buffer. Several tests hand the
 * stream a tiny buffer to bring refills and flushes within a few bytes. The last ones cover the
 * set of open streams while two threads use it, and the end of the process on a record that is no
 * live stream.
 */
#include "libpal/vfile/kxfile_comm.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "libpal/env/malloc.h"
#include "libpal/vfile/kxopen.h"
#include "support/temp_dir.h"

namespace {

class KxfileComm : public testing::Test {
protected:
    // Opens the file separately, so output still waiting in a kxfile does not show. This lets
    // tests tell buffered from written.
    std::string get(const char *name) const
    {
        std::string s;
        FILE *fp = fopen(dir_.file(name).c_str(), "rb");
        if (!fp) return "<none>";
        int c;
        while ((c = fgetc(fp)) != EOF) s += char(c);
        fclose(fp);
        return s;
    }

    TempDir dir_;
};

TEST_F(KxfileComm, ReadOfElevenItemsFromTenBytesGivesTenThenEof)
{
    dir_.write("ten", "0123456789");
    kxfile *f = kxfile_open(dir_.file("ten").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(kxfile_read(buf, 1, 11, f), 10u);
    EXPECT_STREQ(buf, "0123456789");
    // Asking for one item more than there is makes the read meet the end, which sets the flag
    // although data was returned.
    EXPECT_EQ(kxfile_eof(f), 1);
    EXPECT_EQ(kxfile_read(buf, 1, 1, f), 0u);
    EXPECT_EQ(kxfile_close(f), 0);
}

TEST_F(KxfileComm, TextModeDropsCarriageReturnOnlyWhenAsked)
{
    dir_.write("crlf", "a\r\nb\r");
    // A mode without b is text mode, and a b anywhere in it means binary. The content ends in a
    // carriage return with no newline after it, and text mode drops that one too.
    struct Case {
        const char *mode;
        const char *want;
    } cases[] = {{"r", "a\nb"}, {"rt", "a\nb"}, {"rb", "a\r\nb\r"}, {"r+b", "a\r\nb\r"}};
    for (const Case &c : cases) {
        kxfile *f = kxfile_open(dir_.file("crlf").c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        char buf[16] = {};
        // The last byte of the zeroed buffer is left out of the read so that the comparison finds
        // a terminator.
        kxfile_read(buf, 1, sizeof buf - 1, f);
        EXPECT_STREQ(buf, c.want) << c.mode;
        // Byte by byte the same, through a buffer of 3 bytes, so that the
        // reads meet refills and a carriage return at a buffer's start.
        char small[KXFILE_PUSHBACK + 3];
        kxfile_seek(f, 0, 0);
        // The push-back reserve is taken from the caller's array, hence its extra KXFILE_PUSHBACK
        // bytes. The stream uses the array until it is closed, so it must live that long.
        kxfile_setvbuf(f, small, KX_IOFBF, sizeof small);
        std::string bytes;
        for (int ch; (ch = kxfile_getc(f)) != -1;)
            bytes += char(ch);
        EXPECT_EQ(bytes, c.want) << c.mode;
        EXPECT_EQ(kxfile_eof(f), 1);
        kxfile_close(f);
    }
}

TEST_F(KxfileComm, SeekAndTellAcrossTheBufferEdge)
{
    kxfile *f = kxfile_open(dir_.file("edge").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // With 8 bytes for push-back, 16 remain for data, so positions 15, 16 and 17 in the table lie
    // on both sides of a buffer edge.
    char small[8 + 16];
    ASSERT_EQ(kxfile_setvbuf(f, small, KX_IOFBF, sizeof small), 0);
    // The byte at position p is 'a' + p % 26, which lets a single read confirm where a seek
    // landed.
    for (int i = 0; i < 100; i++) ASSERT_EQ(kxfile_putc('a' + i % 26, f), 'a' + i % 26);
    EXPECT_EQ(kxfile_tell(f), 100);
    struct Case {
        int64_t off;
        int whence;
        int64_t pos;
    } cases[] = {{15, 0, 15}, {16, 0, 16}, {17, 0, 17}, {3, 1, 21}, {-1, 2, 99}, {-20, 1, 80}, {31, 0, 31}};
    kxfile_seek(f, 0, 0);
    // Follows the position after each one-byte read, because relative rows start from there: after
    // reading at 17 the stream stands at 18, and 18 + 3 gives 21.
    int64_t expect = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(kxfile_seek(f, c.off, c.whence), 0);
        if (c.whence == 1) {
            // This compares the table with itself and guards against a wrong row; the stream is
            // tested by the lines below.
            EXPECT_EQ(expect + c.off, c.pos);
        }
        EXPECT_EQ(kxfile_tell(f), c.pos);
        EXPECT_EQ(kxfile_getc(f), 'a' + int(c.pos % 26)) << c.pos;
        expect = c.pos + 1;
    }
    // The four bytes at 14 to 17 cross the edge at 16 in one read.
    kxfile_seek(f, 14, 0);
    char buf[8] = {};
    EXPECT_EQ(kxfile_read(buf, 1, 4, f), 4u);
    EXPECT_STREQ(buf, "opqr");
    EXPECT_EQ(kxfile_tell(f), 18);
    kxfile_close(f);
}

TEST_F(KxfileComm, WriteAfterReadLandsAfterWhatWasConsumed)
{
    dir_.write("rw", "abcdefgh");
    kxfile *f = kxfile_open(dir_.file("rw").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kxfile_getc(f), 'a');
    EXPECT_EQ(kxfile_getc(f), 'b');
    // The buffer has been filled beyond the two bytes consumed, so the stream must write at 2,
    // where the caller stands, and not where the file handle was left. No seek is needed between
    // reading and writing, in either direction.
    EXPECT_EQ(kxfile_write("XY", 1, 2, f), 2u);
    EXPECT_EQ(kxfile_tell(f), 4);
    EXPECT_EQ(kxfile_getc(f), 'e');
    kxfile_close(f);
    EXPECT_EQ(get("rw"), "abXYefgh");
}

TEST_F(KxfileComm, PushBackTakesEightBytesBeforeAFreshBuffer)
{
    dir_.write("pb", "xyz");
    kxfile *f = kxfile_open(dir_.file("pb").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // -1 is the end mark of kxfile_getc, so it cannot be pushed back as a byte.
    EXPECT_EQ(kxfile_ungetc(-1, f), -1);
    ASSERT_EQ(kxfile_getc(f), 'x');
    // the fill left "yz" after the buffer's first byte: 1 + 8 bytes back
    for (int i = 0; i < 9; i++) ASSERT_EQ(kxfile_ungetc('0' + i, f), '0' + i) << i;
    // The nine bytes used up all the room before the unread "yz", so a tenth is refused and
    // nothing is overwritten.
    EXPECT_EQ(kxfile_ungetc('!', f), -1);
    std::string s;
    int c;
    while ((c = kxfile_getc(f)) != -1) s += char(c);
    // The byte pushed last comes out first, and the unread rest of the file follows.
    EXPECT_EQ(s, "876543210yz");
    kxfile_close(f);
}

TEST_F(KxfileComm, GetlineReadsLongLinesAndALastLineWithoutNewline)
{
    std::string longline(300000, 'q');
    dir_.write("lines", longline + "\nshort\nlast");
    for (const char *mode : {"rb", "r"}) {
        kxfile *f = kxfile_open(dir_.file("lines").c_str(), mode);
        ASSERT_NE(f, nullptr);
        char small[8 + 64];
        // The long line is thousands of times the size of this buffer, so it must be gathered over
        // many refills while the result grows.
        kxfile_setvbuf(f, small, KX_IOFBF, sizeof small);
        // Starting from null and 0, kxfile_getline allocates the line itself. The same pair is
        // passed each time so that the memory can be reused, and the caller frees it once at the
        // end with os_free.
        char *line = nullptr;
        size_t cap = 0;
        // The length includes the newline: 300000 + 1.
        EXPECT_EQ(kxfile_getline(&line, &cap, f), ssize_t(longline.size() + 1));
        EXPECT_EQ(std::string(line), longline + "\n");
        EXPECT_EQ(kxfile_getline(&line, &cap, f), 6);
        EXPECT_STREQ(line, "short\n");
        // The last line has no newline, so its length is 4; only the call after it reports the
        // end.
        EXPECT_EQ(kxfile_getline(&line, &cap, f), 4);
        EXPECT_STREQ(line, "last");
        EXPECT_EQ(kxfile_getline(&line, &cap, f), -1);
        os_free(line);
        kxfile_close(f);
    }
}

TEST_F(KxfileComm, GetsStopsAtNewlineOrSize)
{
    dir_.write("g", "hello world\nnext");
    kxfile *f = kxfile_open(dir_.file("g").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[32];
    // Size 0 leaves no room even for a terminator, so the result is null. Size 1 succeeds with an
    // empty string and consumes nothing, as the "hello" that follows shows.
    EXPECT_EQ(kxfile_gets(buf, 0, f), nullptr);
    EXPECT_EQ(kxfile_gets(buf, 1, f), buf);
    EXPECT_STREQ(buf, "");
    // Size 6 means five characters and the terminator.
    EXPECT_STREQ(kxfile_gets(buf, 6, f), "hello");
    EXPECT_STREQ(kxfile_gets(buf, sizeof buf, f), " world\n");
    EXPECT_STREQ(kxfile_gets(buf, sizeof buf, f), "next");
    // The end was met while reading "next", so the flag is set although that call succeeded; null
    // comes only when nothing could be read.
    EXPECT_EQ(kxfile_eof(f), 1);
    EXPECT_EQ(kxfile_gets(buf, sizeof buf, f), nullptr);
    kxfile_close(f);
}

TEST_F(KxfileComm, FailingWriteIsReported)
{
    // This Linux device opens normally and fails each write with ENOSPC.
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    kxfile *f = kxfile_fdopen(fd, "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kxfile_write("0123456789", 1, 10, f), 10u);  // buffered
    // The first moment at which the failure can be seen: until now the bytes lay only in the
    // buffer. A caller that ignores flush and close results would miss it.
    EXPECT_EQ(kxfile_flush(f), -1);
    EXPECT_EQ(kxfile_error(f), 1);
    EXPECT_EQ(kxfile_errno(f), ENOSPC);
    kxfile_clearerr(f);
    EXPECT_EQ(kxfile_errno(f), 0);
    EXPECT_EQ(kxfile_printf(f, "%s", "x"), 1);
    // Clearing the error let the stream accept one more byte, and closing has to write it out, so
    // the failure appears again in the close result.
    EXPECT_NE(kxfile_close(f), 0);
}

TEST_F(KxfileComm, WritesToAReadStreamSetTheErrorFlag)
{
    dir_.write("ro", "abc");
    kxfile *f = kxfile_open(dir_.file("ro").c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The refusal comes at once, not at flush time, because the stream was opened for reading
    // only.
    EXPECT_EQ(kxfile_write("zz", 1, 2, f), 0u);
    EXPECT_EQ(kxfile_error(f), 1);
    EXPECT_EQ(kxfile_errno(f), EBADF);
    EXPECT_EQ(kxfile_write("zz", 1, 0, f), 0u);
    // Rewinding clears the error flag as well as moving to the start.
    kxfile_rewind(f);
    EXPECT_EQ(kxfile_error(f), 0);
    kxfile_close(f);
    EXPECT_EQ(get("ro"), "abc");
}

TEST_F(KxfileComm, LineBufferingWritesThroughTheLastNewline)
{
    kxfile *f = kxfile_open(dir_.file("lb").c_str(), "w");
    ASSERT_NE(f, nullptr);
    kxfile_setlinebuf(f);
    // All 8 bytes are accepted, but only the 6 up to the second newline are written; "ef" waits
    // for the newline put below.
    EXPECT_EQ(kxfile_write("ab\ncd\nef", 1, 8, f), 8u);
    EXPECT_EQ(get("lb"), "ab\ncd\n");
    EXPECT_EQ(kxfile_putc('\n', f), '\n');
    EXPECT_EQ(get("lb"), "ab\ncd\nef\n");
    // The result 10 equals the code of '\n' and is no length: the line written is 2 bytes long.
    EXPECT_EQ(kxfile_putline("g", f), 10);
    // No newline here, so these four characters reach the file only at the close.
    EXPECT_EQ(kxfile_printf(f, "%d-%s", 42, "z"), 4);
    kxfile_close(f);
    EXPECT_EQ(get("lb"), "ab\ncd\nef\ng\n42-z");
}

TEST_F(KxfileComm, SeekWritesOutPendingOutputAndAppendTellsFromTheEnd)
{
    dir_.write("ap", "12345");
    kxfile *f = kxfile_open(dir_.file("ap").c_str(), "a");
    ASSERT_NE(f, nullptr);
    kxfile_write("678", 1, 3, f);
    // 5 bytes were in the file and 3 are pending, so the position counts output that has not been
    // written yet.
    EXPECT_EQ(kxfile_tell(f), 8);
    // Pending output has to go out before the position moves, or it would be lost or land
    // elsewhere.
    EXPECT_EQ(kxfile_seek(f, 0, 0), 0);
    EXPECT_EQ(get("ap"), "12345678");
    kxfile_close(f);
}

TEST_F(KxfileComm, CloseOfABorrowedHandleLeavesOutputUnwritten)
{
    int fd = open(dir_.file("borrow").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The third argument says that the stream does not own the descriptor.
    kxfile *f = kxfile_fdopen2(fd, KXDRV_FD, 0, "w");
    ASSERT_NE(f, nullptr);
    kxfile_write("abc", 1, 3, f);
    // A caller who lends a handle must flush before closing if the output is wanted; here "abc" is
    // dropped and the close still reports 0.
    EXPECT_EQ(kxfile_close(f), 0);
    EXPECT_EQ(get("borrow"), "");
    EXPECT_EQ(write(fd, "x", 1), 1);  // still open
    close(fd);
}

TEST_F(KxfileComm, FlushOfNoneFlushesEveryWritableStream)
{
    kxfile *a = kxfile_open(dir_.file("a").c_str(), "w");
    kxfile *b = kxfile_open(dir_.file("b").c_str(), "w");
    ASSERT_TRUE(a && b);
    kxfile_write("A", 1, 1, a);
    kxfile_write("B", 1, 1, b);
    EXPECT_EQ(kxfile_flush(nullptr), 0);
    // Read before either stream is closed, so only the flush can have written these bytes.
    EXPECT_EQ(get("a") + get("b"), "AB");
    kxfile_close(a);
    kxfile_close(b);
}

TEST_F(KxfileComm, StreamsCloseAndReopenWhileAnotherThreadFlushesAll)
{
    std::string file = dir_.file("busy"), other = dir_.file("other");
    std::atomic<bool> stop{false};
    // Keeps walking through all streams while the main thread opens, reopens and closes its own,
    // so that a flush can meet a stream at each stage of its life.
    std::thread flusher([&] {
        while (!stop)
            kxfile_flush(nullptr);
    });
    for (int i = 0; i < 1500; i++) {
        kxfile *f = kxfile_open(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        kxfile_write("x", 1, 1, f);
        if (i % 3 == 0) {
            // Reopening keeps the same record, so pointers to the stream stay valid while the file
            // behind it changes.
            ASSERT_EQ(kxfile_reopen(other.c_str(), "ab", f), f);
            kxfile_write("y", 1, 1, f);
        }
        kxfile_close(f);
    }
    // The thread loops until this is set, so it has to come before the join.
    stop = true;
    flusher.join();
    // Every third of 1500 rounds, from 0 to 1499, appends one byte, which makes 500. A byte lost
    // or written twice under the race would change the size.
    EXPECT_EQ(std::filesystem::file_size(other), 500u);
}

TEST(KxfileCommDeath, DeadRecordEndsTheProcess)
{
    // A zeroed record is not a live stream, and using it must end the process with this code
    // instead of going on or crashing.
    EXPECT_EXIT(
        {
            kxfile dead{};
            kxfile_getc(&dead);
        },
        testing::ExitedWithCode(254), "");
    EXPECT_EXIT(kxfile_getc(nullptr), testing::ExitedWithCode(254), "");
}

}  // namespace
