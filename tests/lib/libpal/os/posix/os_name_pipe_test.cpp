/*
 * Runs the named pipe server against raw file calls and against the library's own client. A name
 * stands for two fifos: the server reads from the one ending in "_0" and writes to the one ending
 * in "_1", and the client uses them the other way round. Since names are taken relative to /tmp,
 * pipe_name cuts the first five characters from the temporary path, so "/tmp/abc" with base "p"
 * gives "abc/p". The client runs in its own thread because opening one end of a fifo can wait for
 * the other.
 */
#include "libpal/os/posix/os_name_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// The pair lives under "/tmp"; the name reaches into the test's directory.
std::string pipe_name(const TempDir &tmp, const char *base) { return tmp.path().substr(5) + "/" + base; }

// Uses lstat so that a symbolic link shows as a link and not as its target. A missing path gives
// 0, which is no fifo.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

TEST(OsNamePipe, ServerAndClientExchangeBytesBothWays)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    EXPECT_STREQ(os_name_pipe_dir(), "/tmp");
    os_name_pipe_srv *srv = os_name_pipe_srv_open(pipe_name(tmp, "p").c_str());
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(srv->path_in, tmp.file("p_0"));
    EXPECT_EQ(srv->path_out, tmp.file("p_1"));
    for (const char *p : {srv->path_in, srv->path_out}) {
        EXPECT_TRUE(S_ISFIFO(mode_of(p))) << p;
        EXPECT_EQ(mode_of(p) & 0777, 0600u) << p;
    }
    std::string got;
    std::thread client([&] {
        // The thread opens "_0" first, and this waits until the server has its reading end open.
        int to = open(tmp.file("p_0").c_str(), O_WRONLY);
        int from = open(tmp.file("p_1").c_str(), O_RDONLY);
        EXPECT_EQ(write(to, "ping", 4), 4);
        char buf[8] = {};
        EXPECT_EQ(read(from, buf, 4), 4);
        got = buf;
        close(to);
        close(from);
    });
    EXPECT_EQ(os_name_pipe_srv_connected(srv, 1000), 1);
    char buf[8] = {};
    EXPECT_EQ(os_name_pipe_srv_read(srv, buf, 4, 1000), 4);
    EXPECT_STREQ(buf, "ping");
    EXPECT_EQ(os_name_pipe_srv_write(srv, "pong", 4), 4);
    // The thread writes to got, so it has to end before got is read.
    client.join();
    EXPECT_EQ(got, "pong");
    // The client has closed both of its ends, so the read reports the end of the stream with 0 and
    // not an error or a timeout.
    EXPECT_EQ(os_name_pipe_srv_read(srv, buf, 4, 1000), 0);
    EXPECT_EQ(os_name_pipe_srv_connected(srv, 1000), 1);
    EXPECT_EQ(os_name_pipe_srv_disconnect(srv), -1);
    EXPECT_EQ(os_name_pipe_srv_is_closed(srv), 0);
    EXPECT_EQ(os_name_pipe_srv_close(srv), 0);
    EXPECT_TRUE(S_ISFIFO(mode_of(tmp.file("p_0"))));  // kept for the next server
}

TEST(OsNamePipe, OwnFifoIsReusedAndNarrowed)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    ASSERT_EQ(mkfifo(tmp.file("w_0").c_str(), 0600), 0);
    // The mode given to mkfifo passes through the umask, so the wide mode is set separately.
    // Reusing the fifo must bring it back to 0600.
    ASSERT_EQ(chmod(tmp.file("w_0").c_str(), 0666), 0);
    os_name_pipe_srv *srv = os_name_pipe_srv_open(pipe_name(tmp, "w").c_str());
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(mode_of(tmp.file("w_0")) & 0777, 0600u);
    // Opening the server prepares the fifos but does not yet open the reading end.
    EXPECT_EQ(srv->fd_in, 0);
    EXPECT_EQ(os_name_pipe_srv_close(srv), 0);
}

TEST(OsNamePipe, NamesHeldByOtherKindsAreRefused)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    ASSERT_TRUE(write_file(tmp.file("f_0"), ""));
    ASSERT_EQ(mkfifo(tmp.file("target").c_str(), 0600), 0);
    // The link leads to a proper fifo of this user, so the name is refused only if the check looks
    // at the link itself.
    ASSERT_EQ(symlink(tmp.file("target").c_str(), tmp.file("l_1").c_str()), 0);
    LogCapture cap;
    EXPECT_EQ(os_name_pipe_srv_open(pipe_name(tmp, "f").c_str()), nullptr);
    EXPECT_EQ(os_name_pipe_srv_open(pipe_name(tmp, "l").c_str()), nullptr);
    EXPECT_TRUE(cap.contains("is not a fifo of this user"));
    // 5000 characters exceed the longest path Linux accepts.
    EXPECT_EQ(os_name_pipe_srv_open(std::string(5000, 'n').c_str()), nullptr);
}

TEST(OsNamePipe, ClientOfTheLibraryTalksToTheServer)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    std::string name = pipe_name(tmp, "c");
    os_name_pipe_srv *srv = os_name_pipe_srv_open(name.c_str());
    ASSERT_NE(srv, nullptr);
    std::string got;
    std::thread client([&] {
        os_name_pipe_cli *cli = os_name_pipe_cli_open(name.c_str());
        ASSERT_NE(cli, nullptr);
        // What the client writes arrives at the server's reading end, and the reply comes back
        // through the other fifo.
        EXPECT_EQ(os_name_pipe_cli_write(cli, "hello", 5), 5);
        char buf[8] = {};
        EXPECT_EQ(os_name_pipe_cli_read(cli, buf, 5, 1000), 5);
        got = buf;
        EXPECT_EQ(os_name_pipe_cli_close(cli), 0);
    });
    ASSERT_EQ(os_name_pipe_srv_connected(srv, 1000), 1);
    char buf[8] = {};
    EXPECT_EQ(os_name_pipe_srv_read(srv, buf, 5, 1000), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(os_name_pipe_srv_write(srv, "world", 5), 5);
    client.join();
    EXPECT_EQ(got, "world");
    os_name_pipe_srv_close(srv);
}

TEST(OsNamePipe, ClientWithoutAServersPipesFails)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    LogCapture cap;
    // The client does not create the fifos, so without a server's pair it gets null. The log names
    // "_0", the first one it tries to open.
    EXPECT_EQ(os_name_pipe_cli_open(pipe_name(tmp, "none").c_str()), nullptr);
    EXPECT_TRUE(cap.contains("open [" + tmp.file("none_0") + "] error: "));
}
