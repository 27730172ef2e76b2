#include "libnet/libnet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "libnet/net_sock.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/posix/os_name_pipe.h"

namespace {

net_ssl_proc g_ssl_read_proc;
net_ssl_proc g_ssl_write_proc;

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
    return proc(nc, const_cast<void *>(data), n);
}

int tcp_read(net_channel *nc, void *buf, int n) { return nc->ssl ? ssl_read(nc, buf, n) : net_sock_read(nc, buf, n); }

int tcp_write(net_channel *nc, const void *data, int n)
{
    return nc->ssl ? ssl_write(nc, data, n) : net_sock_write(nc, data, n);
}

int tcp_close(net_channel *nc)
{
    if (nc->handle) {
        int fd = (int)nc->handle - 1;
        shutdown(fd, SHUT_RDWR);
        close(fd);
        nc->handle = 0;
    }
    return 0;
}

os_name_pipe_srv *pipe_of(net_channel *nc) { return reinterpret_cast<os_name_pipe_srv *>(nc->handle); }

int npipe_read(net_channel *nc, void *buf, int n)
{
    if (os_name_pipe_srv_is_closed(pipe_of(nc)))
        return -1;
    int r = os_name_pipe_srv_read(pipe_of(nc), buf, (size_t)n, nc->timeout);
    if (r < 0) {
        LOG2(LOG2_VERB | LOG2_ERRNO, "net", "os_name_pipe_srv_read error: ");
        return 0;
    }
    return r;
}

int npipe_write(net_channel *nc, const void *data, int n)
{
    return os_name_pipe_srv_write(pipe_of(nc), data, (size_t)n);
}

int keep_open(net_channel *) { return 0; }

struct channel_ops {
    int (*read)(net_channel *nc, void *buf, int n);
    int (*write)(net_channel *nc, const void *data, int n);
    int (*close)(net_channel *nc);
};

// By type: 0 and 1 sockets, 2 standard input and output, 3 pipe server.
constexpr channel_ops k_ops[] = {
    {tcp_read, tcp_write, tcp_close},
    {tcp_read, tcp_write, tcp_close},
    {net_stdio_read, net_stdio_write, keep_open},
    {npipe_read, npipe_write, keep_open},
};

const channel_ops *ops_of(const net_channel *nc)
{
    if (nc->type < 0 || (size_t)nc->type >= sizeof k_ops / sizeof k_ops[0])
        return nullptr;
    return &k_ops[nc->type];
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

int net_gets(net_channel *nc, char *buf, int size)
{
    PL_CHECK("net", nc != nullptr && buf != nullptr && size > 0, "nc!=NULL && buf!=NULL && size>0", -1);
    buf[0] = 0;
    if (nc->type == NET_PIPE_SRV_TYPE) {
        int c = os_name_pipe_srv_connected(pipe_of(nc), nc->timeout);
        if (c <= 0)
            return c;
    }
    int got;
    int c = net_getc(nc, &got);
    if (c < 0)
        return -1;
    if (!got)
        return 0;
    if (c == '\n' || c == 0)
        return 1;
    int room = size;
    int len = 0;
    while (got && c != '\n' && c != 0) {
        if (room > 0) {
            buf[len++] = (char)c;
            room--;
        }
        c = net_getc(nc, &got);
        if (c < 0)
            return -1;
    }
    if (room == 0) {
        buf[0] = 0;
        return -1;
    }
    buf[len] = 0;
    char *w = buf;
    for (const char *r = buf; *r; r++) {
        if (*r != '\r')
            *w++ = *r;
    }
    *w = 0;
    // A line of carriage returns only is an empty line too, not "nothing".
    return w > buf ? (int)(w - buf) : 1;
}

void net_ssl_set_procs(net_ssl_proc read_proc, net_ssl_proc write_proc)
{
    g_ssl_read_proc = read_proc;
    g_ssl_write_proc = write_proc;
}

int libnet_init(void) { return 0; }

// The socket event environment is not part of this library yet, so there is
// nothing to stop.
int libnet_exit(void) { return 0; }
