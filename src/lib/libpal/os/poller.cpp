/*
 * Forwards poller calls to the functions stored in the os_poller that os_poller_select_init
 * supplies. Each wrapper that takes a poller checks it before the call, and a refused call gives
 * 0, except for a null pointer from os_poller_priv and -1 from os_poller_wait.
 */
#include "libpal/os/poller.h"

#include "libpal/env/pl_check.h"
#include "libpal/os/poller_select.h"

os_poller *os_poller_init(void *priv)
{
    os_poller *p = os_poller_select_init();
    if (p)
        p->priv = priv;
    return p;
}

void *os_poller_priv(os_poller *p)
{
    PL_CHECK("pal", p, "poller", nullptr);
    return p->priv;
}

int os_poller_type(os_poller *p)
{
    PL_CHECK("pal", p, "poller", 0);
    return p->type;
}

int os_poller_support(os_poller *p, int mask)
{
    PL_CHECK("pal", p, "poller", 0);
    // Every bit of mask must be supported: support 3 with mask 5 gives 0, and mask 0 gives 1.
    return (p->support & mask) == mask;
}

int os_poller_kill(os_poller *p)
{
    PL_CHECK("pal", p, "poller", 0);
    // kill, spak and exit are called without a test, so the implementation must set them.
    return p->kill(p);
}

int os_poller_spak(os_poller *p)
{
    PL_CHECK("pal", p, "poller", 0);
    return p->spak(p);
}

int os_poller_attach(os_poller *p)
{
    PL_CHECK("pal", p, "poller", 0);
    // attach is optional, and without it the result is 0.
    return p->attach ? p->attach(p) : 0;
}

int os_poller_exit(os_poller *p)
{
    PL_CHECK("pal", p, "poller", 0);
    // Runs before exit while p is still valid; its result is dropped.
    os_poller_kill(p);
    return p->exit(p);
}

int os_poller_insert(os_poller *p, const os_poller_object *object, int flags, void *data)
{
    PL_CHECK("pal", p && p->insert && object, "poller && poller->insert && object", 0);
    // Process objects are refused here, as in remove and modify.
    PL_CHECK("pal", object->type != OS_POLLER_OBJECT_PROC, "object->type != OS_POLLER_OBJECT_PROC", 0);
    return p->insert(p, object, flags, data);
}

int os_poller_remove(os_poller *p, const os_poller_object *object)
{
    PL_CHECK("pal", p && p->remove && object, "poller && poller->remove && object", 0);
    PL_CHECK("pal", object->type != OS_POLLER_OBJECT_PROC, "object->type != OS_POLLER_OBJECT_PROC", 0);
    return p->remove(p, object);
}

int os_poller_modify(os_poller *p, const os_poller_object *object, int flags, void *data)
{
    PL_CHECK("pal", p && p->modify && object, "poller && poller->modify && object", 0);
    PL_CHECK("pal", object->type != OS_POLLER_OBJECT_PROC, "object->type != OS_POLLER_OBJECT_PROC", 0);
    return p->modify(p, object, flags, data);
}

int os_poller_wait(os_poller *p, os_poller_fn fn, int timeout_ms)
{
    PL_CHECK("pal", p && p->wait && fn, "poller && poller->wait && func", -1);
    return p->wait(p, fn, timeout_ms);
}
