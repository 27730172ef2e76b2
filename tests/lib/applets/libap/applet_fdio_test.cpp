/*
 * Moves data between descriptors with the copy, write and cat routines and checks the counts
 * returned, the bytes that arrive and the messages. Files are opened through xopen, and their
 * descriptors go back through os_vfd_close. Routines that may die run inside run_body, and the
 * file size limit is tried in a child process.
 */
#include "applets/libap/applet_fdio.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "applet_body.h"
#include "applets/libap/applet_xfuncs.h"
#include "std_capture.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string random_bytes(size_t n)
{
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (char &c : s)
        c = char(gen());
    return s;
}

class FdIo : public StdCapture {
protected:
    int open_read(const std::string &path) { return xopen(path.c_str(), 0); }
    int open_write(const std::string &path) { return xopen(path.c_str(), 21); }
    TempDir dir_;
};

TEST_F(FdIo, CopiesWholeFilesThroughEitherPath)
{
    // Covers an empty file, a single byte, and a length of 5 MiB and 3 bytes that is no multiple
    // of a usual buffer size.
    for (size_t n : {size_t(0), size_t(1), size_t(4096), size_t(5 * 1024 * 1024 + 3)}) {
        SCOPED_TRACE(n);
        std::string data = random_bytes(n);
        std::string src = dir_.write("src", data);
        int in = open_read(src), out = open_write(dir_.file("dst"));
        EXPECT_EQ(fd_copy_to_end(in, out), int64_t(n));  // file to file: in the kernel
        os_vfd_close(in);
        os_vfd_close(out);
        EXPECT_EQ(read_file(dir_.file("dst")), data);

        in = open_read(src);
        g_std = {};
        EXPECT_EQ(fd_copy_to_end(in, 1), int64_t(n));  // to the standard output: the loop
        os_vfd_close(in);
        kxfile_flush(nullptr);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of random data.
        EXPECT_TRUE(g_std.out == data);
    }
}

TEST_F(FdIo, SizesLimitTheCopy)
{
    std::string src = dir_.write("src", "abcd");
    struct Case {
        int64_t size;
        int64_t want;
        std::string out;
    };
    // A positive size is an upper limit, so 10 still gives the 4 bytes there are. Zero means up to
    // the end, and -3 copies three bytes like 3 would.
    const Case cases[] = {{10, 4, "abcd"}, {2, 2, "ab"}, {-3, 3, "abc"}, {0, 4, "abcd"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        int in = open_read(src), out = open_write(dir_.file("dst"));
        EXPECT_EQ(fd_copy_core(in, out, c.size), c.want);
        os_vfd_close(in);
        os_vfd_close(out);
        EXPECT_EQ(read_file(dir_.file("dst")), c.out);
    }
    int in = open_read(src);
    EXPECT_EQ(fd_copy_core(in, -1, 0), 4) << "read and dropped";
    os_vfd_close(in);
    EXPECT_EQ(fd_copy_core(-1, 1, 0), -1);
    // Unlike in fd_copy_core, a size of zero here copies nothing.
    EXPECT_EQ(fd_copy_size(0, 1, 0), 0);
}

TEST_F(FdIo, FailuresAreReportedOnce)
{
    cur_applet_name = "cp";
    std::string src = dir_.write("src", "abcd");
    int wronly = open_write(dir_.file("w"));
    // Reading from a descriptor opened for writing fails with EBADF, which gives a read error
    // without any special file.
    EXPECT_EQ(fd_copy_to_end(wronly, 1), -1);
    EXPECT_EQ(flushed_err(), std::string("cp: read error: ") + strerror(EBADF) + "\n");

    g_std = {};
    int in = open_read(src), rdonly = open_read(src);
    EXPECT_EQ(fd_copy_to_end(in, rdonly), -1);
    EXPECT_EQ(g_std.err, std::string("cp: write error: ") + strerror(EBADF) + "\n");
    os_vfd_close(in);

    g_std = {};
    in = open_read(src);
    // A negative size also tolerates write errors: all four bytes are read and counted, and no
    // message appears.
    EXPECT_EQ(fd_copy_core(in, rdonly, -100), 4) << "a failing destination is dropped";
    EXPECT_EQ(g_std.err, "");
    os_vfd_close(in);
    os_vfd_close(rdonly);
    os_vfd_close(wronly);

    g_std = {};
    // Only 4 of the 10 bytes exist, and fd_copy_exact dies on a shortfall, so it needs run_body
    // around it. Asking for exactly 4 returns normally.
    EXPECT_EQ(run_body("cp", [&] { fd_copy_exact(open_read(src), -1, 10); }), 1);
    EXPECT_EQ(g_std.err, "cp: short read\n");
    g_std = {};
    EXPECT_EQ(run_body("cp", [&] { fd_copy_exact(open_read(src), -1, 4); }), 0);
}

TEST_F(FdIo, CopyOverTheFileSizeLimitFailsWithTheReason)
{
    std::string src = dir_.write("src", random_bytes(1 << 20));
    std::string dst = dir_.file("dst");
    // The limit of 65536 bytes is far below the 1 MiB source, so the copy fails partway. The
    // child's status is 0 when the failure is reported as -1.
    ChildResult r = run_in_child([&] {
        os_vfd_set_std_procs();  // messages to the child's own standard error
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &lim);
        int in = open_read(src), out = open_write(dst);
        return fd_copy_to_end(in, out) == -1 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(std::string("write error: ") + strerror(EFBIG)), std::string::npos) << r.err;
}

TEST_F(FdIo, WriteAllAndCat)
{
    std::string path = dir_.file("w");
    int fd = open_write(path);
    EXPECT_EQ(write_all(fd, "hello", 5), 5);
    EXPECT_EQ(write_all(fd, "", 0), 0);
    os_vfd_close(fd);
    // The descriptor has just been closed, so the write must fail and leave the file as it is.
    EXPECT_EQ(write_all(fd, "x", 1), -1);
    EXPECT_EQ(read_file(path), "hello");

    cur_applet_name = "cat";
    std::string a = dir_.write("a", "A\n"), b = dir_.write("b", "B\n");
    std::string missing = dir_.file("missing");
    std::vector<char *> names = {a.data(), missing.data(), b.data(), nullptr};
    // The missing name in the middle makes the result 1, but the files on both sides of it are
    // still printed.
    EXPECT_EQ(cat_files(names.data()), 1);
    kxfile_flush(nullptr);
    EXPECT_EQ(g_std.out, "A\nB\n");
    EXPECT_EQ(g_std.err, "cat: can't open '" + missing + "': " + strerror(ENOENT) + "\n");
}

}  // namespace
