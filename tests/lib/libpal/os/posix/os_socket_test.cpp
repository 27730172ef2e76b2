/*
 * Tests the socket layer over loopback, with real connections and datagrams. A socket is known by
 * a handle that is its descriptor plus one, so 0 can mean that there is none. The sockets do not
 * block: connect and accept give 0 while nothing is ready, and os_socket_wait is called before the
 * next try. Most calls give 1 or a byte count on success, while a wait gives the ready events, 0
 * at its time limit or -1 on error.
 */
#include "libpal/os/posix/os_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "libpal/network/ipaddr.h"
#include "libpal/os/socket_select.h"
#include "support/log_capture.h"
#include "support/net_peer.h"

namespace {

// Port 0 lets the system pick a free port when the address is bound; os_socket_local then tells
// which one it was.
os_ipaddr loopback(int family, int port)
{
    os_ipaddr a = {};
    os_ipaddr_set(&a, family == OS_IPADDR_FAMILY_IPV6 ? "::1" : "127.0.0.1", uint16_t(port), family);
    return a;
}

bool nonblocking(int sock) { return fcntl(sock - 1, F_GETFL) & O_NONBLOCK; }

// A connected TCP pair over loopback: a client handle and the server side.
struct TcpPair {
    // Handles start at 0, which the destructor skips, so a set-up that failed half-way closes only
    // what was opened.
    int listener = 0, client = 0, server = 0;
    os_ipaddr peer = {};
    explicit TcpPair(int family = OS_IPADDR_FAMILY_IPV4)
    {
        listener = os_socket_init(OS_SOCKET_TCP, family);
        os_ipaddr any = loopback(family, 0);
        EXPECT_EQ(os_socket_bind(listener, &any), 1);
        EXPECT_EQ(os_socket_listen(listener, 4), 1);
        os_ipaddr local;
        EXPECT_EQ(os_socket_local(listener, &local), 1);
        client = os_socket_init(OS_SOCKET_TCP, family);
        // The result is not checked, because a connection that does not block may still be under
        // way here. The later call with the same address has to confirm it with 1.
        os_socket_connect(client, &local);
        // Accept does not block either, so it is called only once a connection is waiting.
        EXPECT_GT(os_socket_wait(listener, OS_SOCKET_WAIT_READ, 2000), 0);
        server = os_socket_accept(listener, &peer);
        // A connecting socket becomes writable when the attempt has ended, well or badly, which is
        // why connect is asked again afterwards.
        EXPECT_GT(os_socket_wait(client, OS_SOCKET_WAIT_WRITE, 2000), 0);
        EXPECT_EQ(os_socket_connect(client, &local), 1);
    }
    ~TcpPair()
    {
        for (int s : {listener, client, server})
            if (s)
                os_socket_exit(s);
    }
};

}  // namespace

TEST(OsSocket, InitGivesNonBlockingSocketsOfTheTypeAndFamily)
{
    int tcp = os_socket_init(OS_SOCKET_TCP, OS_IPADDR_FAMILY_IPV4);
    ASSERT_GT(tcp, 0);
    EXPECT_TRUE(nonblocking(tcp));
    int type = 0;
    socklen_t len = sizeof type;
    // The plain system call needs the descriptor, hence the handle minus one.
    getsockopt(tcp - 1, SOL_SOCKET, SO_TYPE, &type, &len);
    EXPECT_EQ(type, SOCK_STREAM);
    int udp6 = os_socket_init(OS_SOCKET_UDP, OS_IPADDR_FAMILY_IPV6);
    ASSERT_GT(udp6, 0);
    getsockopt(udp6 - 1, SOL_SOCKET, SO_DOMAIN, &type, &len);
    EXPECT_EQ(type, AF_INET6);
    EXPECT_EQ(os_socket_exit(tcp), 1);
    EXPECT_EQ(os_socket_exit(udp6), 1);

    LogCapture cap;
    // Neither 0x100 nor 0 is accepted as a type. Each gives handle 0 and is told apart by the
    // assertion text in the log.
    EXPECT_EQ(os_socket_init(0x100, OS_IPADDR_FAMILY_IPV4), 0);
    EXPECT_TRUE(cap.contains("expr[t >= 0 && p >= 0]: assert failed"));
    EXPECT_EQ(os_socket_init(0, OS_IPADDR_FAMILY_IPV4), 0);
    EXPECT_TRUE(cap.contains("expr[type]: assert failed"));
}

TEST(OsSocket, PairCarriesBytesBothWays)
{
    int pair[2];
    ASSERT_EQ(os_socket_pair(OS_SOCKET_TCP, pair), 1);
    EXPECT_TRUE(nonblocking(pair[0]) && nonblocking(pair[1]));
    EXPECT_EQ(os_socket_send(pair[0], "ab", 2), 2);
    char buf[4] = {};
    EXPECT_EQ(os_socket_recv(pair[1], buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ab");
    // A receive gives 0 both when no data is there and when the peer has closed. Only errno
    // separates the two, EAGAIN against an untouched 0, so it must be cleared before each call.
    errno = 0;
    EXPECT_EQ(os_socket_recv(pair[1], buf, sizeof buf), 0);
    EXPECT_EQ(errno, EAGAIN);
    // Shutting down one end makes the other see the end of the data, while the handle itself stays
    // open until os_socket_exit.
    EXPECT_EQ(os_socket_kill(pair[0], 1), 1);
    errno = 0;
    EXPECT_EQ(os_socket_recv(pair[1], buf, sizeof buf), 0);
    EXPECT_EQ(errno, 0);  // the peer closed its side
    EXPECT_EQ(os_socket_send(pair[1], buf, 0), 0);
    os_socket_exit(pair[0]);
    EXPECT_EQ(os_socket_send(pair[1], "x", 1), -1);  // EPIPE, no signal
    os_socket_exit(pair[1]);
}

TEST(OsSocket, ControlCodesSetAndReadOptions)
{
    int s = os_socket_init(OS_SOCKET_TCP, OS_IPADDR_FAMILY_IPV4);
    // out starts at -1, a value that neither answer gives, so a call that wrote nothing would be
    // noticed.
    int v = 1, out = -1;
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_SET_BLOCK, &v), 1);
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_BLOCK, &out), 1);
    EXPECT_EQ(out, 1);
    v = 0;
    os_socket_ctrl(s, OS_SOCKET_CTRL_SET_BLOCK, &v);
    os_socket_ctrl(s, OS_SOCKET_CTRL_GET_BLOCK, &out);
    EXPECT_EQ(out, 0);
    v = 1;
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_SET_TCP_NODELAY, &v), 1);
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_TCP_NODELAY, &out), 1);
    EXPECT_EQ(out, 1);
    v = 65536;
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE, &v), 1);
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE, &out), 1);
    // Linux doubles the requested size for its own bookkeeping, so the answer may be 131072 and
    // cannot be compared for equality.
    EXPECT_GE(out, 65536);
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE, &v), 1);
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_SEND_BUFF_SIZE, &out), 1);
    v = 1;
    for (unsigned long code : {OS_SOCKET_CTRL_SET_KEEPALIVE, OS_SOCKET_CTRL_SET_KEEPIDLE, OS_SOCKET_CTRL_SET_KEEPINTVL,
                               OS_SOCKET_CTRL_SET_KEEPCNT})
        EXPECT_EQ(os_socket_ctrl(s, code, &v), 1) << code;
    LogCapture cap;
    EXPECT_EQ(os_socket_ctrl(s, 14, &v), 0);
    EXPECT_TRUE(cap.contains("unknown socket ctrl: 14"));
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_SET_OPT_4000, &v), 0);
    os_socket_exit(s);

    int udp = os_socket_init(OS_SOCKET_UDP, OS_IPADDR_FAMILY_IPV4);
    EXPECT_EQ(os_socket_ctrl(udp, OS_SOCKET_CTRL_ADD_MEMBERSHIP, const_cast<char *>("239.1.2.3")), 1);
    EXPECT_EQ(os_socket_ctrl(udp, OS_SOCKET_CTRL_ADD_MEMBERSHIP, const_cast<char *>("not.an.ip")), 0);
    os_socket_exit(udp);
}

TEST(OsSocket, ConnectToAClosedPortIsRefusedAtTheWait)
{
    // The port was free a moment ago and nobody listens on it, so a connection attempt is answered
    // with a refusal.
    int port = free_tcp_port();
    int s = os_socket_init(OS_SOCKET_TCP, OS_IPADDR_FAMILY_IPV4);
    os_ipaddr to = loopback(OS_IPADDR_FAMILY_IPV4, port);
    int r = os_socket_connect(s, &to);
    // errno is saved at once, since the calls that follow could overwrite it.
    int e = errno;
    // The refusal may come from connect itself or only later. In the second case the loop waits in
    // steps of 100 ms for up to about 2 seconds and stops at the first result that is not 0.
    if (r == 0) {
        auto start = std::chrono::steady_clock::now();
        do
            r = os_socket_wait(s, OS_SOCKET_WAIT_WRITE, 100);
        while (r == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
        e = errno;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(e, ECONNREFUSED);
    os_socket_exit(s);
    os_ipaddr empty = {};
    s = os_socket_init(OS_SOCKET_TCP, OS_IPADDR_FAMILY_IPV4);
    LogCapture cap;
    // A zeroed address names no target, so connect fails at once with -1.
    EXPECT_EQ(os_socket_connect(s, &empty), -1);
    os_socket_exit(s);
}

TEST(OsSocket, AcceptOfAnIpv6ClientFillsThePeerAddress)
{
    TcpPair p(OS_IPADDR_FAMILY_IPV6);
    ASSERT_GT(p.server, 0);
    // On Linux an accepted socket does not inherit the non-blocking flag from its listener, so it
    // has to be set on its own.
    EXPECT_TRUE(nonblocking(p.server));
    EXPECT_EQ(os_ipaddr_family(&p.peer), OS_IPADDR_FAMILY_IPV6);
    EXPECT_EQ(os_ipaddr_ip_is_loopback(&p.peer), 1);
    os_ipaddr client_local;
    ASSERT_EQ(os_socket_local(p.client, &client_local), 1);
    // The two ends must agree: the address the client is bound to is the one the server was given
    // as its peer.
    EXPECT_EQ(os_ipaddr_is_equal(&client_local, &p.peer), 1);
    os_ipaddr server_peer;
    ASSERT_EQ(os_socket_peer(p.client, &server_peer), 1);
    EXPECT_NE(server_peer.port, 0);
    int nodelay = 0;
    EXPECT_EQ(os_socket_ctrl(p.server, OS_SOCKET_CTRL_GET_TCP_NODELAY, &nodelay), 1);
    // The test did not ask for this option, so accepting must have switched it on.
    EXPECT_EQ(nodelay, 1);
    // The one client was taken by TcpPair already, so the result is 0 at once. The peer address
    // may be left out.
    EXPECT_EQ(os_socket_accept(p.listener, nullptr), 0);  // nothing pending
}

TEST(OsSocket, WaitPollsBlocksAndReportsReadiness)
{
    TcpPair p;
    auto start = std::chrono::steady_clock::now();
    // A limit of 0 only looks and returns, while 150 waits that many milliseconds. The 140 below
    // leaves room for timer rounding.
    EXPECT_EQ(os_socket_wait(p.server, OS_SOCKET_WAIT_READ, 0), 0);
    EXPECT_EQ(os_socket_wait(p.server, OS_SOCKET_WAIT_READ, 150), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    // Both events are asked for, but no data has been sent yet, so only the write bit may come
    // back.
    EXPECT_EQ(os_socket_wait(p.server, OS_SOCKET_WAIT_WRITE | OS_SOCKET_WAIT_READ, 0), OS_SOCKET_WAIT_WRITE);
    os_socket_send(p.client, "x", 1);
    // A limit of -1 waits without end, so the byte has to be sent first or the test would hang.
    EXPECT_EQ(os_socket_wait(p.server, OS_SOCKET_WAIT_READ, -1), OS_SOCKET_WAIT_READ);
    LogCapture cap;
    // Handle 0 stands for no socket, so the wait is an error and not a timeout.
    EXPECT_EQ(os_socket_wait(0, OS_SOCKET_WAIT_READ, 0), -1);
}

TEST(OsSocket, DatagramsCarryTheirSenderAndVectorsGather)
{
    int a = os_socket_init(OS_SOCKET_UDP, OS_IPADDR_FAMILY_IPV4);
    int b = os_socket_init(OS_SOCKET_UDP, OS_IPADDR_FAMILY_IPV4);
    os_ipaddr any = loopback(OS_IPADDR_FAMILY_IPV4, 0), at_a, at_b;
    // Both sockets can bind the same address because its port is 0, which gives each a port of its
    // own.
    ASSERT_EQ(os_socket_bind(a, &any), 1);
    ASSERT_EQ(os_socket_bind(b, &any), 1);
    os_socket_local(a, &at_a);
    os_socket_local(b, &at_b);
    EXPECT_EQ(os_socket_usend(a, &at_b, "ping", 4), 4);
    ASSERT_GT(os_socket_wait(b, OS_SOCKET_WAIT_READ, 2000), 0);
    char buf[16] = {};
    os_ipaddr from;
    EXPECT_EQ(os_socket_urecv(b, &from, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ping");
    // The receiver learns the sender from the datagram; it must match the address a is bound to.
    EXPECT_EQ(os_ipaddr_is_equal(&from, &at_a), 1);

    char p1[] = "ab", p2[] = "cde";
    iovec out[2] = {{p1, 2}, {p2, 3}};
    // The pieces of 2 and 3 bytes leave as one datagram of 5. On arrival the first 2 fill r1 and
    // the other 3 go to r2.
    EXPECT_EQ(os_socket_usendv(b, &at_a, out, 2), 5);
    ASSERT_GT(os_socket_wait(a, OS_SOCKET_WAIT_READ, 2000), 0);
    char r1[2], r2[8] = {};
    iovec in[2] = {{r1, 2}, {r2, sizeof r2}};
    EXPECT_EQ(os_socket_urecvv(a, &from, in, 2), 5);
    // r1 has no terminator, so its length is given. r2 is zeroed and ends its text itself.
    EXPECT_EQ(std::string(r1, 2) + r2, "abcde");
    EXPECT_EQ(os_ipaddr_is_equal(&from, &at_b), 1);
    os_ipaddr empty = {};
    EXPECT_EQ(os_socket_usend(a, &empty, "x", 1), -1);
    os_socket_exit(a);
    os_socket_exit(b);

    TcpPair p;
    EXPECT_EQ(os_socket_sendv(p.client, out, 2), 5);
    ASSERT_GT(os_socket_wait(p.server, OS_SOCKET_WAIT_READ, 2000), 0);
    // Without this, "cde" from the datagram would still be there and could hide a short read.
    memset(r2, 0, sizeof r2);
    EXPECT_EQ(os_socket_recvv(p.server, in, 2), 5);
    EXPECT_EQ(std::string(r1, 2) + r2, "abcde");
}

TEST(OsSocket, ReuseBindListenAndShutdown)
{
    int s = os_socket_init(OS_SOCKET_TCP, OS_IPADDR_FAMILY_IPV4);
    EXPECT_EQ(os_socket_reuse_addr_port(s), 1);
    os_ipaddr any = loopback(OS_IPADDR_FAMILY_IPV4, 0);
    EXPECT_EQ(os_socket_bind(s, &any), 1);
    // A socket can be bound only once, so the second call fails even though its port is 0.
    EXPECT_EQ(os_socket_bind(s, &any), 0);  // bound already
    LogCapture cap;
    // There is no connection to shut down, so the call gives 0 and logs the reason.
    EXPECT_EQ(os_socket_kill(s, 2), 0);  // not connected
    EXPECT_TRUE(cap.contains("kill: "));
    os_socket_exit(s);
}
