/*
 * Moves bytes over a channel's non-blocking socket, or over standard input and output for a type 2
 * channel. Both directions share one pattern: try the transfer first, wait in short slices only
 * when it gives 0, then try again. Between slices a read looks at the cancel word and the abort
 * hook, a write at the cancel word only. Once a peer's close is noticed it is kept in the
 * channel's disconnected flag, so later calls fail at once without touching the socket.
 */
#include "libnet/net_sock.h"

#include <cerrno>
#include <cstdio>

#include "libnet/libnet.h"
#include "libpal/comm/posix/verror.h"
#include "libpal/comm/posix/verror2.h"
#include "libpal/env/log2_entry.h"
#include "libpal/env/os_clock.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/os/socket_select.h"

namespace {

constexpr int k_read_slice_ms = 300;
constexpr int k_write_slice_ms = 500;
constexpr int k_err_cancelled = -70;

int wait_slice(int timeout, int slice) { return timeout > slice ? slice : timeout; }

// Other threads set these words while a transfer waits.
bool cancelled(const net_channel *nc) { return __atomic_load_n(&nc->cancel, __ATOMIC_RELAXED) != 0; }

bool read_stopped(const net_channel *nc) { return cancelled(nc) || net_abort_requested(nc->abort_hook, nc->timeout); }

}  // namespace

bool net_time_is_up(uint64_t start, int timeout_ms)
{
    // The limit is sign-extended and then compared unsigned: -1 becomes 2^64-1, which no elapsed
    // time reaches, while 0 is up at once.
    return os_clock_ms() - start >= (uint64_t)(int64_t)timeout_ms;
}

bool net_abort_requested(const net_abort_hook *hook, int timeout_ms)
{
    // The flag is tested first, so fn is not called once the flag is set.
    return hook && (__atomic_load_n(&hook->flag, __ATOMIC_RELAXED) || (hook->fn && hook->fn(hook->arg, timeout_ms)));
}

int net_stdio_read(net_channel *, void *buf, int n) { return (int)fread(buf, 1, (size_t)n, stdin); }

int net_stdio_write(net_channel *, const void *data, int n)
{
    size_t put = fwrite(data, 1, (size_t)n, stdout);
    // The flush runs even after a short fwrite, and either failure gives -1, so a caller never
    // sees a partial count here.
    if (fflush(stdout) != 0 || put != (size_t)n)
        return -1;
    return n;
}

namespace {

// Receives until want bytes (at most n) have come; see net_sock_read.
int sock_read_imp(net_channel *nc, void *buf, int n, int want)
{
    uint64_t start = os_clock_ms();
    if (nc->type == NET_STDIO_TYPE)
        return net_stdio_read(nc, buf, n);
    if (nc->disconnected) {
        LOG2(LOG2_VERB, "net", "_disconnect!!\n");
        return -1;
    }
    int sock = (int)nc->handle;
    char *at = static_cast<char *>(buf);
    int got = 0;
    // Set after a wait reported the socket readable and cleared by each receive that brings data.
    // A 0 from the receive means a close only while this is set; before a wait it just means
    // nothing has come yet.
    bool was_readable = false;
    while (got < want) {
        // Cleared so that an errno left by an earlier call cannot hide a close in the e == 0 test
        // below.
        errno = 0;
        ssize_t r = os_socket_recv(sock, at + got, (size_t)(n - got));
        int e = errno;
        if (r > 0) {
            got += (int)r;
            was_readable = false;
            continue;
        }
        if (r < 0) {
            LOG2(LOG2_DBG, "net", "socket_recv error [%d] [%s]\n", e, os_error_str(e));
            return -1;
        }
        // Readable, yet nothing to receive and no error: the peer has closed.
        if (was_readable && e == 0) {
            nc->disconnected = 1;
            return got;
        }
        for (;;) {
            if (read_stopped(nc)) {
                os_set_verr(k_err_cancelled);
                return -1;
            }
            int w = os_socket_wait(sock, OS_SOCKET_WAIT_READ, wait_slice(nc->timeout, k_read_slice_ms));
            if (w < 0) {
                e = errno;
                LOG2(LOG2_DBG, "net", "socket_wait error [%d] [%s]\n", e, os_error_str(e));
                return got;
            }
            // The time is tested before readiness, so data that arrives as the limit runs out
            // stays in the socket for the next call.
            if (net_time_is_up(start, nc->timeout))
                return got;
            if (w & OS_SOCKET_WAIT_READ)
                break;
        }
        was_readable = true;
    }
    return got;
}

}  // namespace

int net_sock_read(net_channel *nc, void *buf, int n) { return sock_read_imp(nc, buf, n, n); }

// Only the amount waited for drops to 1; each receive is still offered the whole buffer. With n of
// 0 the loop does not run and the result is 0.
int net_sock_read_some(net_channel *nc, void *buf, int n) { return sock_read_imp(nc, buf, n, n > 0 ? 1 : 0); }

int net_sock_write(net_channel *nc, const void *data, int n)
{
    uint64_t start = os_clock_ms();
    if (nc->type == NET_STDIO_TYPE)
        return net_stdio_write(nc, data, n);
    if (nc->disconnected) {
        LOG2(LOG2_DBG, "net", "_disconnect!!\n");
        return -1;
    }
    int sock = (int)nc->handle;
    const char *at = static_cast<const char *>(data);
    int sent = 0;
    bool was_writable = false;
    while (sent < n) {
        errno = 0;
        ssize_t r = os_socket_send(sock, at + sent, (size_t)(n - sent));
        int e = errno;
        if (r > 0) {
            sent += (int)r;
            was_writable = false;
            continue;
        }
        if (r < 0) {
            LOG2(LOG2_DBG, "net", "socket_send error [%d] [%s]\n", e, os_error_str(e));
            return -1;
        }
        // As in reading: a send that takes nothing right after the socket was reported writable,
        // with no error, counts as a closed peer.
        if (was_writable && e == 0) {
            nc->disconnected = 1;
            return sent;
        }
        for (;;) {
            if (cancelled(nc)) {
                os_set_verr(k_err_cancelled);
                return -1;
            }
            int w = os_socket_wait(sock, OS_SOCKET_WAIT_WRITE, wait_slice(nc->timeout, k_write_slice_ms));
            if (w < 0) {
                e = errno;
                LOG2(LOG2_DBG, "net", "socket_wait error [%d] [%s]\n", e, os_error_str(e));
                // Unlike a read, a failed wait here drops the count, so after -1 the caller cannot
                // tell how much was sent.
                return -1;
            }
            if (net_time_is_up(start, nc->timeout)) {
                LOG2(LOG2_DBG, "net", "write timeout");
                return sent;
            }
            if (w & OS_SOCKET_WAIT_WRITE)
                break;
        }
        was_writable = true;
    }
    return sent;
}
