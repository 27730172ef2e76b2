/*
 * Turns log lines into BSD syslog messages and sends them over one connected UDP or TCP socket
 * kept in the caller's log_net record. log_net_open only parses the URL and closes a former
 * socket; the first log_net_write after it resolves the host, connects and sends. A failed send
 * drops the socket and is repeated once over a new one. The syslog functions at the end work on a
 * bare descriptor and share the host name, read once in syslog_open, which therefore has to run
 * before syslog_write.
 */
#include "liblog/log_net.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "liblog/log2_ctx.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/os_proc.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"

// Values are facility numbers already shifted past the three priority bits, so local0 is 16 * 8 =
// 128 and can be combined with a priority by OR.
const syslog_code syslog_facility_names[] = {
    {"auth", 32},     {"authpriv", 80}, {"cron", 72},    {"daemon", 24},  {"ftp", 88},     {"kern", 0},
    {"lpr", 48},      {"mail", 16},     {"mark", 192},   {"news", 56},    {"security", 32}, {"syslog", 40},
    {"user", 8},      {"uucp", 64},     {"local0", 128}, {"local1", 136}, {"local2", 144}, {"local3", 152},
    {"local4", 160},  {"local5", 168},  {"local6", 176}, {"local7", 184}, {nullptr, -1},
};

const syslog_code syslog_priority_names[] = {
    {"alert", 1}, {"crit", 2},    {"debug", 7}, {"emerg", 0}, {"err", 3},     {"error", 3},   {"info", 6},
    {"none", 16}, {"notice", 5},  {"panic", 0}, {"warn", 4},  {"warning", 4}, {nullptr, -1},
};

namespace {

constexpr int k_connect_ms = 1000;
constexpr int k_send_timeout_s = 1;
constexpr int k_facility_user = 8;
constexpr size_t k_line_size = 1536;

// Priority names of the log levels 0 to 8.
constexpr const char *k_level_names[] = {"panic", "alert", "crit", "error", "warn",
                                         "notice", "info", "debug", "debug"};

struct default_service {
    const char *name;
    const char *proto;
    const char *number;  // when the service database lacks the name
};

constexpr default_service k_dgram_service = {"syslog", "udp", "514"};
constexpr default_service k_stream_service = {"syslog-conn", "tcp", "601"};

char g_host_name[128];

void read_host_name()
{
    if (gethostname(g_host_name, sizeof g_host_name) != 0)
        g_host_name[0] = '\0';
    g_host_name[sizeof g_host_name - 1] = '\0';
    if (!g_host_name[0] || strcmp(g_host_name, "(none)") == 0)
        str_safecopy2(g_host_name, sizeof g_host_name, "unknown");
}

// The service's port number as text, or the fixed number when the database
// does not know it.
void service_port(const default_service &svc, char *out, size_t size)
{
    servent ent{}, *res = nullptr;
    char buf[1024];
    if (getservbyname_r(svc.name, svc.proto, &ent, buf, sizeof buf, &res) == 0 && res)
        snprintf(out, size, "%d", ntohs((uint16_t)res->s_port));
    else
        str_safecopy2(out, size, svc.number);
}

// Connects sock within k_connect_ms; an expiry is a failure.
int connect_bounded(int sock, const sockaddr *addr, socklen_t len)
{
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int rc = connect(sock, addr, len);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{sock, POLLOUT, 0};
        int err = 0;
        socklen_t elen = sizeof err;
        rc = -1;
        // POLLOUT is also raised for a connect that failed, so SO_ERROR has to tell a refusal from
        // success. After a timeout poll gives 0 and rc stays -1.
        if (poll(&p, 1, k_connect_ms) == 1 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0)
            rc = 0;
    }
    // Blocking mode comes back here, so a later send waits for buffer space, up to the send
    // timeout set next.
    if (rc != 0 || fcntl(sock, F_SETFL, flags) < 0)
        return -1;
    timeval tv{k_send_timeout_s, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return 0;
}

int name_value(const char *name, const syslog_code *table, const char *what)
{
    int v = syslog_name_2_value(name, table);
    if (v < 0)
        fprintf(stderr, "unknown %s name: %s\n", what, name);
    return v;
}

// Builds the number sent in angle brackets: local0.err gives 3 | 128 = 131, and a bare warn gives
// 4 | 8 = 12 with the user facility. An unknown name gives -1.
int priority_value(const char *name)
{
    const char *dot = strchr(name, '.');
    if (!dot) {
        int pri = name_value(name, syslog_priority_names, "priority");
        return pri < 0 ? -1 : ((pri & 7) | (k_facility_user & 0x3f8));
    }
    char fac_name[64];
    snprintf(fac_name, sizeof fac_name, "%.*s", (int)(dot - name), name);
    int fac = name_value(fac_name, syslog_facility_names, "facility");
    int pri = name_value(dot + 1, syslog_priority_names, "priority");
    if (fac < 0 || pri < 0)
        return -1;
    return (pri & 7) | (fac & 0x3f8);
}

}  // namespace

void log_net_init(log_net *ln)
{
    memset(ln, 0, sizeof *ln);
    ln->kind = SYSLOG_DGRAM;
    // Zero is a valid descriptor, so the cleared record needs -1 to say that no socket is open.
    ln->sock = -1;
    ln->retry_ms = LOG_NET_RETRY_MS;
}

int log_net_open(log_net *ln, const char *url)
{
    // Off until the URL proves usable: after a bad one, log_net_write returns 0 and sends nothing.
    ln->state = LOG_NET_OFF;
    log_dbg_printf("log_net_open [%s]\n", url ? url : "");
    str_safecopy2(ln->url, sizeof ln->url, url ? url : "");
    url_info u;
    char buf[URL_BUF_SIZE];
    if (url_parse(&u, buf, ln->url) != 0 || !u.host[0]) {
        log2_printf(nullptr, LOG2_DBG, "tag", __FILE__, __LINE__, __func__, "url_parser %s failed\n", ln->url);
        return -1;
    }
    ln->kind = strcmp(u.protocol, "tcp") == 0 ? SYSLOG_STREAM : SYSLOG_DGRAM;
    str_safecopy2(ln->host, sizeof ln->host, u.host);
    ln->port = u.port;
    // This also sets the state to off, so the configured state has to be set after it.
    log_net_close(ln);
    ln->state = LOG_NET_CONFIGURED;
    return 0;
}

int log_net_connect(log_net *ln)
{
    char port[16];
    if (ln->port)
        snprintf(port, sizeof port, "%d", ln->port);
    // The old descriptor is overwritten, not closed, so the caller must have no socket open. Port
    // 0 becomes null, which selects the kind's default service.
    ln->sock = syslog_open(ln->host, ln->port ? port : nullptr, ln->kind);
    return ln->sock;
}

namespace {

// A connect at most every retry_ms: a server that is down costs the messages
// in between nothing.
int try_connect(log_net *ln)
{
    uint64_t now = os_clock_ms();
    if (now < ln->next_try_ms)
        return -1;
    // The wait counts from the start of the attempt: with 5000 ms, a failure begun at 20000 blocks
    // further attempts until 25000. Success leaves next_try_ms alone, so a connection lost later
    // can be reopened at once.
    if (log_net_connect(ln) < 0)
        ln->next_try_ms = now + (uint64_t)ln->retry_ms;
    return ln->sock;
}

}  // namespace

int log_net_close(log_net *ln)
{
    if (ln->sock >= 0)
        syslog_close(ln->sock);
    ln->sock = -1;
    ln->state = LOG_NET_OFF;
    return 0;
}

int log_net_write(log_net *ln, const log2_ctx *ctx, int level, const char *tag, const char *line)
{
    if (ln->state == LOG_NET_OFF)
        return 0;
    // The first write after log_net_open clears any wait left by the former destination.
    if (ln->state == LOG_NET_CONFIGURED) {
        ln->state = LOG_NET_OPENED;
        ln->next_try_ms = 0;
    }
    if (ln->sock < 0 && try_connect(ln) < 0)
        return -1;
    const char *pri = syslog_level_name(level);
    char name[16];
    snprintf(name, sizeof name, "user.%s", pri ? pri : "debug");
    int rc = syslog_write(ctx, ln->sock, name, tag, line);
    if (rc >= 0)
        return rc;
    // The same line is sent again over a new socket, once; if the reconnect fails, the line is
    // lost and the retry wait begins.
    syslog_close(ln->sock);
    ln->sock = -1;
    if (try_connect(ln) < 0)
        return rc;
    rc = syslog_write(ctx, ln->sock, name, tag, line);
    if (rc < 0)
        fprintf(stderr, "syslog_write %s err\n", ln->url);
    return rc;
}

const char *log_net_url(const log_net *ln) { return ln->url; }

int syslog_open(const char *host, const char *port, int kind)
{
    static std::once_flag host_once;
    std::call_once(host_once, read_host_name);
    log_dbg_printf("syslog_open [%s:%s]==>\n", host, port ? port : "");

    const default_service &svc = kind == SYSLOG_STREAM ? k_stream_service : k_dgram_service;
    char service[16];
    if (port)
        str_safecopy2(service, sizeof service, port);
    else
        service_port(svc, service, sizeof service);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = kind == SYSLOG_STREAM ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo *res = nullptr;
    int grc = getaddrinfo(host, service, &hints, &res);
    if (grc != 0) {
        fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(grc));
        fprintf(stderr, "failed to resolve name %s port %s\n", host, service);
        return -1;
    }
    int sock = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (sock >= 0 && connect_bounded(sock, res->ai_addr, res->ai_addrlen) != 0) {
        close(sock);
        sock = -1;
    }
    freeaddrinfo(res);
    if (sock < 0)
        fprintf(stderr, "failed to connect to %s port %s\n", host, service);
    return sock;
}

void syslog_close(int sock)
{
    if (sock >= 0)
        close(sock);
}

int syslog_write(const log2_ctx *ctx, int sock, const char *name, const char *tag, const char *text)
{
    int value = priority_value(name);
    char pid[24];
    snprintf(pid, sizeof pid, "[%d]", os_getpid());
    time_t now = time(nullptr);
    char ctext[32] = "";
    // ctime_r gives text like "Thu Jan  1 00:00:00 1970"; from offset 4, 15 characters are the
    // syslog time stamp "Jan  1 00:00:00".
    ctime_r(&now, ctext);

    uint32_t flags = ctx ? ctx->flags : 0;
    size_t skip = (flags & LOG2_P_TIME) ? 9 : (flags & LOG2_P_TIME_MS) ? 13 : 0;
    size_t len = strlen(text);
    // A line shorter than its time prefix is skipped to its end: 5 bytes with a skip of 9 advance
    // by 5 and leave empty text.
    text += skip < len ? skip : len;

    char line[k_line_size];
    int n = snprintf(line, sizeof line, "<%d>%.15s %.32s %.64s%s: %.800s", value, ctext + 4, g_host_name,
                     tag ? tag : "<someone>", pid, text);
    if (n < 0)
        return -1;
    size_t out = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    // The extra byte sends the terminating null too and is part of the returned count.
    // MSG_NOSIGNAL turns a closed stream into an error return instead of a SIGPIPE, which lets
    // log_net_write reconnect.
    ssize_t sent = send(sock, line, out + 1, MSG_NOSIGNAL);
    return sent < 0 ? -1 : (int)sent;
}

int syslog_name_2_value(const char *name, const syslog_code *table)
{
    if (!name || !*name)
        return -1;
    char *end = nullptr;
    long num = strtol(name, &end, 10);
    // Text counts as a number only when it starts with a digit and is a number to its end: "24"
    // finds daemon by value, while "+24" or "24x" is compared as a name.
    bool decimal = *end == '\0' && name[0] >= '0' && name[0] <= '9';
    for (const syslog_code *row = table; row->name; row++)
        if (decimal ? row->value == num : strcasecmp(row->name, name) == 0)
            return row->value;
    return -1;
}

// Levels 7 and 8 both give debug, the lowest syslog priority. A level outside 0 to 8 gives null,
// for which log_net_write uses debug.
const char *syslog_level_name(int level)
{
    if (level < 0 || level >= (int)(sizeof k_level_names / sizeof k_level_names[0]))
        return nullptr;
    return k_level_names[level];
}
