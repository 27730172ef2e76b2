/*
 * Supplies the pipe, serial and memory procedures that the channel table dispatches to. Each turns
 * the channel's handle back into what its type stores there, so type and handle must always be set
 * together. A memory channel is filled by writes, drained by reads through an offset, and owns its
 * buffer until it is closed.
 */
#include "libnet/net_inter.h"

#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libnet/libnet.h"
#include "libpal/env/malloc.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/posix/os_name_pipe.h"
#include "libpal/os/posix/os_serial.h"

namespace {

constexpr size_t k_mem_first_cap = 4096;

// These casts check nothing; each is valid only for a channel of the matching type.
os_name_pipe_srv *srv_of(net_channel *nc) { return reinterpret_cast<os_name_pipe_srv *>(nc->handle); }
os_name_pipe_cli *cli_of(net_channel *nc) { return reinterpret_cast<os_name_pipe_cli *>(nc->handle); }
net_mem_buf *mem_of(net_channel *nc) { return reinterpret_cast<net_mem_buf *>(nc->handle); }

}  // namespace

int npipe_read(net_channel *nc, void *buf, int n)
{
    int r;
    if (nc->type == NET_PIPE_SRV_TYPE) {
        if (os_name_pipe_srv_is_closed(srv_of(nc)))
            return -1;
        r = os_name_pipe_srv_read(srv_of(nc), buf, (size_t)n, nc->timeout);
    } else {
        PL_ASSERT("net", nc->type == NET_PIPE_CLI_TYPE, "nc->type == NET_PIPE_CLI_TYPE");
        r = os_name_pipe_cli_read(cli_of(nc), buf, (size_t)n, nc->timeout);
    }
    if (r < 0) {
        LOG2(LOG2_VERB | LOG2_ERRNO, "net", "os_name_pipe_srv_read error: ");
        // A failed pipe read is logged and reported as nothing read; only a closed server end
        // gives -1.
        return 0;
    }
    return r;
}

int npipe_write(net_channel *nc, const void *data, int n)
{
    if (nc->type == NET_PIPE_SRV_TYPE)
        return os_name_pipe_srv_write(srv_of(nc), data, (size_t)n);
    PL_ASSERT("net", nc->type == NET_PIPE_CLI_TYPE, "nc->type == NET_PIPE_CLI_TYPE");
    return os_name_pipe_cli_write(cli_of(nc), data, (size_t)n);
}

int net_serial_read(net_channel *nc, void *buf, int n) { return os_serial_read((int)nc->handle, buf, n, nc->timeout); }

int net_serial_write(net_channel *nc, const void *data, int n) { return os_write_all((int)nc->handle, data, n); }

net_mem_buf *net_mem_new(void)
{
    // Zeroed memory starts roff and written at 0; only the buffer needs its own set-up.
    auto *m = static_cast<net_mem_buf *>(os_zalloc(sizeof(net_mem_buf)));
    if (m && byte_buf_init(&m->buf, k_mem_first_cap) != 0) {
        os_free(m);
        return nullptr;
    }
    return m;
}

int net_mem_read(net_channel *nc, void *buf, int n)
{
    net_mem_buf *m = mem_of(nc);
    PL_CHECK("net", m, "mem", -1);
    m->written = 0;
    // With 10 bytes stored and roff 7, a read of 5 gets 3, and the next one gets 0.
    size_t left = m->buf.len - m->roff;
    size_t k = (size_t)n < left ? (size_t)n : left;
    memcpy(buf, m->buf.data + m->roff, k);
    m->roff += (uint32_t)k;
    return (int)k;
}

int net_mem_write(net_channel *nc, const void *data, int n)
{
    net_mem_buf *m = mem_of(nc);
    PL_CHECK("net", m, "mem", -1);
    // The first write after a read starts the buffer afresh, dropping what was not read; roff
    // returns to 0 so that it cannot pass the new length.
    if (m->roff) {
        byte_buf_clear(&m->buf);
        m->roff = 0;
    }
    // The total is held to 32 bits because roff and written are that wide.
    if (m->buf.len + (size_t)n > UINT32_MAX || byte_buf_add(&m->buf, data, (size_t)n) != 0)
        return -1;
    m->written += (uint32_t)n;
    return n;
}

int net_mem_close(net_channel *nc)
{
    net_mem_buf *m = mem_of(nc);
    if (m) {
        byte_buf_exit(&m->buf);
        os_free(m);
    }
    nc->handle = 0;
    return 0;
}
