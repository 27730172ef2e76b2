/*
 * Ships network-marked log records to a collector as UDP datagrams while a short-lived thread
 * opens the socket. Opening builds a link record, installs the send hook and starts the thread;
 * until the thread is done, a frame from the hook goes into the link's single pending slot, and
 * afterwards frames go straight to the socket. The link has two owners, the record and the thread,
 * and whichever lets go last frees it. Closing therefore need not wait for name resolution to end.
 */
#include "liblog/log_bsv.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <new>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_net.h"
#include "liblog/log2.h"
#include "libpal/env/malloc.h"
#include "libpal/env/mutex.h"
#include "libpal/os/os_udp.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"

struct log_bsv_link {
    std::atomic<int> refs;  // the record and the opener thread
    mutex *lock;            // guards everything below
    int closed;             // the record let go of the link
    int opening;            // the opener thread has not finished
    int sock;               // descriptor + 1, 0 when none
    int pending_len;        // 0 when no frame is pending
    int pending_level;
    char pending[LOG_BSV_URL_SIZE];
    char host[LOG_BSV_URL_SIZE];
    int port;
};

namespace {

constexpr int k_close_wait_ms = 200;

// The connected datagram socket to host:port (handle), made non-blocking so
// that a send inside the sink never waits; 0 when none.
int udp_connect(const char *host, int port)
{
    int sock = os_udp_open(host, port);
    int blocking = 0;
    if (sock && !os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_BLOCK, &blocking)) {
        os_udp_close(sock);
        return 0;
    }
    return sock;
}

void link_release(log_bsv_link *l)
{
    // fetch_sub returns the count before the drop, so 1 means this was the last holder. Call it
    // without the link's lock held, since the mutex is freed here.
    if (l->refs.fetch_sub(1) == 1) {
        mutex_free(l->lock);
        os_free(l);
    }
}

// The body of "bsvnet".
int net_open_thread(void *arg)
{
    auto *l = static_cast<log_bsv_link *>(arg);
    // host and port are read without the lock: they were written before the thread started and do
    // not change after.
    int sock = udp_connect(l->host, l->port);
    bool failed;
    {
        mutex_guard g(l->lock);
        failed = !sock && !l->closed;
        if (l->closed) {
            os_udp_close(sock);
        } else if (sock) {
            l->sock = sock;
            if (l->pending_len)
                os_socket_send(sock, l->pending, (size_t)l->pending_len);
        }
        l->pending_len = 0;
        l->opening = 0;
    }
    // Logged outside the link's lock: the sink holds its own while it sends.
    if (failed)
        LOG2(LOG2_DBG, "bsv", "os_udp_open %s:%d failed\n", l->host, l->port);
    link_release(l);
    return 0;
}

}  // namespace

void log_bsv_init(log_bsv_udp *u)
{
    memset(u, 0, sizeof *u);
    u->port = LOG_BSV_PORT;
}

int log_bsv_udp_open(log_bsv_udp *u, const char *url)
{
    log_bsv_udp_close(u);
    u->port = LOG_BSV_PORT;
    if (!url || !*url)
        return 0;
    char buf[URL_BUF_SIZE];
    url_info info;
    if (url_parse(&info, buf, url) != 0 || !info.host || !*info.host) {
        LOG2(LOG2_DBG, "bsv", "url_parser%s failed\n", url);
        return -1;
    }
    if (info.port)
        u->port = info.port;
    if (str_safecopy(u->host, sizeof u->host, info.host) != 0)
        return -1;
    bsv_net_set_encrypt(info.protocol && strcasecmp(info.protocol, "udps") == 0);

    void *mem = os_malloc(sizeof(log_bsv_link));
    if (!mem)
        return -1;
    auto *l = new (mem) log_bsv_link{};
    if (!(l->lock = mutex_malloc())) {
        os_free(l);
        return -1;
    }
    // Both references exist before the thread starts, so an opener that ends at once cannot free
    // the link under the record.
    l->refs = 2;
    l->opening = 1;
    str_safecopy2(l->host, sizeof l->host, u->host);
    l->port = u->port;
    u->link = l;
    str_safecopy2(u->url, sizeof u->url, url);
    bsv_set_net_hook(log_bsv_udp_send, u);
    u->opener = os_thread_init("bsvnet", net_open_thread, l, 0);
    if (!u->opener) {
        // No thread will run to clear opening or drop its reference, so both happen here; sends
        // then find no socket and drop their frames.
        mutex_guard g(l->lock);
        l->opening = 0;
        l->refs--;
    }
    return 0;
}

int log_bsv_udp_send(int, const void *frame, int len, void *ctx)
{
    auto *u = static_cast<log_bsv_udp *>(ctx);
    if (!frame || !u || !u->link)
        return 0;
    if (len <= 0)
        return 0;
    log_bsv_link *l = u->link;
    mutex_guard g(l->lock);
    if (l->opening) {
        if (!l->pending_len) {
            // The first frame is kept, cut to the slot: of 9000 bytes the first 8192 stay.
            size_t n = (size_t)len < sizeof l->pending ? (size_t)len : sizeof l->pending;
            memcpy(l->pending, frame, n);
            l->pending_len = (int)n;
        }
    } else if (l->sock) {
        os_socket_send(l->sock, frame, (size_t)len);
    }
    return 0;
}

int log_bsv_udp_close(log_bsv_udp *u)
{
    if (bsv_net_hook_ctx() == u)
        bsv_set_net_hook(nullptr, nullptr);
    if (log_bsv_link *l = u->link) {
        {
            // Setting closed tells an opener still resolving to close its own socket instead of
            // storing it.
            mutex_guard g(l->lock);
            l->closed = 1;
            os_udp_close(l->sock);
            l->sock = 0;
            l->pending_len = 0;
        }
        u->link = nullptr;
        link_release(l);
    }
    if (u->opener) {
        int result;
        // Waits without the link's lock, which the opener needs to finish, and for at most 200 ms.
        os_thread_wait(u->opener, k_close_wait_ms, &result);
        os_thread_exit(u->opener);
        u->opener = nullptr;
    }
    u->url[0] = '\0';
    return 0;
}

const char *log_bsv_udp_url(const log_bsv_udp *u) { return u->url; }
