#include "libnet/sock_cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "libpal/network/ipaddr.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/os/socket_select.h"
#include "support/log_capture.h"
#include "support/net_peer.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::unique_ptr<sock_tcp_opts> opts_of(int timeout_ms)
{
    auto o = std::make_unique<sock_tcp_opts>();
    o->connect_timeout = timeout_ms;
    return o;
}

// A listener whose accept queue is full: further connects get no answer.
struct SilentListener {
    TcpListener listener{"127.0.0.1", 0};
    std::vector<int> fillers;
    SilentListener()
    {
        for (int i = 0; i < 4; i++) {
            auto o = opts_of(300);
            o->no_wait = 1;
            errp e{};
            fillers.push_back(sock_tcp_connect("127.0.0.1", listener.port(), o.get(), &e));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~SilentListener()
    {
        for (int s : fillers)
            sock_close(s);
    }
};

long ms_since(clock_type::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

}  // namespace

TEST(SockCli, ConnectsWithItsOptions)
{
    TcpServer echo(TcpServer::echo());
    auto o = opts_of(2000);
    o->buf_size = 1 << 16;
    errp e{};
    int s = sock_tcp_connect("127.0.0.1", echo.port(), o.get(), &e);
    ASSERT_GT(s, 0) << e.text;
    int v = 0;
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_TCP_NODELAY, &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE, &v), 1);
    EXPECT_GE(v, 1 << 16);
    EXPECT_EQ(sock_send(s, "hi", 2), 2);
    ASSERT_GT(os_socket_wait(s, OS_SOCKET_WAIT_READ, 2000), 0);
    char buf[4] = {};
    EXPECT_EQ(sock_recv(s, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "hi");
    EXPECT_EQ(sock_shutdown(s, 1), 0);
    EXPECT_EQ(sock_close(s), 0);

    TcpServer echo6(TcpServer::echo(), "::1");
    s = sock_tcp_connect("::1", echo6.port(), o.get(), &e);
    EXPECT_GT(s, 0) << e.text;
    sock_close(s);
}

TEST(SockCli, RefusedConnectionFailsAtOnce)
{
    LogCapture cap;
    errp e{};
    auto start = clock_type::now();
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", free_tcp_port(), opts_of(3000).get(), &e), 0);
    EXPECT_LT(ms_since(start), 2500);  // refused, not timed out
    EXPECT_EQ(e.code, -461);
    EXPECT_STREQ(e.text, "connection refused");
}

TEST(SockCli, SilentPeerRunsIntoTheTimeLimit)
{
    SilentListener silent;
    errp e{};
    auto start = clock_type::now();
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", silent.listener.port(), opts_of(1000).get(), &e), 0);
    long took = ms_since(start);
    EXPECT_GE(took, 950);
    EXPECT_LT(took, 4000);
    EXPECT_EQ(e.code, -40);
    EXPECT_STREQ(e.text, "connection timeout");
}

TEST(SockCli, AbortHookStopsAConnectWithinOneSlice)
{
    SilentListener silent;
    net_abort_hook hook{};
    auto o = opts_of(10000);
    o->abort_hook = &hook;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        __atomic_store_n(&hook.flag, 1, __ATOMIC_RELAXED);
    });
    errp e{};
    auto start = clock_type::now();
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", silent.listener.port(), o.get(), &e), 0);
    long took = ms_since(start);
    stopper.join();
    EXPECT_LT(took, 5000);  // far below the 10 s limit
    EXPECT_EQ(e.code, -14);
    EXPECT_STREQ(e.text, "connection aborted");
}

TEST(SockCli, UnknownHostsAreReportedByName)
{
    errp e{};
    EXPECT_EQ(sock_tcp_connect("no..such", 80, opts_of(1000).get(), &e), 0);
    EXPECT_EQ(e.code, -2);
    EXPECT_STREQ(e.text, "addrinfo_addr no..such failed");
    EXPECT_EQ(sock_udp_open("no..such", 80, &e), 0);
    EXPECT_EQ(e.code, -2);
}

TEST(SockCli, UdpSocketReachesALocalReceiver)
{
    UdpReceiver rx;
    errp e{};
    int s = sock_udp_open("127.0.0.1", rx.port(), &e);
    ASSERT_GT(s, 0) << e.text;
    EXPECT_EQ(sock_send(s, "dgram", 5), 5);
    EXPECT_EQ(rx.receive(), "dgram");
    os_ipaddr to = {};
    os_ipaddr_set(&to, "127.0.0.1", uint16_t(rx.port()), OS_IPADDR_FAMILY_IPV4);
    int u = os_socket_init(OS_SOCKET_UDP, OS_IPADDR_FAMILY_IPV4);
    EXPECT_EQ(sock_usend(u, &to, "two", 3), 3);
    EXPECT_EQ(rx.receive(), "two");
    os_socket_exit(u);
    sock_close(s);
}
