#include "libnet/sock_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libnet/sock_cli.h"
#include "libpal/network/ipaddr.h"
#include "libpal/os/posix/os_socket.h"
#include "support/log_capture.h"
#include "support/net_peer.h"

namespace {

using namespace std::chrono_literals;

// Waits up to a limit for a condition that another thread makes true.
template <typename Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = 3000ms)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (cond())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> last_events{0};
    std::atomic<int> result{0};
};

int count_and_drain(int sock, int events, void *arg)
{
    auto *c = static_cast<Counter *>(arg);
    char buf[64];
    while (os_socket_recv(sock, buf, sizeof buf) > 0) {
    }
    c->last_events = events;
    c->calls++;
    return c->result;
}

class SockEnv : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sock_env_init(), 0);
        ASSERT_EQ(os_socket_pair(OS_SOCKET_TCP, pair_), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(sock_env_exit(), 0);
        os_socket_exit(pair_[0]);
        os_socket_exit(pair_[1]);
    }
    int pair_[2] = {};
};

}  // namespace

TEST_F(SockEnv, HandlerRunsForEachEventUntilItSaysStop)
{
    Counter c;
    sock_event *ev = sock_add_event_proc(pair_[1], 1, count_and_drain, &c);
    ASSERT_NE(ev, nullptr);
    os_socket_send(pair_[0], "a", 1);
    ASSERT_TRUE(eventually([&] { return c.calls == 1; }));
    EXPECT_EQ(c.last_events, 1);
    c.result = -1;  // the next event unregisters
    os_socket_send(pair_[0], "b", 1);
    ASSERT_TRUE(eventually([&] { return c.calls == 2; }));
    os_socket_send(pair_[0], "c", 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(c.calls, 2);
}

TEST_F(SockEnv, FirstIdleTimeoutDropsASilentRegistration)
{
    sock_env_conf conf = {600, 0, nullptr, nullptr};
    sock_env_set_timeouts(&conf);
    Counter c;
    ASSERT_NE(sock_add_event_proc(pair_[1], 1, count_and_drain, &c), nullptr);
    std::this_thread::sleep_for(1800ms);  // the limit plus the thread's one-second wake
    os_socket_send(pair_[0], "late", 4);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(c.calls, 0);
    sock_env_conf none = {};
    sock_env_set_timeouts(&none);
}

TEST_F(SockEnv, WithoutTimeoutsNothingIsDroppedAndTheHookRuns)
{
    std::atomic<int> hooks{0};
    sock_env_conf conf = {0, 0, [](void *arg) { (*static_cast<std::atomic<int> *>(arg))++; }, &hooks};
    sock_env_set_timeouts(&conf);
    Counter c;
    ASSERT_NE(sock_add_event_proc(pair_[1], 1, count_and_drain, &c), nullptr);
    std::this_thread::sleep_for(1200ms);
    os_socket_send(pair_[0], "x", 1);
    EXPECT_TRUE(eventually([&] { return c.calls == 1; }));
    EXPECT_GE(hooks.load(), 1);
    sock_env_conf none = {};
    sock_env_set_timeouts(&none);
}

TEST_F(SockEnv, DeletedRegistrationsLeaveTheirSocketOpen)
{
    Counter c;
    sock_event *ev = sock_add_event_proc(pair_[1], 1, count_and_drain, &c);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(sock_del_event_proc(ev), 0);
    os_socket_send(pair_[0], "x", 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(c.calls, 0);
    char buf[2];
    EXPECT_EQ(os_socket_recv(pair_[1], buf, sizeof buf), 1);
}

TEST_F(SockEnv, ListenersHandOutEveryConnection)
{
    int listener = os_socket_init(OS_SOCKET_TCP, OS_IPADDR_FAMILY_IPV4);
    os_ipaddr at = {};
    os_ipaddr_set(&at, "127.0.0.1", 0, OS_IPADDR_FAMILY_IPV4);
    ASSERT_EQ(os_socket_bind(listener, &at), 1);
    ASSERT_EQ(os_socket_listen(listener, 8), 1);
    os_socket_local(listener, &at);
    static std::atomic<int> accepted{0};
    accepted = 0;
    ASSERT_NE(sock_add_listen_proc(listener, "test", [](int sock, const os_ipaddr *peer, void *) {
                  if (peer && os_ipaddr_ip_is_loopback(peer))
                      accepted++;
                  sock_close(sock);
                  return 0;
              }, nullptr, nullptr),
              nullptr);
    auto o = std::make_unique<sock_tcp_opts>();
    o->connect_timeout = 2000;
    errp e{};
    int a = sock_tcp_connect("127.0.0.1", at.port, o.get(), &e);
    int b = sock_tcp_connect("127.0.0.1", at.port, o.get(), &e);
    EXPECT_TRUE(eventually([&] { return accepted == 2; }));
    sock_close(a);
    sock_close(b);

    // Without a procedure each connection gets a thread of its own.
    int worker_listener = os_socket_init(OS_SOCKET_TCP, OS_IPADDR_FAMILY_IPV4);
    os_ipaddr_set(&at, "127.0.0.1", 0, OS_IPADDR_FAMILY_IPV4);
    os_socket_bind(worker_listener, &at);
    os_socket_listen(worker_listener, 8);
    os_socket_local(worker_listener, &at);
    static std::atomic<int> worked{0};
    worked = 0;
    ASSERT_NE(sock_add_listen_proc(worker_listener, "srv", nullptr, [](void *sock) {
                  worked++;
                  sock_close(int(reinterpret_cast<intptr_t>(sock)));
                  return 0;
              }, nullptr),
              nullptr);
    int c = sock_tcp_connect("127.0.0.1", at.port, o.get(), &e);
    EXPECT_TRUE(eventually([&] { return worked == 1; }));
    sock_close(c);
    sock_env_exit();
    os_socket_exit(listener);
    os_socket_exit(worker_listener);
}

TEST_F(SockEnv, NotificationsCallTheirProcedure)
{
    static std::atomic<int> notified{0};
    notified = 0;
    ASSERT_NE(sock_add_notify_proc(pair_[1], [](int sock, const os_ipaddr *peer, void *) {
                  char buf[8];
                  os_socket_recv(sock, buf, sizeof buf);
                  if (!peer)
                      notified++;
                  return 0;
              }, nullptr),
              nullptr);
    os_socket_send(pair_[0], "n", 1);
    EXPECT_TRUE(eventually([&] { return notified == 1; }));
}

TEST(SockEnvAbsent, ExitWithoutInitLogsOnceAndAddsFail)
{
    LogCapture cap;
    EXPECT_EQ(sock_env_exit(), 0);
    EXPECT_EQ(cap.lines().size(), 1u);
    int pair[2];
    ASSERT_EQ(os_socket_pair(OS_SOCKET_TCP, pair), 1);
    EXPECT_EQ(sock_add_event_proc(pair[1], 1, count_and_drain, nullptr), nullptr);
    os_socket_exit(pair[0]);
}
