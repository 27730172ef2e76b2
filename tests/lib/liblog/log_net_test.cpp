/*
 * Sends log lines to sockets that the test opens on the loopback address and checks the syslog
 * messages that arrive there. log_net_open only stores the destination and moves the state to
 * configured; the first log_net_write connects and moves it to opened, and after a failure
 * next_try_ms holds back further attempts. The Syslog tests skip that layer and use syslog_open,
 * syslog_write and syslog_close on a plain socket.
 */
#include "liblog/log_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "liblog/log2_ctx.h"

namespace {

// A socket of the test's own on 127.0.0.1 and an ephemeral port.
struct LocalSocket {
    int fd = -1;
    int port = 0;
    explicit LocalSocket(int type)
    {
        fd = socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address has port 0, so the system picks a free one and getsockname reads it back. If
        // either call fails, port stays 0, which callers can test for.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        if (type == SOCK_STREAM)
            listen(fd, 4);
    }
    ~LocalSocket() { close(fd); }
    std::string url(const char *scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port); }
};

// Waits up to two seconds for data. The empty string stands for a timeout, an error and a closed
// connection alike, so callers cannot tell these apart.
std::string recv_some(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1)
        return "";
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

struct NetFixture : testing::Test {
    void SetUp() override
    {
        ln = std::make_unique<log_net>();
        log_net_init(ln.get());
        ctx = log2_new();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        log_net_close(ln.get());
        log2_exit(ctx);
    }
    std::unique_ptr<log_net> ln;
    log2_ctx *ctx = nullptr;
};

const std::string k_pid = std::to_string(getpid());

}  // namespace

TEST(SyslogNames, NamesAndDecimalTextsMapToTheirValues)
{
    struct Case { const char *name; const syslog_code *table; int want; };
    // Facility values are already shifted by three bits: local7 is 23 * 8 = 184 and security 4 * 8
    // = 32. Names match without regard to case. A text of digits is taken as a number, but 185 is
    // refused as a facility, and 7x is refused because the whole text has to be a number.
    const Case cases[] = {
        {"LOCAL7", syslog_facility_names, 184}, {"security", syslog_facility_names, 32},
        {"184", syslog_facility_names, 184},    {"185", syslog_facility_names, -1},
        {"Warning", syslog_priority_names, 4},  {"panic", syslog_priority_names, 0},
        {"16", syslog_priority_names, 16},      {"bogus", syslog_priority_names, -1},
        {"", syslog_priority_names, -1},        {"7x", syslog_priority_names, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(syslog_name_2_value(c.name, c.table), c.want) << c.name;
    EXPECT_STREQ(syslog_level_name(0), "panic");
    EXPECT_STREQ(syslog_level_name(2), "crit");
    EXPECT_STREQ(syslog_level_name(8), "debug");
    // The names cover levels 0 to 8; beyond that the result is null, so a caller has to check it
    // before printing.
    EXPECT_EQ(syslog_level_name(9), nullptr);
}

TEST_F(NetFixture, OpenTakesTheKindFromTheSchemeAndThePortFromTheUrl)
{
    struct Case { const char *url; int kind; int port; };
    const Case cases[] = {
        {"tcp://logger:601", SYSLOG_STREAM, 601}, {"udp://logger:5514", SYSLOG_DGRAM, 5514},
        {"syslog://h", SYSLOG_DGRAM, 0},          {"x://h", SYSLOG_DGRAM, 0},
    };
    for (const Case &c : cases) {
        // The hosts are made up and the open still succeeds, because nothing is resolved or
        // connected yet. An unknown scheme falls back to datagrams, and a URL without a port
        // leaves 0.
        ASSERT_EQ(log_net_open(ln.get(), c.url), 0) << c.url;
        EXPECT_EQ(ln->kind, c.kind) << c.url;
        EXPECT_EQ(ln->port, c.port) << c.url;
        EXPECT_EQ(ln->state, LOG_NET_CONFIGURED);
        EXPECT_STREQ(log_net_url(ln.get()), c.url);
    }
    EXPECT_EQ(log_net_open(ln.get(), ""), -1);
    EXPECT_EQ(ln->state, LOG_NET_OFF);
    // Writing while the log is off gives 0, which sets it apart from the -1 of a failed send.
    EXPECT_EQ(log_net_write(ln.get(), ctx, 6, "tst", "off\n"), 0);
}

TEST_F(NetFixture, DatagramCarriesPriorityTimeHostTagPidAndTheLineWithoutItsTime)
{
    LocalSocket server(SOCK_DGRAM);
    ASSERT_GT(server.port, 0);
    ASSERT_EQ(log_net_open(ln.get(), server.url("udp").c_str()), 0);
    struct Case { uint32_t flags; int level; const char *tag; const char *line; const char *want; };
    // The number in angle brackets is facility 1 times 8 plus the level: 8 + 2 = 10 and 8 + 6 =
    // 14. Level 8 is limited to 7 and gives 15. The time at the start of the line is removed only
    // when the flags say that there is one, so with flags 0 it stays. A null tag is sent as
    // <someone>.
    const Case cases[] = {
        {LOG2_P_DEFAULT, 2, "tst", "12:34:56 [7] f(): boom\n", "<10>.* tst\\[PID\\]: \\[7\\] f\\(\\): boom\n"},
        {LOG2_P_TIME_MS, 6, "tst", "12:34:56.789 msg\n", "<14>.* tst\\[PID\\]: msg\n"},
        {0, 8, nullptr, "12:34:56 msg\n", "<15>.* <someone>\\[PID\\]: 12:34:56 msg\n"},
    };
    for (const Case &c : cases) {
        ctx->flags = c.flags;
        int sent = log_net_write(ln.get(), ctx, c.level, c.tag, c.line);
        std::string got = recv_some(server.fd);
        ASSERT_FALSE(got.empty());
        // The count returned includes the terminating NUL, which travels with the datagram and is
        // taken off before the patterns are applied.
        EXPECT_EQ(sent, (int)got.size());
        EXPECT_EQ(got.back(), '\0');
        got.pop_back();
        std::string want = std::regex_replace(std::string(c.want), std::regex("PID"), k_pid);
        // Checks the common head of every case: priority, month, day padded with a blank, time and
        // host name.
        EXPECT_TRUE(std::regex_match(got, std::regex("<\\d+>[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\S+ .*\n")))
            << got;
        EXPECT_TRUE(std::regex_match(got, std::regex(want))) << got;
    }
    EXPECT_EQ(ln->state, LOG_NET_OPENED);
}

TEST_F(NetFixture, StreamLinesAreSeparatedByTheirNulBytes)
{
    LocalSocket server(SOCK_STREAM);
    ASSERT_GT(server.port, 0);
    ASSERT_EQ(log_net_open(ln.get(), server.url("tcp").c_str()), 0);
    ctx->flags = 0;
    ASSERT_GT(log_net_write(ln.get(), ctx, 6, "tst", "one\n"), 0);
    ASSERT_GT(log_net_write(ln.get(), ctx, 3, "tst", "two\n"), 0);
    // The connection has been waiting in the queue since the first write. Accepting without it
    // would block, which is why both writes are asserted first.
    int peer = accept(server.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string got;
    // A stream keeps no message boundaries, so one read may bring half a line or both; reading
    // goes on until two NULs are there or nothing more comes.
    while (std::count(got.begin(), got.end(), '\0') < 2) {
        std::string more = recv_some(peer);
        if (more.empty())
            break;
        got += more;
    }
    close(peer);
    size_t first = got.find('\0');
    ASSERT_NE(first, std::string::npos);
    ASSERT_EQ(got.back(), '\0');
    EXPECT_TRUE(std::regex_match(got.substr(0, first), std::regex("<14>.*tst\\[\\d+\\]: one\n"))) << got;
    // The length leaves out the first line, its NUL and the last NUL. With "ab", NUL, "cd", NUL
    // the size is 6 and first is 2, so 6 - 2 - 2 = 2 characters remain.
    EXPECT_TRUE(std::regex_match(got.substr(first + 1, got.size() - first - 2), std::regex("<11>.*tst\\[\\d+\\]: two\n")))
        << got;
}

TEST_F(NetFixture, ServerThatIsDownIsTriedAtABoundedRateAndTheProgramGoesOn)
{
    int port;
    {
        // Takes a free port and closes it at the end of the block, so that connecting to it is
        // refused.
        LocalSocket gone(SOCK_STREAM);
        port = gone.port;
    }
    std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(log_net_open(ln.get(), url.c_str()), 0);
    testing::internal::CaptureStderr();
    // Every write fails, but only the first tries to connect; the others return -1 without an
    // attempt because the retry time has not passed. The single message on standard error shows
    // this.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(log_net_write(ln.get(), ctx, 6, "tst", "lost\n"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    std::string refused = "failed to connect to 127.0.0.1 port " + std::to_string(port);
    size_t at = err.find(refused);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(refused, at + 1), std::string::npos) << "one attempt within the retry time: " << err;
    // Opened means that a connection was attempted, not that there is one: the socket is still -1.
    EXPECT_EQ(ln->state, LOG_NET_OPENED);
    EXPECT_EQ(ln->sock, -1);
}

TEST_F(NetFixture, ServerThatComesBackIsReachedAfterTheRetryTime)
{
    LocalSocket server(SOCK_DGRAM);
    ctx->flags = 0;
    std::string url = "udp://127.0.0.1:" + std::to_string(server.port);
    ASSERT_EQ(log_net_open(ln.get(), url.c_str()), 0);
    ln->state = LOG_NET_OPENED;
    // With the largest value no retry is ever due, so the write fails although the server is
    // listening. Setting 0 further down makes the retry due at once without the test having to
    // wait.
    ln->next_try_ms = UINT64_MAX;  // as after a failed attempt
    EXPECT_EQ(log_net_write(ln.get(), ctx, 6, "tst", "held back\n"), -1);
    ln->next_try_ms = 0;
    EXPECT_GT(log_net_write(ln.get(), ctx, 6, "tst", "back\n"), 0);
    EXPECT_NE(recv_some(server.fd).find("back"), std::string::npos);
}

TEST(Syslog, UnknownNamesAreReportedAndTheLineIsStillSent)
{
    LocalSocket server(SOCK_DGRAM);
    int sock = syslog_open("127.0.0.1", std::to_string(server.port).c_str(), SYSLOG_DGRAM);
    ASSERT_GE(sock, 0);
    struct Case { const char *name; const char *err; const char *head; };
    // A name that is not known turns the whole priority into -1, and the line goes out all the
    // same. local0.err is 16 * 8 + 3 = 131. A name without a facility uses facility 1, so notice
    // is 8 + 5 = 13.
    const Case cases[] = {
        {"bogus.info", "unknown facility name: bogus", "<-1>"},
        {"user.loud", "unknown priority name: loud", "<-1>"},
        {"local0.err", "", "<131>"},
        {"notice", "", "<13>"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_GT(syslog_write(nullptr, sock, c.name, "t", "x\n"), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.err), std::string::npos) << c.name;
        // rfind with position 0 matches only at the start, so the priority has to open the
        // message.
        EXPECT_EQ(recv_some(server.fd).rfind(c.head, 0), 0u) << c.name;
    }
    syslog_close(sock);
}

TEST(Syslog, LongTextIsCutTo800Characters)
{
    LocalSocket server(SOCK_DGRAM);
    int sock = syslog_open("127.0.0.1", std::to_string(server.port).c_str(), SYSLOG_DGRAM);
    ASSERT_GE(sock, 0);
    std::string text(2000, 'z');
    ASSERT_GT(syslog_write(nullptr, sock, "info", "t", text.c_str()), 0);
    std::string got = recv_some(server.fd);
    EXPECT_EQ(got.find(std::string(801, 'z')), std::string::npos);
    // The 800 characters are followed directly by the NUL. Together with the check for 801 this
    // fixes the cut at exactly 800.
    EXPECT_NE(got.find(std::string(800, 'z') + '\0'), std::string::npos);
    syslog_close(sock);
}
