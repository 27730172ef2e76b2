// A poller: one thread waits until registered descriptors become readable
// or writable and gets one callback per ready descriptor; other threads
// insert, modify and remove descriptors and wake or stop the waiter. The
// record is generic, its operations come from a backend; the one backend is
// select (poller_select), for up to 1024 descriptors below 1024.
//
// The poller belongs to whoever made it (os_poller_init) and is freed by
// os_poller_exit, which may run only when no thread waits on it. The
// backend's own mutex guards the interest sets and the list; it is never
// held across select or a callback, so callbacks may insert and remove.
#pragma once

#include <sys/select.h>

#include <cstdint>

#include "libpal/env/mutex.h"

constexpr int OS_POLLER_TYPE_SELECT = 5;

// Object types; process objects are refused.
constexpr int OS_POLLER_OBJECT_FD = 1;
constexpr int OS_POLLER_OBJECT_PROC = 3;

// Object flags and the event flags of the callback.
constexpr int OS_POLLER_READ = 0x01;
constexpr int OS_POLLER_WRITE = 0x02;
constexpr int OS_POLLER_ONESHOT = 0x20;  // removed before its event is delivered
constexpr int OS_POLLER_ERROR = 0x200;   // the socket has a pending error

constexpr int OS_POLLER_MAX = 1024;

struct os_poller_object {
    int type;
    int handle;  // descriptor + 1
};

struct os_poller;

using os_poller_fn = void (*)(os_poller *poller, const os_poller_object *object, int events, void *data);

struct os_poller_entry {
    int fd;
    void *data;
    int flags;
};

struct os_poller {
    void *priv;
    uint16_t type;
    uint16_t support;  // object flags the backend serves
    int (*exit)(os_poller *p);
    int (*kill)(os_poller *p);
    int (*spak)(os_poller *p);
    int (*wait)(os_poller *p, os_poller_fn fn, int timeout_ms);
    int (*insert)(os_poller *p, const os_poller_object *object, int flags, void *data);
    int (*remove)(os_poller *p, const os_poller_object *object);
    int (*modify)(os_poller *p, const os_poller_object *object, int flags, void *data);
    int (*attach)(os_poller *p);  // none for select
    int pair[2];  // wake-up socket pair: written at 0, read (and watched) at 1
    int max_fd;   // the largest descriptor ever inserted
    fd_set rset, wset;          // interest
    fd_set rset_work, wset_work;  // the copies handed to select
    int count;                  // inserted objects
    os_poller_entry *list;      // sorted by fd, OS_POLLER_MAX entries
    int list_len;
    mutex lock;  // interest sets, list and count
};

// A new select poller holding priv; none when it cannot be made.
os_poller *os_poller_init(void *priv);
void *os_poller_priv(os_poller *p);
int os_poller_type(os_poller *p);
// 1 when the backend serves every flag of mask.
int os_poller_support(os_poller *p, int mask);
// Makes the waiter return -1 (byte 'k') / return early (byte 'p'): the
// bytes sent, 0 when there is nothing to send on or the pair is full, -1.
int os_poller_kill(os_poller *p);
int os_poller_spak(os_poller *p);
int os_poller_attach(os_poller *p);
// Kills the waiter's wait, then frees the poller.
int os_poller_exit(os_poller *p);
// 1 inserted (or changed), 0 refused.
int os_poller_insert(os_poller *p, const os_poller_object *object, int flags, void *data);
int os_poller_remove(os_poller *p, const os_poller_object *object);
int os_poller_modify(os_poller *p, const os_poller_object *object, int flags, void *data);
// Waits up to timeout_ms (negative: no limit; 0 returns 0 at once) and
// calls fn per ready object: the number of events delivered, 0 on time-out,
// a wake-up or a signal, -1 after a kill or an error.
int os_poller_wait(os_poller *p, os_poller_fn fn, int timeout_ms);
