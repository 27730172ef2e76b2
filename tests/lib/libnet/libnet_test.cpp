#include "libnet/libnet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pty.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "libnet/net_sock.h"
#include "libpal/comm/posix/verror.h"
#include "libpal/env/malloc.h"
#include "libpal/os/posix/os_name_pipe.h"
#include "libpal/os/posix/os_serial.h"
#include "support/child_run.h"
#include "support/log_capture.h"
#include "support/net_peer.h"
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
        {"\r\n", 8, 1, ""},  // empty, not "nothing"
        {"a\rb\n", 8, 2, "ab"},
        {"\r\ra\r\rb\r\n", 8, 2, "ab"},
        {std::string("ab\0", 3), 8, 2, "ab"},
        {std::string(40, 'x') + "\n", 8, -1, ""},  // the rest of a long line is dropped
    };
    // Byte by byte as the shell's channels read, and through the read-ahead
    // of a channel opened by URL.
    for (bool ahead : {false, true}) {
        if (ahead) {
            nc_.rbuf = static_cast<net_rbuf *>(os_malloc(sizeof(net_rbuf)));
            nc_.rbuf->pos = nc_.rbuf->len = 0;
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(c.bytes + (ahead ? " (read-ahead)" : ""));
            peer_send(c.bytes + "next\n");
            char buf[16] = "junk";
            EXPECT_EQ(net_gets(&nc_, buf, c.size), c.rc);
            EXPECT_STREQ(buf, c.text);
            EXPECT_EQ(net_gets(&nc_, buf, sizeof buf), 4);
            EXPECT_STREQ(buf, "next");
        }
        nc_.timeout = 0;
        char buf[8];
        EXPECT_EQ(net_gets(&nc_, buf, sizeof buf), 0);
        nc_.timeout = 1000;
    }
    // A line that comes in pieces is gathered across fills.
    std::thread slow([&] {
        for (const char *piece : {"ab", "c\r", "\nrest"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            peer_send(piece);
        }
    });
    char buf[16];
    EXPECT_EQ(net_gets(&nc_, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    slow.join();
    EXPECT_EQ(net_read(&nc_, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "rest");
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

TEST_F(SocketChannel, ReadNTakesTheFirstByteThenTheRestUnderItsOwnLimit)
{
    peer_send("abc");
    char buf[8] = {};
    EXPECT_EQ(net_read_n(&nc_, buf, 0, 10), 0);
    EXPECT_EQ(net_read_n(&nc_, buf, 5, 50), 3);  // one, then two of four
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(nc_.timeout, 1000);  // restored
    nc_.timeout = 0;
    EXPECT_EQ(net_read_n(&nc_, buf, 5, 50), 0);  // the first did not come
}

TEST_F(SocketChannel, Gets0EndsOnlyAtNulAndPrintfWritesTheText)
{
    peer_send(std::string("a\nb\r\0next\0", 10));
    char buf[16];
    EXPECT_EQ(net_gets0(&nc_, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "a\nb");
    EXPECT_EQ(net_gets0(&nc_, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "next");

    EXPECT_EQ(net_printf(&nc_, "%s=%d", "n", 42), 4);
    EXPECT_EQ(net_write_nul(&nc_), 1);
    char got[8] = {};
    EXPECT_EQ(read(fds_[1], got, sizeof got), 5);
    EXPECT_EQ(std::string(got, 5), std::string("n=42\0", 5));
    // A longer text is cut to the formatter's 8191 bytes.
    std::thread drain([&] {
        size_t total = 0;
        char b[4096];
        while (total < 8191) {
            ssize_t n = read(fds_[1], b, sizeof b);
            if (n <= 0 && errno != EAGAIN)
                break;
            total += n > 0 ? size_t(n) : 0;
        }
    });
    EXPECT_EQ(net_printf(&nc_, "%s", std::string(10000, 'x').c_str()), 8191);
    drain.join();
}

TEST_F(SocketChannel, CancelStopsAWaitingWrite)
{
    // Fill the socket until a write would wait, then cancel.
    std::string big(1 << 20, 'z');
    nc_.timeout = 100;
    int r = net_write(&nc_, big.data(), int(big.size()));
    EXPECT_GE(r, 0);
    EXPECT_LT(r, int(big.size()));
    nc_.cancel = 1;
    EXPECT_EQ(net_write(&nc_, big.data(), int(big.size())), -1);
    EXPECT_EQ(errno, verr_2_posix(-70));
}

TEST(NetChannel, MemoryChannelAppendsUntilReadThenStartsOver)
{
    net_channel nc{};
    errp e{};
    ASSERT_EQ(net_open2(&nc, "net://mem", &e), 0);
    EXPECT_EQ(nc.type, NET_MEM_TYPE);
    EXPECT_EQ(net_write(&nc, "abc", 3), 3);
    EXPECT_EQ(net_write(&nc, "de", 2), 2);
    char buf[10] = {};
    EXPECT_EQ(net_read(&nc, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(net_read(&nc, buf, sizeof buf), 0);
    EXPECT_EQ(net_write(&nc, "x", 1), 1);
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(net_read(&nc, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(net_write(&nc, "l1\nl2\n", 6), 6);
    EXPECT_EQ(net_gets(&nc, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "l1");
    EXPECT_EQ(net_close(&nc), 0);
    EXPECT_EQ(nc.handle, 0);
}

TEST(NetChannel, OpenRefusesWhatItCannotConnect)
{
    struct Case {
        const char *url;
        int code;
        const char *text;
    };
    TcpServer server(TcpServer::reply("", 200));
    std::string tls = "tcps://127.0.0.1:" + std::to_string(server.port());
    const Case cases[] = {
        {"udp://127.0.0.1:5000", -37, "unkouwn protocol"},
        {"tcp://127.0.0.1", -2, "needs to specify the port"},
        {"/just/a/path", -37, "unkouwn protocol"},
        {tls.c_str(), -37, "ssl support is not enabled"},
        {"tcp://127.0.0.1:5000?proxy_url=ftp://10.0.0.1:21", -2, "proxy protocol [ftp] Unsupported\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        LogCapture cap;
        net_channel nc{};
        errp e{};
        EXPECT_EQ(net_open2(&nc, c.url, &e), -1);
        EXPECT_EQ(e.code, c.code);
        EXPECT_STREQ(e.text, c.text);
        EXPECT_EQ(nc.handle, 0);
    }
}

TEST(NetChannel, UrlChannelSendsAndReadsBackLines)
{
    TcpServer echo(TcpServer::echo());
    net_channel nc{};
    errp e{};
    std::string url = "tcp://127.0.0.1:" + std::to_string(echo.port()) + "?read_timeout=2";
    ASSERT_EQ(net_open2(&nc, url.c_str(), &e), 0) << e.text;
    EXPECT_EQ(nc.type, NET_TCP_TYPE);
    EXPECT_EQ(nc.timeout, 2000);
    ASSERT_NE(nc.rbuf, nullptr);
    std::string lines;
    for (int i = 0; i < 2000; i++)
        lines += "line " + std::to_string(i) + "\r\n";
    lines += "tail";
    std::thread writer([&] { EXPECT_EQ(net_write(&nc, lines.data(), int(lines.size())), int(lines.size())); });
    char buf[64];
    int good = 0;
    for (int i = 0; i < 2000; i++) {
        int n = net_gets(&nc, buf, sizeof buf);
        if (n != int(strlen(buf)) || std::string(buf) != "line " + std::to_string(i))
            break;
        good++;
    }
    writer.join();
    EXPECT_EQ(good, 2000);
    // What the read-ahead holds comes first for plain reads too.
    EXPECT_EQ(net_read(&nc, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "tail");
    EXPECT_EQ(net_close(&nc), 0);
    EXPECT_EQ(nc.handle, 0);
    EXPECT_EQ(nc.rbuf, nullptr);
}

TEST(NetChannel, OpenClampsItsTimeoutsAndFailsFastOnAClosedPort)
{
    LogCapture cap;
    net_channel nc{};
    errp e{};
    std::string url = "tcp://127.0.0.1:" + std::to_string(free_tcp_port()) + "?connect_timeout=0&read_timeout=900";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net_open2(&nc, url.c_str(), &e), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // not the 6 s limit
    EXPECT_EQ(e.code, -461);
    EXPECT_STREQ(e.text, "connection refused");
    EXPECT_TRUE(cap.contains("[connect_timeout]=0 < min=1 fix=6"));
    EXPECT_TRUE(cap.contains("[read_timeout]=900 > max=600 fix=15"));
    EXPECT_EQ(nc.timeout, 15000);
    // net_open takes milliseconds.
    net_channel nc2{};
    EXPECT_EQ(net_open(&nc2, ("tcp://127.0.0.1:" + std::to_string(free_tcp_port())).c_str(), 3000), -1);
}

TEST(NetChannel, UrlsAreLoggedWithoutTheirPassword)
{
    LogCapture cap;
    net_channel nc{};
    errp e{};
    std::string url = "tcp://bob:s3cret@127.0.0.1:" + std::to_string(free_tcp_port());
    EXPECT_EQ(net_open2(&nc, url.c_str(), &e), -1);
    EXPECT_TRUE(cap.contains("tcp_connect "));
    EXPECT_FALSE(cap.contains("s3cret"));
    LogCapture cap2;
    EXPECT_EQ(net_open2(&nc, "tcp://127.0.0.1:1?proxy_url=socks5%3A%2F%2Fbob%3As3cret%40", &e), -1);
    EXPECT_FALSE(cap2.contains("s3cret"));
    EXPECT_EQ(std::string(e.text).find("s3cret"), std::string::npos);
    // A proxy that cannot be reached: the channel URL is logged with its
    // proxy_url masked.
    LogCapture cap3;
    std::string proxied = "tcp://127.0.0.1:1?proxy_url=socks5%3A%2F%2Fbob%3As3cret%40127.0.0.1%3A" +
                          std::to_string(free_tcp_port());
    EXPECT_EQ(net_open2(&nc, proxied.c_str(), &e), -1);
    EXPECT_TRUE(cap3.contains("tcp_connect tcp://127.0.0.1:1/?proxy_url=_ error: connection refused")) << cap3.text();
    EXPECT_FALSE(cap3.contains("s3cret"));
}

TEST(NetChannel, PipeClientAndServerChannelsTalk)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    std::string name = tmp.path().substr(5) + "/duplex";
    os_name_pipe_srv *srv = os_name_pipe_srv_open(name.c_str());
    ASSERT_NE(srv, nullptr);
    net_channel server{};
    server.type = NET_PIPE_SRV_TYPE;
    server.handle = reinterpret_cast<intptr_t>(srv);
    std::string answer;
    std::thread client([&] {
        os_name_pipe_cli *cli = os_name_pipe_cli_open(name.c_str());
        ASSERT_NE(cli, nullptr);
        net_channel nc{};
        nc.type = NET_PIPE_CLI_TYPE;
        nc.handle = reinterpret_cast<intptr_t>(cli);
        EXPECT_EQ(net_printf(&nc, "show info\n"), 10);
        char buf[32];
        EXPECT_EQ(net_gets(&nc, buf, sizeof buf), 4);
        answer = buf;
        EXPECT_EQ(net_close(&nc), 0);
        os_name_pipe_cli_close(cli);
    });
    char line[32];
    EXPECT_EQ(net_gets(&server, line, sizeof line), 9);
    EXPECT_STREQ(line, "show info");
    EXPECT_EQ(net_printf(&server, "done\n"), 5);
    client.join();
    EXPECT_EQ(answer, "done");
    os_name_pipe_srv_close(srv);
}

TEST(NetChannel, SerialChannelCarriesBytesAtItsSpeed)
{
    int master, slave;
    char path[64];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    int port = os_serial_open(path, 19200);
    ASSERT_GT(port, 0);
    net_channel nc{};
    nc.type = NET_SERIAL_TYPE;
    nc.handle = port;
    nc.timeout = 500;
    EXPECT_EQ(write(master, "AT\r\n", 4), 4);
    char line[16];
    EXPECT_EQ(net_gets(&nc, line, sizeof line), 2);
    EXPECT_STREQ(line, "AT");
    EXPECT_EQ(net_write(&nc, "OK\r\n", 4), 4);
    char got[8] = {};
    EXPECT_EQ(read(master, got, sizeof got), 4);
    EXPECT_STREQ(got, "OK\r\n");
    EXPECT_EQ(net_close(&nc), -1);  // its owner closes the port
    EXPECT_EQ(net_write(&nc, "x", 1), 1);
    os_serial_close(port);
    close(master);
    close(slave);
}
