#include "libnet/libnet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "libpal/comm/posix/verror.h"
#include "libpal/os/posix/os_name_pipe.h"
#include "support/child_run.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// A socket channel on one end of a pair; the test talks through the other.
class SocketChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        for (int fd : fds_)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        nc_.type = NET_TCP_TYPE;
        nc_.handle = fds_[0] + 1;
        nc_.timeout = 1000;
    }
    void TearDown() override
    {
        if (nc_.handle)
            net_close(&nc_);
        close(fds_[1]);
    }
    void peer_send(const std::string &bytes)
    {
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }

    int fds_[2] = {-1, -1};
    net_channel nc_{};
};

}  // namespace

TEST_F(SocketChannel, GetsReadsOneLineAndConsumesAllOfIt)
{
    struct Case {
        std::string bytes;
        int size;
        int rc;
        const char *text;
    };
    const Case cases[] = {
        {"abcd\r\n", 6, 4, "abcd"},
        {"abcd\r\n", 5, -1, ""},  // the CR took the last room
        {"\n", 8, 1, ""},
        {std::string(1, '\0'), 8, 1, ""},
        {"\r\n", 8, 1, ""},  // empty, not "nothing read"
        {"a\rb\n", 8, 2, "ab"},
        {std::string("ab\0", 3), 8, 2, "ab"},
    };
    for (const Case &c : cases) {
        peer_send(c.bytes + "next\n");
        char buf[16] = "junk";
        EXPECT_EQ(net_gets(&nc_, buf, c.size), c.rc) << c.bytes;
        EXPECT_STREQ(buf, c.text) << c.bytes;
        EXPECT_EQ(net_gets(&nc_, buf, sizeof buf), 4) << c.bytes;
        EXPECT_STREQ(buf, "next");
    }
    nc_.timeout = 0;
    char buf[8];
    EXPECT_EQ(net_gets(&nc_, buf, sizeof buf), 0);
}

TEST_F(SocketChannel, PeerClosingEndsTheReadThenEveryReadFails)
{
    peer_send("abc");
    shutdown(fds_[1], SHUT_WR);
    char buf[10];
    EXPECT_EQ(net_read(&nc_, buf, sizeof buf), 3);
    EXPECT_EQ(nc_.disconnected, 1);
    LogCapture cap;
    EXPECT_EQ(net_read(&nc_, buf, sizeof buf), -1);
    EXPECT_EQ(net_write(&nc_, "x", 1), -1);
    // Closing clears the flag and the handle.
    EXPECT_EQ(net_close(&nc_), 0);
    EXPECT_EQ(nc_.disconnected, 0);
    EXPECT_EQ(nc_.handle, 0);
}

TEST_F(SocketChannel, SilentPeerGivesWhatCameWithinTheTimeout)
{
    peer_send("ab");
    nc_.timeout = 50;
    char buf[10];
    EXPECT_EQ(net_read(&nc_, buf, sizeof buf), 2);
    EXPECT_EQ(nc_.disconnected, 0);
    EXPECT_EQ(net_write(&nc_, "hello", 5), 5);
    char got[8] = {};
    EXPECT_EQ(read(fds_[1], got, sizeof got), 5);
    EXPECT_STREQ(got, "hello");
}

TEST_F(SocketChannel, CancelAndAbortStopAWaitingRead)
{
    char buf[4];
    nc_.cancel = 1;
    EXPECT_EQ(net_read(&nc_, buf, sizeof buf), -1);
    EXPECT_EQ(errno, verr_2_posix(-70));
    nc_.cancel = 0;
    net_abort_hook hook{};
    hook.fn = [](void *arg, int) { return *static_cast<int *>(arg); };
    int stop = 1;
    hook.arg = &stop;
    nc_.abort_hook = &hook;
    EXPECT_EQ(net_read(&nc_, buf, sizeof buf), -1);
}

TEST(NetChannel, ZeroLengthAndUnknownTypes)
{
    net_channel nc{};
    nc.type = 9;
    EXPECT_EQ(net_write(&nc, nullptr, 0), 0);
    char buf[4];
    EXPECT_EQ(net_write(&nc, "x", 1), -1);
    EXPECT_EQ(net_read(&nc, buf, 1), -1);
    EXPECT_EQ(net_close(&nc), -1);
    EXPECT_EQ(libnet_init(), 0);
    EXPECT_EQ(libnet_exit(), 0);
}

TEST(NetChannel, StdioWritesGoToStandardOutputAtOnce)
{
    net_channel nc{};
    nc.type = NET_STDIO_TYPE;
    testing::internal::CaptureStdout();
    EXPECT_EQ(net_write(&nc, "hello\0x", 7), 7);
    EXPECT_EQ(net_close(&nc), 0);
    EXPECT_EQ(net_write(&nc, "!", 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("hello\0x!", 8));
}

TEST(NetChannel, StdioWriteThatCannotBeWrittenFails)
{
    ChildResult r = run_in_child([] {
        int fd = open("/dev/full", O_WRONLY);
        dup2(fd, 1);
        net_channel nc{};
        nc.type = NET_STDIO_TYPE;
        int rc = net_write(&nc, "hello", 5);
        return rc == -1 && errno == ENOSPC ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
}

TEST(NetChannel, PipeChannelConnectsAndReadsTheClientsLines)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    std::string name = tmp.path().substr(5) + "/np";
    os_name_pipe_srv *srv = os_name_pipe_srv_open(name.c_str());
    ASSERT_NE(srv, nullptr);
    net_channel nc{};
    nc.type = NET_PIPE_SRV_TYPE;
    nc.handle = reinterpret_cast<intptr_t>(srv);
    nc.timeout = 1000;

    std::string reply;
    std::thread client([&] {
        int to = open(tmp.file("np_0").c_str(), O_WRONLY);
        int from = open(tmp.file("np_1").c_str(), O_RDONLY);
        ASSERT_GE(to, 0);
        ASSERT_GE(from, 0);
        EXPECT_EQ(write(to, "ls -l\n", 6), 6);
        close(to);
        char buf[16];
        ssize_t n;
        while ((n = read(from, buf, sizeof buf)) > 0)
            reply.append(buf, (size_t)n);
        close(from);
    });
    char line[32];
    EXPECT_EQ(net_gets(&nc, line, sizeof line), 5);
    EXPECT_STREQ(line, "ls -l");
    EXPECT_EQ(net_write(&nc, "ok", 2), 2);
    EXPECT_EQ(net_gets(&nc, line, sizeof line), 0);  // the client has gone
    EXPECT_EQ(net_close(&nc), 0);
    os_name_pipe_srv_close(srv);
    client.join();
    EXPECT_EQ(reply, "ok");
}
