#include "libnet/sock_proxy.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "libnet/libnet.h"
#include "libnet/sock_cli.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/os/socket_select.h"
#include "support/log_capture.h"
#include "support/net_peer.h"
#include "support/temp_dir.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The text as a query value: '@' and the other delimiters escaped, so that
// the proxy's credentials are not read as the channel URL's own.
std::string query_escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (strchr(":/@?&#%", c)) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", (unsigned char)c);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Opens tcp://127.0.0.1:target through proxy_url with the channel opener,
// sends a line and reads it back from the echo target.
void expect_line_through(const std::string &proxy_url, int target)
{
    net_channel nc{};
    errp e{};
    std::string url =
        "tcp://127.0.0.1:" + std::to_string(target) + "?connect_timeout=5&proxy_url=" + query_escape(proxy_url);
    ASSERT_EQ(net_open2(&nc, url.c_str(), &e), 0) << e.text;
    EXPECT_EQ(net_printf(&nc, "through %s\n", proxy_url.c_str()), int(proxy_url.size()) + 9);
    char line[256];
    EXPECT_EQ(net_gets(&nc, line, sizeof line), int(proxy_url.size()) + 8);
    EXPECT_EQ(std::string(line), "through " + proxy_url);
    net_close(&nc);
}

struct Result {
    int sock = 0;
    errp e{};
    long ms = 0;
};

// proxy_tcp_connect to host:port through a proxy of the protocol at
// 127.0.0.1:proxy_port.
std::unique_ptr<Result> connect_through(int protocol, int proxy_port, const char *host, int port,
                                        const char *user = "", const char *pwd = "", int timeout_ms = 3000)
{
    auto r = std::make_unique<Result>();
    auto o = std::make_unique<sock_tcp_opts>();
    o->connect_timeout = timeout_ms;
    o->proxy.protocol = protocol;
    strcpy(o->proxy.ip, "127.0.0.1");
    o->proxy.port = proxy_port;
    strcpy(o->proxy.user, user);
    strcpy(o->proxy.pwd, pwd);
    auto start = clock_type::now();
    r->sock = sock_tcp_connect(host, port, o.get(), &r->e);
    r->ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
    return r;
}

std::string recv_for(int sock, int ms)
{
    std::string got;
    char buf[256];
    while (os_socket_wait(sock, OS_SOCKET_WAIT_READ, ms) > 0) {
        ssize_t n = os_socket_recv(sock, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

class RealProxy : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
    void require(const std::unique_ptr<PeerProcess> &p) { ASSERT_TRUE(p->started()) << p->error(); }

    TempDir tmp_;
    TcpServer echo_{TcpServer::echo()};
};

}  // namespace

TEST_F(RealProxy, HttpConnectThroughTinyproxy)
{
    auto proxy = start_tinyproxy(tmp_.path());
    require(proxy);
    expect_line_through("http://127.0.0.1:" + std::to_string(proxy->port()), echo_.port());
    auto r = connect_through(1, proxy->port(), "127.0.0.1", free_tcp_port());
    EXPECT_EQ(r->sock, 0);
    EXPECT_STREQ(r->e.text, "proxy read return error");
}

TEST_F(RealProxy, HttpConnectWithBasicAuthentication)
{
    auto proxy = start_tinyproxy(tmp_.path(), "kx", "Secret1");
    require(proxy);
    expect_line_through("http://kx:Secret1@127.0.0.1:" + std::to_string(proxy->port()), echo_.port());
    auto r = connect_through(1, proxy->port(), "127.0.0.1", echo_.port(), "kx", "wrong");
    EXPECT_EQ(r->sock, 0);
    EXPECT_STREQ(r->e.text, "proxy user or pwd error");
}

TEST_F(RealProxy, Socks5ThroughMicrosocks)
{
    auto proxy = start_microsocks();
    require(proxy);
    expect_line_through("socks5://127.0.0.1:" + std::to_string(proxy->port()), echo_.port());
    // A host name travels as a name, an IPv6 literal as its sixteen bytes.
    TcpServer echo6(TcpServer::echo(), "::1");
    auto r = connect_through(3, proxy->port(), "::1", echo6.port());
    EXPECT_GT(r->sock, 0) << r->e.text;
    sock_close(r->sock);
    r = connect_through(3, proxy->port(), "localhost", echo_.port());
    EXPECT_GT(r->sock, 0) << r->e.text;
    sock_close(r->sock);
    r = connect_through(3, proxy->port(), "127.0.0.1", free_tcp_port());
    EXPECT_EQ(r->sock, 0);
    EXPECT_STREQ(r->e.text, "Connection refused!");
}

TEST_F(RealProxy, Socks5WithUserAndPassword)
{
    auto proxy = start_microsocks("kx", "Secret1");
    require(proxy);
    expect_line_through("socks5://kx:Secret1@127.0.0.1:" + std::to_string(proxy->port()), echo_.port());
    auto r = connect_through(3, proxy->port(), "127.0.0.1", echo_.port(), "kx", "wrong");
    EXPECT_EQ(r->sock, 0);
    EXPECT_STREQ(r->e.text, "Proxy password or user name error");
    r = connect_through(3, proxy->port(), "127.0.0.1", echo_.port());
    EXPECT_EQ(r->sock, 0);
    EXPECT_STREQ(r->e.text, "Proxy read return error");  // no method it accepts
}

TEST_F(RealProxy, Socks4AndSocks5ThroughDante)
{
    auto proxy = start_danted(tmp_.path());
    require(proxy);
    expect_line_through("socks4://127.0.0.1:" + std::to_string(proxy->port()), echo_.port());
    expect_line_through("socks5://127.0.0.1:" + std::to_string(proxy->port()), echo_.port());
    auto r = connect_through(2, proxy->port(), "localhost", echo_.port());
    EXPECT_GT(r->sock, 0) << r->e.text;
    sock_close(r->sock);
}

TEST(ProxyHandshake, MalformedRepliesGiveTheirErrors)
{
    struct Case {
        int protocol;
        std::string reply;
        const char *text;
    };
    const Case cases[] = {
        {1, "HTTP/1.1", "proxy recv len error"},
        {1, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "proxy user or pwd error"},
        {1, "HTTP/1.1 502 Bad Gateway\r\n\r\n", "proxy read return error"},
        {1, "HTTP/1.1 200 OK\r\nVia: x", "proxy read return error"},
        {1, std::string(12, '\0'), "proxy read return error"},
        {2, std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8), "proxy read return error"},
        {2, std::string("\x00\x5a\x00", 3), "proxy read return error"},
        {3, "\x05\xff", "Proxy read return error"},
        {3, "\x04\x00", "Proxy read return error"},
        {3, "\x05", "Proxy read return error"},
        {3, std::string("\x05\x00\x05\x05\x00\x01", 6), "Connection refused!"},
        {3, std::string("\x05\x00\x05\x02\x00\x01", 6), "Connection not allowed by ruleset!"},
        {3, std::string("\x05\x00\x05\x09\x00\x01", 6), "proxy unkown error: 9"},
        {3, std::string("\x05\x00\x05\x00\x00\x07", 6), "Address type not supported!"},
        {3, std::string("\x05\x00\x05\x00\x00\x01\x7f\x00", 8), "proxy read return error"},
        {3, std::string("\x05\x00\x05\x00\x00\x03\x05", 7), "proxy read return error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        TcpServer peer(TcpServer::reply(c.reply, 0));
        LogCapture cap;
        auto r = connect_through(c.protocol, peer.port(), "127.0.0.1", 80, "", "", 5000);
        EXPECT_EQ(r->sock, 0);
        EXPECT_STREQ(r->e.text, c.text);
        EXPECT_LT(r->ms, 4000);  // at the reply, not at the limit
    }
}

TEST(ProxyHandshake, RepliesAreReadExactlyAndTheTargetBytesStay)
{
    struct Case {
        int protocol;
        std::string reply;
    };
    const Case cases[] = {
        {1, "HTTP/1.1 200 Connection established\r\nProxy-agent: x\r\n\r\nHELLO"},
        {1, "HTTP/1.0 200 OK\r\n\nHELLO"},
        {2, std::string("\x00\x5a\x00\x00\x00\x00\x00\x00HELLO", 13)},
        {3, std::string("\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50HELLO", 17)},
        {3, std::string("\x05\x00\x05\x00\x00\x03\x03" "abc\x00\x50HELLO", 17)},
        {3, std::string("\x05\x00\x05\x00\x00\x04", 6) + std::string(18, '\0') + "HELLO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        TcpServer peer(TcpServer::reply(c.reply, 1000));
        auto r = connect_through(c.protocol, peer.port(), "127.0.0.1", 80);
        ASSERT_GT(r->sock, 0) << r->e.text;
        EXPECT_EQ(recv_for(r->sock, 300), "HELLO");
        sock_close(r->sock);
    }
}

TEST(ProxyHandshake, SilentProxyRunsIntoTheConnectTimeout)
{
    for (int protocol : {1, 2, 3}) {
        SCOPED_TRACE(protocol);
        TcpServer peer(TcpServer::reply("", 3000));
        auto r = connect_through(protocol, peer.port(), "127.0.0.1", 80, "", "", 700);
        EXPECT_EQ(r->sock, 0);
        EXPECT_GE(r->ms, 650);
        EXPECT_LT(r->ms, 4000);
    }
    // A proxy that drips its header a byte at a time stays within the limit too.
    TcpServer dripper([](int fd) {
        char buf[512];
        (void)!read(fd, buf, sizeof buf);
        (void)!send(fd, "HTTP/1.1 200 OK\r\n", 17, MSG_NOSIGNAL);
        for (int i = 0; i < 100; i++) {
            if (send(fd, "x", 1, MSG_NOSIGNAL) != 1)
                return;
            usleep(50000);
        }
    });
    auto r = connect_through(1, dripper.port(), "127.0.0.1", 80, "", "", 700);
    EXPECT_EQ(r->sock, 0);
    EXPECT_LT(r->ms, 4000);  // the drip would last 5 s
}

TEST(ProxyHandshake, TargetsAProxyCannotTakeAreRefusedBeforeSending)
{
    std::mutex m;
    std::string seen;
    TcpServer peer([&](int fd) {
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        if (poll(&p, 1, 500) == 1) {
            ssize_t n = read(fd, buf, sizeof buf);
            std::lock_guard<std::mutex> g(m);
            seen.append(buf, n > 0 ? size_t(n) : 0);
        }
    });
    auto r = connect_through(2, peer.port(), "::1", 80);
    EXPECT_EQ(r->sock, 0);
    EXPECT_STREQ(r->e.text, "SOCK4 does not support IPv6");
    r = connect_through(1, peer.port(), "evil\r\nX-Injected: 1", 80);
    EXPECT_EQ(r->sock, 0);
    EXPECT_EQ(r->e.code, -2);
    r = connect_through(3, peer.port(), std::string(256, 'h').c_str(), 80);
    EXPECT_EQ(r->sock, 0);
    EXPECT_EQ(r->e.code, -2);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(seen, "");
}

TEST(ProxyHandshake, ConnectRequestsCarryTheTargetAndTheCredentials)
{
    std::mutex m;
    std::string seen;
    TcpServer peer([&](int fd) {
        char buf[1024];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 300) == 1) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> g(m);
            seen.append(buf, size_t(n));
        }
    });
    auto r = connect_through(1, peer.port(), "::1", 8443, "user", "pa:ss", 600);
    EXPECT_EQ(r->sock, 0);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(seen, "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n"
                    "Proxy-Authorization: Basic dXNlcjpwYTpzcw==\r\n\r\n");
}

TEST(ProxyHandshake, UnknownProxyTypeAndUnreachableProxy)
{
    auto r = connect_through(7, free_tcp_port(), "127.0.0.1", 80);
    EXPECT_EQ(r->sock, 0);
    EXPECT_STREQ(r->e.text, "connection refused");
    TcpServer peer(TcpServer::reply("", 200));
    r = connect_through(7, peer.port(), "127.0.0.1", 80);
    EXPECT_EQ(r->sock, 0);
    EXPECT_STREQ(r->e.text, "Unsupported proxy type=7");
}
