/*
 * Carries bytes for a channel by looking up its type in a table of read, write and close
 * procedures; the public calls check their arguments and then go through that table. Opening by
 * URL picks the type, fills the handle and, for a socket, attaches a read-ahead buffer. Line
 * readers scan that buffer a run at a time, and plain socket reads drain it before they touch the
 * socket, so the two can be mixed without losing order. Channels without the buffer are read one
 * byte at a time through the same table.
 */
#include "libnet/libnet.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "libnet/net_inter.h"
#include "libnet/net_sock.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_event.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/posix/os_name_pipe.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "libpal/string/url_query.h"
#include "libpal/utils/var_chk.h"

namespace {

constexpr size_t k_printf_size = 8192;
constexpr size_t k_proxy_text_size = 256;

net_ssl_proc g_ssl_read_proc;
net_ssl_proc g_ssl_write_proc;

// The channel's own procedure wins over the process-wide one. One of the two must be set before
// the first read on a channel with a TLS context.
int ssl_read(net_channel *nc, void *buf, int n)
{
    net_ssl_proc proc = nc->ssl_read ? nc->ssl_read : g_ssl_read_proc;
    PL_ASSERT("net", proc != nullptr, "g_ssl_read_proc!=NULL");
    return proc(nc, buf, n);
}

int ssl_write(net_channel *nc, const void *data, int n)
{
    net_ssl_proc proc = nc->ssl_write ? nc->ssl_write : g_ssl_write_proc;
    PL_ASSERT("net", proc != nullptr, "g_ssl_write_proc!=NULL");
    // The cast is needed because one procedure type serves both directions and takes a writable
    // pointer.
    return proc(nc, const_cast<void *>(data), n);
}

// A TLS context turns the read-ahead off, as tcp_read then goes straight to the TLS procedure and
// does not look at the buffer.
bool reads_ahead(const net_channel *nc) { return nc->rbuf && !nc->ssl; }

// Bytes the read-ahead holds go first; the rest comes from the socket.
int tcp_read(net_channel *nc, void *buf, int n)
{
    if (nc->ssl)
        return ssl_read(nc, buf, n);
    int have = 0;
    if (net_rbuf *rb = nc->rbuf) {
        // With 3 bytes buffered and n = 10, 3 are copied here and up to 7 more are asked of the
        // socket, stored from buf + 3.
        have = int(rb->len - rb->pos) < n ? int(rb->len - rb->pos) : n;
        memcpy(buf, rb->data + rb->pos, size_t(have));
        rb->pos += uint32_t(have);
        if (have == n)
            return n;
    }
    int r = net_sock_read(nc, static_cast<char *>(buf) + have, n - have);
    // An error after buffered bytes were copied still returns their count: rb->pos has moved past
    // them, so -1 would lose them.
    return r < 0 ? (have ? have : -1) : have + r;
}

int tcp_write(net_channel *nc, const void *data, int n)
{
    return nc->ssl ? ssl_write(nc, data, n) : net_sock_write(nc, data, n);
}

// A second close finds handle 0 and skips sock_close, so a descriptor number reused in the
// meantime is left alone.
int tcp_close(net_channel *nc)
{
    if (nc->handle)
        sock_close(int(nc->handle));
    nc->handle = 0;
    os_free(nc->rbuf);
    nc->rbuf = nullptr;
    return 0;
}

int keep_open(net_channel *) { return 0; }

int serial_close(net_channel *) { return -1; }

// One row of the dispatch table. The row's index is the channel type, so the rows must keep the
// order of the NET_ type constants.
struct channel_ops {
    int (*read)(net_channel *nc, void *buf, int n);
    int (*write)(net_channel *nc, const void *data, int n);
    int (*close)(net_channel *nc);
};

// By type, see the header.
constexpr channel_ops k_ops[] = {
    {tcp_read, tcp_write, tcp_close},
    {tcp_read, tcp_write, tcp_close},
    {net_stdio_read, net_stdio_write, keep_open},
    {npipe_read, npipe_write, keep_open},
    {npipe_read, npipe_write, keep_open},
    {net_serial_read, net_serial_write, serial_close},
    {net_mem_read, net_mem_write, net_mem_close},
};

// Null for a type outside the table, which the callers turn into -1.
const channel_ops *ops_of(const net_channel *nc)
{
    if (nc->type < 0 || (size_t)nc->type >= sizeof k_ops / sizeof k_ops[0])
        return nullptr;
    return &k_ops[nc->type];
}

// The bytes a line reader looks at next: the channel's read-ahead, filled
// when empty, or one byte read on its own. 1 with [*at, *at + *n), 0 when
// nothing came, -1 on error.
int next_run(net_channel *nc, const char **at, size_t *n, char *one)
{
    net_rbuf *rb = nc->rbuf;
    if (!reads_ahead(nc)) {
        int got;
        // The byte may itself be 0, so got, not c, tells whether anything came.
        int c = net_getc(nc, &got);
        if (c < 0)
            return -1;
        if (!got)
            return 0;
        *one = char(c);
        *at = one;
        *n = 1;
        return 1;
    }
    // Refilled only when every byte has been taken, since the new data overwrites the old from the
    // start.
    if (rb->pos == rb->len) {
        int r = net_sock_read_some(nc, rb->data, int(NET_RBUF_SIZE));
        if (r <= 0)
            return r < 0 ? -1 : 0;
        rb->pos = 0;
        rb->len = uint32_t(r);
        // line_part relies on this NUL to stop its scan. After a full read it lands at index
        // NET_RBUF_SIZE, so data needs one byte beyond that size.
        rb->data[r] = '\0';
    }
    *at = rb->data + rb->pos;
    *n = rb->len - rb->pos;
    return 1;
}

// Takes n bytes of what next_run showed.
void consume(net_channel *nc, size_t n)
{
    // A byte read on its own has already left the channel, so only the read-ahead has a position
    // to move.
    if (reads_ahead(nc))
        nc->rbuf->pos += uint32_t(n);
}

// The length of the run before its first terminator ('\n' or NUL, or NUL
// only); n when it has none. A run of the read-ahead is followed by a NUL,
// so one scan finds either end.
size_t line_part(const char *at, size_t n, bool nul_only, bool nul_after)
{
    // Stopping at the NUL behind the run gives n, meaning no terminator. For "ab\ncd" with n = 5
    // the result is 2, or 5 with nul_only.
    if (nul_after)
        return size_t((nul_only ? at + strlen(at) : strchrnul(at, '\n')) - at);
    size_t len = n;
    if (!nul_only) {
        if (const char *nl = static_cast<const char *>(memchr(at, '\n', n)))
            len = size_t(nl - at);
    }
    // Only the bytes before the line feed are searched, so the earlier of the two terminators
    // wins.
    const char *nul = static_cast<const char *>(memchr(at, '\0', len));
    return nul ? size_t(nul - at) : len;
}

// Copies n bytes without their carriage returns; the bytes written.
size_t copy_without_cr(char *to, const char *from, size_t n)
{
    const char *cr = static_cast<const char *>(memchr(from, '\r', n));
    if (!cr) {
        memcpy(to, from, n);
        return n;
    }
    size_t head = size_t(cr - from);
    memcpy(to, from, head);
    char *w = to + head;
    // Starts at the first carriage return, the bytes before it being copied already: "a\rb\r"
    // gives "ab" and 2.
    for (const char *r = cr; r < from + n; r++) {
        if (*r != '\r')
            *w++ = *r;
    }
    return size_t(w - to);
}

// Gathers runs from next_run until a terminator, or until nothing more comes, when the text so far
// counts as the line. Once the room is used up the loop keeps consuming without storing, so the
// next call starts on a new line.
int line_read(net_channel *nc, char *buf, int size, bool nul_only)
{
    PL_CHECK("net", nc != nullptr && buf != nullptr && size > 0, "nc!=NULL && buf!=NULL && size>0", -1);
    buf[0] = 0;
    if (nc->type == NET_PIPE_SRV_TYPE) {
        int c = os_name_pipe_srv_connected(reinterpret_cast<os_name_pipe_srv *>(nc->handle), nc->timeout);
        if (nul_only ? c == 0 : c <= 0)
            return c;
    }
    // Carriage returns take room as they come and are left out of the text.
    size_t room = size_t(size);
    size_t len = 0;
    bool first = true;
    for (;;) {
        const char *at;
        size_t n;
        char one;
        int r = next_run(nc, &at, &n, &one);
        if (r < 0)
            return -1;
        if (r == 0) {
            if (first)
                return 0;
            break;
        }
        size_t part = line_part(at, n, nul_only, reads_ahead(nc));
        bool ended = part < n;
        // A terminator at the very start is taken alone and gives 1 with an empty buf, which keeps
        // an empty line apart from the 0 for nothing read.
        if (first && ended && part == 0) {
            consume(nc, 1);
            return 1;
        }
        first = false;
        // With size 4, "abc" leaves room 1 for the NUL and fits, while "abcd" leaves 0 and fails
        // below. "ab\r\r" fails too, though only two characters of it are stored.
        size_t keep = part < room ? part : room;
        len += copy_without_cr(buf + len, at, keep);
        room -= keep;
        consume(nc, part + (ended ? 1 : 0));
        if (ended)
            break;
    }
    if (room == 0) {
        buf[0] = 0;
        return -1;
    }
    buf[len] = 0;
    // A line of carriage returns only is an empty line too, not "nothing".
    return len ? (int)len : 1;
}

// The URL as the log may show it: no password, neither its own nor the
// proxy URL's in the query. out holds URL_BUF_SIZE bytes.
const char *safe_url(const char *url, char *out)
{
    // The masking edits the text in place, so it works on a copy and the caller's URL keeps its
    // real values.
    auto masked = std::make_unique<char[]>(URL_BUF_SIZE);
    str_safecopy2(masked.get(), URL_BUF_SIZE, url);
    if (url_has_query2(masked.get(), "proxy_url"))
        url_set_query(masked.get(), "proxy_url", "_", 0, STR_KV_SET_EXIST);
    return url_safe_fmt(masked.get(), out);
}

// The caller gets -1 whatever the code; the code itself is found only in e.
int open_failed(errp *e, int code, const char *text)
{
    LOG2(LOG2_ERR, "net", "%s", text);
    ERRP_SET(e, code, "%s", text);
    return -1;
}

}  // namespace

int net_read(net_channel *nc, void *buf, int n)
{
    PL_CHECK("net", nc != nullptr && buf != nullptr, "nc!=NULL && buf!=NULL", -1);
    const channel_ops *ops = ops_of(nc);
    return ops ? ops->read(nc, buf, n) : -1;
}

int net_write(net_channel *nc, const void *data, int n)
{
    PL_CHECK("net", nc != nullptr, "nc!=NULL", -1);
    // Tested before data, so a write of no bytes may pass a null pointer.
    if (n == 0)
        return 0;
    PL_CHECK("net", data != nullptr && n > 0, "data!=NULL && n>0", -1);
    const channel_ops *ops = ops_of(nc);
    return ops ? ops->write(nc, data, n) : -1;
}

int net_close(net_channel *nc)
{
    PL_CHECK("net", nc != nullptr, "nc!=NULL", -1);
    net_clear_flags(nc);
    const channel_ops *ops = ops_of(nc);
    return ops ? ops->close(nc) : -1;
}

void net_clear_flags(net_channel *nc)
{
    nc->disconnected = 0;
    nc->cancel = 0;
}

int net_getc(net_channel *nc, int *got)
{
    // Unsigned, so the byte 0xFF comes back as 255 and cannot be mistaken for the error -1.
    unsigned char c;
    *got = 0;
    int r = net_read(nc, &c, 1);
    if (r < 0)
        return -1;
    if (r == 0)
        return 0;
    *got = 1;
    return c;
}

int net_write_nul(net_channel *nc) { return net_write(nc, "", 1); }

int net_read_n(net_channel *nc, void *buf, int n, int timeout_ms)
{
    PL_CHECK("net", nc != nullptr && buf != nullptr, "nc!=NULL && buf!=NULL", -1);
    if (n <= 0)
        return 0;
    int r = net_read(nc, buf, 1);
    if (r <= 0)
        return r;
    if (n == 1)
        return 1;
    int old = nc->timeout;
    // The channel's timeout is borrowed for the second read and put back before its result is
    // looked at, so an error does not leave the short limit behind. If 4 more bytes come, the
    // result is 5.
    nc->timeout = timeout_ms;
    int rest = net_read(nc, static_cast<char *>(buf) + 1, n - 1);
    nc->timeout = old;
    return rest < 0 ? rest : 1 + rest;
}

int net_gets(net_channel *nc, char *buf, int size) { return line_read(nc, buf, size, false); }

int net_gets0(net_channel *nc, char *buf, int size) { return line_read(nc, buf, size, true); }

int net_printf(net_channel *nc, const char *fmt, ...)
{
    char text[k_printf_size];
    va_list ap;
    va_start(ap, fmt);
    str_vsprintf_s2(text, sizeof text, fmt, ap);
    va_end(ap);
    // The length is measured on the finished text, so a cut text is sent at its cut length.
    return net_write(nc, text, int(strlen(text)));
}

// Overwrites type, handle and rbuf without releasing what they held, so the channel must not be
// open already. Its timeout and abort_hook are read here and have to be set beforehand. A failure
// before the connect leaves type and handle as they were.
int net_open2(net_channel *nc, const char *url, errp *e)
{
    PL_ASSERT("net", e != nullptr, "errp!=NULL");
    PL_CHECK("net", nc != nullptr && url != nullptr, "nc!=NULL && url!=NULL", -1);
    // Clearing the code first lets the proxy step below tell whether a reason was filled in.
    ERRP_SET(e, 0, nullptr);
    auto buf = std::make_unique<char[]>(URL_BUF_SIZE);
    auto safe = std::make_unique<char[]>(URL_BUF_SIZE);
    url_info u;
    if (url_parse(&u, buf.get(), url) != 0) {
        LOG2(LOG2_ERR, "net", "url [%s] syntax error\n", safe_url(url, safe.get()));
        ERRP_SET(e, -2, "url syntax error");
        return -1;
    }
    if (strcmp(u.protocol, "net") == 0 && strcmp(u.host, "mem") == 0) {
        net_mem_buf *m = net_mem_new();
        if (!m) {
            ERRP_SET(e, -8, "Memory allocation failed.");
            return -1;
        }
        nc->type = NET_MEM_TYPE;
        nc->handle = reinterpret_cast<intptr_t>(m);
        return 0;
    }
    int connect_timeout = var_int_check(url_get_query_int(url, "connect_timeout", 6), "connect_timeout", 1, 600, 6);
    int read_timeout = var_int_check(url_get_query_int(url, "read_timeout", 15), "read_timeout", 1, 600, 15);
    char proxy_name[k_proxy_text_size], proxy_url[k_proxy_text_size];
    url_get_query_val(url, "proxy", "", proxy_name, sizeof proxy_name);
    url_get_query_val(url, "proxy_url", "", proxy_url, sizeof proxy_url);
    // A timeout set by the caller wins over the URL's read_timeout; otherwise read_timeout=20
    // becomes 20000 ms.
    if (nc->timeout == 0)
        nc->timeout = read_timeout * 1000;
    if (!url_is_stream(&u)) {
        LOG2(LOG2_ERR, "net", "unkouwn protocol [%s]\n", u.protocol);
        ERRP_SET(e, -37, "unkouwn protocol");
        return -1;
    }
    auto opts = std::make_unique<sock_tcp_opts>();
    opts->connect_timeout = connect_timeout * 1000;
    opts->abort_hook = nc->abort_hook;
    int rc = conf_proxy_get(proxy_url, proxy_name, &opts->proxy, e);
    if (rc < 0) {
        LOG2(LOG2_ERR, "net", "conf_proxy_get [%s] error: %s", proxy_name, errp_str(e));
        if (e->code == 0)
            ERRP_SET(e, -1, "proxy failed");
        return rc;
    }
    uint16_t port = url_port(&u);
    if (port == 0)
        return open_failed(e, -2, "needs to specify the port");
    nc->type = NET_TCP_TYPE;
    nc->handle = sock_tcp_connect(u.host, port, opts.get(), e);
    if (!nc->handle) {
        LOG2(LOG2_DBG, "net", "tcp_connect %s error: %s\n", safe_url(url, safe.get()), errp_str(e));
        return -1;
    }
    if (url_is_tls(&u)) {
        sock_close(int(nc->handle));
        // The socket is already closed, so the handle must not stay behind for net_close to close
        // again.
        nc->handle = 0;
        return open_failed(e, -37, "ssl support is not enabled");
    }
    nc->rbuf = static_cast<net_rbuf *>(os_malloc(sizeof(net_rbuf)));
    // Without the buffer the open still succeeds, and the line readers fall back to single bytes.
    // The memory comes uninitialised, so both positions must be set before the first read.
    if (nc->rbuf)
        nc->rbuf->pos = nc->rbuf->len = 0;
    return 0;
}

// Works on a copy of the URL, replacing any connect_timeout it has. The division drops fractions,
// so 2500 ms becomes 2 seconds. The error details stay local; the caller sees only the result.
int net_open(net_channel *nc, const char *url, int connect_timeout_ms)
{
    PL_CHECK("net", url != nullptr, "url!=NULL", -1);
    auto text = std::make_unique<char[]>(URL_BUF_SIZE);
    if (str_safecopy(text.get(), URL_BUF_SIZE, url) != 0 ||
        url_set_query_int(text.get(), "connect_timeout", connect_timeout_ms / 1000, STR_KV_SET_ALWAYS) != 0)
        return -1;
    auto e = std::make_unique<errp>();
    return net_open2(nc, text.get(), e.get());
}

// Must run before the first transfer on a TLS channel without its own procedures, as ssl_read and
// ssl_write assert that one is set.
void net_ssl_set_procs(net_ssl_proc read_proc, net_ssl_proc write_proc)
{
    g_ssl_read_proc = read_proc;
    g_ssl_write_proc = write_proc;
}

// Passing null for either one returns that direction to the process-wide procedure.
void net_channel_set_ssl_procs(net_channel *nc, net_ssl_proc read_proc, net_ssl_proc write_proc)
{
    PL_CHECK("net", nc != nullptr, "nc!=NULL", );
    nc->ssl_read = read_proc;
    nc->ssl_write = write_proc;
}

int libnet_init(void) { return 0; }

int libnet_exit(void)
{
    sock_env_exit();
    return 0;
}
