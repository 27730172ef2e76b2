/*
 * Watches sockets on one background thread and calls back when something happens on them.
 * sock_env_init starts the thread and must come first; the add functions then put a record in a
 * shared pool and hand it to the poller, which gives it back to sock_events_callback with each
 * event. After every wait the thread also drops idle event sockets and runs the optional hook.
 * Callbacks run on that thread, so a slow one holds up all the others. sock_env_exit stops the
 * thread before freeing what it uses.
 */
#include "libnet/sock_event.h"

#include <atomic>
#include <cerrno>

#include "libpal/env/log2_entry.h"
#include "libnet/sock_cli.h"
#include "libpal/env/cond.h"
#include "libpal/env/os_clock.h"
#include "libpal/memory/lbuf.h"
#include "libpal/network/ipaddr.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/poller.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr int k_wait_ms = 1000;
constexpr int k_join_ms = 1000;
constexpr int k_poller_opt_10 = 0x10;

struct sock_env {
    os_poller *poller;
    os_thread *thread;
    lbuf *pool;
    mutex lock;  // the pool and the two timeouts
    // Set by sock_env_exit and read by the thread after each wait, without the lock.
    std::atomic<int> stop;
    int first_idle_ms;
    int idle_ms;
    // Changed and copied together with hook_arg under the lock, so the thread never pairs a new
    // function with an old argument.
    void (*hook)(void *arg);
    void *hook_arg;
    pcond *started;
};

// A non-null poller marks the environment as running: init then does nothing, and without it the
// add functions and exit do no work.
sock_env g_env = {nullptr, nullptr, nullptr, PTHREAD_MUTEX_INITIALIZER, {0}, 0, 0, nullptr, nullptr, nullptr};

os_poller_object object_of(int sock) { return {OS_POLLER_OBJECT_FD, sock}; }

// Removes and frees a registration; the caller holds the lock.
void del_locked(sock_event *ev)
{
    // The poller holds ev as its callback data, so the registration must go before the record is
    // freed.
    os_poller_object obj = object_of(ev->sock);
    os_poller_remove(g_env.poller, &obj);
    lbuf_free(g_env.pool, ev);
}

// A registration made from tmpl, watched for flags with its socket, then
// the waiter woken; none (socket closed) on failure.
sock_event *add_item(int sock, int flags, const sock_event &tmpl)
{
    PL_CHECK("net", sock, "sock", nullptr);
    sock_event *ev = nullptr;
    if (g_env.poller) {
        mutex_guard g(&g_env.lock);
        ev = static_cast<sock_event *>(lbuf_slab_malloc0(g_env.pool));
        if (ev) {
            *ev = tmpl;
            // The name is copied because the caller's string may be gone by the time accept_all
            // names a worker thread after it.
            if (tmpl.type == SOCKET_TYPE_LISTEN && !(ev->name = lbuf_strdup(g_env.pool, tmpl.name))) {
                lbuf_free(g_env.pool, ev);
                ev = nullptr;
            }
        }
    }
    // Reached when the environment is not running, or when the record or its name could not be
    // allocated. The socket is closed in each case, so a caller must not use it after a null
    // result.
    if (!ev) {
        sock_close(sock);
        return nullptr;
    }
    // The extra option is added only when this poller reports that it supports it.
    if (os_poller_support(g_env.poller, k_poller_opt_10))
        flags |= k_poller_opt_10;
    os_poller_object obj = object_of(sock);
    if (!os_poller_insert(g_env.poller, &obj, flags, ev)) {
        sock_close(sock);
        mutex_guard g(&g_env.lock);
        // The name goes first, since the only pointer to it is in the record.
        if (tmpl.type == SOCKET_TYPE_LISTEN)
            lbuf_free(g_env.pool, const_cast<char *>(ev->name));
        lbuf_free(g_env.pool, ev);
        return nullptr;
    }
    os_poller_spak(g_env.poller);
    return ev;
}

void accept_all(int listener, sock_event *ev)
{
    // One event may stand for several waiting connections, so they are taken until accept returns
    // 0. The listener has to be non-blocking, or the last accept would hang the whole thread.
    for (;;) {
        os_ipaddr peer;
        int s = os_socket_accept(listener, &peer);
        if (!s)
            return;
        // When both functions were given, proc wins and runs on this thread. Either way the
        // accepted socket now belongs to the function that receives it.
        if (ev->proc) {
            ev->proc(s, &peer, ev->proc_arg);
            continue;
        }
        PL_ASSERT("net", ev->work_proc != nullptr, "tctx->work_proc!=NULL");
        char name[128];
        // A listener named "web" gets workers named "web_work".
        str_sprintf_s(name, sizeof name, "%s_work", ev->name);
        // The worker's only argument is the socket handle itself, cast to a pointer; it does not
        // receive proc_arg.
        os_thread *t = os_thread_init(name, ev->work_proc, reinterpret_cast<void *>(intptr_t(s)), 0);
        if (!t) {
            LOG2(LOG2_ERR | LOG2_ERRNO, "net", "os_thread_init error: ");
            sock_close(s);
            return;
        }
        os_thread_exit(t);
    }
}

void sock_events_callback(os_poller *, const os_poller_object *object, int events, void *data)
{
    LOG2(LOG2_VERB, "net", "==>\n");
    auto *ev = static_cast<sock_event *>(data);
    switch (ev->type) {
    case SOCKET_TYPE_EVENT:
        // Both fields are updated before the handler runs, because ev may be gone afterwards.
        ev->fresh = 0;
        ev->last = os_clock_ms();
        // A negative result asks for removal, which frees ev. A handler must therefore not delete
        // its own registration and also return a negative value. The lock is not held here, so the
        // delete can take it.
        if (ev->handler(ev->sock, events, ev->arg) < 0)
            sock_del_event_proc(ev);
        break;
    case SOCKET_TYPE_NOTIFY:
        // Nothing is accepted or read for this type; proc gets the watched socket itself and no
        // peer address.
        ev->proc(object->handle, nullptr, ev->proc_arg);
        break;
    case SOCKET_TYPE_LISTEN:
        accept_all(object->handle, ev);
        break;
    default:
        LOG2(LOG2_ERR, "net", "invalid type=%d\n", ev->type);
        break;
    }
}

// Drops the registrations idle past their limit.
void drop_idle(void)
{
    mutex_guard g(&g_env.lock);
    if (!g_env.first_idle_ms && !g_env.idle_ms)
        return;
    uint64_t now = os_clock_ms();
    lbuf_iter it;
    lbuf_iter_init(g_env.pool, &it);
    while (void *p = lbuf_iter_next(&it)) {
        auto *ev = static_cast<sock_event *>(p);
        if (ev->type != SOCKET_TYPE_EVENT)
            continue;
        // A socket that has had no event yet is held to the first limit, later ones to the other.
        // With 5000 and 60000, a silent new connection goes after about 5 s, and one that has
        // spoken after about 60 s of silence. A limit of 0 switches that check off.
        int limit = ev->fresh ? g_env.first_idle_ms : g_env.idle_ms;
        if (limit > 0 && now - ev->last >= uint64_t(limit))
            del_locked(ev);
    }
}

int sock_events_thread(void *)
{
    LOG2(LOG2_DBG, "net", "==>\n");
    pcond_signal(g_env.started);
    for (;;) {
        int r = os_poller_wait(g_env.poller, sock_events_callback, k_wait_ms);
        // Tested before anything else, so no idle pass or hook runs once shutdown has begun.
        if (g_env.stop.load()) {
            LOG2(LOG2_DBG, "net", "<==\n");
            return 0;
        }
        if (r < 0)
            LOG2(LOG2_DBG | LOG2_ERRNO, "net", "os_poller_wait error: ");
        drop_idle();
        void (*hook)(void *);
        void *hook_arg;
        {
            // Copied under the lock but called outside it, so the hook may itself call
            // sock_env_set_timeouts or add and remove sockets.
            mutex_guard g(&g_env.lock);
            hook = g_env.hook;
            hook_arg = g_env.hook_arg;
        }
        if (hook)
            hook(hook_arg);
    }
}

}  // namespace

int sock_env_init(void)
{
    if (g_env.poller)
        return 0;
    // Reset because an earlier sock_env_exit leaves it at 1, which would end the new thread after
    // its first wait.
    g_env.stop.store(0);
    g_env.poller = os_poller_init(nullptr);
    if (!g_env.poller)
        LOG2(LOG2_CRIT, "net", "os_poller_init failed\n");
    os_poller_attach(g_env.poller);
    lbuf_param param = {"events", nullptr, nullptr, nullptr, sizeof(sock_event)};
    g_env.pool = lbuf_new(&param);
    g_env.started = pcond_init();
    if (!g_env.pool || !g_env.started)
        LOG2(LOG2_CRIT, "net", "lbuf_init failed");
    // Started last: the thread signals started and waits on the poller straight away, so both must
    // exist by now.
    g_env.thread = os_thread_init("sock_listen", sock_events_thread, nullptr, 0);
    if (!g_env.thread)
        LOG2(LOG2_CRIT, "net", "os_thread_init failed");
    pcond_wait(g_env.started, k_wait_ms);
    return 0;
}

int sock_env_set_timeouts(const sock_env_conf *conf)
{
    PL_CHECK("net", conf, "conf", -1);
    // The mutex is statically initialised, so this works before sock_env_init too. Records store
    // only their last activity, so new limits also apply to sockets already registered, from the
    // next pass on.
    mutex_guard g(&g_env.lock);
    g_env.first_idle_ms = conf->first_idle_ms;
    g_env.idle_ms = conf->idle_ms;
    g_env.hook = conf->hook;
    g_env.hook_arg = conf->hook_arg;
    return 0;
}

sock_event *sock_add_event_proc(int sock, int flags, sock_event_fn handler, void *arg)
{
    PL_CHECK("net", handler, "handler", nullptr);
    sock_event tmpl = {};
    tmpl.type = SOCKET_TYPE_EVENT;
    tmpl.handler = handler;
    tmpl.arg = arg;
    tmpl.sock = sock;
    // The first idle period counts from registration, not from the first event.
    tmpl.last = os_clock_ms();
    tmpl.fresh = 1;
    return add_item(sock, flags, tmpl);
}

sock_event *sock_add_listen_proc(int sock, const char *name, sock_proc_fn proc, sock_work_fn work_proc, void *arg)
{
    // One of the two functions is enough. arg reaches only proc, so it has no effect when
    // work_proc handles the connections.
    PL_CHECK("net", name && (proc || work_proc), "name && (proc || work_proc)", nullptr);
    sock_event tmpl = {};
    tmpl.type = SOCKET_TYPE_LISTEN;
    tmpl.name = name;
    tmpl.proc = proc;
    tmpl.work_proc = work_proc;
    tmpl.proc_arg = arg;
    return add_item(sock, OS_POLLER_READ, tmpl);
}

sock_event *sock_add_notify_proc(int sock, sock_proc_fn proc, void *arg)
{
    PL_CHECK("net", proc, "proc", nullptr);
    sock_event tmpl = {};
    tmpl.type = SOCKET_TYPE_NOTIFY;
    tmpl.proc = proc;
    tmpl.proc_arg = arg;
    return add_item(sock, OS_POLLER_READ, tmpl);
}

int sock_del_event_proc(sock_event *ev)
{
    PL_CHECK("net", ev, "ectx", -1);
    PL_ASSERT("net", ev->type == SOCKET_TYPE_EVENT, "ectx->type == SOCKET_TYPE_EVENT");
    // Keeps the removal apart from the idle pass on the waiter thread. ev is freed here, and the
    // caller must drop its pointer.
    mutex_guard g(&g_env.lock);
    del_locked(ev);
    return 0;
}

int sock_env_exit(void)
{
    LOG2(LOG2_DBG, "net", "==>\n");
    if (!g_env.poller)
        return 0;
    LOG2(LOG2_DBG, "net", "==>\n");
    // Set before the poller is woken, so that the thread sees it when its wait returns. This must
    // not be called from a callback or the hook: the thread would be waiting for itself.
    g_env.stop.store(1);
    os_poller_kill(g_env.poller);
    int result = 0;
    int r = os_thread_wait(g_env.thread, k_join_ms, &result);
    if (r != 0) {
        LOG2(LOG2_ERR, "net", "os_thread_wait_kill_exit ret=%d error=%d\n", r, errno);
        // The thread still uses the environment: stop it before freeing.
        os_thread_cancel(g_env.thread);
        os_thread_wait(g_env.thread, -1, &result);
    }
    os_thread_exit(g_env.thread);
    // From here on the thread has ended, so its poller, pool and start signal can go. Every
    // sock_event pointer still held by a caller is dead after this.
    os_poller_exit(g_env.poller);
    lbuf_destroy(g_env.pool);
    pcond_exit(g_env.started);
    g_env.thread = nullptr;
    // Marks the environment as not running, so that a second exit returns at once and
    // sock_env_init can start afresh.
    g_env.poller = nullptr;
    g_env.pool = nullptr;
    g_env.started = nullptr;
    return 0;
}
