/*
 * Runs readiness polling as a loop around select. Interest is kept twice: as bits in rset and wset
 * for the kernel, and as a list sorted by descriptor that carries flags and data. Insert and
 * modify go through set_locked, remove through remove_locked, and both change the two forms under
 * the lock. A wait copies the bits, sleeps unlocked, gathers ready entries under the lock and then
 * runs the callbacks unlocked. Kill and spak send a byte over a socket pair whose reading end sits
 * in the list like any other descriptor.
 */
#include "libpal/os/poller_select.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/malloc.h"
#include "libpal/env/os_clock.h"
#include "libpal/env/pl_check.h"
#include "libpal/os/posix/os_socket.h"

namespace {

// Bounds the events array on the waiter's stack. Entries beyond it are not consumed: select
// reports a descriptor for as long as it is ready, so a later wait can deliver them.
constexpr int k_max_events = 512;

// Copy of what a callback needs, taken under the lock so that delivery does not touch the list.
struct poller_event {
    int fd;
    void *data;
    int flags;
};

// Index of the first entry whose fd is not smaller than fd.
int lower_bound(const os_poller *p, int fd)
{
    int lo = 0, hi = p->list_len;
    // Entries before lo are smaller than fd, entries from hi on are not. With fds 3, 5, 9 and fd
    // 6, mid 1 moves lo to 2, mid 2 moves hi to 2, and 2 is the slot where 6 belongs.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (p->list[mid].fd < fd)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// FD_SET outside FD_SETSIZE would write past the set. A zero handle arrives here as -1 and is
// refused too.
bool fd_fits(int fd) { return fd >= 0 && fd < FD_SETSIZE && fd < OS_POLLER_MAX; }

// Sets the interest bits and stores the entry; 1, or 0 when refused.
int set_locked(os_poller *p, int fd, int flags, void *data)
{
    if (!fd_fits(fd))
        return 0;
    int i = lower_bound(p, fd);
    // Read before the list changes; afterwards the entry exists either way and count could not
    // tell a new one from a replaced one.
    bool present = i < p->list_len && p->list[i].fd == fd;
    if (!present && p->count >= OS_POLLER_MAX)
        return 0;
    // The list goes first because it can fail; on refusal the bits and count are still untouched.
    if (os_poller_select_list_set(p, fd, flags, data) < 0)
        return 0;
    if (!present)
        p->count++;
    if (fd > p->max_fd)
        p->max_fd = fd;
    // A flag that is absent clears its bit, so changing an entry from read to write also ends the
    // read interest.
    if (flags & OS_POLLER_READ)
        FD_SET(fd, &p->rset);
    else
        FD_CLR(fd, &p->rset);
    if (flags & OS_POLLER_WRITE)
        FD_SET(fd, &p->wset);
    else
        FD_CLR(fd, &p->wset);
    return 1;
}

// Leaves max_fd as it is; select then looks at some unused numbers, which does not change the
// result.
void remove_locked(os_poller *p, int fd)
{
    if (!fd_fits(fd))
        return;
    FD_CLR(fd, &p->rset);
    FD_CLR(fd, &p->wset);
    int i = lower_bound(p, fd);
    if (i < p->list_len && p->list[i].fd == fd) {
        memmove(p->list + i, p->list + i + 1, sizeof(os_poller_entry) * size_t(p->list_len - i - 1));
        p->list_len--;
        if (p->count > 0)
            p->count--;
    }
}

// Handle 0 stands for no socket, so zeroing makes a second call do nothing.
void close_pair(os_poller *p)
{
    for (int &h : p->pair) {
        if (h)
            os_socket_exit(h);
        h = 0;
    }
}

// A new wake-up pair with its reading end watched; 1, or 0 (logged, no pair).
int open_pair(os_poller *p)
{
    if (!os_socket_pair(OS_SOCKET_TCP, p->pair)) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "os_socket_pair error: ");
        p->pair[0] = p->pair[1] = 0;
        return 0;
    }
    if (!set_locked(p, p->pair[1] - 1, OS_POLLER_READ, nullptr)) {
        LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "os_poller_select_insert error: ");
        close_pair(p);
        return 0;
    }
    return 1;
}

int os_poller_reset_pair(os_poller *p)
{
    mutex_guard g(&p->lock);
    // The old reading end leaves the interest sets before it is closed, or the next select would
    // be given a closed descriptor.
    if (p->pair[1])
        remove_locked(p, p->pair[1] - 1);
    close_pair(p);
    return open_pair(p);
}

int send_byte(os_poller *p, char byte)
{
    PL_CHECK("pal", p, "poller", 0);
    int h = p->pair[0];
    if (!h)
        return 0;
    return int(os_socket_send(h, &byte, 1));
}

int pending_error(int fd)
{
    // Reading SO_ERROR also clears it. On a descriptor that is no socket the call fails, which
    // counts as no error.
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 ? err : 0;
}

}  // namespace

os_poller *os_poller_select_init(void)
{
    auto *p = static_cast<os_poller *>(os_zalloc(sizeof(os_poller)));
    PL_CHECK("pal", p, "poller", nullptr);
    p->type = OS_POLLER_TYPE_SELECT;
    p->support = OS_POLLER_READ | OS_POLLER_WRITE | OS_POLLER_ONESHOT;
    p->exit = os_poller_select_exit;
    p->kill = os_poller_select_kill;
    p->spak = os_poller_select_spak;
    p->wait = os_poller_select_wait;
    p->insert = os_poller_select_insert;
    p->remove = os_poller_select_remove;
    p->modify = os_poller_select_modify;
    FD_ZERO(&p->rset);
    FD_ZERO(&p->wset);
    FD_ZERO(&p->rset_work);
    FD_ZERO(&p->wset_work);
    mutex_init(&p->lock);
    // The guard must end before the failure path, because exit destroys the mutex.
    int ok;
    {
        mutex_guard g(&p->lock);
        ok = open_pair(p);
    }
    if (!ok) {
        os_poller_select_exit(p);
        return nullptr;
    }
    return p;
}

int os_poller_select_exit(os_poller *p)
{
    PL_CHECK("pal", p, "poller", 0);
    close_pair(p);
    os_free(p->list);
    mutex_destroy(&p->lock);
    memset(p, 0, sizeof *p);
    os_free(p);
    return 1;
}

int os_poller_select_kill(os_poller *p) { return send_byte(p, 'k'); }

int os_poller_select_spak(os_poller *p) { return send_byte(p, 'p'); }

int os_poller_select_list_set(os_poller *p, int fd, int flags, void *data)
{
    // Allocated once at full size, so inserts never reallocate; the wake-up entry already triggers
    // this during init.
    if (!p->list) {
        p->list = static_cast<os_poller_entry *>(os_zalloc(sizeof(os_poller_entry) * OS_POLLER_MAX));
        if (!p->list)
            return -1;
    }
    int i = lower_bound(p, fd);
    if (i < p->list_len && p->list[i].fd == fd) {
        p->list[i].flags = flags;
        p->list[i].data = data;
        return 0;
    }
    if (p->list_len >= OS_POLLER_MAX)
        return -1;
    memmove(p->list + i + 1, p->list + i, sizeof(os_poller_entry) * size_t(p->list_len - i));
    p->list[i] = {fd, data, flags};
    p->list_len++;
    return 1;
}

int os_poller_select_insert(os_poller *p, const os_poller_object *object, int flags, void *data)
{
    mutex_guard g(&p->lock);
    return set_locked(p, object->handle - 1, flags, data);
}

int os_poller_select_modify(os_poller *p, const os_poller_object *object, int flags, void *data)
{
    mutex_guard g(&p->lock);
    return set_locked(p, object->handle - 1, flags, data);
}

int os_poller_select_remove(os_poller *p, const os_poller_object *object)
{
    mutex_guard g(&p->lock);
    remove_locked(p, object->handle - 1);
    return 1;
}

// Passes repeat only when select returned but no listed entry was ready, for example after another
// thread removed it. The working sets live in the poller, so only one thread may wait at a time.
int os_poller_select_wait(os_poller *p, os_poller_fn fn, int timeout_ms)
{
    bool limited = timeout_ms >= 0;
    uint64_t deadline = limited ? os_clock_ms() + uint64_t(timeout_ms) : 0;
    // 2500 ms becomes {2, 500000}. For a negative timeout tv is filled but not handed to select.
    struct timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    poller_event events[k_max_events];
    for (;;) {
        if (limited && os_clock_ms() >= deadline)
            return 0;
        int nfds;
        {
            mutex_guard g(&p->lock);
            // select overwrites its sets, hence the copies. An insert made during the sleep
            // changes only rset and wset and counts from the next pass on.
            p->rset_work = p->rset;
            p->wset_work = p->wset;
            nfds = p->max_fd + 1;
        }
        int r = select(nfds, &p->rset_work, &p->wset_work, nullptr, limited ? &tv : nullptr);
        if (r == 0 || (r < 0 && errno == EINTR))
            return 0;
        if (r < 0)
            return -1;

        int n = 0;
        bool wake_ready = false;
        int wake_fd = -1;
        {
            mutex_guard g(&p->lock);
            wake_fd = p->pair[1] - 1;
            for (int i = 0; i < p->list_len; i++) {
                const os_poller_entry &e = p->list[i];
                if (e.fd == wake_fd) {
                    wake_ready = FD_ISSET(e.fd, &p->rset_work);
                    continue;
                }
                int ev = (FD_ISSET(e.fd, &p->rset_work) ? OS_POLLER_READ : 0) |
                         (FD_ISSET(e.fd, &p->wset_work) ? OS_POLLER_WRITE : 0);
                if (!ev)
                    continue;
                if (n == k_max_events) {
                    PL_ASSERT_LOG("pal", "eventn < pl_arrayn(poller_events)");
                    pl_dump_stack();
                    break;
                }
                if (pending_error(e.fd))
                    ev |= OS_POLLER_ERROR;
                events[n++] = {e.fd, e.data, ev | (e.flags & OS_POLLER_ONESHOT)};
            }
        }

        int result = 0;
        bool woken = false;
        if (wake_ready) {
            char byte = 0;
            // Cleared so that a result of 0 can be told apart: with errno still 0 the pair is
            // taken as broken and replaced, with errno set it counts as a plain wake-up.
            errno = 0;
            ssize_t got = os_socket_recv(wake_fd + 1, &byte, 1);
            if (got < 0 || (got == 0 && errno == 0)) {
                LOG2(LOG2_ERR | LOG2_ERRNO, "pal", "recv ret=%d error: ", int(got));
                return os_poller_reset_pair(p) ? 0 : -1;
            }
            if (got == 1 && byte == 'k') {
                LOG2(LOG2_DBG, "pal", "req killed exit\n");
                result = -1;
            } else {
                woken = true;
            }
        }

        // Runs after a kill byte as well, so events already gathered are delivered before -1 is
        // returned.
        for (int i = 0; i < n; i++) {
            os_poller_object obj = {OS_POLLER_OBJECT_FD, events[i].fd + 1};
            // Removal comes before the callback, so fn can insert the same descriptor again and
            // keep it.
            if (events[i].flags & OS_POLLER_ONESHOT)
                os_poller_select_remove(p, &obj);
            fn(p, &obj, events[i].flags & ~OS_POLLER_ONESHOT, events[i].data);
        }
        if (result < 0)
            return -1;
        if (n > 0)
            return n;
        if (woken)
            return 0;
    }
}
