/*
 * Opens a TCP connection to a target through an HTTP, SOCKS4 or SOCKS5 proxy. proxy_tcp_connect
 * connects to the proxy itself, wraps the socket in a channel on its stack and hands that to the
 * handshake chosen by the protocol, closing the socket if the handshake fails. The handshakes
 * build their request in a fixed buffer, send it and check the reply. Their transfers go through
 * one handshake_clock, so a handshake has a single time limit however many steps it takes.
 */
#include "libnet/sock_proxy.h"

#include <cstring>
#include <iterator>

#include "libpal/env/log2_entry.h"
#include "libnet/libnet.h"
#include "libnet/net_sock.h"
#include "libnet/proxy_conf.h"
#include "libnet/sock_cli.h"
#include "libpal/env/os_clock.h"
#include "libpal/network/ipaddr.h"
#include "libpal/os/posix/addrinfo.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_cmdline.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr size_t k_req_size = 4096;
// SOCKS5 sends these lengths in a single byte, so a longer user name, password or host can't be
// expressed.
constexpr size_t k_socks5_field_max = 255;

// The channel's time limit as what is left of the handshake's; with none
// left the next transfer only polls.
struct handshake_clock {
    net_channel *nc;
    uint64_t start;
    int limit;  // ms, negative: none

    // Runs before each transfer, as the time already spent cuts what the next one may take. With a
    // limit of 5000 ms and 1200 ms spent the channel gets 3800; from 5000 ms on it gets 0. The
    // cast of spent can't overflow, because spent is below limit there.
    void arm()
    {
        if (limit < 0)
            return;
        uint64_t spent = os_clock_ms() - start;
        nc->timeout = spent >= uint64_t(limit) ? 0 : limit - int(spent);
    }
    bool read_all(void *buf, int n)
    {
        arm();
        return net_read(nc, buf, n) == n;
    }
    int read(void *buf, int n)
    {
        arm();
        return net_read(nc, buf, n);
    }
    bool write_all(const void *data, int n)
    {
        arm();
        return net_write(nc, data, n) == n;
    }
};

// Takes the limit from the channel once, at the start, because arm() then overwrites nc->timeout
// with the remainder. The channel still holds that remainder after the handshake.
handshake_clock clock_of(net_channel *nc) { return {nc, os_clock_ms(), nc->timeout}; }

// A host that can stand in a request line: no blank, no control character.
bool plain_host(const char *host)
{
    if (!*host)
        return false;
    // Unsigned bytes matter here: where char is signed, bytes from 0x80 up would be negative and
    // fail the first test. A CR LF in the host would end the request line early and turn the rest
    // into header lines.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(host); *p; p++) {
        if (*p <= ' ' || *p == 0x7f)
            return false;
    }
    return true;
}

// The first n bytes as log text, other than printable ASCII shown as '.'.
char *printable(const unsigned char *bytes, size_t n, char *out)
{
    for (size_t i = 0; i < n; i++)
        out[i] = bytes[i] >= ' ' && bytes[i] < 0x7f ? char(bytes[i]) : '.';
    // out must have room for n + 1 bytes.
    out[n] = '\0';
    return out;
}

// Reads the rest of a response header: up to CR LF CR LF (or CR LF LF).
bool read_header_end(handshake_clock &hc, const unsigned char *head, size_t n)
{
    unsigned last = 0;  // the newest bytes, one per 8 bits
    // The bytes already read count too, since the end mark may begin within them.
    for (size_t i = 0; i < n; i++)
        last = last << 8 | head[i];
    // Single-byte reads keep the loop from taking target data that follows the header. After the
    // 12 bytes "HTTP/1.1 200", a bare CR LF CR LF needs four reads until last is 0x0d0a0d0a; older
    // bytes fall out at the top of the shift.
    for (;;) {
        if (last == 0x0d0a0d0a || (last & 0xffffff) == 0x0d0a0a)
            return true;
        unsigned char c;
        if (hc.read(&c, 1) != 1)
            return false;
        last = last << 8 | c;
    }
}

struct reply_text {
    int code;
    const char *text;
};

constexpr reply_text k_socks5_replies[] = {
    {1, "General SOCKS server failure!"},
    {2, "Connection not allowed by ruleset!"},
    {3, "Network unreachable!"},
    {4, "Host unreachable!"},
    {5, "Connection refused!"},
    {6, "TTL (packet time to live) expired!"},
    {7, "SOCKS Command not supported!"},
    {8, "Address type not supported!"},
};

void socks5_reply_error(errp *e, int code)
{
    for (const reply_text &r : k_socks5_replies) {
        if (r.code == code) {
            ERRP_SET(e, -1, "%s", r.text);
            return;
        }
    }
    // A reply that was cut short can end up here with code 0, which has no row in the table.
    ERRP_SET(e, -1, "proxy unkown error: %d", code);
}

}  // namespace

int proxy_tcp_connect(const char *host, int port, sock_tcp_opts *opts, errp *e)
{
    LOG2(LOG2_VERB, "net", "==>\n");
    int protocol = opts->proxy.protocol;
    // Set to none just for this call, so that the connection to the proxy is itself a direct one.
    // It is put back before the result is tested, so a failure restores it as well. As opts is
    // written to meanwhile, no other thread may use it during the call.
    opts->proxy.protocol = PROXY_NONE;
    int s = sock_tcp_connect(opts->proxy.ip, opts->proxy.port, opts, e);
    opts->proxy.protocol = protocol;
    if (!s) {
        LOG2(LOG2_DBG, "net", "connect proxy server %s:%d failed\n", opts->proxy.ip, opts->proxy.port);
        return 0;
    }
    LOG2(LOG2_DBG, "net", "connect proxy ip=%s port=%d ok!\n", opts->proxy.ip, opts->proxy.port);
    net_channel nc = {};
    nc.type = NET_TCP_TYPE;
    nc.handle = s;
    // The handshake gets the full connect timeout, whatever the connect above has used of it.
    nc.timeout = opts->connect_timeout;
    int r;
    switch (protocol) {
    case PROXY_HTTP:
        r = proxy_http_init(&nc, host, port, &opts->proxy, e);
        break;
    case PROXY_SOCKS4:
        r = proxy_sock4_init(&nc, host, port, &opts->proxy, e);
        break;
    case PROXY_SOCKS5:
        r = proxy_sock5_init(&nc, host, port, &opts->proxy, e);
        break;
    default:
        ERRP_SET(e, -1, "Unsupported proxy type=%d", protocol);
        r = -1;
        break;
    }
    // The handshakes leave the socket open when they fail, so it is closed here, also for an
    // unsupported protocol.
    if (r < 0) {
        sock_close(s);
        return 0;
    }
    return s;
}

int proxy_http_init(net_channel *nc, const char *host, int port, const proxy_conf *conf, errp *e)
{
    LOG2(LOG2_DBG, "net", "==>\n");
    if (!plain_host(host)) {
        ERRP_SET(e, -2, "proxy target host invalid");
        return -1;
    }
    handshake_clock hc = clock_of(nc);
    char req[k_req_size];
    // An IPv6 literal needs brackets to keep its colons apart from the port's: "::1" and 443 give
    // "CONNECT [::1]:443".
    const char *fmt = str_has_two_colons(host) ? "CONNECT [%s]:%d HTTP/1.1\r\nHost: [%s]:%d\r\n"
                                               : "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n";
    if (str_sprintf_s(req, sizeof req, fmt, host, port, host, port) >= int(sizeof req)) {
        ERRP_SET(e, -2, "proxy target host invalid");
        return -1;
    }
    // Logged before the authorization line is added, which keeps the password out of the log.
    LOG2(LOG2_VERB, "net", "[%s]", req);
    if (*conf->user) {
        char pair[k_req_size];
        char b64[PL_BASE64_ENCODE_LEN(k_req_size)];
        if (str_sprintf_s(pair, sizeof pair, "%s:%s", conf->user, conf->pwd) >= int(sizeof pair) ||
            str_base64_encode(pair, strlen(pair), b64, sizeof b64) < 0 ||
            strcat_printf(req, sizeof req, "Proxy-Authorization: Basic %s\r\n", b64) < 0) {
            ERRP_SET(e, -2, "proxy user or pwd too long");
            return -1;
        }
    }
    // The empty line ends the request header; it must come after the optional authorization line.
    if (str_safecat(req, sizeof req, "\r\n") != 0 || !hc.write_all(req, int(strlen(req)))) {
        ERRP_SET(e, -1, "proxy send error");
        return -1;
    }
    // Twelve bytes reach just to the end of the status code: in "HTTP/1.1 200" the code starts at
    // index 9, so reply[9] is its first digit.
    unsigned char reply[12] = {};
    int n = hc.read(reply, sizeof reply);
    LOG2(LOG2_VERB, "net", "ret=%d\n", n);
    if (n != int(sizeof reply)) {
        LOG2(LOG2_DBG, "net", "net_read ret=%d !=12 error\n", n);
        ERRP_SET(e, -1, "proxy recv len error");
        return -1;
    }
    if (reply[9] != '2') {
        char text[12];
        LOG2(LOG2_DBG, "net", "net_read [%s] buf[9]=%c !=2 error\n", printable(reply, 11, text), text[9]);
        // Every 4xx status gives the user or password message, 403 as well as 407; others, such as
        // 502, give the general one.
        ERRP_SET(e, -1, reply[9] == '4' ? "proxy user or pwd error" : "proxy read return error");
        return -1;
    }
    LOG2(LOG2_VERB, "net", "read last...\n");
    if (!read_header_end(hc, reply, sizeof reply)) {
        ERRP_SET(e, -1, "proxy read return error");
        return -1;
    }
    LOG2(LOG2_DBG, "net", "proxy init ok!!\n");
    return 0;
}

int proxy_sock4_init(net_channel *nc, const char *host, int port, const proxy_conf *conf, errp *e)
{
    LOG2(LOG2_DBG, "net", "==>\n");
    if (str_has_two_colons(host)) {
        ERRP_SET(e, -1, "SOCK4 does not support IPv6");
        return -1;
    }
    handshake_clock hc = clock_of(nc);
    os_ipaddr a = {};
    os_ipaddr_ip_cstr_set(&a, nullptr, OS_IPADDR_FAMILY_IPV4);
    if (!os_addrinfo_addr(host, &a)) {
        ERRP_SET(e, -2, "addrinfo_addr %s error", host);
        return -1;
    }
    if (os_ipaddr_family(&a) != OS_IPADDR_FAMILY_IPV4) {
        ERRP_SET(e, -1, "SOCK4 does not support IPv6");
        return -1;
    }
    // Layout: version 4, command 1 (connect), port with the high byte first, four address bytes,
    // then the user name with its NUL. Port 443 becomes 1, 187.
    unsigned char req[k_req_size];
    req[0] = 4;
    req[1] = 1;
    req[2] = uint8_t(port >> 8);
    req[3] = uint8_t(port);
    memcpy(req + 4, a.ipv4.addr, 4);
    static const uint8_t k_socks4a_mark[4] = {0, 0, 0, 1};
    bool socks4a = memcmp(a.ipv4.addr, "\xff\xff\xff\xff", 4) == 0;
    if (socks4a) {
        LOG2(LOG2_DBG, "net", "use socks4a\n");
        memcpy(req + 4, k_socks4a_mark, 4);
    }
    LOG2(LOG2_VERB, "net", "hostaddr=%x\n", unsigned(req[4]) << 24 | req[5] << 16 | req[6] << 8 | req[7]);
    size_t user_len = strlen(conf->user) + 1;
    size_t host_len = socks4a ? strlen(host) + 1 : 0;
    // Both lengths include their NUL, and an empty user name still sends one, so the shortest
    // request is 9 bytes.
    if (8 + user_len + host_len > sizeof req) {
        ERRP_SET(e, -2, "proxy user name too long");
        return -1;
    }
    memcpy(req + 8, conf->user, user_len);
    memcpy(req + 8 + user_len, host, host_len);
    unsigned char reply[8] = {};
    int n = 0;
    // The order counts: n stays 0 if the write fails, and the reply bytes are looked at only once
    // all 8 are there. 0x5a is the SOCKS4 code for a granted request.
    if (!hc.write_all(req, int(8 + user_len + host_len)) || (n = hc.read(reply, sizeof reply)) != int(sizeof reply) ||
        reply[0] != 0 || reply[1] != 0x5a) {
        LOG2(LOG2_DBG, "net", "ret=%d error\n", n);
        ERRP_SET(e, -1, "proxy read return error");
        return -1;
    }
    return 0;
}

int proxy_sock5_init(net_channel *nc, const char *host, int port, const proxy_conf *conf, errp *e)
{
    LOG2(LOG2_VERB, "net", "=>\n");
    // These limits also bound the messages below: the login takes at most 3 + 255 + 255 = 513
    // bytes, so req needs no further size checks.
    size_t ulen = strlen(conf->user), plen = strlen(conf->pwd), hlen = strlen(host);
    if (ulen > k_socks5_field_max || plen > k_socks5_field_max || hlen > k_socks5_field_max) {
        ERRP_SET(e, -2, "proxy user, password or host longer than 255 bytes");
        return -1;
    }
    handshake_clock hc = clock_of(nc);
    bool auth = ulen > 0;
    // With a user name both methods are offered, 0 (no login) and 2 (user and password), and the
    // proxy picks one; without it just method 0.
    static const uint8_t k_greet_auth[] = {5, 2, 0x00, 0x02};
    static const uint8_t k_greet_none[] = {5, 1, 0x00};
    unsigned char reply[4] = {};
    int n = 0;
    if (auth ? !hc.write_all(k_greet_auth, sizeof k_greet_auth) : !hc.write_all(k_greet_none, sizeof k_greet_none)) {
        ERRP_SET(e, -1, "proxy send error");
        return -1;
    }
    n = hc.read(reply, 2);
    uint8_t method = reply[1];
    // Without a user name only method 0 was offered, so any other answer is turned into 0xff, the
    // code for no acceptable method.
    if (!auth && method != 0)
        method = 0xff;
    if (n != 2 || reply[0] != 5 || method == 0xff) {
        LOG2(LOG2_DBG, "net", "nrbytes=%d buf[0]=0x%x buf[1]=0x%x error\n", n, reply[0], reply[1]);
        ERRP_SET(e, -2, "Proxy read return error");
        return -1;
    }
    unsigned char req[k_req_size];
    // The login is sent only if the proxy picked method 2. User "ab" and password "xyz" make 8
    // bytes: 1, 2, "ab", 3, "xyz".
    if (method == 2) {
        size_t len = 0;
        req[len++] = 1;
        req[len++] = uint8_t(ulen);
        memcpy(req + len, conf->user, ulen);
        len += ulen;
        req[len++] = uint8_t(plen);
        memcpy(req + len, conf->pwd, plen);
        len += plen;
        memset(reply, 0, sizeof reply);
        if (!hc.write_all(req, int(len)) || hc.read(reply, 2) != 2 || reply[1] != 0) {
            ERRP_SET(e, -2, "Proxy password or user name error");
            return -1;
        }
    }
    size_t len = 0;
    req[len++] = 5;
    req[len++] = 1;
    req[len++] = 0;
    os_ipv4 v4;
    os_ipv6 v6;
    // IP literals go as raw addresses, type 1 or 4; anything else goes as a name, type 3, for the
    // proxy to resolve, with no lookup here. "localhost" is sent as 3, 9 and its 9 letters.
    if (os_ipv4_cstr_set(&v4, host)) {
        req[len++] = 1;
        memcpy(req + len, v4.addr, 4);
        len += 4;
    } else if (str_has_two_colons(host) && os_ipv6_cstr_set(&v6, host)) {
        req[len++] = 4;
        memcpy(req + len, v6.addr, 16);
        len += 16;
    } else {
        req[len++] = 3;
        req[len++] = uint8_t(hlen);
        memcpy(req + len, host, hlen);
        len += hlen;
    }
    req[len++] = uint8_t(port >> 8);
    req[len++] = uint8_t(port);
    // Clears the method answer, so that a short read can't report an old byte as the proxy's error
    // code.
    memset(reply, 0, sizeof reply);
    if (!hc.write_all(req, int(len))) {
        ERRP_SET(e, -1, "proxy send error");
        return -1;
    }
    // The first four bytes end with the address type, which decides how many more there are.
    n = hc.read(reply, 4);
    if (n != 4 || reply[0] != 5 || reply[1] != 0) {
        socks5_reply_error(e, reply[1]);
        return -1;
    }
    // The bound address and port are read only to empty the socket of the reply. The longest is a
    // name of 255 bytes plus 2 for the port, 257 in all.
    unsigned char rest[258];
    int want;
    switch (reply[3]) {
    case 1:
        want = 6;
        break;
    case 4:
        want = 18;
        break;
    case 3:
        if (!hc.read_all(rest, 1)) {
            ERRP_SET(e, -1, "proxy read return error");
            return -1;
        }
        // Taken before the next read overwrites rest[0].
        want = rest[0] + 2;
        break;
    default:
        socks5_reply_error(e, 8);
        return -1;
    }
    if (!hc.read_all(rest, want)) {
        ERRP_SET(e, -1, "proxy read return error");
        return -1;
    }
    return 0;
}
