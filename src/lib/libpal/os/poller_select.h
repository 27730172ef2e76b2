// The select backend of the poller (see poller.h). Its operations fill the
// poller's table; callers use the os_poller_* front.
#pragma once

#include "libpal/os/poller.h"

// A zeroed poller with the backend's operations and its wake-up pair; none
// (logged) when the pair cannot be made.
os_poller *os_poller_select_init(void);
// Closes the pair and frees the poller.
int os_poller_select_exit(os_poller *p);
int os_poller_select_kill(os_poller *p);
int os_poller_select_spak(os_poller *p);
int os_poller_select_wait(os_poller *p, os_poller_fn fn, int timeout_ms);
// 0 when the poller holds OS_POLLER_MAX objects or the descriptor is 1024
// or more.
int os_poller_select_insert(os_poller *p, const os_poller_object *object, int flags, void *data);
int os_poller_select_remove(os_poller *p, const os_poller_object *object);
int os_poller_select_modify(os_poller *p, const os_poller_object *object, int flags, void *data);
// Stores {fd, flags, data} in the sorted list (replacing the entry of the
// same fd): 1 when a new entry went in, 0 when one was replaced, -1 when
// the list cannot take it. The caller holds the lock.
int os_poller_select_list_set(os_poller *p, int fd, int flags, void *data);
